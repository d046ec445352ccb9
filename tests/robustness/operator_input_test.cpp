// Host texts the operator may type. The text reaches the connection exactly as typed: where
// it is no address and no name that resolves, the press fails with the 10061 message naming
// that text; where it leads to a server, the login happens there. Either way the button
// stays enabled and the marker untouched.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>

#include "tests/robustness/hostile_server.h"
#include "tests/robustness/tool_press.h"
#include "updater/main_window.h"

using namespace robustness;

namespace {

std::string cantConnect(const std::string& host) { return "Can't connect to MySQL server on '" + host + "' (10061)"; }

const std::string kRefusal = "Access denied for user 'root'@'operator-test' (using password: YES)";

// Refuses every login, so that a text that does reach it ends the press at once.
void refuseLogin(Peer& p, int) {
    p.write(0, wiretest::GreetingBuilder{}.build());
    if (p.read()) p.write(2, wiretest::errPacket(1045, "28000", kRefusal));
    p.drainUntilClosed(5000);
}

struct HostText {
    const char* name;
    std::function<std::string(const std::string& server)> typed;  // from the scripted server's address
    bool reachesServer;
};
void PrintTo(const HostText& c, std::ostream* os) { *os << c.name; }

auto fixed(std::string text) {
    return [text](const std::string&) { return text; };
}

const std::vector<HostText> kHostTexts = {
    // The control: the address as it is reaches the server.
    {"TheAddress", [](const std::string& a) { return a; }, true},
    // With blanks it is no dotted address but a name, and no such name resolves.
    {"BlanksAround", [](const std::string& a) { return " " + a + " "; }, false},
    {"BlankBefore", [](const std::string& a) { return " " + a; }, false},
    {"BlankAfter", [](const std::string& a) { return a + " "; }, false},
    {"TabBefore", [](const std::string& a) { return "\t" + a; }, false},
    // The port is fixed: a port in the text is part of a name, even with a server listening there.
    {"WithAPort", [](const std::string& a) { return a + ":3307"; }, false},
    {"OnlyBlanks", fixed("   "), false},
    {"TenThousandCharacters", fixed(std::string(10000, 'h')), false},
    // Beyond the 32767 characters of Qt's own edit-box limit.
    {"FortyThousandCharacters", fixed(std::string(40000, 'h')), false},
    {"Cyrillic", fixed("сервер"), false},
    {"IPv6Loopback", fixed("::1"), false},
    {"UnresolvableName", fixed("no-such-host.invalid"), false},
};

class OperatorHost : public testing::TestWithParam<HostText> {};

TEST_P(OperatorHost, ReachesTheConnectionAsTyped) {
    HostileServer server(refuseLogin);
    std::optional<wiretest::ScriptedServer> otherPort(std::in_place, server.host(), 3307,
                                                      [](wiretest::ScriptSocket&) {});
    const std::string typed = GetParam().typed(server.host());

    PressOutcome r = pressOnce(typed);
    const bool otherPortReached = otherPort->accepted();
    // Given up before the address is: a test that finds it free then finds both ports free.
    otherPort.reset();
    server.stop();
    ASSERT_TRUE(r.failure);
    if (GetParam().reachesServer) {
        EXPECT_EQ(*r.failure, kRefusal);
        EXPECT_EQ(server.connections(), 1);
    } else {
        EXPECT_TRUE(*r.failure == cantConnect(typed))
            << "the box shows another text, " << r.failure->size() << " bytes:\n"
            << r.failure->substr(0, 200);
        EXPECT_EQ(server.connections(), 0);
    }
    EXPECT_FALSE(otherPortReached);
    EXPECT_TRUE(r.button2Enabled);
    EXPECT_EQ(r.label, "Label1");
    EXPECT_FALSE(r.closeRequested);
    expectNoSecretIn(r, kDistinctivePassword);
}

INSTANTIATE_TEST_SUITE_P(Texts, OperatorHost, testing::ValuesIn(kHostTexts), ByName());

// An empty text is the local machine over TCP. The tool's port is fixed, so this press is
// given the port of a scripted server of the test's own on 127.0.0.1: whatever else listens
// on the local machine is never reached, and gets no login.
TEST(OperatorHostEmpty, IsTheLocalMachine) {
    std::atomic<int> logins{0};
    wiretest::ScriptedServer local("127.0.0.1", 0, [&](wiretest::ScriptSocket& s) {
        s.write(0, wiretest::GreetingBuilder{}.build());
        if (s.read()) {
            ++logins;
            s.write(2, wiretest::errPacket(1045, "28000", kRefusal));
        }
        s.waitForClose(5000);
    });
    PressOutcome r;
    {
        OutputCapture capture;
        Tool tool(kDistinctivePassword);
        tool.form().MyConnection1->Port(local.port());
        r = tool.press("");
        r.output += capture.finish();
    }
    local.join();
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(*r.failure, kRefusal);
    EXPECT_EQ(logins, 1);
    EXPECT_TRUE(r.button2Enabled);
    EXPECT_EQ(r.label, "Label1");
    expectNoSecretIn(r, kDistinctivePassword);
}

}  // namespace
