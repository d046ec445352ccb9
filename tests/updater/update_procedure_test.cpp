// The update procedure, the marking run and the second-database run against the real server,
// each on a small tarifi fixture that shows one behaviour.

#include <gtest/gtest.h>

#include <QProgressBar>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <map>
#include <set>

#include "tests/db/comma_locale.h"
#include "tests/support/fault_proxy.h"
#include "tests/updater/press_fixture.h"
#include "tests/updater/statement_texts.h"
#include "ui/application.h"
#include "updater/builtin_rows.h"
#include "updater/main_window.h"

using namespace press_fixture;
namespace texts = statement_texts;
using testing_support::adminExec;
using testing_support::adminQuery;
using testing_support::adminScalar;
using testing_support::SqlRow;

namespace {

class UpdateProcedure : public ::testing::Test {
protected:
    void SetUp() override { testing_support::dropTariffDatabases(); }
    void TearDown() override { testing_support::dropTariffDatabases(); }

    // Rows of one code: tarifa, tar1..tar4, HEX(opis), stapka, em, ddv, y2022, y2022_1, napomena.
    static std::vector<SqlRow> rowsOf(const std::string& db, const std::string& code) {
        return adminQuery("SELECT tarifa, tar1, tar2, tar3, tar4, HEX(opis), stapka, em, ddv, y2022, y2022_1, napomena"
                          " FROM " + db + ".tarifi WHERE tarifa='" + code + "' ORDER BY id");
    }
    static std::string hex(const std::string& s) { return testing_support::sqlHex(s); }
};

TEST_F(UpdateProcedure, NetEffectRowByRow) {
    makeTariffDatabase("baza", {
        // a present new code: flagged, its own stapka kept
        {.tarifa = "3919101210", .opis = "present", .stapka = "9.99"},
        // an old code with three rows, both new codes missing: one copy each, from the first row
        {.tarifa = "3214101000", .opis = "first", .stapka = "1", .em = "kg", .ddv = "5"},
        {.tarifa = "3214101000", .opis = "second", .stapka = "2", .em = "l", .ddv = "18"},
        {.tarifa = "3214101000", .opis = "third", .stapka = "3", .em = "m", .ddv = "18"},
        // a code that is its own new code; its other new code is missing
        {.tarifa = "7326909890", .opis = "own", .stapka = "4", .y2022 = 0},
        // an old code with y2022 at 0, 1, 3 and NULL
        {.tarifa = "4009110000", .y2022 = 0}, {.tarifa = "4009110000", .y2022 = 1},
        {.tarifa = "4009110000", .y2022 = 3}, {.tarifa = "4009110000", .y2022 = std::nullopt},
        // a code of the second table with several rows
        {.tarifa = "2711210000", .stapka = "5"}, {.tarifa = "2711210000", .stapka = "6"},
        // an unrelated code
        {.tarifa = "0101210000", .stapka = "7", .y2022 = 0},
    });
    // 3705009000 and its new codes are absent: nothing happens for them.

    PressResult r = press();
    ASSERT_FALSE(r.failure) << *r.failure;
    EXPECT_TRUE(r.closeRequested);
    EXPECT_EQ(r.barMax, 172);
    EXPECT_EQ(r.barPosition, 172);

    using Row = SqlRow;
    auto S = [](const char* s) { return std::optional<std::string>(s); };
    const std::optional<std::string> N;

    EXPECT_EQ(rowsOf("baza", "3919101210"),
              (std::vector<Row>{{S("3919101210"), N, N, N, N, S(hex("present").c_str()), S("9.99"), S("kg"), S("18"),
                                 S("0"), S("1"), S("default")}}));
    // Copies of the old code's first row, the built-in rate, pieces of the new code.
    EXPECT_EQ(rowsOf("baza", "3214101010"),
              (std::vector<Row>{{S("3214101010"), S("3214"), S("10"), S("10"), S("10"), S(hex("first").c_str()),
                                 S("5.00"), S("kg"), S("5"), S("1"), S("1"), S("default")}}));
    EXPECT_EQ(rowsOf("baza", "3214101090"),
              (std::vector<Row>{{S("3214101090"), S("3214"), S("10"), S("10"), S("90"), S(hex("first").c_str()),
                                 S("6.00"), S("kg"), S("5"), S("1"), S("1"), S("default")}}));
    // The old code's rows change only in y2022 (marking run) and keep y2022_1 = 0.
    for (const auto& row : rowsOf("baza", "3214101000")) {
        EXPECT_EQ(row[9], S("3"));
        EXPECT_EQ(row[10], S("0"));
    }
    // Its own new code: flagged and marked, never copied onto itself; its sibling copied from it.
    EXPECT_EQ(rowsOf("baza", "7326909890"),
              (std::vector<Row>{{S("7326909890"), N, N, N, N, S(hex("own").c_str()), S("4.00"), S("kg"), S("18"),
                                 S("3"), S("1"), S("default")}}));
    auto sibling = rowsOf("baza", "7326909899");
    ASSERT_EQ(sibling.size(), 1u);
    EXPECT_EQ(sibling[0][5], S(hex("own").c_str()));
    EXPECT_EQ(sibling[0][9], S("1"));
    // Only the rows at 0 are marked.
    std::vector<std::optional<std::string>> marks;
    for (const auto& row : rowsOf("baza", "4009110000")) marks.push_back(row[9]);
    EXPECT_EQ(marks, (std::vector<std::optional<std::string>>{S("3"), S("1"), S("3"), N}));
    // A missing new code whose old code has rows gets one row; the rate of the second walk
    // sets every row of its code.
    EXPECT_EQ(rowsOf("baza", "4009110010").size(), 1u);
    for (const auto& row : rowsOf("baza", "2711210000")) EXPECT_EQ(row[6], S("0.00"));
    EXPECT_EQ(rowsOf("baza", "0101210000")[0][6], S("7.00"));
    EXPECT_EQ(rowsOf("baza", "0101210000")[0][9], S("0"));
    // Nothing for an old code that is absent.
    EXPECT_TRUE(rowsOf("baza", "3705009090").empty());
    EXPECT_TRUE(rowsOf("baza", "3705009010").empty());
    // 12 fixture rows + 2 copies for 3214101000 + 1 for 7326909890 + 2 for 4009110000.
    EXPECT_EQ(adminScalar("SELECT COUNT(*) FROM baza.tarifi"), "17");
    EXPECT_TRUE(workTables("baza").empty());
}

TEST_F(UpdateProcedure, EmptyTarifiGetsTheColumnAndNothingElse) {
    makeTariffDatabase("baza", {});
    PressResult r = press();
    ASSERT_FALSE(r.failure) << *r.failure;
    EXPECT_TRUE(hasColumnY2022_1("baza"));
    EXPECT_EQ(adminScalar("SELECT COUNT(*) FROM baza.tarifi"), "0");
    EXPECT_EQ(r.barPosition, 172);
    EXPECT_EQ(adminScalar("SELECT COLUMN_TYPE FROM information_schema.columns WHERE table_schema='baza' AND "
                          "table_name='tarifi' AND column_name='y2022_1'"),
              "int(1)");
}

// The comma locale of the db tests (generated by the build where none is installed), left
// again after the test whatever its outcome, back to the locale the test started in.
class UpdateProcedureUnderACommaLocale : public UpdateProcedure {
protected:
    void SetUp() override {
        UpdateProcedure::SetUp();
        saved_ = std::setlocale(LC_ALL, nullptr);
        locale_.enter();
    }
    void TearDown() override {
        locale_.leave();
        std::setlocale(LC_ALL, saved_.c_str());
        UpdateProcedure::TearDown();
    }

private:
    test_locale::CommaLocale locale_;
    std::string saved_;
};

TEST_F(UpdateProcedureUnderACommaLocale, RatesArriveWithAFullStop) {
    ASSERT_EQ(std::string(localeconv()->decimal_point), ",");
    makeTariffDatabase("baza", {{.tarifa = "3919101200"}, {.tarifa = "4016100000"}});
    PressResult r = press();
    ASSERT_FALSE(r.failure) << *r.failure;
    EXPECT_EQ(rowsOf("baza", "3919101210")[0][6], "6.30");  // first walk, a copied row
    EXPECT_EQ(rowsOf("baza", "3919101290")[0][6], "6.50");
    EXPECT_EQ(rowsOf("baza", "4016100000")[0][6], "3.50");  // second walk
}

class CopiedBytes : public UpdateProcedure, public ::testing::WithParamInterface<const char*> {
protected:
    // What a server started with this default character set gives every new session that
    // names none.
    static void serverDefault(const std::string& charset) {
        adminExec("SET GLOBAL character_set_server=" + charset + ", character_set_client=" + charset +
                  ", character_set_connection=" + charset + ", character_set_results=" + charset + ";");
    }
    void TearDown() override {
        serverDefault("latin1");
        UpdateProcedure::TearDown();
    }
};

TEST_P(CopiedBytes, OpisIsCopiedByteForByte) {
    const std::string charset = GetParam();
    serverDefault(charset);
    std::string opis = "it's \"quoted\" back\\slash \\' ";
    for (int b = 0xC0; b <= 0xFF; ++b) opis += char(b);
    adminExec("DROP DATABASE IF EXISTS baza; CREATE DATABASE baza CHARACTER SET " + charset + "; USE baza;" +
              tarifiDefinition(charset) + ";" + "INSERT INTO tarifi (tarifa, opis, stapka, em, ddv, y2022) VALUES "
              "('3919101200', UNHEX('" + hex(opis) + "'), 1, UNHEX('" + hex("\xE5\xE4") + "'), 18, 0);");

    PressResult r = press();
    ASSERT_FALSE(r.failure) << *r.failure;
    auto copied = rowsOf("baza", "3919101210");
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0][5], hex(opis));
    EXPECT_EQ(adminScalar("SELECT HEX(em) FROM baza.tarifi WHERE tarifa='3919101290'"), "E5E4");
}

