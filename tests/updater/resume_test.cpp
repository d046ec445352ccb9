// An update cut off by a lost connection at any statement of a press, before the statement
// reaches the server or after the server has run it, is finished by the next press: both
// databases then hold exactly what one uninterrupted press leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "tests/support/fault_proxy.h"
#include "tests/updater/press_fixture.h"
#include "tests/updater/statement_texts.h"
#include "ui/application.h"
#include "updater/main_window.h"

using namespace press_fixture;
using testing_support::FaultProxy;
using testing_support::SqlRow;
using Cut = FaultProxy::Cut;

namespace {

const char* const kLostConnection = "Lost connection to MySQL server during query.";

// Both databases need the update. Each mixes present new codes, old codes with one to three
// rows to copy from, a code of the second table, a code that is its own new code, y2022 at
// 0, 1, 3 and NULL, and codes the update leaves alone.
std::vector<TariffRow> bazaRows() {
    return {
        {.tarifa = "3919101210", .opis = "present", .stapka = "9.99"},  // new code, present
        {.tarifa = "3919101200", .opis = "old of a present", .y2022 = 1},
        {.tarifa = "3214101000", .opis = "first of three", .em = "kg", .ddv = "5"},
        {.tarifa = "3214101000", .opis = "second", .em = "l", .ddv = "18", .y2022 = 3},
        {.tarifa = "3214101000", .opis = "third", .em = "m", .ddv = std::nullopt, .y2022 = std::nullopt},
        {.tarifa = "4009110000", .opis = "O'Brien \\ \"quoted\"", .y2022 = 0},
        {.tarifa = "4009110000", .opis = "two", .y2022 = 1},
        {.tarifa = "4009110090", .opis = "present too", .stapka = "15"},
        {.tarifa = "4107119000", .opis = "\xD0\xA7\xD0\xB0\xD1\x98", .em = std::nullopt},
        {.tarifa = "4819600000", .opis = std::nullopt, .y2022 = std::nullopt},
        {.tarifa = "5109101000", .opis = "one", .y2022 = 3},
        {.tarifa = "5109101000", .opis = "one more", .y2022 = 0},
        {.tarifa = "6116920000", .opis = "gloves"},
        {.tarifa = "7326909890", .opis = "own new code", .stapka = "4"},
        {.tarifa = "7326909890", .opis = "own new code 2", .y2022 = 3},
        {.tarifa = "8501330000", .opis = "motors"},
        {.tarifa = "8501330010", .opis = "motors, present", .y2022 = 1},
        {.tarifa = "8544499500", .opis = "cables", .ddv = "5"},
        {.tarifa = "9606100000", .opis = "buttons", .y2022 = std::nullopt},
        {.tarifa = "2711210000", .opis = "second table", .stapka = "5"},  // codes of the second table
        {.tarifa = "2711210000", .opis = "second table", .stapka = "6"},
        {.tarifa = "4113100000", .opis = "leather"},
        {.tarifa = "5208221900", .opis = "cotton", .y2022 = 3},
        {.tarifa = "5407100000", .opis = "yarn", .y2022 = std::nullopt},
        {.tarifa = "0101210000", .opis = "horses", .stapka = "7"},  // left alone
        {.tarifa = "0101210000", .opis = "horses", .stapka = "7", .y2022 = 1},
        {.tarifa = "8703231900", .opis = "cars", .y2022 = 3},
        {.tarifa = "9999999999", .opis = "", .stapka = "0"},
    };
}

std::vector<TariffRow> baza1Rows() {
    return {
        {.tarifa = "2002909110", .opis = "tomatoes, present", .stapka = "30"},
        {.tarifa = "2002909100", .opis = "tomatoes"},
        {.tarifa = "4819100090", .opis = "boxes", .y2022 = 1},
        {.tarifa = "4819100090", .opis = "boxes 2", .y2022 = 0},
        {.tarifa = "5806100000", .opis = "ribbon a", .em = "m"},
        {.tarifa = "5806100000", .opis = "ribbon b", .em = "kg", .y2022 = 3},
        {.tarifa = "5806100000", .opis = "ribbon c", .y2022 = std::nullopt},
        {.tarifa = "7007198000", .opis = "glass \\n not a newline"},
        {.tarifa = "7318155800", .opis = "screws", .ddv = std::nullopt},
        {.tarifa = "7318155810", .opis = "screws, present", .y2022 = 3},
        {.tarifa = "8415200090", .opis = "own new code"},
        {.tarifa = "8415109000", .opis = "\xC3\xA9t\xC3\xA9", .y2022 = std::nullopt},
        {.tarifa = "8504409000", .opis = "transformers"},
        {.tarifa = "8536501900", .opis = "switches", .stapka = "2", .y2022 = 1},
        {.tarifa = "9612101000", .opis = "ribbons"},
        {.tarifa = "4205009000", .opis = "leather goods", .em = std::nullopt},
        {.tarifa = "4205009010", .opis = "leather goods, present", .y2022 = std::nullopt},
        {.tarifa = "6406905000", .opis = "shoes", .y2022 = 3},
        {.tarifa = "2807000000", .opis = "acid", .stapka = "1"},  // codes of the second table
        {.tarifa = "2807000000", .opis = "acid", .stapka = "2", .y2022 = 3},
        {.tarifa = "2807000000", .opis = "acid", .stapka = "3", .y2022 = std::nullopt},
        {.tarifa = "4016100000", .opis = "rubber"},
        {.tarifa = "5407520000", .opis = "fabric", .y2022 = 1},
        {.tarifa = "0201100000", .opis = "beef"},  // left alone
        {.tarifa = "0201100000", .opis = "beef", .y2022 = 3},
        {.tarifa = "8471300000", .opis = "laptops", .y2022 = std::nullopt},
        {.tarifa = "9403600000", .opis = "furniture"},
    };
}

void buildFixture() {
    makeTariffDatabase("baza", bazaRows());
    makeTariffDatabase("baza1", baza1Rows());
}

// One press on a fresh window, as a new start of the tool; hundreds of them, so without
// reading the server's log.
PressResult pressOnce(const std::string& host) { return press(host, false); }

struct DatabaseState {
    std::vector<SqlRow> tarifi;
    std::vector<std::string> workTables;
};

DatabaseState stateOf(const std::string& database) { return {tariffContent(database), workTables(database)}; }

// The statement a request carries, by the stored statement it comes from; the lookups q2
// and q3 share one text.
std::string statementName(const FaultProxy::Statement& s) {
    if (s.command == 0x02) return "switch";
    struct Known {
        std::string text;  // whole, or up to the first parameter
        std::string name;
        bool whole;
    };
    static const std::vector<Known> known = [] {
        namespace t = statement_texts;
        std::vector<Known> k = {{t::qBaza1, "qBaza1", true}, {t::s1, "s1", true},
                                {t::s2, "s2", true},         {t::drop, "drop", true},
                                {t::drop1, "drop1", true},   {t::CreateTarifi, "CreateTarifi", true},
                                {t::CreateTarifi2, "CreateTarifi2", true}, {t::q1, "q1", true},
                                {t::q4, "q4", true},         {t::c1, "c1", true}};
        // The tool's own probes and the INSERT texts (whose bytes builtin_rows_test pins).
        for (const char* name : {"s3", "s4", "InsertTarifi", "InsertTarifi2"})
            k.push_back({storedText(name), name, true});
        for (const char* name : {"q2", "c3", "c", "c5", "c4"}) {
            const std::string text = storedText(name);
            k.push_back({text.substr(0, text.find(':')), name == std::string("q2") ? "q2/q3" : name, false});
        }
        return k;
    }();
    for (const Known& k : known)
        if (k.whole ? s.argument == k.text : s.argument.compare(0, k.text.size(), k.text) == 0) return k.name;
    return "?";
}

// "baza c3": the statement and the database it runs in (the switch runs in baza).
std::vector<std::string> describe(const std::vector<FaultProxy::Statement>& statements) {
    std::vector<std::string> r;
    bool inBaza1 = false;
    for (const auto& s : statements) {
        r.push_back(std::string(inBaza1 ? "baza1 " : "baza ") + statementName(s));
        if (s.command == 0x02) inBaza1 = true;
    }
    return r;
}

// The code a statement's WHERE names ("" for none).
std::string codeOf(const FaultProxy::Statement& s) {
    const std::string mark = "tarifa='";
    const size_t at = s.argument.find(mark);
    return at == std::string::npos ? "" : s.argument.substr(at + mark.size(), 10);
}

// The uninterrupted press on the fixture: what the server received, described, the code each
// statement names, and both databases afterwards.
struct Reference {
    std::vector<std::string> statements;
    std::vector<std::string> codes;
    DatabaseState baza, baza1;
};

FaultProxy& proxy() {
    static FaultProxy p(testing_support::serverHost());
    return p;
}

Reference pressUninterrupted() {
    buildFixture();
    proxy().disarm();
    const PressResult o = pressOnce(proxy().host());
    if (o.failure) throw std::runtime_error("the uninterrupted press failed: " + *o.failure);
    if (!o.closeRequested) throw std::runtime_error("the uninterrupted press left the window open");
    const auto sent = proxy().statements();
    std::vector<std::string> codes;
    for (const auto& statement : sent) codes.push_back(codeOf(statement));
    return {describe(sent), codes, stateOf("baza"), stateOf("baza1")};
}

// Under ctest the reference press runs once, in the test ResumeReference, which leaves it in
// the file named by TARIFA_RESUME_REFERENCE for every case that follows: one line per
// statement (its description, a tab, the code it names), then per database its rows (a value:
// '-' for NULL, else its length, ':' and its bytes) and its work tables.
void writeState(std::ostream& out, const DatabaseState& state) {
    out << state.tarifi.size() << '\n';
    for (const auto& row : state.tarifi) {
        out << row.size();
        for (const auto& v : row) {
            if (v) out << ' ' << v->size() << ':' << *v;
            else out << " -";
        }
        out << '\n';
    }
    out << state.workTables.size() << '\n';
    for (const auto& t : state.workTables) out << t << '\n';
}

std::optional<std::string> readValue(std::istream& in) {
    in >> std::ws;
    if (in.peek() == '-') {
        in.get();
        return std::nullopt;
    }
    size_t size = 0;
    in >> size;
    in.get();  // ':'
    std::string v(size, '\0');
    in.read(v.data(), std::streamsize(size));
    return v;
}

DatabaseState readState(std::istream& in) {
    DatabaseState state;
    size_t rows = 0, columns = 0, tables = 0;
    in >> rows;
    for (size_t r = 0; r < rows && in >> columns; ++r) {
        SqlRow row;
        for (size_t c = 0; c < columns && in; ++c) row.push_back(readValue(in));
        state.tarifi.push_back(std::move(row));
    }
    in >> tables;
    std::string t;
    for (size_t i = 0; i < tables && in >> t; ++i) state.workTables.push_back(t);
    return state;
}

const char* referenceFile() { return std::getenv("TARIFA_RESUME_REFERENCE"); }

void writeReference(const Reference& ref, const std::string& path) {
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << ref.statements.size() << '\n';
        for (size_t i = 0; i < ref.statements.size(); ++i) out << ref.statements[i] << '\t' << ref.codes[i] << '\n';
        writeState(out, ref.baza);
        writeState(out, ref.baza1);
        if (!out) throw std::runtime_error("cannot write " + partial);
    }
    std::filesystem::rename(partial, path);
}

