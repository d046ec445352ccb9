// Fuzzes how stored lines and parameter values become statement text: the marker scanner,
// the literals in both escape forms (byte by byte and under each multibyte greeting, read back
// under every session set), and the value texts behind them.
//
// Input: the stored lines (split at '\n'), then kValuesSeparator and the parameter values,
// each a kind byte and its bytes (see readValue); values that run short take zero bytes.

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "db/statement_text.h"
#include "db/value.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/harnesses.h"
#include "tests/support/server_lexer.h"

namespace fuzz {
namespace {

constexpr std::string_view kValuesSeparator = "#val#";

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

class ValueReader {
public:
    explicit ValueReader(std::string_view data) : data_(data) {}
    bool atEnd() const { return data_.empty(); }
    uint8_t byte() {
        if (data_.empty()) return 0;
        const auto b = uint8_t(data_[0]);
        data_.remove_prefix(1);
        return b;
    }
    uint64_t little(int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint64_t(byte()) << (8 * i);
        return v;
    }
    std::string text() {
        const size_t n = std::min<size_t>(byte(), data_.size());
        std::string s(data_.substr(0, n));
        data_.remove_prefix(n);
        return s;
    }

private:
    std::string_view data_;
};

// kind 0 text (length byte, bytes), 1 whole number, 2 floating number (8 bytes each,
// little-endian), 3 Boolean, 4 date-time (part, sign, then eight 4-byte fields), 5 null.
db::TValue readValue(ValueReader& in) {
    switch (in.byte() % 6) {
        case 0: return in.text();
        case 1: return int64_t(in.little(8));
        case 2: return std::bit_cast<double>(in.little(8));
        case 3: return bool(in.byte() & 1);
        case 4: {
            db::DateTime t;
            t.part = db::DateTime::Part(in.byte() % 3);
            t.negative = in.byte() & 1;
            for (int* field : {&t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second, &t.microsecond,
                               &t.fractionDigits})
                *field = int(uint32_t(in.little(4)));
            return t;
        }
        default: return db::Null{};
    }
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (true) {
        const size_t nl = text.find('\n');
        lines.emplace_back(text.substr(0, nl));
        if (nl == std::string_view::npos) return lines;
        text.remove_prefix(nl + 1);
    }
}

void checkFormed(const std::vector<std::string>& lines, const db::FormedText& f) {
    std::string joined;
    for (const std::string& line : lines) joined += line + "\r\n";
    while (!joined.empty() && static_cast<unsigned char>(joined.back()) <= 0x20) joined.pop_back();
    check(f.text == joined, "the text is the lines joined with CR LF, trailing blanks and controls removed");

    size_t previousEnd = 0;
    for (const db::FormedText::Marker& m : f.markers) {
        check(m.offset >= previousEnd && m.length >= 2 && m.offset + m.length <= f.text.size(),
              "markers lie in the text, in order, without overlap");
        check(f.text[m.offset] == ':' && f.text.compare(m.offset + 1, m.length - 1, m.name) == 0,
              "a marker is a colon and its name");
        for (char c : m.name) check(isNameChar(c), "a marker's name holds only name characters");
        check(m.offset + m.length == f.text.size() || !isNameChar(f.text[m.offset + m.length]),
              "a marker takes the whole name");
        previousEnd = m.offset + m.length;
    }
    check(f.markers.size() <= size_t(std::count(f.text.begin(), f.text.end(), ':')),
          "no more markers than colons");
}

// The server, under the session set `set`, reads the literal back as the text.
void checkReadsBack(testing_support::LexerSet set, const std::string& literal, bool doubling, const std::string& text,
                    const char* what) {
    const std::string under = std::string(what) + " under " + testing_support::lexerSetName(set);
    std::string read;
    try {
        read = testing_support::readLiteral(set, literal, doubling);
    } catch (const testing_support::LiteralBroken& e) {
        throw InvariantBroken(under + ": " + e.what());
    }
    if (read != text) throw InvariantBroken(under + ": it reads back another value");
}

void checkLiteral(const db::TValue& v) {
    const std::string backslash = db::sqlLiteral(v, false);
    const std::string doubled = db::sqlLiteral(v, true);
    if (v.IsNull()) {
        check(backslash == "NULL" && doubled == "NULL", "a null is written as NULL");
        return;
    }
    const std::string text = db::valueText(v);
    check(unescapeBackslashLiteral(backslash) == text, "a backslash-escaped literal unescapes to the value's text");
    check(unescapeDoubledQuoteLiteral(doubled) == text, "a quote-doubled literal unescapes to the value's text");
    // The scanner must see the whole backslash literal as one quoted text.
    check(db::formStatementText({":x" + backslash + ":y"}).markers.size() == 2,
          "a literal never hides or makes a marker next to it");
    // The greeting cannot tell the session's set: the literal must read back under every set
    // a session can have.
    for (testing_support::LexerSet set : testing_support::kLexerSets) {
        checkReadsBack(set, backslash, false, text, "a backslash literal");
        checkReadsBack(set, doubled, true, text, "a quote-doubled literal");
    }
}

// The shape of a floating number's text: an optional minus, digits with at most one full
// stop between digits, no zero ending the fraction, then optionally E, an optional minus and
// digits without leading zero; and how many significant digits it gives.
bool floatShape(const std::string& text, int& significant) {
    size_t i = text.size() && text[0] == '-' ? 1 : 0;
    const size_t mantissaStart = i;
    std::string digits;
    bool stop = false;
    for (; i < text.size() && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            if (stop || i == mantissaStart || i + 1 == text.size() || text[i + 1] == 'E') return false;
            stop = true;
        } else if (text[i] >= '0' && text[i] <= '9') {
            digits += text[i];
        } else {
            return false;
        }
    }
    if (digits.empty()) return false;
    const size_t mantissaEnd = i;
    if (stop && text[mantissaEnd - 1] == '0') return false;
    if (i < text.size()) {
        ++i;
        if (i < text.size() && text[i] == '-') ++i;
        if (i == text.size() || text[i] == '0') return false;
        for (; i < text.size(); ++i)
            if (text[i] < '0' || text[i] > '9') return false;
    }
    const size_t first = digits.find_first_not_of('0');
    significant = first == std::string::npos ? 1 : int(digits.size() - first);
    if (!stop && mantissaEnd == text.size()) {
        // A whole number without exponent: its trailing zeros hold the place, not precision.
        const size_t last = digits.find_last_not_of('0');
        significant = last == std::string::npos ? 1 : int(last - first + 1);
    }
    return true;
}

void checkFloatText(double d) {
    const std::string text = db::valueText(d);
    if (std::isnan(d)) return check(text == "NAN", "NaN is written as NAN");
    if (std::isinf(d)) return check(text == (d < 0 ? "-INF" : "INF"), "infinity is written as INF");
    int significant = 0;
    check(floatShape(text, significant), "a floating number is written as digits, a full stop and E");
    check(significant <= 15, "a floating number is written with at most fifteen significant digits");
    double back = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), back);
    if (read.ec == std::errc::result_out_of_range) {
        // Rounded to fifteen digits, the largest doubles lie beyond the range.
        return check(std::fabs(d) > 1.797693134862315e308, "only a value at the range's end rounds out of it");
    }
    check(read.ptr == text.data() + text.size(), "the whole text reads as a number");
    // Rounding to fifteen significant digits moves a value by at most half a unit in the
    // fifteenth digit, 5E-15 of it, and reading it back by half a unit in the last place.
    check(std::fabs(back - d) <= std::fabs(d) * 5.2e-15, "the text is the value to fifteen digits");
    // Fifteen digits survive a trip through a double: the text read back is written alike.
    check(db::valueText(back) == text, "the text read back is written as the same text");
}

}  // namespace

