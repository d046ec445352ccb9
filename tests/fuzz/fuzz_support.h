#pragma once
// What the fuzz harnesses share: the invariant check, the input cut into server packets, the
// login's stand-in password, the checks every error of the protocol client must pass, and
// the reverse of both byte-wise literal escape forms.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/wire/bytes.h"
#include "db/wire/errors.h"

namespace fuzz {

// An invariant of the code under test does not hold. No harness catches it: libFuzzer
// reports it as a crash (uncaught exception), the replay test as a failure naming the input.
class InvariantBroken : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

inline void check(bool holds, const char* what) {
    if (!holds) throw InvariantBroken(what);
}

// Packet mode: after the flags byte the input is the server's payloads, each ended by this
// separator (the last one by the end of the input). The harness hands them to the state
// machines directly, so mutations reach the packets' contents without having to keep
// lengths and sequence ids right; raw mode, the server's byte stream as it is, covers those.
inline constexpr std::string_view kPacketSeparator = "#pkt#";

inline std::vector<wire::ByteSpan> splitPackets(wire::ByteSpan data) {
    const wire::ByteSpan sep = wire::asBytes(kPacketSeparator);
    std::vector<wire::ByteSpan> packets;
    while (true) {
        auto at = std::search(data.begin(), data.end(), sep.begin(), sep.end());
        packets.push_back(data.first(size_t(at - data.begin())));
        if (at == data.end()) return packets;
        data = data.subspan(size_t(at - data.begin()) + sep.size());
    }
}

// Stands in for the real password: a login must never put it into what it sends or into a
// message, whatever the server says.
inline constexpr std::string_view kPassword = "fuzz-Pa55word-7Qx";

inline bool contains(wire::ByteSpan haystack, std::string_view needle) {
    const wire::ByteSpan n = wire::asBytes(needle);
    return !n.empty() && std::search(haystack.begin(), haystack.end(), n.begin(), n.end()) != haystack.end();
}

// Every failure of a session is a wire::Error whose kind fits the stage, with the client's
// fixed number and text for its own kinds, and never the password.
inline void checkError(const wire::Error& e, bool duringLogin) {
    check(!contains(wire::asBytes(e.what()), kPassword), "an error message holds the password");
    switch (e.kind()) {
        case wire::ErrorKind::Server: break;  // the server's own number and text
        case wire::ErrorKind::Lost:
            check(e.number() == wire::kServerLost && e.what() == wire::lostConnectionMessage(),
                  "a lost connection has its fixed number and text");
            break;
        case wire::ErrorKind::Protocol:
            check((e.number() == wire::kMalformedPacket && e.what() == wire::malformedPacketMessage()) ||
                      (duringLogin && e.number() == wire::kVersionError),
                  "a protocol error is a malformed packet (or, in the greeting, a version mismatch)");
            break;
        case wire::ErrorKind::Auth:
            check(duringLogin && (e.number() == wire::kAuthPluginCannotLoad || e.number() == wire::kAuthPluginErr),
                  "an auth refusal happens in the login");
            break;
        case wire::ErrorKind::ConnectFailed: check(false, "no TCP stage over an in-memory transport");
    }
}

// Reverses sqlLiteral's backslash form; a byte left unescaped that the server would read
// as the literal's end or as the start of a character, or an unknown escape, breaks the literal.
inline std::string unescapeBackslashLiteral(std::string_view literal) {
    check(literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'', "a literal is quoted");
    std::string out;
    for (size_t i = 1; i + 1 < literal.size(); ++i) {
        char c = literal[i];
        check(c != '\'', "a quote inside a literal is escaped");
        check(uint8_t(c) < 0x80, "a byte above 0x7F is escaped");
        if (c == '\\') {
            check(i + 2 < literal.size(), "a backslash inside a literal escapes a byte");
            switch (literal[++i]) {
                case '0': c = '\0'; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 'Z': c = '\x1a'; break;
                case '"':
                case '\'':
                case '\\': c = literal[i]; break;
                default:
                    check(uint8_t(literal[i]) >= 0x80,
                          "a literal holds only the escapes the server reads back");
                    c = literal[i];
            }
        }
        out += c;
    }
    return out;
}

// Reverses sqlLiteral's form under NO_BACKSLASH_ESCAPES: a quote doubled, nothing else.
inline std::string unescapeDoubledQuoteLiteral(std::string_view literal) {
    check(literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'', "a literal is quoted");
    std::string out;
    for (size_t i = 1; i + 1 < literal.size(); ++i) {
        if (literal[i] == '\'') {
            check(i + 2 < literal.size() && literal[i + 1] == '\'', "a quote inside a literal is doubled");
            ++i;
        }
        out += literal[i];
    }
    return out;
}

}  // namespace fuzz
