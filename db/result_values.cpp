// How a cell of a text result set becomes a value, by the server type of its column.

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "db/connection.h"
#include "db/wire/column_types.h"

namespace db {
namespace {

// The server's decimal text, read the same under every locale. A text that is no number
// of the kind (a BIGINT UNSIGNED above the int64 range, a DECIMAL beyond double) gives
// nullopt, and the caller keeps the server's text instead.
template <typename T>
std::optional<T> parseNumber(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Reads exactly `width` digits at pos (width 0: one to nine, as many as an int always holds;
// a longer run is no calendar value and keeps its text).
bool readDigits(std::string_view s, size_t& pos, size_t width, int& out) {
    size_t end = pos;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9' && (width == 0 || end - pos < width)) ++end;
    if (end == pos || (width != 0 && end - pos != width) || end - pos > 9) return false;
    out = 0;
    for (size_t i = pos; i < end; ++i) out = out * 10 + (s[i] - '0');
    pos = end;
    return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// "HH:MM:SS[.ffffff]", hours of any width for TIME.
bool readTime(std::string_view s, size_t& pos, DateTime& t) {
    if (!readDigits(s, pos, 0, t.hour) || !expect(s, pos, ':') || !readDigits(s, pos, 2, t.minute) ||
        !expect(s, pos, ':') || !readDigits(s, pos, 2, t.second))
        return false;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const size_t start = pos;
        int fraction = 0;
        if (!readDigits(s, pos, 0, fraction) || pos - start > 6) return false;
        t.fractionDigits = int(pos - start);
        for (int i = t.fractionDigits; i < 6; ++i) fraction *= 10;
        t.microsecond = fraction;
    }
    return true;
}

bool readDate(std::string_view s, size_t& pos, DateTime& t) {
    return readDigits(s, pos, 4, t.year) && expect(s, pos, '-') && readDigits(s, pos, 2, t.month) &&
           expect(s, pos, '-') && readDigits(s, pos, 2, t.day);
}

std::optional<DateTime> parseDateTime(std::string_view s, DateTime::Part part) {
    DateTime t;
    t.part = part;
    size_t pos = 0;
    bool ok = true;
    if (part != DateTime::Part::Time) ok = readDate(s, pos, t);
    if (ok && part == DateTime::Part::DateTime) ok = expect(s, pos, ' ') && readTime(s, pos, t);
    if (ok && part == DateTime::Part::Time) {
        t.negative = expect(s, pos, '-');
        ok = readTime(s, pos, t);
    }
    if (!ok || pos != s.size()) return std::nullopt;
    return t;
}

}  // namespace

TValue valueFromCell(const wire::Column& column, const std::string* cell) {
    if (cell == nullptr) return Null{};
    const std::string& s = *cell;
    switch (column.type) {
        case wire::kTypeTiny:
            // TINYINT(1) is the server's Boolean.
            if (column.length == 1) return s != "0" && s != "-0";
            [[fallthrough]];
        case wire::kTypeShort:
        case wire::kTypeLong:
        case wire::kTypeInt24:
        case wire::kTypeLongLong:
        case wire::kTypeYear:
            if (auto n = parseNumber<int64_t>(s)) return *n;
            return s;
        case wire::kTypeBit:
            // The text protocol sends a BIT as its raw bytes, most significant first.
            for (char c : s)
                if (c != '\0') return true;
            return false;
        case wire::kTypeFloat:
        case wire::kTypeDouble:
        case wire::kTypeDecimal:
        case wire::kTypeNewDecimal:
            if (auto d = parseNumber<double>(s)) return *d;
            return s;
        case wire::kTypeDate:
        case wire::kTypeNewDate:
        case wire::kTypeTime:
        case wire::kTypeTime2:
        case wire::kTypeDateTime:
        case wire::kTypeDateTime2:
        case wire::kTypeTimestamp:
        case wire::kTypeTimestamp2: {
            const bool isTime = column.type == wire::kTypeTime || column.type == wire::kTypeTime2;
            const bool isDate = column.type == wire::kTypeDate || column.type == wire::kTypeNewDate;
            const auto part = isTime ? DateTime::Part::Time : isDate ? DateTime::Part::Date : DateTime::Part::DateTime;
            // A zero date has no calendar value: it reads as null.
            if (!isTime && s.compare(0, 10, "0000-00-00") == 0) return Null{};
            if (auto t = parseDateTime(s, part)) return *t;
            return s;
        }
        default:
            return s;  // CHAR, VARCHAR, TEXT, BLOB, ENUM, SET, JSON, ...: the bytes as sent
    }
}

}  // namespace db
