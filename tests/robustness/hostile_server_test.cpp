// Whole presses of the real window against servers that break the protocol on purpose, in the
// login and in the answer to the first statement. Each ends in a failure box with a fixed text
// and a window that can be pressed again; none crashes, none waits past the login's limit, and
// the password travels nowhere in clear.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/robustness/hostile_server.h"
#include "tests/robustness/tool_press.h"
#include "tests/wire/rsa_test_key.h"
#include "updater/main_window.h"

using namespace robustness;
using wiretest::bytes;
using wiretest::cat;
using wiretest::columnDef;
using wiretest::eofPacket;
using wiretest::errPacket;
using wiretest::frame;
using wiretest::GreetingBuilder;
using wiretest::textRow;

namespace {

const std::string kLost = "Lost connection to MySQL server during query.";
const std::string kMalformed = "Malformed packet.";

using Script = HostileServer::Script;

// Bytes of a packet cut after `keep` bytes: the header promises more than ever comes.
Bytes cutFrame(uint8_t sequence, const Bytes& payload, size_t keep) {
    Bytes f = frame(sequence, payload);
    f.resize(keep);
    return f;
}

// A header that announces a full 16 MiB packet, and a little of it.
Bytes overLongStart(uint8_t sequence, size_t bytesSent) {
    Bytes out = {0xFF, 0xFF, 0xFF, sequence};
    out.resize(4 + bytesSent, 'x');
    return out;
}

// What a script does once it has played its part: close at once, or stay until the client
// closes (a client that waits for more would otherwise wait for ever after its login).
enum class Then { Close, Linger };

// During the login: the script has the connection from its first byte.
Script inLogin(std::function<void(Peer&)> play, Then then = Then::Linger) {
    return [play, then](Peer& p, int connection) {
        if (connection > 0) return;
        play(p);
        if (then == Then::Linger) p.drainUntilClosed(5000);
    };
}

// After the login: the first statement (qBaza1) gets `answer`; a re-login after a lost
// connection finds the server gone.
Script onFirstStatement(std::function<void(Peer&)> answer, Then then = Then::Linger) {
    return [answer, then](Peer& p, int connection) {
        if (connection > 0 || !p.login() || !p.nextQuery()) return;
        answer(p);
        if (then == Then::Linger) p.drainUntilClosed(5000);
    };
}

// Answers every statement of a press as a server whose baza and baza1 are both updated; the
// probe for baza1 gets `schemata` (rows of one column).
void answerAsUpdatedServer(Peer& p, const std::function<void(Peer&)>& schemata) {
    if (!p.login()) return;
    while (std::optional<std::string> sql = p.nextQuery()) {
        if (sql->find("information_schema.schemata") != std::string::npos)
            schemata(p);
        else if (sql->find("information_schema.tables") != std::string::npos)  // no left-over work table
            p.sendResult({"TABLE_NAME"}, {});
        else if (sql->find("information_schema.columns") != std::string::npos)
            p.sendResult({"COLUMN_NAME"}, {{"y2022_1"}});
        else if (sql->rfind("drop table if exists ", 0) == 0)
            p.sendOk();
        else
            p.write(1, errPacket(1064, "42000", "not expected here"));
    }
}

struct HostileCase {
    const char* name;
    Script script;
    std::string failure;  // as the box shows it
    int connections;      // the tool's attempts: a lost connection after the login gets one re-login
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

const Bytes kGreeting = GreetingBuilder{}.build();

std::vector<HostileCase> loginCases() {
    return {
        {"ClosesOnAccept", inLogin([](Peer&) {}, Then::Close), kLost, 1},
        {"UnknownProtocolVersion", inLogin([](Peer& p) { p.write(0, GreetingBuilder{}.withProtocol(9).build()); }),
         "Protocol mismatch; server version = 9, client version = 10.", 1},
        {"OnlyAHeaderThenCloses", inLogin([](Peer& p) { p.writeRaw(cutFrame(0, kGreeting, 4)); }, Then::Close), kLost,
         1},
        {"GreetingCutShortThenCloses", inLogin([](Peer& p) { p.writeRaw(cutFrame(0, kGreeting, 24)); }, Then::Close),
         kLost, 1},
        {"GreetingFieldsEndEarly",
         inLogin([](Peer& p) { p.write(0, Bytes(kGreeting.begin(), kGreeting.begin() + 30)); }), kMalformed, 1},
        {"GreetingWithoutThe41Protocol",
         inLogin([](Peer& p) { p.write(0, GreetingBuilder{}.withCapabilities(0x0000F5FF).build()); }),
         "The server does not speak the 4.1 protocol.", 1},
        {"GreetingWithAWrongSequenceId", inLogin([](Peer& p) { p.write(3, kGreeting); }), kMalformed, 1},
        {"GreetingClaimsSixteenMebibytesThenCloses",
         inLogin([](Peer& p) { p.writeRaw(overLongStart(0, 100)); }, Then::Close), kLost, 1},
        {"ErrorInsteadOfAGreeting", inLogin([](Peer& p) { p.write(0, errPacket(1040, "", "Too many connections")); }),
         "Too many connections.", 1},
        {"RefusesTheLogin", inLogin([](Peer& p) {
             p.write(0, kGreeting);
             if (p.read())
                 p.write(2, errPacket(1045, "28000", "Access denied for user 'root'@'hostile' (using password: YES)"));
         }),
         "Access denied for user 'root'@'hostile' (using password: YES)", 1},
        {"GarbageAnswerToTheLogin", inLogin([](Peer& p) {
             p.write(0, kGreeting);
             if (p.read()) p.write(2, bytes("\x42garbage"));
         }),
         kMalformed, 1},
        {"LoginAnswerClaimsSixteenMebibytesThenCloses",
         inLogin(
             [](Peer& p) {
                 p.write(0, kGreeting);
                 if (p.read()) p.writeRaw(overLongStart(2, 7));
             },
             Then::Close),
         kLost, 1},
        {"AsksForTheClearTextPassword", inLogin([](Peer& p) {
             p.write(0, kGreeting);
             if (p.read()) p.write(2, wiretest::authSwitch("mysql_clear_password", {}));
         }),
         "Authentication plugin 'mysql_clear_password' cannot be loaded: it would send the password in clear "
         "text over an unencrypted connection.",
         1},
        {"SwitchesToAMethodThisClientDoesNotKnow", inLogin([](Peer& p) {
             p.write(0, kGreeting);
             if (p.read()) p.write(2, wiretest::authSwitch("auth_gssapi_client", wiretest::kNonce));
         }),
         "Authentication plugin 'auth_gssapi_client' cannot be loaded: not supported by this client.", 1},
        {"SwitchesTwice", inLogin([](Peer& p) {
             p.write(0, kGreeting);
             if (!p.read()) return;
             p.write(2, wiretest::authSwitch("mysql_native_password", wiretest::kNonce));
             if (p.read()) p.write(4, wiretest::authSwitch("mysql_native_password", wiretest::kNonce));
         }),
         kMalformed, 1},
        // No key is pinned: the password is not sent, whatever key the server would offer.
        {"AsksForTheFullExchange", inLogin([](Peer& p) {
             p.write(0, GreetingBuilder{}.withPlugin("caching_sha2_password").build());
             if (!p.read()) return;
             p.write(2, wiretest::moreData({0x04}));  // perform full authentication
             if (p.read()) p.write(4, wiretest::moreData(bytes(wiretest::RsaTestKey::shared().publicKeyPem())));
         }),
         "The server asks for the full exchange of the password (caching_sha2_password), which needs the server's "
         "public key pinned.",
         1},
    };
}

std::vector<HostileCase> firstStatementCases() {
    return {
        {"ClosesWithoutAnswering", onFirstStatement([](Peer&) {}, Then::Close), kLost, 2},
        {"EmptyPacketAsTheAnswer", onFirstStatement([](Peer& p) { p.write(1, {}); }), kMalformed, 1},
        {"ColumnCountBeyondAnyTable", onFirstStatement([](Peer& p) {
             p.write(1, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
         }),
         kMalformed, 1},
        {"FewerDefinitionsThanTheCount", onFirstStatement([](Peer& p) {
             p.write(1, {3});
             p.write(2, columnDef("a"));
             p.write(3, columnDef("b"));
             p.write(4, eofPacket());
             p.write(5, textRow({"1", "2", "3"}));
             p.write(6, eofPacket());
         }),
         kMalformed, 1},
        {"NoEndOfTheDefinitions", onFirstStatement([](Peer& p) {
             p.write(1, {1});
             p.write(2, columnDef("a"));
             p.write(3, textRow({"1"}));
             p.write(4, eofPacket());
         }),
         kMalformed, 1},
        {"RowWithFewerCellsThanColumns", onFirstStatement([](Peer& p) {
             uint8_t s = p.sendResultHead({"a", "b"});
             p.write(s, textRow({"1"}));
             p.write(s + 1, eofPacket());
         }),
         kMalformed, 1},
        {"RowWithMoreCellsThanColumns", onFirstStatement([](Peer& p) {
             uint8_t s = p.sendResultHead({"a", "b"});
             p.write(s, textRow({"1", "2", "3"}));
             p.write(s + 1, eofPacket());
         }),
         kMalformed, 1},
        {"CellLongerThanItsPacket", onFirstStatement([](Peer& p) {
             uint8_t s = p.sendResultHead({"a"});
             p.write(s, {0xFD, 0xFF, 0xFF, 0xFF, 'a', 'b'});
             p.write(s + 1, eofPacket());
         }),
         kMalformed, 1},
        {"WrongSequenceIdInsideTheResult", onFirstStatement([](Peer& p) {
             uint8_t s = p.sendResultHead({"a"});
             p.write(s + 2, textRow({"1"}));
         }),
         kMalformed, 1},
        {"ClosesInTheMiddleOfARow",
         onFirstStatement(
             [](Peer& p) {
                 uint8_t s = p.sendResultHead({"a", "b"});
                 p.write(s, textRow({"first", "row"}));
                 p.writeRaw(cutFrame(s + 1, textRow({"second", "row that never ends"}), 12));
             },
             Then::Close),
         kLost, 2},
        {"ResultWithoutItsEndThenCloses",
         onFirstStatement(
             [](Peer& p) {
                 uint8_t s = p.sendResultHead({"a"});
                 for (int i = 0; i < 1000; ++i) p.write(uint8_t(s + i), textRow({"row " + std::to_string(i)}));
             },
             Then::Close),
         kLost, 2},
        {"RowClaimsSixteenMebibytesThenCloses",
         onFirstStatement([](Peer& p) { p.writeRaw(overLongStart(p.sendResultHead({"a"}), 1000)); }, Then::Close),
         kLost, 2},
        {"ErrorInTheMiddleOfTheResult", onFirstStatement([](Peer& p) {
             uint8_t s = p.sendResultHead({"a"});
             p.write(s, textRow({"1"}));
             p.write(s + 1, errPacket(1317, "70100", "Query execution was interrupted"));
         }),
         "Query execution was interrupted.", 1},
    };
}

class HostileServerPress : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileServerPress, FailsWithItsMessageAndTheWindowCanBePressedAgain) {
    const HostileCase& c = GetParam();
    HostileServer hostile(c.script);
    HostileServer sane(
        [](Peer& p, int) { answerAsUpdatedServer(p, [](Peer& q) { q.sendResult({"SCHEMA_NAME"}, {{"baza1"}}); }); });
    Tool tool(kDistinctivePassword);  // gone first, so its last connection closes before the servers stop

