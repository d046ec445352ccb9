#pragma once
// Values for the access layer's tests, and readable failure output for them.

#include <ostream>
#include <string>

#include "db/statement_text.h"
#include "db/value.h"

namespace db {

// The kind and the literal the value would be sent as.
inline void PrintTo(const TValue& v, std::ostream* os) {
    const char* kind = v.IsNull()      ? "null"
                       : v.IsText()    ? "text"
                       : v.IsInteger() ? "whole"
                       : v.IsFloat()   ? "float"
                       : v.IsBoolean() ? "boolean"
                                       : "date-time";
    *os << kind << " " << sqlLiteral(v, false);
}

}  // namespace db

namespace test_values {

inline db::DateTime dt(db::DateTime::Part part, int y, int mo, int d, int h, int mi, int s, int us = 0,
                       int digits = 0, bool negative = false) {
    db::DateTime t;
    t.part = part;
    t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
    t.microsecond = us;
    t.fractionDigits = digits;
    t.negative = negative;
    return t;
}

// Bytes 0 to 255 in order.
inline std::string allBytes() {
    std::string s;
    for (int b = 0; b < 256; ++b) s += char(b);
    return s;
}

}  // namespace test_values