std::optional<Reference> readReference(const std::string& path) {
    std::ifstream in(path);
    size_t n = 0;
    if (!(in >> n)) return std::nullopt;
    Reference ref;
    std::string line;
    std::getline(in, line);
    for (size_t i = 0; i < n && std::getline(in, line); ++i) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) return std::nullopt;
        ref.statements.push_back(line.substr(0, tab));
        ref.codes.push_back(line.substr(tab + 1));
    }
    ref.baza = readState(in);
    ref.baza1 = readState(in);
    if (!in || ref.statements.size() != n) return std::nullopt;
    return ref;
}

const Reference& reference() {
    static const Reference r = [] {
        if (const char* path = referenceFile())
            if (auto stored = readReference(path)) return *stored;
        return pressUninterrupted();
    }();
    return r;
}

TEST(ResumeReference, UninterruptedPressThroughTheProxyUpdatesBoth) {
    if (const char* path = referenceFile()) std::filesystem::remove(path);
    const Reference ref = pressUninterrupted();
    EXPECT_TRUE(ref.baza.workTables.empty());
    EXPECT_TRUE(ref.baza1.workTables.empty());
    EXPECT_TRUE(hasColumnY2022_1("baza"));
    EXPECT_TRUE(hasColumnY2022_1("baza1"));
    EXPECT_EQ(std::count(ref.statements.begin(), ref.statements.end(), "baza switch"), 1);
    // The two drops that end the run in baza1 close the press.
    ASSERT_GE(ref.statements.size(), 2u);
    EXPECT_EQ(ref.statements.end()[-2], "baza1 drop");
    EXPECT_EQ(ref.statements.end()[-1], "baza1 drop1");
    if (const char* path = referenceFile()) writeReference(ref, path);
}

