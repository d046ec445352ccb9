// The protocol client over real TCP against small scripted servers of our own: the TCP stage
// failing (refused, unresolvable), the login time limit, no limit after the login, a
// connection cut while a statement waits, malformed packets. The auth methods' exchanges
// with scripted servers are in pinned_key_test.cpp.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "db/wire/errors.h"
#include "db/wire/session.h"
#include "db/wire/tcp_transport.h"
#include "tests/wire/error_of.h"
#include "tests/wire/packet_builders.h"
#include "tests/wire/scripted_server.h"

namespace {

using wire::Bytes;
using wiretest::bytes;
using wiretest::cat;
using wiretest::GreetingBuilder;
using wiretest::hex;
using wiretest::ScriptedServer;
using wiretest::ScriptSocket;

// The port is not set here, so tests that pass only a host rely on the default being the 3306 of
// the scripted servers. The 15 seconds are for tests that are not about the limit.
wire::LoginParams params(const std::string& host, std::chrono::milliseconds timeout = std::chrono::milliseconds(15000)) {
    wire::LoginParams p;
    p.host = host;
    p.user = "root";
    p.password = "secret";
    p.database = "baza";
    p.timeout = timeout;
    return p;
}

wire::Error openError(wire::Session& s, const wire::LoginParams& p) {
    return wiretest::errorOf([&] { s.open(p); });
}

// Greets, reads the handshake response, accepts.
void acceptLogin(ScriptSocket& s, const Bytes& greeting = GreetingBuilder().build()) {
    // The client's response takes id 1 between these two packets. Its content is dropped, so any
    // user, password and database are accepted.
    s.write(0, greeting);
    (void)s.read();
    s.write(2, wiretest::okPacket());
}

TEST(TcpConnect, FailuresOfTheTcpStageGiveTheTypedHostAnd10061) {
    wiretest::RefusingEndpoint refusing;
    // Port 0 has the system choose a free port. The local machine may have a real server on 3306,
    // which would not refuse.
    wiretest::RefusingEndpoint refusingLocal("127.0.0.1", 0);
    struct {
        const char* name;
        std::string host;
        uint16_t port;
        std::string shown;
    } cases[] = {
        {"refused", refusing.host(), 3306, refusing.host()},
        {"unresolvable_name", "no-such-host.invalid", 3306, "no-such-host.invalid"},
        // The local machine is named as the standard name when nothing was typed.
        {"empty_host_refused", "", refusingLocal.port(), "localhost"},
    };
    // A refused connection and an unresolvable name must give the same kind, number and text; only
    // the host shown differs. The .invalid domain is reserved and never resolves.
    for (const auto& c : cases) {
        wire::Session s;
        wire::LoginParams p = params(c.host);
        p.port = c.port;
        wire::Error e = openError(s, p);
        EXPECT_EQ(e.kind(), wire::ErrorKind::ConnectFailed) << c.name;
        EXPECT_EQ(e.number(), wire::kConnHostError) << c.name;
        EXPECT_EQ(std::string(e.what()), "Can't connect to MySQL server on '" + c.shown + "' (10061)") << c.name;
        EXPECT_FALSE(s.isOpen()) << c.name;
    }
}

TEST(TcpConnect, EmptyHostIsTheLoopbackAddressOverTcp) {
    ScriptedServer server("127.0.0.1", 0, [](ScriptSocket& s) { acceptLogin(s); });
    wire::Session session;
    wire::LoginParams p = params("");
    p.port = server.port();
    session.open(p);
    EXPECT_TRUE(session.isOpen());
    EXPECT_TRUE(server.accepted());
}

TEST(TcpConnect, HostResolution) {
    auto text = [](const std::optional<in_addr>& a) {
        char buf[INET_ADDRSTRLEN] = {};
        // A failed lookup becomes "none", so all four cases can be compared as text.
        return a ? std::string(inet_ntop(AF_INET, &*a, buf, sizeof buf)) : std::string("none");
    };
    EXPECT_EQ(text(wire::resolveHostIpv4("")), "127.0.0.1");
    EXPECT_EQ(text(wire::resolveHostIpv4("127.0.0.42")), "127.0.0.42");
    EXPECT_EQ(text(wire::resolveHostIpv4("localhost")), "127.0.0.1");
    EXPECT_EQ(text(wire::resolveHostIpv4("no-such-host.invalid")), "none");
}

TEST(TcpConnect, NoDelayIsSet) {
    // The script only holds the connection open while the option is read. The transport is
    // declared after the server, so it is destroyed before the server joins its thread.
    ScriptedServer server([](ScriptSocket& s) { s.waitForClose(5000); });
    auto transport = wire::connectTcp(server.host(), 3306);
    auto* tcp = dynamic_cast<wire::TcpTransport*>(transport.get());
    ASSERT_NE(tcp, nullptr);
    int on = 0;
    socklen_t length = sizeof on;
    ASSERT_EQ(getsockopt(tcp->fd(), IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
    EXPECT_NE(on, 0);
}

TEST(TcpLogin, ServerThatNeverGreetsTimesOut) {
    // Written on the server's thread, so it may be read only after join.
    bool clientGaveUp = false;
    // 20 seconds is far above the client's 300 ms, so the wait ends with true only when the client
    // closes first.
    ScriptedServer server([&](ScriptSocket& s) { clientGaveUp = s.waitForClose(20000); });
    wire::Session session;
    wire::Error e = openError(session, params(server.host(), std::chrono::milliseconds(300)));
    EXPECT_EQ(e.kind(), wire::ErrorKind::Lost);
    EXPECT_EQ(e.number(), wire::kServerLost);
    EXPECT_STREQ(e.what(), "Lost connection to MySQL server during query");
    EXPECT_FALSE(session.isOpen());
    server.join();
    EXPECT_TRUE(clientGaveUp) << "the client, not the server, ended the wait";
}

TEST(TcpLogin, TimeLimitEndsWithTheLogin) {
    ScriptedServer server([](ScriptSocket& s) {
        acceptLogin(s);
        (void)s.read();
        // Longer than the login's limit: a statement may take as long as it takes.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        s.write(1, wiretest::okPacket(3));
        s.waitForClose(5000);
    });
    wire::Session session;
    // The limit is 200 ms and the answer comes after 700 ms. If the limit still applied after the
    // login, the query would end as a lost connection.
    session.open(params(server.host(), std::chrono::milliseconds(200)));
    EXPECT_EQ(session.query("UPDATE tarifi SET y2022=3").affectedRows, 3u);
}

TEST(TcpSession, ConnectionCutWhileAStatementWaits) {
    std::optional<Bytes> received;
    ScriptedServer server([&](ScriptSocket& s) {
        acceptLogin(s);
        // The script returns without answering, and the server's thread then closes the socket
        // while the client is waiting.
        received = s.read();
        // and the connection goes
    });
    wire::Session session;
    session.open(params(server.host()));
    wire::Error e = wiretest::errorOf([&] { (void)session.query("SELECT 1"); });
    EXPECT_EQ(e.kind(), wire::ErrorKind::Lost);
    EXPECT_STREQ(e.what(), "Lost connection to MySQL server during query");
    EXPECT_FALSE(session.isOpen());
    // The script's thread fills received, so it has to end before the comparison.
    server.join();
    // read strips the packet header, which leaves the command byte 03 and the statement.
    EXPECT_EQ(received, cat({hex("03"), bytes("SELECT 1")}));
}

TEST(TcpSession, MalformedPacketsFailCleanly) {
    // The first greeting has a version string of two bytes without the ending NUL, and the second
    // has 40 characters without one. The row in the last case announces 16,777,215 bytes and
    // brings one.
    struct {
        const char* name;
        std::function<void(ScriptSocket&)> script;
    } cases[] = {
        {"garbage_greeting", [](ScriptSocket& s) { s.writeRaw(hex("03 00 00 00 0a ff ff")); s.waitForClose(5000); }},
        {"greeting_with_overlong_version", [](ScriptSocket& s) { s.write(0, cat({hex("0a"), Bytes(40, 'x')})); s.waitForClose(5000); }},
        {"bad_row_after_login", [](ScriptSocket& s) {
             acceptLogin(s);
             (void)s.read();
             s.writeRaw(cat({wiretest::frame(1, hex("01")), wiretest::frame(2, wiretest::columnDef("a")),
                             wiretest::frame(3, wiretest::eofPacket()), wiretest::frame(4, hex("fd ff ff ff 61"))}));
             // Keeping the connection open makes sure the error comes from the bad bytes and not
             // from a close.
             s.waitForClose(5000);
         }},
    };
    for (auto& c : cases) {
        ScriptedServer server(c.script);
        wire::Session session;
        // Open and query share one call because the bad greetings already fail in open, while the
        // bad row is met only by the query.
        wire::Error e = wiretest::errorOf([&] {
            session.open(params(server.host(), std::chrono::milliseconds(3000)));
            (void)session.query("SELECT a FROM t");
        });
        EXPECT_EQ(e.kind(), wire::ErrorKind::Protocol) << c.name;
        EXPECT_EQ(e.number(), wire::kMalformedPacket) << c.name;
        EXPECT_FALSE(session.isOpen()) << c.name;
    }
}

}  // namespace