INSTANTIATE_TEST_SUITE_P(ServerDefault, CopiedBytes, ::testing::Values("latin1", "cp1251"));

TEST_F(UpdateProcedure, OrderOfAnOldCodesTwoRowsDoesNotMatter) {
    const std::vector<TariffRow> rows = {
        {.tarifa = "3919101200", .opis = "a"}, {.tarifa = "3919101200", .opis = "b"},
        {.tarifa = "7326909890", .opis = "own"}, {.tarifa = "8415200090", .opis = "own2"},
        {.tarifa = "8415200091", .opis = "x"},  // an unrelated code beside an own new code
        {.tarifa = "4819100091", .opis = "present"}, {.tarifa = "4819100090", .opis = "old"},
    };
    makeTariffDatabase("baza", rows);
    PressResult stored = press();
    ASSERT_FALSE(stored.failure) << *stored.failure;
    const auto expected = tariffContent("baza");

    // The same press with each old code's two rows inserted the other way round.
    makeTariffDatabase("baza", rows);
    std::vector<std::string> swapped = updater::insertTarifiLines();
    for (size_t i = 1; i + 1 < swapped.size(); i += 2) {
        std::string a = swapped[i], b = swapped[i + 1];
        if (b.back() != ',') { b += ','; a.pop_back(); }
        swapped[i] = b;
        swapped[i + 1] = a;
    }
    {
        updater::TForm1 form(testing_support::serverPassword());
        form.InsertTarifi->SQL(swapped);
        form.Edit1->setText(QString::fromStdString(testing_support::serverHost()));
        form.Button2->Click();
        EXPECT_TRUE(form.CloseRequested());
        // The walk really saw the other order.
        auto queries = testing_support::loggedQueries(form.MyConnection1->ThreadId());
        std::vector<std::string> lookups;
        for (auto& q : queries)
            if (q.rfind("select *\r\nfrom tarifi\r\nwhere tarifa='", 0) == 0) lookups.push_back(q);
        std::vector<std::string> storedLookups;
        for (auto& q : stored.queries)
            if (q.rfind("select *\r\nfrom tarifi\r\nwhere tarifa='", 0) == 0) storedLookups.push_back(q);
        EXPECT_NE(lookups, storedLookups);
    }
    EXPECT_EQ(tariffContent("baza"), expected);
}