std::string rowText(const SqlRow& row) {
    std::string t;
    for (const auto& v : row) t += (t.empty() ? "" : " | ") + v.value_or("NULL");
    return t;
}

// The rows one side has and the other lacks, for a readable failure.
std::string difference(const std::vector<SqlRow>& expected, const std::vector<SqlRow>& actual) {
    std::multiset<SqlRow> missing(expected.begin(), expected.end());
    std::vector<SqlRow> extra;
    for (const auto& row : actual) {
        auto it = missing.find(row);
        if (it != missing.end()) missing.erase(it);
        else extra.push_back(row);
    }
    std::string d;
    for (const auto& row : missing) d += "\n  missing: " + rowText(row);
    for (const auto& row : extra) d += "\n  extra:   " + rowText(row);
    return d.empty() ? "\n  same rows, other order" : d;
}

void expectLikeReference(const std::string& database, const DatabaseState& expected,
                         const std::vector<std::string>& expectedWorkTables) {
    const DatabaseState actual = stateOf(database);
    EXPECT_TRUE(actual.tarifi == expected.tarifi) << database << ".tarifi differs from an uninterrupted press:"
                                                  << difference(expected.tarifi, actual.tarifi);
    EXPECT_EQ(actual.workTables, expectedWorkTables) << "work tables in " << database;
}

