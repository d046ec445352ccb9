#pragma once
// How the server reads a quoted literal under the session's character set, written out from
// the sets' definitions and the server's string lexer on their own, so that a wrong range in
// the tool is not copied into the model. tests/db/literal_reading_server_test.cpp checks the
// model against the real server under each set it has.
//
// Inside the quotes, at each position: a valid multibyte character of the set is taken whole,
// whatever bytes it holds; otherwise a backslash (unless NO_BACKSLASH_ESCAPES) takes exactly
// the next byte, \0 \n \r \Z \b \t standing for their bytes, \% and \_ keeping their
// backslash, any other escaped byte standing for itself; two quotes stand for one; one quote
// ends the literal.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testing_support {

// The sets the model reads under, as a session can have them: two single-byte sets, in which
// no byte begins a longer character; utf8mb4; the sets whose later bytes can be 0x5C; and the
// EUC sets, whose later bytes are all above 0x7F.
enum class LexerSet { SingleByte, Cp1251, Utf8mb4, Sjis, Cp932, Gbk, Big5, Gb18030, Ujis, Euckr };

inline constexpr LexerSet kLexerSets[] = {LexerSet::SingleByte, LexerSet::Cp1251, LexerSet::Utf8mb4,
                                          LexerSet::Sjis,       LexerSet::Cp932,  LexerSet::Gbk,
                                          LexerSet::Big5,       LexerSet::Gb18030, LexerSet::Ujis,
                                          LexerSet::Euckr};

inline const char* lexerSetName(LexerSet set) {
    switch (set) {
        case LexerSet::SingleByte: return "latin1";
        case LexerSet::Cp1251: return "cp1251";
        case LexerSet::Utf8mb4: return "utf8mb4";
        case LexerSet::Sjis: return "sjis";
        case LexerSet::Cp932: return "cp932";
        case LexerSet::Gbk: return "gbk";
        case LexerSet::Big5: return "big5";
        case LexerSet::Gb18030: return "gb18030";
        case LexerSet::Ujis: return "ujis";
        case LexerSet::Euckr: return "euckr";
    }
    return "?";
}

// The literal does not read as one literal: it ends early, or its closing quote is taken.
class LiteralBroken : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

namespace lexer_detail {

inline bool in(uint8_t b, uint8_t low, uint8_t high) { return b >= low && b <= high; }

// Two-byte sets: lead and later byte, by range, whether or not a character is assigned there.
inline bool isLead(LexerSet set, uint8_t b) {
    switch (set) {
        case LexerSet::Sjis:
        case LexerSet::Cp932: return in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC);
        case LexerSet::Gbk:
        case LexerSet::Gb18030: return in(b, 0x81, 0xFE);
        case LexerSet::Big5: return in(b, 0xA1, 0xF9);
        case LexerSet::Ujis:
        case LexerSet::Euckr: return in(b, 0xA1, 0xFE);
        default: return false;
    }
}

inline bool isTrail(LexerSet set, uint8_t b) {
    switch (set) {
        case LexerSet::Sjis:
        case LexerSet::Cp932: return in(b, 0x40, 0x7E) || in(b, 0x80, 0xFC);
        case LexerSet::Gbk:
        case LexerSet::Gb18030: return in(b, 0x40, 0x7E) || in(b, 0x80, 0xFE);
        case LexerSet::Big5: return in(b, 0x40, 0x7E) || in(b, 0xA1, 0xFE);
        case LexerSet::Ujis:
        case LexerSet::Euckr: return in(b, 0xA1, 0xFE);
        default: return false;
    }
}

// utf8mb4 without overlong forms. Its later bytes are 80-BF, never a quote or a backslash, so
// finer points of validity (surrogates) change no reading of a literal.
inline size_t utf8Length(std::string_view text, size_t at) {
    auto byte = [&](size_t i) { return i < text.size() ? static_cast<uint8_t>(text[i]) : uint8_t(0); };
    const uint8_t c = byte(at);
    auto later = [&](size_t n, uint8_t low2, uint8_t high2) {
        if (!in(byte(at + 1), low2, high2)) return false;
        for (size_t k = 2; k < n; ++k)
            if (!in(byte(at + k), 0x80, 0xBF)) return false;
        return true;
    };
    if (in(c, 0xC2, 0xDF)) return later(2, 0x80, 0xBF) ? 2 : 0;
    if (c == 0xE0) return later(3, 0xA0, 0xBF) ? 3 : 0;
    if (in(c, 0xE1, 0xEF)) return later(3, 0x80, 0xBF) ? 3 : 0;
    if (c == 0xF0) return later(4, 0x90, 0xBF) ? 4 : 0;
    if (in(c, 0xF1, 0xF3)) return later(4, 0x80, 0xBF) ? 4 : 0;
    if (c == 0xF4) return later(4, 0x80, 0x8F) ? 4 : 0;
    return 0;
}

}  // namespace lexer_detail

// The length of the multibyte character that the server takes at text[at]; 0 for one byte.
inline size_t lexerCharLength(LexerSet set, std::string_view text, size_t at) {
    using namespace lexer_detail;
    if (set == LexerSet::SingleByte || set == LexerSet::Cp1251) return 0;
    if (set == LexerSet::Utf8mb4) return utf8Length(text, at);
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    // ujis's half-width katakana (8E and A1-DF) and its three-byte JIS X 0212 form (8F, then
    // two bytes A1-FE).
    if (set == LexerSet::Ujis && at + 1 < text.size() && byte(at) == 0x8E && in(byte(at + 1), 0xA1, 0xDF))
        return 2;
    if (set == LexerSet::Ujis && at + 2 < text.size() && byte(at) == 0x8F && in(byte(at + 1), 0xA1, 0xFE) &&
        in(byte(at + 2), 0xA1, 0xFE))
        return 3;
    if (at + 1 >= text.size() || !isLead(set, byte(at))) return 0;
    if (isTrail(set, byte(at + 1))) return 2;
    // gb18030's four-byte form: lead, digit, lead, digit.
    if (set == LexerSet::Gb18030 && at + 3 < text.size() && in(byte(at + 1), 0x30, 0x39) &&
        isLead(set, byte(at + 2)) && in(byte(at + 3), 0x30, 0x39))
        return 4;
    return 0;
}

// The value the server reads from a quoted literal; throws LiteralBroken when the literal does
// not end exactly at its last byte.
inline std::string readLiteral(LexerSet set, std::string_view literal, bool noBackslashEscapes) {
    if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'')
        throw LiteralBroken("a literal is quoted");
    const size_t end = literal.size() - 1;
    std::string out;
    size_t i = 1;
    while (i < end) {
        if (const size_t length = lexerCharLength(set, literal, i)) {
            if (i + length > end) throw LiteralBroken("a character takes the closing quote");
            out.append(literal.substr(i, length));
            i += length;
            continue;
        }
        const char c = literal[i];
        if (c == '\'') {
            if (i + 1 >= end || literal[i + 1] != '\'') throw LiteralBroken("a quote ends the literal early");
            out += c;
            i += 2;
        } else if (c == '\\' && !noBackslashEscapes) {
            if (i + 1 >= end) throw LiteralBroken("a backslash takes the closing quote");
            const char e = literal[i + 1];
            switch (e) {
                case '0': out += '\0'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 'Z': out += '\x1a'; break;
                case 'b': out += '\b'; break;
                case 't': out += '\t'; break;
                case '%':
                case '_': out += '\\'; out += e; break;
                default: out += e;
            }
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace testing_support
