// The login checked byte for byte against canned server packets, through an in-memory
// transport: handshake response, auth switch, the old scramble, caching_sha2_password's fast
// and full paths, sha256_password, refusals, and the time limit that ends with the login.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "db/wire/auth.h"
#include "db/wire/errors.h"
#include "db/wire/memory_transport.h"
#include "db/wire/session.h"
#include "tests/wire/packet_builders.h"
#include "tests/wire/rsa_test_key.h"

namespace {

using wire::Bytes;
using wiretest::bytes;
using wiretest::cat;
using wiretest::frame;
using wiretest::GreetingBuilder;
using wiretest::hex;

// Known answers (see scramble_test.cpp) for "secret" over kNonce and over kSwitchNonce.
const Bytes kNativeSecret = hex("98fa862cf41acb1e46cdcba401b60e4cfc24e938");
// These are 32 bytes, which is why the caching_sha2 response below carries the length 20 in hex,
// where the native answer of 20 bytes carries 14.
const Bytes kCachingSecret = hex("32d89ab9407df600bb4aab8bcee91b2ad01ee3f3de320e126878123e4296a8da");
const Bytes kOldSecret = hex("5053595c49555541");
// Twenty bytes like kNonce but with other contents, so an answer computed over the wrong one of
// the two cannot match.
const Bytes kSwitchNonce = bytes("Zq5&yT9#m$Lk2@Wp8!Rx");
const Bytes kNativeSecretSwitch = hex("06f73896ca8f0bf30bb0a06b2272794ea29756ad");

// The host is never contacted, as the transport lives in memory. An empty database removes both
// the name and its capability bit from the handshake response.
wire::LoginParams params(std::string password = "secret", std::string database = "baza") {
    wire::LoginParams p;
    p.host = "db.example";
    p.user = "root";
    p.password = std::move(password);
    p.database = std::move(database);
    return p;
}

// The log is shared with the transport, so a test can still read what was sent after the session
// has taken the transport over or closed it. An empty error means that open() returned normally.
struct Login {
    std::shared_ptr<wire::MemoryTransport::Log> log;
    std::unique_ptr<wire::Session> session = std::make_unique<wire::Session>();
    std::optional<wire::Error> error;
};

// Runs a whole login against a script: serverBytes holds every server packet in advance, whatever
// the client sends. The client's packets use up ids too, so scripts number the greeting 0 and the
// packet after the handshake response 2. Only wire::Error is kept; another exception would fail
// the test.
Login login(const Bytes& serverBytes, const wire::LoginParams& p = params()) {
    Login l;
    auto transport = std::make_unique<wire::MemoryTransport>(serverBytes);
    // Must come before the move below, which leaves the local pointer empty.
    l.log = transport->log();
    try {
        l.session->open(std::move(transport), p);
    } catch (const wire::Error& e) {
        l.error = e;
    }
    return l;
}

// The handshake response's fixed head: capabilities, max packet size 1 GiB, character set 0,
// 23 zero bytes.
Bytes head(const char* capabilities) {
    // The parts add up to 32 bytes. Capabilities are written lowest byte first, so 0x0028A20D
    // reads 0d a2 28 00.
    return cat({hex(capabilities), hex("00 00 00 40"), hex("00"), Bytes(23, 0)});
}

// The expected bytes are the payload alone; the test adds the packet header with id 1.
struct ResponseCase {
    const char* name;
    Bytes greeting;
    wire::LoginParams params;
    Bytes expected;
};

// After the fixed head come the user name, the length and bytes of the password answer, the
// database and the method name; the names each end in a NUL. What a case leaves out must also show
// in its capabilities: without a database 0d becomes 05, and without plugin auth 28 becomes 00 and
// the method name goes.
std::vector<ResponseCase> responseCases() {
    const Bytes native = bytes("mysql_native_password");
    return {
        // LONG_PASSWORD LONG_FLAG CONNECT_WITH_DB PROTOCOL_41 TRANSACTIONS SECURE_CONNECTION
        // PLUGIN_AUTH PLUGIN_AUTH_LENENC_CLIENT_DATA = 0x0028A20D
        {"mariadb_with_database", GreetingBuilder().build(), params(),
         cat({head("0d a2 28 00"), bytes("root"), hex("00"), hex("14"), kNativeSecret, bytes("baza"), hex("00"),
              native, hex("00")})},
        {"no_database", GreetingBuilder().build(), params("secret", ""),
         cat({head("05 a2 28 00"), bytes("root"), hex("00"), hex("14"), kNativeSecret, native, hex("00")})},
        {"empty_password_sent_empty", GreetingBuilder().build(), params(""),
         cat({head("0d a2 28 00"), bytes("root"), hex("00"), hex("00"), bytes("baza"), hex("00"), native, hex("00")})},
        // Without PLUGIN_AUTH_LENENC_CLIENT_DATA the length is one byte (same value here).
        {"no_lenenc_auth_data", GreetingBuilder().withCapabilities(0x000FF7FF).build(), params(),
         cat({head("0d a2 08 00"), bytes("root"), hex("00"), hex("14"), kNativeSecret, bytes("baza"), hex("00"),
              native, hex("00")})},
        // A server without plugin auth gets no plugin name.
        {"pre_plugin_server", GreetingBuilder().withCapabilities(wiretest::kPrePluginCapabilities).build(), params(),
         cat({head("0d a2 00 00"), bytes("root"), hex("00"), hex("14"), kNativeSecret, bytes("baza"), hex("00")})},
        {"caching_sha2_default", GreetingBuilder().withPlugin("caching_sha2_password").build(), params(),
         cat({head("0d a2 28 00"), bytes("root"), hex("00"), hex("20"), kCachingSecret, bytes("baza"), hex("00"),
              bytes("caching_sha2_password"), hex("00")})},
        // A default method we would not use is answered natively; the server may then switch.
        {"clear_text_default_answered_natively", GreetingBuilder().withPlugin("mysql_clear_password").build(),
         params(),
         cat({head("0d a2 28 00"), bytes("root"), hex("00"), hex("14"), kNativeSecret, bytes("baza"), hex("00"),
              native, hex("00")})},
    };
}

TEST(HandshakeResponse, ByteForByte) {
    for (const ResponseCase& c : responseCases()) {
        Login l = login(cat({frame(0, c.greeting), frame(2, wiretest::okPacket())}), c.params);
        // The streamed text is evaluated only when the assertion fails, and then error holds a
        // value, so the dereference is valid.
        ASSERT_FALSE(l.error) << c.name << ": " << l.error->what();
        // The OK packet ends the login, so a second send would mean that the client answered
        // something it was not asked.
        ASSERT_EQ(l.log->sends.size(), 1u) << c.name << ": the response and nothing after it";
        EXPECT_EQ(l.log->sends[0], frame(1, c.expected)) << c.name;
        EXPECT_TRUE(l.session->isOpen()) << c.name;
    }
}

TEST(HandshakeResponse, NeverAsksForUnwantedFeatures) {
    // The first value offers every capability bit. A flag that the client merely copied from the
    // server's offer would therefore show up here.
    for (uint32_t server : {0xFFFFFFFFu, wiretest::kMariaDbCapabilities, 0x000FF7FFu}) {
        uint32_t caps = wire::clientCapabilities(server, true);
        for (uint32_t unwanted : {wire::kClientCompress, wire::kClientLocalFiles, wire::kClientMultiStatements,
                                  wire::kClientMultiResults, wire::kClientPsMultiResults, wire::kClientSsl,
                                  wire::kClientConnectAttrs, wire::kClientSessionTrack, wire::kClientInteractive,
                                  wire::kClientFoundRows, wire::kClientIgnoreSpace, wire::kClientDeprecateEof})
            EXPECT_EQ(caps & unwanted, 0u) << std::hex << unwanted;
    }
}

// The greeting says 0x0002 and the OK packet 0x0202, so the expected status proves that the later
// packet replaces the earlier one. The connection id and version are the builder's defaults.
TEST(Login, SessionFieldsFromGreetingAndOk) {
    Login ok = login(cat({frame(0, GreetingBuilder().withStatus(0x0002).build()),
                          frame(2, wiretest::okPacket(0, 0, 0x0202))}));
    ASSERT_FALSE(ok.error);
    EXPECT_EQ(ok.session->connectionId(), 42u);
    EXPECT_EQ(ok.session->serverVersion(), "10.11.19-MariaDB");
    EXPECT_EQ(ok.session->serverStatus(), 0x0202);
    EXPECT_TRUE(ok.session->noBackslashEscapes());
}

TEST(Login, TimeLimitDuringLoginOnlyAndDefaultFifteenSeconds) {
    EXPECT_EQ(wire::LoginParams().timeout, std::chrono::milliseconds(15000));
    Login l = login(cat({frame(0, GreetingBuilder().build()), frame(2, wiretest::okPacket())}));
    ASSERT_FALSE(l.error);
    // One call sets the limit before the login and one lifts it afterwards; the empty optional
    // stands for no limit. If the limit stayed, it would go on to apply to later queries.
    ASSERT_EQ(l.log->timeouts.size(), 2u);
    EXPECT_EQ(l.log->timeouts[0], std::chrono::milliseconds(15000));
    EXPECT_EQ(l.log->timeouts[1], std::nullopt);

    Login refused = login(cat({frame(0, GreetingBuilder().build()), frame(2, wiretest::errPacket(1045, "28000", "x"))}));
    ASSERT_TRUE(refused.error);
    // A refused login never reaches the step that lifts the limit, so only the first call is
    // logged.
    EXPECT_EQ(refused.log->timeouts.size(), 1u);
}

// The expected reply is the payload of the client's second packet, without its header.
struct SwitchCase {
    const char* name;
    Bytes greeting;
    Bytes switchRequest;
    Bytes expectedReply;
};

TEST(Login, AuthSwitch) {
    // The first case changes the nonce, so its answer must be computed over the new one. The other
    // cases keep kNonce, either by repeating it in the switch or, for the single byte, by having
    // no nonce to send.
    const SwitchCase cases[] = {
        // The nonce of the switch, without its trailing NUL.
        {"to_native_with_new_nonce", GreetingBuilder().withPlugin("caching_sha2_password").build(),
         wiretest::authSwitch("mysql_native_password", kSwitchNonce), kNativeSecretSwitch},
        {"to_old_password_by_name", GreetingBuilder().build(), wiretest::authSwitch("mysql_old_password", wiretest::kNonce),
         kOldSecret},
        // Old Authentication Method Switch Request: the single 0xFE byte; the greeting's nonce.
        {"old_style_single_fe", GreetingBuilder().withCapabilities(wiretest::kPrePluginCapabilities).build(), hex("fe"),
         kOldSecret},
        {"to_caching_sha2", GreetingBuilder().build(), wiretest::authSwitch("caching_sha2_password", wiretest::kNonce),
         kCachingSecret},
    };
    for (const SwitchCase& c : cases) {
        // Both sides share one count: greeting 0, response 1, switch request 2, reply 3, OK 4. A
        // reply with another id would not match the frame expected below.
        Login l = login(cat({frame(0, c.greeting), frame(2, c.switchRequest), frame(4, wiretest::okPacket())}));
        ASSERT_FALSE(l.error) << c.name << ": " << l.error->what();
        ASSERT_EQ(l.log->sends.size(), 2u) << c.name;
        EXPECT_EQ(l.log->sends[1], frame(3, c.expectedReply)) << c.name;
        EXPECT_TRUE(l.session->isOpen()) << c.name;
    }
}

TEST(Login, EmptyPasswordAfterSwitchIsSentEmpty) {
    // With no password there is nothing to scramble or encrypt, so even sha256_password gets by
    // without a server key here.
    for (const char* plugin : {"mysql_native_password", "mysql_old_password", "caching_sha2_password", "sha256_password"}) {
        Login l = login(cat({frame(0, GreetingBuilder().build()), frame(2, wiretest::authSwitch(plugin, kSwitchNonce)),
                             frame(4, wiretest::okPacket())}),
                        params(""));
        ASSERT_FALSE(l.error) << plugin;
        ASSERT_EQ(l.log->sends.size(), 2u) << plugin;
        // This is a bare header: length zero and id 3. The client must still send it, because the
        // server waits for a reply to its switch.
        EXPECT_EQ(l.log->sends[1], hex("00 00 00 03")) << plugin;
    }
}

TEST(Login, CachingSha2FastPathReadsTheOkThatFollows) {
    // The byte 03 after the 01 header reports that the fast check succeeded. The server goes
    // straight on to its OK with no client packet in between, which is why the ids run 2, 3 and
    // not 2, 4.
    Login l = login(cat({frame(0, GreetingBuilder().withPlugin("caching_sha2_password").build()),
                         frame(2, hex("01 03")), frame(3, wiretest::okPacket(0, 0, 0x0202))}));
    ASSERT_FALSE(l.error) << l.error->what();
    EXPECT_EQ(l.log->sends.size(), 1u);
    // The builder's greeting carries the plain autocommit status, so 0x0202 can only have come
    // from the OK packet.
    EXPECT_EQ(l.session->serverStatus(), 0x0202);
    // The OK must come: without it the login is not done.
    Login cut = login(cat({frame(0, GreetingBuilder().withPlugin("caching_sha2_password").build()), frame(2, hex("01 03"))}));
    ASSERT_TRUE(cut.error);
    // Reading on past 01 03 hits the end of the stream. A client that took the fast result for the
    // end of the login would report no error here.
    EXPECT_EQ(cut.error->kind(), wire::ErrorKind::Lost);
}

TEST(Login, FullExchangeGoesAtOnceUnderThePinnedKey) {
    const auto& key = wiretest::RsaTestKey::shared();
    wire::LoginParams p = params();
    // With the public key already in the parameters, the client can encrypt at once and does not
    // have to ask the server for its key.
    p.serverKey = {"/etc/tarifa/server.pem", key.publicKeyPem(), ""};
    // The nonce differs by route: the greeting's when caching_sha2_password asks for the full
    // exchange, the switch request's after a change to sha256_password.
    struct {
        const char* name;
        Bytes greeting;
        Bytes request;  // the server's packet that asks for the full exchange
        Bytes nonce;
    } cases[] = {
        {"caching_sha2_full", GreetingBuilder().withPlugin("caching_sha2_password").build(), hex("01 04"),
         wiretest::kNonce},
        {"sha256_after_switch", GreetingBuilder().build(), wiretest::authSwitch("sha256_password", kSwitchNonce),
         kSwitchNonce},
    };
    for (const auto& c : cases) {
        Login l = login(cat({frame(0, c.greeting), frame(2, c.request), frame(4, wiretest::okPacket())}), p);
        ASSERT_FALSE(l.error) << c.name << ": " << l.error->what();
        ASSERT_EQ(l.log->sends.size(), 2u) << c.name << ": the response and the block, no key request";
        const Bytes& encrypted = l.log->sends[1];
        // Four header bytes and one RSA block, which is 256 bytes long for a 2048-bit key.
        ASSERT_EQ(encrypted.size(), 4u + 256u) << c.name;
        // The length 256 is 0x000100, written lowest byte first as 00 01 00; the last byte is the
        // id.
        EXPECT_EQ(Bytes(encrypted.begin(), encrypted.begin() + 4), hex("00 01 00 03")) << c.name;
        // Decrypts the block with the test key and undoes the mixing with the nonce, so a wrong
        // nonce fails as well. The NUL is appended by hand because it belongs to the encrypted
        // text, and a plain literal would lose its terminator on the way into bytes().
        EXPECT_EQ(key.recoverPassword(Bytes(encrypted.begin() + 4, encrypted.end()), c.nonce),
                  bytes(std::string("secret") + '\0'))
            << c.name;
    }
}

TEST(Login, RefusedMethodsNeverSendThePassword) {
    // A distinctive text, so that finding it in the sent bytes or in the message could not be
    // chance.
    const std::string password = "Plain-Secret-42";
    struct {
        const char* name;
        Bytes greeting;
        Bytes request;
        const char* plugin;
    } cases[] = {
        {"clear_password_switch", GreetingBuilder().build(), wiretest::authSwitch("mysql_clear_password", {}),
         "mysql_clear_password"},
        {"dialog_switch", GreetingBuilder().build(), wiretest::authSwitch("dialog", bytes("Password: ")), "dialog"},
        {"unknown_plugin", GreetingBuilder().build(), wiretest::authSwitch("client_ed25519", kSwitchNonce),
         "client_ed25519"},
    };
    // The scripts stop after the switch request, since the client must give up there without
    // replying. The error has to name the method, so that a user can tell which one was demanded,
    // yet must not contain the password.
    for (const auto& c : cases) {
        Login l = login(cat({frame(0, c.greeting), frame(2, c.request)}), params(password));
        ASSERT_TRUE(l.error) << c.name;
        EXPECT_EQ(l.error->kind(), wire::ErrorKind::Auth) << c.name;
        EXPECT_EQ(l.error->number(), wire::kAuthPluginCannotLoad) << c.name;
        std::string message = l.error->what();
        EXPECT_NE(message.find(c.plugin), std::string::npos) << c.name;
        EXPECT_EQ(message.find(password), std::string::npos) << c.name;
        EXPECT_EQ(l.log->sends.size(), 1u) << c.name << ": nothing but the handshake response";
        Bytes sent = l.log->sent();
        // Searches the whole sent stream, handshake response included, where only a scramble of
        // the password may appear.
        EXPECT_EQ(std::search(sent.begin(), sent.end(), password.begin(), password.end()), sent.end()) << c.name;
        EXPECT_FALSE(l.session->isOpen()) << c.name;
        EXPECT_TRUE(l.log->closed) << c.name;
    }
    // The clear-text method has a message of its own that gives the reason, so it is compared in
    // full.
    Login clearMessage = login(cat({frame(0, GreetingBuilder().build()), frame(2, wiretest::authSwitch("mysql_clear_password", {}))}));
    ASSERT_TRUE(clearMessage.error);
    EXPECT_STREQ(clearMessage.error->what(),
                 "Authentication plugin 'mysql_clear_password' cannot be loaded: it would send the password in clear "
                 "text over an unencrypted connection");
}

// The number and text must arrive as the server wrote them, with the SQL state 28000 and its #
// marker kept out of the text.
TEST(Login, ServerRefusalCarriesItsOwnText) {
    Login l = login(cat({frame(0, GreetingBuilder().build()),
                         frame(2, wiretest::errPacket(1045, "28000", "Access denied for user 'root'@'10.1.1.1' (using password: YES)"))}));
    ASSERT_TRUE(l.error);
    EXPECT_EQ(l.error->kind(), wire::ErrorKind::Server);
    EXPECT_EQ(l.error->number(), 1045);
    EXPECT_STREQ(l.error->what(), "Access denied for user 'root'@'10.1.1.1' (using password: YES)");
    EXPECT_FALSE(l.session->isOpen());
    EXPECT_TRUE(l.log->closed);
}

TEST(Login, OutOfPlacePacketsAreMalformed) {
    const Bytes greeting = GreetingBuilder().build();
    const Bytes caching = GreetingBuilder().withPlugin("caching_sha2_password").build();
    // Each stream breaks one rule of the exchange. A login allows a single switch, extra data
    // means nothing to the native method, and after the fast success 01 03 a switch comes too
    // late. In wrong_sequence the server reuses id 1, which the client's response has already
    // taken.
    struct {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"second_switch", cat({frame(0, greeting), frame(2, wiretest::authSwitch("mysql_native_password", kSwitchNonce)),
                               frame(4, wiretest::authSwitch("mysql_native_password", kSwitchNonce))})},
        {"more_data_for_native", cat({frame(0, greeting), frame(2, hex("01 03"))})},
        {"unknown_fast_result", cat({frame(0, caching), frame(2, hex("01 07"))})},
        {"switch_after_fast_ok", cat({frame(0, caching), frame(2, hex("01 03")),
                                      frame(3, wiretest::authSwitch("mysql_native_password", kSwitchNonce))})},
        {"unknown_header", cat({frame(0, greeting), frame(2, hex("05 00"))})},
        {"empty_packet", cat({frame(0, greeting), frame(2, {})})},
        {"wrong_sequence", cat({frame(0, greeting), frame(1, wiretest::okPacket())})},
        {"switch_without_nul", cat({frame(0, greeting), frame(2, cat({hex("fe"), bytes("mysql_native")}))})},
        {"short_greeting", frame(0, hex("0a 35 00"))},
    };
    // All cases must end in the same kind and number, so callers need not tell a wrong order of
    // packets from a damaged one.
    for (const auto& c : cases) {
        Login l = login(c.stream);
        ASSERT_TRUE(l.error) << c.name;
        EXPECT_EQ(l.error->kind(), wire::ErrorKind::Protocol) << c.name;
        EXPECT_EQ(l.error->number(), wire::kMalformedPacket) << c.name;
        EXPECT_FALSE(l.session->isOpen()) << c.name;
    }
}

TEST(Login, SilentServerIsALostConnection) {
    Login l = login({});
    ASSERT_TRUE(l.error);
    EXPECT_EQ(l.error->kind(), wire::ErrorKind::Lost);
    EXPECT_EQ(l.error->number(), wire::kServerLost);
    EXPECT_STREQ(l.error->what(), "Lost connection to MySQL server during query");
    // The server speaks first, and the response depends on its nonce, so without a greeting the
    // client has nothing to send.
    EXPECT_TRUE(l.log->sends.empty());
}

}  // namespace