    PressOutcome r = tool.press(hostile.host());
    ASSERT_TRUE(r.failure) << "the press did not fail";
    EXPECT_EQ(*r.failure, c.failure);
    EXPECT_FALSE(r.closeRequested);
    EXPECT_EQ(r.label, "Label1");
    EXPECT_TRUE(r.button2Enabled);
    EXPECT_EQ(hostile.connections(), c.connections);
    expectNoSecretIn(r, kDistinctivePassword);

    // The same window, another host: a server that behaves gets the whole request.
    PressOutcome again = tool.press(sane.host());
    EXPECT_FALSE(again.failure) << *again.failure;
    EXPECT_TRUE(again.closeRequested);
    EXPECT_EQ(again.label, "2");

    expectAbsent(kDistinctivePassword, hostile.received(), "what the hostile server received");
}

INSTANTIATE_TEST_SUITE_P(Login, HostileServerPress, testing::ValuesIn(loginCases()), ByName());
INSTANTIATE_TEST_SUITE_P(FirstStatement, HostileServerPress, testing::ValuesIn(firstStatementCases()), ByName());

// After a connection lost in the middle of a result, the one re-login finds the server again;
// the statement that failed is not sent a second time.
TEST(HostileServerRelogin, TheFailedStatementIsNotSentAgain) {
    std::vector<std::string> afterRelogin;
    HostileServer hostile([&](Peer& p, int connection) {
        if (!p.login()) return;
        if (connection == 0) {
            if (!p.nextQuery()) return;
            uint8_t s = p.sendResultHead({"SCHEMA_NAME"});
            p.writeRaw(cutFrame(s, textRow({"baza1"}), 6));
            return;
        }
        while (std::optional<std::string> sql = p.nextQuery()) afterRelogin.push_back(*sql);
    });
    PressOutcome r = pressOnce(hostile.host());
    hostile.stop();
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(*r.failure, kLost);
    EXPECT_EQ(r.label, "Label1");
    EXPECT_TRUE(r.button2Enabled);
    EXPECT_EQ(hostile.connections(), 2);
    EXPECT_TRUE(afterRelogin.empty()) << afterRelogin.size() << " statements after the re-login";
    expectNoSecretIn(r, kDistinctivePassword);
    expectAbsent(kDistinctivePassword, hostile.received(), "what the server received");
}

// A server may ask for a local file in answer to any statement; the tool sends none and says so
// with an empty packet, and the server's refusal that follows is its message.
TEST(HostileServerLocalInfile, NoFileLeavesTheMachine) {
    std::optional<Bytes> answer;
    HostileServer hostile([&](Peer& p, int connection) {
        if (connection > 0 || !p.login() || !p.nextQuery()) return;
        p.write(1, cat({Bytes{wire::kHeaderLocalInfile}, bytes("/etc/passwd")}));
        answer = p.read();
        p.write(3, errPacket(1148, "42000", "The used command is not allowed with this MariaDB version"));
        p.drainUntilClosed(5000);
    });
    PressOutcome r = pressOnce(hostile.host());
    hostile.stop();
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(*r.failure, "The used command is not allowed with this MariaDB version.");
    EXPECT_TRUE(r.button2Enabled);
    ASSERT_TRUE(answer) << "the tool did not answer the request";
    EXPECT_TRUE(answer->empty()) << answer->size() << " bytes went out";
    EXPECT_EQ(hostile.connections(), 1);
}

// Answers that are unusual but correct: the tool reads them whole and the press completes.
struct CopingCase {
    const char* name;
    std::function<void(Peer&)> schemata;
};
void PrintTo(const CopingCase& c, std::ostream* os) { *os << c.name; }

void sendRowOf(Peer& p, size_t cellBytes) {
    uint8_t s = p.sendResultHead({"SCHEMA_NAME"});
    Bytes row = textRow({std::string(cellBytes, 'b')});
    // Payloads of 16 MiB - 1 and more go in several packets; an exact multiple ends in an empty one.
    Bytes out;
    for (size_t off = 0;; off += wire::kMaxPacketPayload) {
        const size_t n = std::min(row.size() - off, wire::kMaxPacketPayload);
        Bytes part(row.begin() + off, row.begin() + off + n);
        Bytes f = frame(s++, part);
        out.insert(out.end(), f.begin(), f.end());
        if (n < wire::kMaxPacketPayload) break;
    }
    Bytes end = frame(s, eofPacket());
    out.insert(out.end(), end.begin(), end.end());
    p.writeRaw(out);
}

class CopingServerPress : public testing::TestWithParam<CopingCase> {};

TEST_P(CopingServerPress, ThePressCompletes) {
    HostileServer server([&](Peer& p, int) { answerAsUpdatedServer(p, GetParam().schemata); });
    PressOutcome r = pressOnce(server.host());
    EXPECT_FALSE(r.failure) << *r.failure;
    EXPECT_TRUE(r.closeRequested);
    EXPECT_EQ(r.label, "2");
    EXPECT_EQ(server.connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CopingServerPress,
    testing::Values(
        CopingCase{"TwoHundredThousandRows",
                   [](Peer& p) {
                       uint8_t s = p.sendResultHead({"SCHEMA_NAME"});
                       Bytes out;
                       for (int i = 0; i < 200000; ++i) {
                           Bytes f = frame(s++, textRow({"baza1 " + std::to_string(i)}));
                           out.insert(out.end(), f.begin(), f.end());
                       }
                       Bytes end = frame(s, eofPacket());
                       out.insert(out.end(), end.begin(), end.end());
                       p.writeRaw(out);
                   }},
        // Probes use only their row counts: a cell that is no value of its column's type is kept as text.
        CopingCase{"CellsThatAreNoValueOfTheirTypes",
                   [](Peer& p) {
                       const std::vector<uint8_t> types = {
                           wire::kTypeLong, wire::kTypeDouble, wire::kTypeNewDecimal, wire::kTypeDateTime,
                           wire::kTypeDate, wire::kTypeTime,   wire::kTypeBit,        wire::kTypeTiny};
                       Bytes count;
                       wire::putLenencInt(count, types.size());
                       p.write(1, count);
                       uint8_t s = 2;
                       for (uint8_t t : types) p.write(s++, columnDef("c" + std::to_string(t), t, 63, 0, 1));
                       p.write(s++, eofPacket());
                       p.write(s++, textRow({"12abc", "1e999999", "--1", "2022-13-45 99:99", "0000-00-00x", "-", "",
                                             std::string(300, '9')}));
                       p.write(s++, textRow({std::nullopt, "nan", "", "", "", "838:59:59.1234567", "\xff", "x"}));
                       p.write(s, eofPacket());
                   }},
        CopingCase{"ARowLongerThanOnePacket", [](Peer& p) { sendRowOf(p, 17u << 20); }},
        // 4 bytes of length before the cell: the row is exactly one full packet, then an empty one.
        CopingCase{"ARowOfExactlyOneFullPacket", [](Peer& p) { sendRowOf(p, wire::kMaxPacketPayload - 4); }}),
    ByName());

// Every wait of the login is bounded, wherever the server falls silent; with the limit set
// to one second here, so that the cases stay quick (the stored limit is the case below).
struct SilentCase {
    const char* name;
    std::function<void(Peer&)> untilSilent;
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class LoginWait : public testing::TestWithParam<SilentCase> {};

TEST_P(LoginWait, EndsAtTheLimit) {
    HostileServer hostile([&](Peer& p, int connection) {
        if (connection > 0) return;
        GetParam().untilSilent(p);
        p.drainUntilClosed(20000);
    });
    Tool tool(kDistinctivePassword);
    tool.form().MyConnection1->ConnectionTimeout(1);
    tool.form().MyConnection1->ServerPublicKey({"server-public-key.pem", wiretest::RsaTestKey::shared().publicKeyPem(), ""});
    const auto start = std::chrono::steady_clock::now();
    PressOutcome r = tool.press(hostile.host());
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(*r.failure, kLost);
    EXPECT_TRUE(r.button2Enabled);
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(10));
    expectNoSecretIn(r, kDistinctivePassword);
}

INSTANTIATE_TEST_SUITE_P(
    Silences, LoginWait,
    testing::Values(SilentCase{"AfterAccepting", [](Peer&) {}},
                    SilentCase{"InTheGreeting", [](Peer& p) { p.writeRaw(cutFrame(0, kGreeting, 30)); }},
                    SilentCase{"AfterTheHandshakeResponse",
                               [](Peer& p) {
                                   p.write(0, kGreeting);
                                   p.read();
                               }},
                    SilentCase{"AfterAnAuthSwitch",
                               [](Peer& p) {
                                   p.write(0, kGreeting);
                                   if (p.read())
                                       p.write(2, wiretest::authSwitch("mysql_native_password", wiretest::kNonce));
                                   p.read();
                               }},
                    SilentCase{"AfterFastAuthSucceeded",
                               [](Peer& p) {
                                   p.write(0, GreetingBuilder{}.withPlugin("caching_sha2_password").build());
                                   if (p.read()) p.write(2, wiretest::moreData({0x03}));
                               }},
                    SilentCase{"AfterTheFullExchange",
                               [](Peer& p) {
                                   p.write(0, GreetingBuilder{}.withPlugin("caching_sha2_password").build());
                                   if (p.read()) p.write(2, wiretest::moreData({0x04}));
                                   p.read();
                               }}),
    ByName());

// Once logged in, a statement may take as long as it takes: the login's limit is gone.
TEST(LoginWaitAfterLogin, AStatementMayTakeLongerThanTheLoginLimit) {
    HostileServer server([](Peer& p, int) {
        answerAsUpdatedServer(p, [](Peer& q) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            q.sendResult({"SCHEMA_NAME"}, {{"baza1"}});
        });
    });
    Tool tool(kDistinctivePassword);
    tool.form().MyConnection1->ConnectionTimeout(1);
    PressOutcome r = tool.press(server.host());
    EXPECT_FALSE(r.failure) << *r.failure;
    EXPECT_TRUE(r.closeRequested);
    EXPECT_EQ(server.connections(), 1);
}

// The one slow case: a greeting that starts and never completes. Each wait of the login has
// 15 seconds; then the press fails as a lost connection instead of waiting on.
TEST(HostileServerLoginLimit, AGreetingThatNeverCompletesFailsAfterTheLimit) {
    bool clientClosed = false;
    HostileServer hostile([&](Peer& p, int connection) {
        if (connection > 0) return;
        p.writeRaw(overLongStart(0, 30));
        clientClosed = p.drainUntilClosed(60000);
    });
    const auto start = std::chrono::steady_clock::now();
    PressOutcome r = pressOnce(hostile.host());
    const auto waited = std::chrono::steady_clock::now() - start;
    hostile.stop();
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(*r.failure, kLost);
    EXPECT_EQ(r.label, "Label1");
    EXPECT_TRUE(r.button2Enabled);
    EXPECT_TRUE(clientClosed) << "the tool kept the connection";
    // The limit itself, not a speed: the login neither gave up early nor waited on past it.
    EXPECT_GE(waited, std::chrono::seconds(14));
    EXPECT_LE(waited, std::chrono::seconds(25));
    expectNoSecretIn(r, kDistinctivePassword);
}

}  // namespace