TEST_F(UpdateProcedure, BothDatabasesInOrderWithOneSwitchAndTheBarRunsTwice) {
    makeTariffDatabase("baza", {{.tarifa = "3919101200", .opis = "in baza"}});
    makeTariffDatabase("baza1", {{.tarifa = "3919101200", .opis = "in baza1"}});
    PressResult r = press();
    ASSERT_FALSE(r.failure) << *r.failure;
    EXPECT_TRUE(r.closeRequested);

    int switches = 0;
    size_t switchAt = 0, lastCreateBeforeSwitch = 0, firstCreateAfterSwitch = 0;
    for (size_t i = 0; i < r.log.size(); ++i) {
        if (r.log[i].command == "Init DB") {
            ++switches;
            switchAt = i;
            EXPECT_EQ(r.log[i].argument, "baza1");
        }
        if (r.log[i].command == "Query" && r.log[i].argument == texts::CreateTarifi) {
            if (switches == 0) lastCreateBeforeSwitch = i;
            else if (!firstCreateAfterSwitch) firstCreateAfterSwitch = i;
        }
    }
    EXPECT_EQ(switches, 1);
    EXPECT_LT(lastCreateBeforeSwitch, switchAt);
    EXPECT_GT(firstCreateAfterSwitch, switchAt);

    EXPECT_EQ(adminScalar("SELECT opis FROM baza.tarifi WHERE tarifa='3919101210'"), "in baza");
    EXPECT_EQ(adminScalar("SELECT opis FROM baza1.tarifi WHERE tarifa='3919101210'"), "in baza1");
    EXPECT_TRUE(workTables("baza").empty());
    EXPECT_TRUE(workTables("baza1").empty());
    // 0..172 once in each database: 172 steps, back to 0, 172 steps.
    EXPECT_EQ(r.barPositions, 2 * 172 + 1);
    EXPECT_EQ(r.barPosition, 172);
}