const char* modeName(Cut mode) { return mode == Cut::Before ? "Before" : "After"; }

// A press through the armed proxy loses its connection and says so. Every statement's
// answer is awaited, the last drop's included, so wherever the cut falls the press has lost
// something: there is no cut that a press may pass over in silence.
void expectCutPress() {
    const PressResult cut = pressOnce(proxy().host());
    ASSERT_TRUE(proxy().hasCut()) << "the press never sent the statement to cut at; it "
                                  << (cut.failure ? "failed with: " + *cut.failure
                                                  : std::string("ended without failure"));
    EXPECT_EQ(cut.failure, kLostConnection);
    EXPECT_FALSE(cut.closeRequested);
}

// A new start then ends without failure, as the tool's exit code 0, and both databases hold
// what the uninterrupted press left.
void expectNextPressFinishes(bool secondTableStaysInBaza1 = false) {
    const PressResult next = pressOnce(testing_support::serverHost());
    ASSERT_FALSE(next.failure) << "the press after the cut failed: " << *next.failure;
    EXPECT_TRUE(next.closeRequested);
    expectLikeReference("baza", reference().baza, {});
    expectLikeReference("baza1", reference().baza1,
                        secondTableStaysInBaza1 ? std::vector<std::string>{"tarifa2022_2"} : std::vector<std::string>{});
}

void expectCutHealed(int k, Cut mode) {
    const int n = int(reference().statements.size());
    buildFixture();
    proxy().arm(k, mode);
    expectCutPress();
    if (::testing::Test::HasFatalFailure()) return;
    // After baza1's drop of the first work table the next start finds nothing to resume
    // there, and only those drops ever remove the second one.
    expectNextPressFinishes((k == n - 1 && mode == Cut::After) || (k == n && mode == Cut::Before));
}

// A statement of the uninterrupted press, named by what it is, in which database, and which
// of its kind it is there: the first, the n-th, or the last (-1). With a code, only the
// statements that name it in their WHERE count.
struct CutPoint {
    const char* statement;  // as describe() names it: "baza c3"
    int occurrence = 1;
    const char* code = "";
};

