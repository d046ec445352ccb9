// Fuzzes the greeting and the login exchange with whatever a hostile server may send. The
// login must end in success or a wire::Error, drop the connection when it fails, and never
// send or show the password in clear.
//
// Input: one flags byte, then
//   raw mode:    the server's byte stream, read by a Session through the in-memory transport
//                (framing, sequence ids, the greeting, the exchange);
//   packet mode: the server's payloads (see kPacketSeparator), fed to the greeting parser and
//                the LoginExchange state machine directly.
// Flags: 0x01 packet mode, 0x02 an empty password, 0x04 a database named, 0x08 a server key
// pinned (else the full exchange is refused).

#include <memory>

#include "db/wire/auth.h"
#include "db/wire/constants.h"
#include "db/wire/handshake.h"
#include "db/wire/memory_transport.h"
#include "db/wire/session.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/harnesses.h"

namespace fuzz {
namespace {

constexpr uint8_t kPacketMode = 0x01;
constexpr uint8_t kEmptyPassword = 0x02;
constexpr uint8_t kWithDatabase = 0x04;
constexpr uint8_t kPinnedKey = 0x08;

// A public key pinned for the full exchange (its private half is nowhere: the harness only
// needs the client to encrypt).
constexpr std::string_view kPinnedPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAtG21SnAcH7Vj8hGBLEcI\n"
    "wDVfKt20XPU5FZDuqffslQ2qicU2BL/Fdkb1mjjX9xCGxAGRo1mpZQ+LAsrWEYUq\n"
    "5AJi25ZGN0pErAcK39d4atjMO/QncDEhypiM7vm/TfDo/zzo1VIinwduI8Qmfo+e\n"
    "V1mhLZj1WyGfT43GmD3IU7R0AxycFZ2uEI+WPqwFOcr2qkxvWJj/DGrpLHSmATWd\n"
    "pj4nmgUNIpos1SGtMhm46RJo2hIy+Z7jCww7pOWvAP95i4A4j8q4lj3PA1zBoerp\n"
    "O6m0PrfUFAB8rRB81mC2IB4iQ7FuqWMf6H3w1Aa6RvJoTWIGfjpcV12XKUGGVujw\n"
    "zwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

wire::LoginParams loginParams(uint8_t flags) {
    wire::LoginParams p;
    p.host = "fuzz.example";
    p.user = "root";
    if (!(flags & kEmptyPassword)) p.password = std::string(kPassword);
    if (flags & kWithDatabase) p.database = "baza";
    p.serverKey.path = "server-public-key.pem";
    if (flags & kPinnedKey) p.serverKey.pem = std::string(kPinnedPem);
    return p;
}

void loginOverTransport(wire::ByteSpan server, const wire::LoginParams& p) {
    auto transport = std::make_unique<wire::MemoryTransport>(wire::Bytes(server.begin(), server.end()));
    const auto log = transport->log();
    wire::Session session;
    try {
        session.open(std::move(transport), p);
        check(session.isOpen(), "a login that returns leaves the session open");
        check(!log->timeouts.empty() && log->timeouts.back() == std::nullopt,
              "once logged in, no time limit is left on the connection");
    } catch (const wire::Error& e) {
        checkError(e, true);
        check(!session.isOpen() && log->closed, "a failed login drops the connection");
    }
    check(!contains(log->sent(), kPassword), "the login sends the password in clear");
}

void loginOverPackets(const std::vector<wire::ByteSpan>& packets, const wire::LoginParams& p) {
    wire::Bytes sent;
    try {
        const wire::Greeting greeting = wire::parseGreeting(packets[0]);
        check(greeting.protocolVersion == wire::kProtocolVersion10, "only a version 10 greeting is accepted");
        wire::LoginExchange login({p.user, p.password, p.database, p.serverKey}, greeting);
        wire::putBytes(sent, login.handshakeResponse());
        bool done = false;
        for (size_t i = 1; i < packets.size() && !done; ++i) {
            const wire::LoginExchange::Step step = login.onPacket(packets[i]);
            if (step.reply) wire::putBytes(sent, *step.reply);
            done = step.done;
        }
        if (done) {
            // Nothing may follow the OK that accepted the login.
            bool refused = false;
            try {
                (void)login.onPacket(packets.back());
            } catch (const wire::Error& e) {
                refused = e.number() == wire::kMalformedPacket;
            }
            check(refused, "a finished login takes no further packet");
        }
    } catch (const wire::Error& e) {
        checkError(e, true);
    }
    check(!contains(sent, kPassword), "the login sends the password in clear");
}

}  // namespace

int loginExchange(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const wire::ByteSpan rest(data + 1, size - 1);
    if (flags & kPacketMode) loginOverPackets(splitPackets(rest), loginParams(flags));
    else loginOverTransport(rest, loginParams(flags));
    return 0;
}

}  // namespace fuzz

#ifdef TARIFA_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::loginExchange(data, size); }
#endif