TEST_F(UpdateProcedure, TarifiWithoutOpisFailsAtTheFirstRowThatNeedsACopy) {
    adminExec("DROP DATABASE IF EXISTS baza; CREATE DATABASE baza; USE baza;"
              "CREATE TABLE tarifi (id INT AUTO_INCREMENT PRIMARY KEY, tarifa VARCHAR(10), tar1 VARCHAR(4),"
              " tar2 VARCHAR(2), tar3 VARCHAR(2), tar4 VARCHAR(2), stapka DECIMAL(6,2), em VARCHAR(10), ddv INT,"
              " y2022 INT);"
              // 2002909110 present: the first row needs no copy; 3214101000's rows need one.
              "INSERT INTO tarifi (tarifa, y2022) VALUES ('2002909110', 0), ('3214101000', 0);");
    PressResult r = press();
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(*r.failure, "q3: Field 'opis' not found.");
    EXPECT_FALSE(r.closeRequested);
    EXPECT_FALSE(r.button2Enabled);
    // Rows 1-2 (old code 2002909100) were handled; the first row of 3214101000 failed.
    EXPECT_EQ(r.barPosition, 2);
    EXPECT_EQ(adminScalar("SELECT y2022_1 FROM baza.tarifi WHERE tarifa='2002909110'"), "1");
    EXPECT_EQ(adminScalar("SELECT COUNT(*) FROM baza.tarifi"), "2");
}

