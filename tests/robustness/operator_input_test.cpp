// Host texts the operator may type. The text reaches the connection exactly as typed: where
// it is no address and no name that resolves, the press fails with the 10061 message naming
// that text; where it leads to a server, the login happens there. Either way the button
// stays enabled and the marker untouched.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "tests/robustness/hostile_server.h"
#include "tests/robustness/tool_press.h"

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

bool somethingListensOnLocalMachine() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3306);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return connected;
}

// An empty text is the local machine over TCP. Whatever listens there gets a login with a
// password it refuses, so the press changes nothing on a server that is not ours.
TEST(OperatorHostEmpty, IsTheLocalMachine) {
    const bool listening = somethingListensOnLocalMachine();
    PressOutcome r = pressOnce("");
    ASSERT_TRUE(r.failure);
    if (listening)
        EXPECT_NE(*r.failure, cantConnect("localhost")) << "the local machine's server was not reached";
    else
        EXPECT_EQ(*r.failure, cantConnect("localhost"));
    EXPECT_TRUE(r.button2Enabled);
    EXPECT_EQ(r.label, "Label1");
    expectNoSecretIn(r, kDistinctivePassword);
}

}  // namespace