// Its ordinal in the uninterrupted press (from 1), or 0 when the press sent no such statement.
int ordinalOf(const CutPoint& at) {
    const Reference& ref = reference();
    int found = 0, seen = 0;
    for (size_t i = 0; i < ref.statements.size(); ++i) {
        if (ref.statements[i] != at.statement || (*at.code && ref.codes[i] != at.code)) continue;
        ++seen;
        if (at.occurrence == -1 || seen == at.occurrence) found = int(i) + 1;
        if (seen == at.occurrence) break;
    }
    return found;
}

std::string caseName(const CutPoint& at) {
    std::string name = at.statement;
    if (*at.code) name += std::string(" ") + at.code;
    name += at.occurrence == -1 ? " last" : " " + std::to_string(at.occurrence);
    for (char& ch : name)
        if (ch == ' ' || ch == '/') ch = '_';
    return name;
}

struct CutAt {
    CutPoint point;
    Cut mode;
};

std::vector<CutAt> inBothModes(std::initializer_list<CutPoint> points) {
    std::vector<CutAt> cases;
    for (const CutPoint& point : points)
        for (Cut mode : {Cut::Before, Cut::After}) cases.push_back({point, mode});
    return cases;
}

// The first statements, every step of both updates, rows of each kind in each walk, the
// marking run, the drops, s2, the switch and the last statements. Every cut at a write lands
// on one that changes something in the fixture: a mark (c4) only on an old code with rows at
// y2022 0, whose first mark sets them.
const std::vector<CutAt> kSpread = inBothModes({
    {"baza qBaza1"},
    {"baza s1"},
    {"baza drop"},
    {"baza drop1"},
    {"baza CreateTarifi"},
    {"baza InsertTarifi"},
    {"baza c1"},
    {"baza c"},                       // first walk: the first copy
    {"baza c3", 3},                   // a present new code
    {"baza q2/q3", -1},               // the walk's last row
    {"baza CreateTarifi2"},
    {"baza InsertTarifi2"},
    {"baza c5", -1},                  // second walk
    {"baza q1", 2},                   // marking run
    {"baza c4", 1, "8501330000"},    // marks that write follow it
    {"baza drop", 2},
    {"baza drop1", 2},
    {"baza s2"},
    {"baza switch"},
    {"baza1 drop"},
    {"baza1 CreateTarifi"},
    {"baza1 InsertTarifi"},
    {"baza1 c1"},
    {"baza1 c"},                      // first walk
    {"baza1 c3", 3},
    {"baza1 CreateTarifi2"},
    {"baza1 InsertTarifi2"},
    {"baza1 c5", -1},                 // second walk
    {"baza1 q1", 2},                  // marking run
    {"baza1 c4", 1, "2002909100"},    // the first old code: marks that write follow it
    {"baza1 drop", 2},
    {"baza1 drop1", 2},
});

void PrintTo(const CutAt& at, std::ostream* os) { *os << caseName(at.point) << " " << modeName(at.mode); }

class CutOnce : public ::testing::TestWithParam<CutAt> {};

TEST_P(CutOnce, NextPressFinishesTheUpdate) {
    const int k = ordinalOf(GetParam().point);
    ASSERT_GT(k, 0) << "the press on the fixture sends no " << caseName(GetParam().point);
    expectCutHealed(k, GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(Spread, CutOnce, ::testing::ValuesIn(kSpread), [](const auto& info) {
    return caseName(info.param.point) + "_" + modeName(info.param.mode);
});

// A cut at a read leaves the databases as a cut before the next write does, so the spread
// needs every kind of write in each database, in both modes, and its first and last
// statements.
TEST(CutSpread, ReachesEveryKindOfWriteInBothDatabasesInBothModes) {
    const Reference& ref = reference();
    const std::set<std::string> reads = {"qBaza1", "s1", "s2", "q1", "q4", "q2/q3"};
    for (Cut mode : {Cut::Before, Cut::After}) {
        std::set<std::string> covered;
        for (const CutAt& at : kSpread)
            if (at.mode == mode) covered.insert(at.point.statement);
        for (const std::string& statement : ref.statements) {
            if (reads.count(statement.substr(statement.find(' ') + 1))) continue;
            EXPECT_TRUE(covered.count(statement)) << statement << " is never cut " << modeName(mode);
        }
    }
    std::set<int> ordinals;
    for (const CutAt& at : kSpread) ordinals.insert(ordinalOf(at.point));
    EXPECT_EQ(*ordinals.begin(), 1);
    EXPECT_EQ(*ordinals.rbegin(), int(ref.statements.size()));
}

// A mark changes rows only where its old code has rows at y2022 0, and the first of the code's
// two marks sets them all: the spread's marks are such firsts.
TEST(CutSpread, EveryMarkItCutsAtChangesRows) {
    for (const CutAt& at : kSpread) {
        const std::string statement = at.point.statement;
        if (statement.substr(statement.find(' ') + 1) != "c4") continue;
        SCOPED_TRACE(caseName(at.point));
        EXPECT_EQ(at.point.occurrence, 1);
        const auto rows = statement.rfind("baza1 ", 0) == 0 ? baza1Rows() : bazaRows();
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const TariffRow& r) {
            return r.tarifa == at.point.code && r.y2022 == 0;
        })) << "no row of the fixture at y2022 0 has this code";
    }
}

