// The password in the failures that the real server brings about: a refused login, a statement
// refused in the middle of the run, a connection cut in the middle of the run (whose one
// re-login sends the password again). It shows up in no failure text, in nothing the process
// writes, and in nothing the tool sent to the server outside the login's scramble.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/robustness/tool_press.h"
#include "tests/support/fault_proxy.h"
#include "tests/updater/press_fixture.h"

using namespace robustness;
using testing_support::serverHost;
using testing_support::serverPassword;

namespace {

void expectNotLogged(const std::string& secret, const std::vector<testing_support::LoggedRequest>& log) {
    for (const auto& request : log) expectAbsent(secret, request.argument, "the server's log of a " + request.command);
}

TEST(SecretsRefusedLogin, TheServersTextAloneAndThePasswordNowhere) {
    testing_support::FaultProxy proxy(serverHost());  // its sessions are this test's
    PressOutcome r = pressOnce(proxy.host(), kDistinctivePassword);
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->rfind("Access denied for user 'root'@'", 0), 0u) << *r.failure;
    EXPECT_TRUE(r.button2Enabled);
    expectNoSecretIn(r, kDistinctivePassword);
    expectNoSecretIn(r, serverPassword());
    const auto log = sessionsThrough(proxy);
    EXPECT_TRUE(refusedWithAPassword(log)) << "the server logged no refused attempt";
    expectNotLogged(kDistinctivePassword, log);
}

class SecretsMidRun : public testing::Test {
protected:
    void SetUp() override { testing_support::dropTariffDatabases(); }
    void TearDown() override { testing_support::dropTariffDatabases(); }
};

// baza without tarifi: the update procedure fails when it adds y2022_1.
TEST_F(SecretsMidRun, AStatementTheServerRefuses) {
    testing_support::adminExec("CREATE DATABASE baza;");
    testing_support::FaultProxy proxy(serverHost());  // its sessions are this test's
    PressOutcome r = pressOnce(proxy.host(), serverPassword());
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(*r.failure, "Table 'baza.tarifi' doesn't exist.");
    EXPECT_FALSE(r.button2Enabled);
    expectNoSecretIn(r, serverPassword());
    const auto log = sessionsThrough(proxy);
    EXPECT_FALSE(log.empty()) << "the server logged no session of the tool";
    expectNotLogged(serverPassword(), log);
}

TEST_F(SecretsMidRun, AConnectionCutWhoseReloginSendsThePasswordAgain) {
    press_fixture::makeTariffDatabase("baza", {{.tarifa = "3919101200"}});
    testing_support::FaultProxy proxy(serverHost());
    // Cut in the first walk, once the work tables are filled.
    proxy.arm(12, testing_support::FaultProxy::Cut::After);
    PressOutcome r = pressOnce(proxy.host(), serverPassword());
    ASSERT_TRUE(proxy.hasCut()) << "the press never sent the statement to cut at; it "
                                << (r.failure ? "failed with: " + redacted(*r.failure) : "ended without failure");
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(*r.failure, "Lost connection to MySQL server during query.");
    expectNoSecretIn(r, serverPassword());
    for (const auto& s : proxy.statements()) expectAbsent(serverPassword(), s.argument, "a statement");
    // The first session and the one re-login.
    const auto log = sessionsThrough(proxy);
    EXPECT_GE(std::count_if(log.begin(), log.end(),
                            [](const auto& r) { return r.argument.find(" on baza using ") != std::string::npos; }),
              2);
    expectNotLogged(serverPassword(), log);
}

}  // namespace