int statementText(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t sep = input.find(kValuesSeparator);
    const std::vector<std::string> lines = splitLines(input.substr(0, sep));
    ValueReader in(sep == std::string_view::npos ? std::string_view() : input.substr(sep + kValuesSeparator.size()));

    const db::FormedText formed = db::formStatementText(lines);
    checkFormed(lines, formed);

    std::vector<db::TValue> params;
    while (!in.atEnd()) params.push_back(readValue(in));
    for (const db::TValue& v : params) {
        checkLiteral(v);
        if (v.IsFloat()) checkFloatText(v.AsFloat());
    }

    for (bool noBackslashEscapes : {false, true}) {
        const std::string filled = db::fillStatementText(formed, params, noBackslashEscapes);
        if (formed.markers.empty()) check(filled == formed.text, "a text without markers goes out as it is");
    }
    // Backslash literals are quoted texts to the scanner too: once every marker is replaced,
    // none is left to find. (NULL is a bare word: after a colon it reads as a name.)
    if (std::none_of(params.begin(), params.end(), [](const db::TValue& v) { return v.IsNull(); })) {
        check(db::formStatementText({db::fillStatementText(formed, params, false)}).markers.empty(),
              "the filled text holds no marker outside its literals");
    }
    return 0;
}

}  // namespace fuzz

#ifdef TARIFA_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::statementText(data, size); }
#endif