// baza updated already: the second-database run starts with the bar at 0 of the maximum the
// window was built with; the update procedure then sets it to the first work table's rows.
// The bar is read when baza1's first statement reaches a proxy: the window waits for its
// answer then, with the run's first steps done.
TEST_F(UpdateProcedure, OnlyBaza1NeedingTheUpdateStartsTheBarAtZeroOfItsStoredMaximum) {
    makeTariffDatabase("baza", {{.tarifa = "3919101200"}}, true);
    makeTariffDatabase("baza1", {{.tarifa = "3919101200"}});
    updater::TForm1 form(testing_support::serverPassword());
    form.show();
    ASSERT_EQ(form.bar->Max(), 6979);
    std::atomic<bool> switched{false}, read{false};
    std::atomic<int> maxThen{-1}, positionThen{-1};
    testing_support::FaultProxy proxy(testing_support::serverHost());
    proxy.arm(
        [&](int, const testing_support::FaultProxy::Statement& s) {
            if (s.command == 0x02) switched = true;
            else if (switched && !read.exchange(true)) {
                maxThen = form.bar->Max();
                positionThen = form.bar->Position();
            }
            return false;
        },
        testing_support::FaultProxy::Cut::Before);
    std::vector<int> maxAtPositions;  // the maximum whenever the position changes
    QObject::connect(form.bar, &QProgressBar::valueChanged, [&](int) { maxAtPositions.push_back(form.bar->Max()); });

    const PressResult r = pressWindow(form, proxy.host());
    ASSERT_FALSE(r.failure) << *r.failure;
    EXPECT_TRUE(r.closeRequested);
    ASSERT_TRUE(read) << "nothing reached baza1";
    EXPECT_EQ(maxThen, 6979);
    EXPECT_EQ(positionThen, 0);
    // One step per row of the first work table, every one of them under its maximum.
    EXPECT_EQ(maxAtPositions, std::vector<int>(172, 172));
    EXPECT_EQ(r.barPosition, 172);
    EXPECT_TRUE(hasColumnY2022_1("baza1"));
}

// A fault that stops the update of baza after y2022_1 was added stops every press there, at
// the same place: the next start resumes baza and fails alike, and baza1 waits untouched.
TEST_F(UpdateProcedure, AFaultAfterTheColumnWasAddedStopsEveryPressAndBaza1Waits) {
    adminExec("DROP DATABASE IF EXISTS baza; CREATE DATABASE baza; USE baza;"
              "CREATE TABLE tarifi (id INT AUTO_INCREMENT PRIMARY KEY, tarifa VARCHAR(10), tar1 VARCHAR(4),"
              " tar2 VARCHAR(2), tar3 VARCHAR(2), tar4 VARCHAR(2), stapka DECIMAL(6,2), em VARCHAR(10), ddv INT,"
              " y2022 INT);"
              // 3214101000's rows need a copy, which reads opis.
              "INSERT INTO tarifi (tarifa, y2022) VALUES ('3214101000', 0);");
    makeTariffDatabase("baza1", {{.tarifa = "3919101200"}, {.tarifa = "4016100000"}});
    const auto baza1Rows = [] { return adminQuery("SELECT * FROM baza1.tarifi ORDER BY id"); };
    const auto baza1Before = baza1Rows();
    for (int press = 1; press <= 3; ++press) {
        SCOPED_TRACE("press " + std::to_string(press));
        const PressResult r = press_fixture::press();
        ASSERT_TRUE(r.failure);
        EXPECT_EQ(*r.failure, "q3: Field 'opis' not found.");
        EXPECT_FALSE(r.closeRequested);
        EXPECT_TRUE(hasColumnY2022_1("baza"));
        EXPECT_EQ(std::count(r.queries.begin(), r.queries.end(), texts::s2), 0) << "the press went on to baza1";
        EXPECT_FALSE(hasColumnY2022_1("baza1"));
        EXPECT_TRUE(workTables("baza1").empty());
        EXPECT_EQ(baza1Rows(), baza1Before);
    }
}