// The healing would hide a proxy whose two modes were one: c1 shows which side of the
// server the cut fell on.
TEST(CutModes, BeforeWithholdsTheStatementAfterLetsTheServerRunIt) {
    const int c1 = ordinalOf({"baza c1"});
    ASSERT_GT(c1, 0);
    for (Cut mode : {Cut::Before, Cut::After}) {
        SCOPED_TRACE(modeName(mode));
        buildFixture();
        proxy().arm(c1, mode);
        expectCutPress();
        EXPECT_EQ(hasColumnY2022_1("baza"), mode == Cut::After);
    }
}

// The press that resumes an interrupted update is cut too; the one after it still finishes.
struct CutTwice {
    const char* name;
    CutPoint first;  // the first cut, in the uninterrupted press
    Cut mode;
    const char* then;  // the statement at which the resuming press is cut
    int occurrence;    // of that statement in the resuming press
    Cut thenMode;
};

const CutTwice kCutTwice[] = {
    {"AfterC1InBaza_ThenTheResumedWalk", {"baza c1"}, Cut::After, "q2/q3", 1, Cut::Before},
    {"WalkInBaza_ThenItsProbeS3", {"baza c3", 3}, Cut::After, "s3", 1, Cut::Before},
    {"WalkInBaza_ThenTheDropBeforeTheSecondTable", {"baza c3", 3}, Cut::After, "drop1", 1, Cut::After},
    {"SecondTableInBaza_ThenItsCreation", {"baza InsertTarifi2"}, Cut::After, "CreateTarifi2", 1, Cut::After},
    {"WalkInBaza1_ThenItsProbeS4Answered", {"baza1 c3", 3}, Cut::After, "s4", 1, Cut::After},
    {"WalkInBaza1_ThenTheSwitch", {"baza1 c3", 3}, Cut::After, "switch", 1, Cut::Before},
    {"SecondWalkInBaza1_ThenTheDropBeforeTheSecondTable", {"baza1 c5", -1}, Cut::After, "drop1", 2, Cut::Before},
};

void PrintTo(const CutTwice& c, std::ostream* os) { *os << c.name; }

class CutResumedPress : public ::testing::TestWithParam<CutTwice> {};

TEST_P(CutResumedPress, NextPressStillFinishesTheUpdate) {
    const CutTwice& c = GetParam();
    const int k = ordinalOf(c.first);
    ASSERT_GT(k, 0) << "the press on the fixture sends no " << caseName(c.first);
    buildFixture();
    proxy().arm(k, c.mode);
    expectCutPress();
    ASSERT_FALSE(HasFatalFailure());
    proxy().arm([then = std::string(c.then), occurrence = c.occurrence, seen = 0](
                    int, const FaultProxy::Statement& s) mutable { return statementName(s) == then && ++seen == occurrence; },
                c.thenMode);
    expectCutPress();
    ASSERT_FALSE(HasFatalFailure());
    expectNextPressFinishes();
}

INSTANTIATE_TEST_SUITE_P(Spread, CutResumedPress, ::testing::ValuesIn(kCutTwice),
                         [](const auto& info) { return std::string(info.param.name); });

// A left-over first work table is resumed only when it is the tool's own and complete: the
// columns CreateTarifi makes and the 172 rows of InsertTarifi. Any other table of that name
// sends the press down the path of an updated database, which changes no row of tarifi.
struct LeftOver {
    const char* name;
    const char* database;  // holds the table; both databases are updated
    std::string table;     // makes tarifa2022_1 in that database
    bool resumed;
};
void PrintTo(const LeftOver& c, std::ostream* os) { *os << c.name; }

