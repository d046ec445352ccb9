// The update request against the real server: the decision over the three probes, what the
// server receives, and the state the window is left in.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/loopback.h"
#include "tests/updater/press_fixture.h"
#include "tests/updater/statement_texts.h"
#include "ui/application.h"
#include "updater/main_window.h"

using namespace press_fixture;
namespace texts = statement_texts;
using testing_support::adminExec;
using testing_support::adminQuery;
using testing_support::adminScalar;

namespace {

int count(const std::vector<std::string>& v, const std::string& s) {
    return int(std::count(v.begin(), v.end(), s));
}

int initDbRequests(const PressResult& r, const std::string& name) {
    int n = 0;
    for (const auto& l : r.log)
        if (l.command == "Init DB" && l.argument == name) ++n;
    return n;
}

int connects(const PressResult& r) {
    int n = 0;
    for (const auto& l : r.log) n += l.command == "Connect";
    return n;
}

class UpdateRequest : public ::testing::Test {
protected:
    void SetUp() override { testing_support::dropTariffDatabases(); }
    void TearDown() override { testing_support::dropTariffDatabases(); }
};

struct Decision {
    const char* name;
    bool baza1Exists;
    bool bazaUpdated;
    bool baza1Updated;
};

class DecisionTable : public UpdateRequest, public ::testing::WithParamInterface<Decision> {};

TEST_P(DecisionTable, ProbesDecideWhatRunsAndTheWindowCloses) {
    const Decision d = GetParam();
    const std::vector<TariffRow> rows = {{.tarifa = "3919101200"}, {.tarifa = "0101210000"}};
    makeTariffDatabase("baza", rows, d.bazaUpdated);
    if (d.baza1Exists) makeTariffDatabase("baza1", rows, d.baza1Updated);

    PressResult r = press();

    ASSERT_FALSE(r.failure) << *r.failure;
    EXPECT_TRUE(r.closeRequested);
    EXPECT_EQ(r.label, d.baza1Exists ? "2" : "1");
    EXPECT_FALSE(r.button2Enabled);

    ASSERT_GE(r.queries.size(), 4u);
    EXPECT_EQ(r.queries[0], texts::qBaza1);
    EXPECT_EQ(r.queries[1], texts::s1);
    EXPECT_EQ(connects(r), 1);

    const bool updatesBaza = !d.bazaUpdated;
    const bool updatesBaza1 = d.baza1Exists && !d.baza1Updated;
    EXPECT_EQ(count(r.queries, texts::CreateTarifi), int(updatesBaza) + int(updatesBaza1));
    EXPECT_EQ(count(r.queries, texts::s2), d.baza1Exists ? 1 : 0);
    // The drops after the probes, plus those that open each update procedure.
    EXPECT_EQ(count(r.queries, texts::drop), 1 + int(updatesBaza) + 2 * int(updatesBaza1));
    EXPECT_EQ(initDbRequests(r, "baza1"), updatesBaza1 ? 1 : 0);

    EXPECT_TRUE(hasColumnY2022_1("baza"));
    EXPECT_TRUE(workTables("baza").empty());
    if (d.baza1Exists) {
        EXPECT_EQ(hasColumnY2022_1("baza1"), true);
        EXPECT_TRUE(workTables("baza1").empty());
    }

    if (!updatesBaza) {
        // Nothing but the probes and the drops reaches an updated baza. (s3 and s4, the probes
        // for an interrupted update, are this tool's own; their texts are the stored ones.)
        std::vector<std::string> expected = {texts::qBaza1, texts::s1, storedText("s3"),
                                             texts::drop, texts::drop1};
        if (d.baza1Exists) expected.push_back(texts::s2);
        if (d.baza1Exists && d.baza1Updated) expected.push_back(storedText("s4"));
        std::vector<std::string> head(r.queries.begin(), r.queries.begin() + std::min(r.queries.size(), expected.size()));
        EXPECT_EQ(head, expected);
        if (!updatesBaza1) {
            EXPECT_EQ(r.queries.size(), expected.size());
        }
    } else {
        // The update procedure runs between s1 and the drops, clearing left-over work tables first.
        ASSERT_GE(r.queries.size(), 5u);
        EXPECT_EQ(r.queries[2], texts::drop);
        EXPECT_EQ(r.queries[3], texts::drop1);
        EXPECT_EQ(r.queries[4], texts::CreateTarifi);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Probes, DecisionTable,
    ::testing::Values(Decision{"NoBaza1_BazaNotUpdated", false, false, false},
                      Decision{"NoBaza1_BazaUpdated", false, true, false},
                      Decision{"Baza1Updated_BazaNot", true, false, true},
                      Decision{"NeitherUpdated", true, false, false},
                      Decision{"BothUpdated", true, true, true},
                      Decision{"BazaUpdated_Baza1Not", true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// (A left-over tarifa2022_1 beside y2022_1 marks an interrupted update, which is resumed.)
TEST_F(UpdateRequest, LeftOverSecondWorkTableInAnUpdatedBazaIsDropped) {
    makeTariffDatabase("baza", {}, true);
    adminExec("CREATE TABLE baza.tarifa2022_2 (x INT);");
    PressResult r = press();
    ASSERT_FALSE(r.failure) << *r.failure;
    EXPECT_TRUE(workTables("baza").empty());
}

TEST_F(UpdateRequest, UnreachableHostLeavesTheButtonForACorrectedSecondPress) {
    makeTariffDatabase("baza", {}, true);
    updater::TForm1 form(testing_support::serverPassword());
    std::vector<std::string> shown;
    ui::Application()->SetFailureDisplay([&](const QString& text, const QString&) { shown.push_back(text.toStdString()); });

    {
        testing_support::RefusingEndpoint refusing;  // held by this test, nothing listens there
        form.Edit1->setText(QString::fromStdString(refusing.host()));
        ui::Application()->Dispatch([&] { form.Button2->Click(); });
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], "Can't connect to MySQL server on '" + refusing.host() + "' (10061)");
    }
    EXPECT_TRUE(form.Button2->Enabled());
    EXPECT_EQ(form.Label1->Caption(), "Label1");
    EXPECT_FALSE(form.CloseRequested());

    form.Edit1->setText(QString::fromStdString(testing_support::serverHost()));
    ui::Application()->Dispatch([&] { form.Button2->Click(); });
    ui::Application()->SetFailureDisplay(nullptr);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(form.CloseRequested());
    EXPECT_EQ(form.Label1->Caption(), "1");
    EXPECT_FALSE(form.Button2->Enabled());
}

TEST_F(UpdateRequest, SecondPressAfterAFailedProbeReusesTheOpenConnection) {
    makeTariffDatabase("baza", {}, true);
    updater::TForm1 form(testing_support::serverPassword());
    std::vector<std::string> shown;
    ui::Application()->SetFailureDisplay([&](const QString& text, const QString&) { shown.push_back(text.toStdString()); });

    const std::string host = testing_support::serverHost();
    form.Edit1->setText(QString::fromStdString(host));
    form.MyConnection1->Server(host);
    form.MyConnection1->Connected(true);
    const uint32_t killed = form.MyConnection1->ThreadId();
    adminExec("KILL " + std::to_string(killed));

    // The probe finds the connection gone; the one re-login leaves it open again.
    ui::Application()->Dispatch([&] { form.Button2->Click(); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Lost connection to MySQL server during query.");
    EXPECT_TRUE(form.Button2->Enabled());
    EXPECT_EQ(form.Label1->Caption(), "Label1");
    const uint32_t relogged = form.MyConnection1->ThreadId();
    ASSERT_NE(relogged, 0u);
    ASSERT_NE(relogged, killed);

    ui::Application()->Dispatch([&] { form.Button2->Click(); });
    ui::Application()->SetFailureDisplay(nullptr);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(form.CloseRequested());
    EXPECT_EQ(form.MyConnection1->ThreadId(), relogged);

    auto log = testing_support::generalLog(relogged);
    int logins = 0, probes = 0;
    for (auto& l : log) {
        logins += l.command == "Connect";
        probes += l.command == "Query" && l.argument == texts::qBaza1;
    }
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(probes, 1);
}

TEST_F(UpdateRequest, Baza1WithoutTarifiFailsInTheSecondDatabaseRun) {
    makeTariffDatabase("baza", {}, true);
    adminExec("CREATE DATABASE baza1;");
    PressResult r = press();
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(*r.failure, "Table 'baza1.tarifi' doesn't exist.");
    EXPECT_FALSE(r.closeRequested);
    EXPECT_EQ(r.label, "2");
    EXPECT_FALSE(r.button2Enabled);
}

// An account that sees baza1 (SHOW DATABASES) but has no rights there: the press updates
// baza, drops its work tables, and the switch to baza1 is refused. The server's text is shown,
// the window stays open with the button disabled, and baza1 is as it was.
class RefusedSwitch : public UpdateRequest {
protected:
    static constexpr const char* kUser = "tarifa_no_baza1";
    void SetUp() override {
        UpdateRequest::SetUp();
        adminExec(std::string("DROP USER IF EXISTS ") + kUser + "; CREATE USER " + kUser + " IDENTIFIED BY '" +
                  testing_support::serverPassword() + "'; GRANT ALL ON baza.* TO " + kUser +
                  "; GRANT SHOW DATABASES ON *.* TO " + kUser + ";");
    }
    void TearDown() override {
        adminExec(std::string("DROP USER IF EXISTS ") + kUser + ";");
        UpdateRequest::TearDown();
    }
};

TEST_F(RefusedSwitch, ShowsTheServersTextWithBazaUpdatedAndBaza1Untouched) {
    makeTariffDatabase("baza", {{.tarifa = "3919101200"}});
    makeTariffDatabase("baza1", {{.tarifa = "3919101200"}});
    const auto baza1Before = adminQuery("SELECT * FROM baza1.tarifi ORDER BY id");
    updater::TForm1 form(testing_support::serverPassword());
    form.MyConnection1->Username(kUser);
    const PressResult r = pressWindow(form, testing_support::serverHost());

    ASSERT_TRUE(r.failure);
    // Ending in a quote, the text gets no full stop from the failure display.
    EXPECT_EQ(*r.failure, std::string("Access denied for user '") + kUser + "'@'%' to database 'baza1'");
    EXPECT_FALSE(r.closeRequested);
    EXPECT_FALSE(r.button2Enabled);
    EXPECT_EQ(r.label, "2");
    // baza complete, its work tables dropped before the switch.
    EXPECT_TRUE(hasColumnY2022_1("baza"));
    EXPECT_EQ(adminScalar("SELECT y2022_1 FROM baza.tarifi WHERE tarifa='3919101210'"), "1");
    EXPECT_TRUE(workTables("baza").empty());
    EXPECT_FALSE(hasColumnY2022_1("baza1"));
    EXPECT_TRUE(workTables("baza1").empty());
    EXPECT_EQ(adminQuery("SELECT * FROM baza1.tarifi ORDER BY id"), baza1Before);
}

}  // namespace
