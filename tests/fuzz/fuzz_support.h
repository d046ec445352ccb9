#pragma once
// What the fuzz harnesses share: the invariant check, the input cut into server packets, the
// login's stand-in password, the checks every error of the protocol client must pass, and
// the reverse of both literal escape forms.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/text_charset.h"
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
// as the literal's end, or an unknown escape, breaks the literal.
inline std::string unescapeBackslashLiteral(std::string_view literal) {
    check(literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'', "a literal is quoted");
    std::string out;
    for (size_t i = 1; i + 1 < literal.size(); ++i) {
        char c = literal[i];
        check(c != '\'', "a quote inside a literal is escaped");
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
                default: check(false, "a literal holds only the escapes the server reads back");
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

// The server's character ranges for the parser model below, written out from the sets'
// definitions on their own, so that a wrong range in the tool is not copied into the model.
struct ByteRange {
    uint8_t low, high;
};
struct ParserCharset {
    std::vector<ByteRange> lead, trail;
    bool fourByteForm = false;  // gb18030: lead, digit, lead, digit
};

inline ParserCharset parserCharset(db::TextCharset charset) {
    switch (charset) {
        case db::TextCharset::Sjis:
        case db::TextCharset::Cp932: return {{{0x81, 0x9F}, {0xE0, 0xFC}}, {{0x40, 0x7E}, {0x80, 0xFC}}};
        case db::TextCharset::Gbk: return {{{0x81, 0xFE}}, {{0x40, 0x7E}, {0x80, 0xFE}}};
        case db::TextCharset::Gb18030: return {{{0x81, 0xFE}}, {{0x40, 0x7E}, {0x80, 0xFE}}, true};
        case db::TextCharset::Big5: return {{{0xA1, 0xF9}}, {{0x40, 0x7E}, {0xA1, 0xFE}}};
        case db::TextCharset::ByteWise: return {};
    }
    return {};
}

inline bool inRanges(const std::vector<ByteRange>& ranges, char c) {
    const auto b = static_cast<uint8_t>(c);
    return std::any_of(ranges.begin(), ranges.end(), [b](ByteRange r) { return b >= r.low && b <= r.high; });
}

// The length of the character that the server's parser takes at text[at]; 0 for one byte.
inline size_t parserCharLength(const ParserCharset& set, std::string_view text, size_t at) {
    if (at + 1 >= text.size() || !inRanges(set.lead, text[at])) return 0;
    if (inRanges(set.trail, text[at + 1])) return 2;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (set.fourByteForm && at + 3 < text.size() && digit(text[at + 1]) && inRanges(set.lead, text[at + 2]) &&
        digit(text[at + 3]))
        return 4;
    return 0;
}

// Reads a literal as the server's parser does under a multibyte session set (its character
// ranges checked against MariaDB 10.11 with SET NAMES): a character that starts at a byte is
// taken whole, whatever bytes it holds; outside one, a backslash takes the next single byte
// (an unknown escape is that byte), and a quote ends the literal unless doubled. The literal
// must end exactly at its last byte.
inline std::string readLiteralAs(db::TextCharset charset, std::string_view literal, bool doubling) {
    check(literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'', "a literal is quoted");
    const size_t end = literal.size() - 1;
    const ParserCharset set = parserCharset(charset);
    std::string out;
    size_t i = 1;
    while (i < end) {
        if (const size_t length = parserCharLength(set, literal, i)) {
            check(i + length <= end, "a character never takes the closing quote");
            out.append(literal.substr(i, length));
            i += length;
            continue;
        }
        const char c = literal[i];
        if (c == '\'') {
            check(doubling && i + 1 < end && literal[i + 1] == '\'', "a quote inside a literal is escaped");
            out += c;
            i += 2;
        } else if (c == '\\' && !doubling) {
            check(i + 1 < end, "a backslash inside a literal escapes a byte");
            const char e = literal[i + 1];
            check(e != '%' && e != '_', "no escape that the server keeps with its backslash");
            out += e == '0' ? '\0' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 'Z' ? '\x1a' : e;
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    check(i == end, "the literal ends at its closing quote");
    return out;
}

}  // namespace fuzz
