/*
 * Joins stored statement lines into one text, finds the parameter markers in it, and later writes
 * the parameter values there as SQL literals. The scan records each marker's offset and length, so
 * these fit only the exact text they were found in. Filling copies the stretches between markers
 * and puts a literal in each gap; a value goes through valueText for its plain form and sqlLiteral
 * for the quoting. That quoting depends on the session's escape mode, which the caller passes in.
 */
#include "db/statement_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace db {
namespace {

// A digit may start a name too, so an unquoted 10:30 contains the marker 30.
bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

// Every byte that is no ASCII character (see sqlLiteral).
bool isAboveAscii(char c) { return static_cast<uint8_t>(c) >= 0x80; }

// Blanks, line breaks and every other control character.
bool isTrailingJunk(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Index just past a quoted text that opens at `open` (a backslash escapes the next byte).
size_t skipQuoted(const std::string& t, size_t open) {
    const char quote = t[open];
    size_t i = open + 1;
    while (i < t.size()) {
        // A doubled quote needs no case of its own: 'it''s' is passed as two quoted texts side by
        // side and ends at the same place.
        if (t[i] == '\\') {
            i += 2;
        } else if (t[i] == quote) {
            return i + 1;
        } else {
            ++i;
        }
    }
    // An unclosed text runs to the end. After a final backslash i is one past it, so the size is
    // returned instead.
    return t.size();
}

size_t skipPast(const std::string& t, size_t from, const char* end) {
    size_t e = t.find(end, from);
    return e == std::string::npos ? t.size() : e + std::char_traits<char>::length(end);
}

// "-- " opens a comment only with a blank (or another control character) after the hyphens,
// so "a--1" stays an expression.
bool opensDashComment(const std::string& t, size_t i) {
    return t[i] == '-' && i + 2 < t.size() && t[i + 1] == '-' && isTrailingJunk(t[i + 2]);
}

void appendTwoDigits(std::string& out, int v) {
    out += char('0' + v / 10 % 10);
    out += char('0' + v % 10);
}

void appendPadded(std::string& out, long long v, int width) {
    std::string d = std::to_string(v);
    // Fills up but does not cut, so an hour of 838 keeps its three digits.
    if (int(d.size()) < width) out.append(size_t(width) - d.size(), '0');
    out += d;
}

void appendFraction(std::string& out, const DateTime& t) {
    if (t.fractionDigits <= 0) return;
    const int digits = t.fractionDigits > 6 ? 6 : t.fractionDigits;
    long long scaled = t.microsecond;
    // Drops digits without rounding: 5000 microseconds with 3 digits become 5, which is then
    // padded to .005.
    for (int i = digits; i < 6; ++i) scaled /= 10;
    out += '.';
    appendPadded(out, scaled, digits);
}

std::string dateTimeText(const DateTime& t) {
    std::string out;
    if (t.part != DateTime::Part::Time) {
        appendPadded(out, t.year, 4);
        out += '-';
        appendTwoDigits(out, t.month);
        out += '-';
        appendTwoDigits(out, t.day);
        if (t.part == DateTime::Part::Date) return out;
        out += ' ';
    }
    if (t.part == DateTime::Part::Time && t.negative) out += '-';
    appendPadded(out, t.hour, 2);
    out += ':';
    appendTwoDigits(out, t.minute);
    out += ':';
    appendTwoDigits(out, t.second);
    appendFraction(out, t);
    return out;
}

// General format, 15 significant digits, trailing zeros dropped, always a full stop.
std::string floatText(double d) {
    if (std::isnan(d)) return "NAN";
    if (std::isinf(d)) return d < 0 ? "-INF" : "INF";
    // Takes in negative zero, which would come out as -0 further down.
    if (d == 0) return "0";

    // Rounding to 15 digits first decides the exponent (999999999999999.9 becomes 1E15).
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, 14);
    std::string sci(buf, res.ptr);
    const bool negative = sci[0] == '-';
    const size_t ePos = sci.find('e');
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < ePos; ++i)
        if (sci[i] != '.') digits += sci[i];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int exponent = std::atoi(sci.c_str() + ePos + 1);