// What the server receives for one whole press, statement by statement, as the update
// request, the update procedure and the marking run prescribe it.
TEST_F(UpdateProcedure, ThePressSendsExactlyThePrescribedStatements) {
    makeTariffDatabase("baza", {
        {.tarifa = "3919101210"},                                          // a present new code
        {.tarifa = "3214101000", .opis = "it's", .em = "kg", .ddv = "5"},  // an old code to copy from
        {.tarifa = "2711210000"},                                          // a code of the second table
    });
    const std::set<std::string> present = {"3919101210", "3214101000", "2711210000"};
    auto lookup = [](const std::string& code) { return "select *\r\nfrom tarifi\r\nwhere tarifa='" + code + "'"; };

    PressResult r = press();
    ASSERT_FALSE(r.failure) << *r.failure;
    EXPECT_TRUE(r.closeRequested);

    // q1 sorts by old code only: which of an old code's two rows comes first is the server's
    // choice, so take that order from the first lookups of the two new codes.
    auto firstAt = [&](const std::string& text) {
        return std::find(r.queries.begin(), r.queries.end(), text) - r.queries.begin();
    };
    std::vector<updater::SplitRow> walk(updater::kSplitRows.begin(), updater::kSplitRows.end());
    for (size_t i = 0; i + 1 < walk.size(); i += 2)
        if (firstAt(lookup(std::string(walk[i + 1].newCode))) < firstAt(lookup(std::string(walk[i].newCode))))
            std::swap(walk[i], walk[i + 1]);

    // (The INSERT texts' bytes are pinned in builtin_rows_test.)
    std::vector<std::string> expected = {texts::qBaza1, texts::s1, texts::drop, texts::drop1, texts::CreateTarifi,
                                         storedText("InsertTarifi"), texts::q1, texts::c1};
    for (const auto& row : walk) {
        const std::string oldCode(row.oldCode), newCode(row.newCode);
        expected.push_back(lookup(newCode));
        if (present.count(newCode)) {
            expected.push_back("update tarifi\r\nset y2022_1=1\r\nwhere tarifa='" + newCode + "'");
        } else {
            expected.push_back(lookup(oldCode));
            if (present.count(oldCode))
                expected.push_back("insert into tarifi\r\n"
                                   "(tar1, tar2, tar3, tar4, opis, stapka, em, tarifa, ddv, y2022, y2022_1)\r\n"
                                   "values ('" + newCode.substr(0, 4) + "', '" + newCode.substr(4, 2) + "', '" +
                                   newCode.substr(6, 2) + "', '" + newCode.substr(8, 2) + "', 'it\\'s', '" +
                                   std::string(row.rate) + "', 'kg', '" + newCode + "', '5', 1, 1)");
        }
    }
    expected.insert(expected.end(), {texts::CreateTarifi2, storedText("InsertTarifi2"), texts::q4});
    for (const auto& row : updater::kRateRows) {
        const std::string code(row.code);
        expected.push_back(lookup(code));
        if (present.count(code))
            expected.push_back("update tarifi\r\nset stapka='" + std::string(row.rate) + "'\r\nwhere tarifa='" + code + "'");
    }
    expected.push_back(texts::q1);
    for (const auto& row : updater::kSplitRows)
        expected.push_back("update tarifi\r\nset y2022=3\r\nwhere tarifa='" + std::string(row.oldCode) + "' and y2022=0");
    expected.insert(expected.end(), {texts::drop, texts::drop1});

    // 8 before the walk; 172 x 2 lookups or lookup and flag, 2 copies; 3; 172 lookups, 1 rate;
    // 1 + 172 marks; 2 drops.
    EXPECT_EQ(expected.size(), 705u);
    ASSERT_EQ(r.queries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(r.queries[i], expected[i]) << "statement " << i + 1;
    // Nothing else went to the server: the login, the statements, the quit at the end.
    size_t other = 0;
    for (const auto& l : r.log) other += l.command != "Query" && l.command != "Connect" && l.command != "Quit";
    EXPECT_EQ(other, 0u);
}

}  // namespace