std::vector<LeftOver> leftOverCases() {
    const std::string own = storedText("CreateTarifi") + ";";
    const std::string foreign = "CREATE TABLE tarifa2022_1 (x int); INSERT INTO tarifa2022_1 VALUES (1), (2);";
    const std::string twoRows =
        own + "INSERT INTO tarifa2022_1 VALUES ('2002909100','2002909110',25),('2002909100','2002909190',50);";
    const std::string complete = own + storedText("InsertTarifi") + ";";
    return {
        {"ForeignTableInBaza", "baza", foreign, false},
        {"OwnColumnsTwoRowsInBaza", "baza", twoRows, false},
        {"OwnCompleteTableInBaza", "baza", complete, true},
        {"ForeignTableInBaza1", "baza1", foreign, false},
        {"OwnColumnsTwoRowsInBaza1", "baza1", twoRows, false},
        {"OwnCompleteTableInBaza1", "baza1", complete, true},
    };
}

class LeftOverFirstTable : public ::testing::TestWithParam<LeftOver> {};

TEST_P(LeftOverFirstTable, IsResumedOnlyWhenItIsTheToolsOwnAndComplete) {
    const LeftOver& c = GetParam();
    // An old code whose new codes a resumed walk adds, and a code whose rate it sets.
    const std::vector<TariffRow> rows = {{.tarifa = "2002909100", .opis = "tomatoes"},
                                         {.tarifa = "2711210000", .stapka = "5"}};
    makeTariffDatabase("baza", rows, true);
    makeTariffDatabase("baza1", rows, true);
    testing_support::adminExec(c.table, c.database);
    const DatabaseState baza = stateOf("baza"), baza1 = stateOf("baza1");
    const std::string other = c.database == std::string("baza") ? "baza1" : "baza";

    const PressResult r = press(testing_support::serverHost());
    ASSERT_FALSE(r.failure) << *r.failure;
    EXPECT_TRUE(r.closeRequested);
    EXPECT_EQ(tariffContent(other), (other == "baza" ? baza : baza1).tarifi);
    if (c.resumed) {
        EXPECT_EQ(std::count(r.queries.begin(), r.queries.end(), storedText("q1")), 2);
        EXPECT_EQ(std::count(r.queries.begin(), r.queries.end(), storedText("CreateTarifi")), 0);
        EXPECT_EQ(tariffContent(c.database).size(), rows.size() + 2) << "the walk added the two new codes";
        EXPECT_TRUE(workTables(c.database).empty());
        return;
    }
    std::vector<std::string> sent;
    for (const std::string& q : r.queries) sent.push_back(statementName({0x03, q}));
    EXPECT_EQ(sent, (std::vector<std::string>{"qBaza1", "s1", "s3", "drop", "drop1", "s2", "s4"}));
    EXPECT_EQ(tariffContent("baza"), baza.tarifi);
    EXPECT_EQ(tariffContent("baza1"), baza1.tarifi);
    // The drops of an updated baza remove it there; in an updated baza1 nothing is dropped.
    EXPECT_EQ(workTables("baza"), std::vector<std::string>{});
    EXPECT_EQ(workTables("baza1"), baza1.workTables);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LeftOverFirstTable, ::testing::ValuesIn(leftOverCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every k in both modes: TARIFA_FULL_SWEEP=1.
TEST(CutEverywhere, NextPressFinishesTheUpdate) {
    const char* sweep = std::getenv("TARIFA_FULL_SWEEP");
    if (!sweep || std::string(sweep) != "1") GTEST_SKIP() << "set TARIFA_FULL_SWEEP=1 to cut at every statement";
    const int n = int(reference().statements.size());
    for (int k = 1; k <= n; ++k) {
        for (Cut mode : {Cut::Before, Cut::After}) {
            SCOPED_TRACE("k=" + std::to_string(k) + " " + modeName(mode) + " (" + reference().statements[k - 1] + ")");
            expectCutHealed(k, mode);
        }
        if (k % 100 == 0) std::printf("cut at %d of %d statements in both modes\n", k, n);
    }
}

}  // namespace