    std::string out = negative ? "-" : "";
    if (exponent >= -4 && exponent < 15) {
        if (exponent < 0) {
            out += "0.";
            // 0.00012345 has the digits 12345 and exponent -4, so three zeros follow the point.
            out.append(size_t(-exponent - 1), '0');
            out += digits;
        } else {
            const size_t intDigits = size_t(exponent) + 1;
            // 1500 has the digits 15 and exponent 3: four integer digits, so two zeros are added.
            // 12.5 has the digits 125 and exponent 1 and is split after the second digit.
            if (digits.size() <= intDigits) {
                out += digits;
                out.append(intDigits - digits.size(), '0');
            } else {
                out += digits.substr(0, intDigits);
                out += '.';
                out += digits.substr(intDigits);
            }
        }
    } else {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exponent);
    }
    return out;
}

}  // namespace

FormedText formStatementText(const std::vector<std::string>& lines) {
    FormedText f;
    for (const std::string& line : lines) {
        f.text += line;
        // The break ends a # or hyphen comment at its own line, so that markers in the next line
        // are still found.
        f.text += "\r\n";
    }
    while (!f.text.empty() && isTrailingJunk(f.text.back())) f.text.pop_back();

    // One pass over the text: quoted texts, backquoted names and comments are stepped over
    // whole, so only a bare colon before a name counts as a marker.
    const std::string& t = f.text;
    size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '\'' || c == '"') {
            i = skipQuoted(t, i);
        } else if (c == '`') {
            i = skipPast(t, i + 1, "`");
        } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
            i = skipPast(t, i + 2, "*/");
        } else if (c == '#' || opensDashComment(t, i)) {
            i = skipPast(t, i, "\n");
        } else if (c == ':' && i + 1 < t.size() && isNameChar(t[i + 1])) {
            size_t end = i + 1;
            while (end < t.size() && isNameChar(t[end])) ++end;
            // Offset and length take in the colon, the name does not: in "id = :id" they are 5 and
            // 3, and the name is id.
            f.markers.push_back({i, end - i, t.substr(i + 1, end - i - 1)});
            i = end;
        } else {
            ++i;
        }
    }
    return f;
}

std::string valueText(const TValue& value) {
    const TValue::Storage& v = value.storage();
    if (auto s = std::get_if<std::string>(&v)) return *s;
    if (auto n = std::get_if<int64_t>(&v)) return std::to_string(*n);
    if (auto d = std::get_if<double>(&v)) return floatText(*d);
    if (auto b = std::get_if<bool>(&v)) return *b ? "1" : "0";
    if (auto t = std::get_if<DateTime>(&v)) return dateTimeText(*t);
    return std::string();  // null has no text; sqlLiteral writes NULL
}

std::string sqlLiteral(const TValue& value, bool noBackslashEscapes) {
    // NULL stands without quotes, since 'NULL' would be a text. Numbers and dates are quoted like
    // any other value: 5 becomes '5'.
    if (value.IsNull()) return "NULL";
    const std::string text = valueText(value);
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    for (const char c : text) {
        // In this mode a backslash is an ordinary character, and the quote is escaped by doubling:
        // it's becomes 'it''s'.
        if (noBackslashEscapes) {
            if (c == '\'') out += '\'';
            out += c;
            continue;
        }
        switch (c) {
            case '\0': out += "\\0"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\x1a': out += "\\Z"; break;
            case '"': out += "\\\""; break;
            case '\'': out += "\\'"; break;
            case '\\': out += "\\\\"; break;
            default:
                // MySQL reads a backslash before a byte with no escape of its own as just that
                // byte, so the value arrives unchanged.
                if (isAboveAscii(c)) out += '\\';
                out += c;
        }
    }
    out += '\'';
    return out;
}

std::string fillStatementText(const FormedText& formed, const std::vector<TValue>& params,
                              bool noBackslashEscapes) {
    if (formed.markers.empty()) return formed.text;
    static const TValue neverAssigned;
    std::string out;
    size_t from = 0;
    for (size_t i = 0; i < formed.markers.size(); ++i) {
        const FormedText::Marker& m = formed.markers[i];
        out.append(formed.text, from, m.offset - from);
        // A marker with no parameter gets the default TValue. Inserted text is not scanned again,
        // so a colon inside a value stays data.
        out += sqlLiteral(i < params.size() ? params[i] : neverAssigned, noBackslashEscapes);
        from = m.offset + m.length;
    }
    out.append(formed.text, from, std::string::npos);
    return out;
}

}  // namespace db
