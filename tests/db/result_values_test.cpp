// Cells of a text result set read by the server type of their column, without a server.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "db/connection.h"
#include "db/statement_text.h"
#include "db/wire/column_types.h"
#include "tests/db/comma_locale.h"
#include "tests/db/test_values.h"

using namespace std::string_literals;
using db::DateTime;
using db::TValue;
using test_values::allBytes;
using test_values::dt;

namespace {

// These tests feed single text cells to db::valueFromCell together with a hand-built column, and
// check which kind of TValue comes back. The column helper supplies the type, length and flags
// that the conversion decides by, so no result set is needed. A first table pins the kind and
// value for each case. A second table passes the value on to db::sqlLiteral and checks the text
// that would go into a statement. Both suites build on the comma-locale fixture, because numbers
// in cells use a full stop whatever the process locale says.
wire::Column column(uint8_t type, uint32_t length = 11, uint16_t flags = 0) {
    wire::Column c;
    c.name = "c";
    c.type = type;
    c.length = length;
    c.flags = flags;
    return c;
}

// One cell and the value it must turn into. The same cell text can give different values under
// different columns, so a case means nothing without its column.
struct CellCase {
    const char* label;
    wire::Column column;
    std::optional<std::string> cell;  // nullopt = SQL NULL
    TValue expected;
};
// GoogleTest finds this overload by argument type and prints the label when a case fails, instead
// of dumping the raw bytes of the struct.
void PrintTo(const CellCase& c, std::ostream* os) { *os << c.label; }


// If parsing followed the locale here, the full stop in "6.3" would not count as the decimal
// separator and the number could end at 6.
class ReadCell : public test_locale::CommaLocaleTest<CellCase> {};

TEST_P(ReadCell, KindFollowsColumnType) {
    const CellCase& c = GetParam();
    // The cell goes in as a pointer, and a null pointer stands for SQL NULL. The address points
    // into the case itself, which outlives the call.
    EXPECT_EQ(db::valueFromCell(c.column, c.cell ? &*c.cell : nullptr), c.expected);
}

using P = DateTime::Part;

// Length and flags matter as well as type. A tiny column of length 1 gives a boolean, so "-3"
// becomes true, while length 4 keeps "-5" as a number. BIT cells are raw bytes, not digits:
// "\0\x80" is true because one of its bytes is nonzero, and the s suffix keeps the leading zero
// byte in the string. A zero date or datetime reads as NULL, but the time 00:00:00 is a real
// value. Calls without a length get 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCell,
    testing::Values(
        CellCase{"varchar", column(wire::kTypeVarString, 30), "0101 10 00", TValue("0101 10 00")},
        CellCase{"char", column(wire::kTypeString, 4), "ab  ", TValue("ab  ")},
        CellCase{"blob_every_byte", column(wire::kTypeBlob, 65535, wire::kFlagBinary), allBytes(), TValue(allBytes())},
        CellCase{"enum", column(wire::kTypeString, 1, wire::kFlagEnum), "b", TValue("b")},
        CellCase{"number_looking_text_stays_text", column(wire::kTypeVarString, 10), "007", TValue("007")},
        CellCase{"null_in_text_column", column(wire::kTypeVarString), std::nullopt, TValue(db::Null{})},
        CellCase{"null_in_number_column", column(wire::kTypeLong), std::nullopt, TValue(db::Null{})},
        CellCase{"tinyint1_true", column(wire::kTypeTiny, 1), "1", TValue(true)},
        CellCase{"tinyint1_false", column(wire::kTypeTiny, 1), "0", TValue(false)},
        CellCase{"tinyint1_other_nonzero", column(wire::kTypeTiny, 1), "-3", TValue(true)},
        CellCase{"tinyint4_whole", column(wire::kTypeTiny, 4), "-5", TValue(-5)},
        CellCase{"bit_one", column(wire::kTypeBit, 1), "\x01", TValue(true)},
        CellCase{"bit_zero", column(wire::kTypeBit, 1), "\0"s, TValue(false)},
        CellCase{"bit_wide_nonzero", column(wire::kTypeBit, 16), "\0\x80"s, TValue(true)},
        CellCase{"smallint", column(wire::kTypeShort, 6), "-32768", TValue(-32768)},
        CellCase{"mediumint", column(wire::kTypeInt24, 9), "8388607", TValue(8388607)},
        CellCase{"int", column(wire::kTypeLong), "1", TValue(1)},
        CellCase{"bigint_min", column(wire::kTypeLongLong, 20), "-9223372036854775808",
                 TValue(std::numeric_limits<int64_t>::min())},
        CellCase{"bigint_unsigned_in_range", column(wire::kTypeLongLong, 20, wire::kFlagUnsigned),
                 "9223372036854775807", TValue(std::numeric_limits<int64_t>::max())},
        // Above int64 the digits are kept as text: written back they reach the server unchanged.
        CellCase{"bigint_unsigned_above_int64", column(wire::kTypeLongLong, 20, wire::kFlagUnsigned),
                 "18446744073709551615", TValue("18446744073709551615")},
        CellCase{"year", column(wire::kTypeYear, 4), "2022", TValue(2022)},
        CellCase{"float_6_3_nearest_double", column(wire::kTypeFloat, 12), "6.3", TValue(6.3)},
        CellCase{"double_exponent", column(wire::kTypeDouble, 22), "1e16", TValue(1e16)},
        CellCase{"double_negative_exponent", column(wire::kTypeDouble, 22), "-1.5E-7", TValue(-1.5e-7)},
        CellCase{"double_plus_sign", column(wire::kTypeDouble, 22), "+2.5", TValue(2.5)},
        CellCase{"newdecimal", column(wire::kTypeNewDecimal, 12), "123.4500", TValue(123.45)},
        CellCase{"old_decimal", column(wire::kTypeDecimal, 12), "-0.10", TValue(-0.1)},
        CellCase{"date", column(wire::kTypeDate, 10), "2022-01-31", TValue(dt(P::Date, 2022, 1, 31, 0, 0, 0))},
        CellCase{"datetime", column(wire::kTypeDateTime, 19), "2022-01-31 13:45:07",
                 TValue(dt(P::DateTime, 2022, 1, 31, 13, 45, 7))},
        CellCase{"datetime_fraction", column(wire::kTypeDateTime, 23), "2022-01-31 13:45:07.250",
                 TValue(dt(P::DateTime, 2022, 1, 31, 13, 45, 7, 250000, 3))},
        CellCase{"timestamp", column(wire::kTypeTimestamp, 19), "1999-12-31 23:59:59",
                 TValue(dt(P::DateTime, 1999, 12, 31, 23, 59, 59))},
        CellCase{"time_negative_long", column(wire::kTypeTime, 10), "-838:59:59",
                 TValue(dt(P::Time, 0, 0, 0, 838, 59, 59, 0, 0, true))},
        CellCase{"time_fraction", column(wire::kTypeTime, 10), "12:00:00.5",
                 TValue(dt(P::Time, 0, 0, 0, 12, 0, 0, 500000, 1))},
        CellCase{"midnight_time_is_a_value", column(wire::kTypeTime, 10), "00:00:00", TValue(dt(P::Time, 0, 0, 0, 0, 0, 0))},
        CellCase{"zero_date_is_null", column(wire::kTypeDate, 10), "0000-00-00", TValue(db::Null{})},
        CellCase{"zero_datetime_is_null", column(wire::kTypeDateTime, 19), "0000-00-00 00:00:00", TValue(db::Null{})},
        CellCase{"zero_timestamp_is_null", column(wire::kTypeTimestamp, 19), "0000-00-00 00:00:00",
                 TValue(db::Null{})}),
    [](const testing::TestParamInfo<CellCase>& i) { return std::string(i.param.label); });

// What a handler copies from a result into a parameter goes out as the server wrote it.
struct RoundTripCase {
    const char* label;
    wire::Column column;
    // A plain string, not an optional as in CellCase, so NULL cells have no place in this table.
    std::string cell;
    // The complete literal with its surrounding quotes. Numbers and booleans are quoted too.
    std::string literal;
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.label; }


class CellToLiteral : public test_locale::CommaLocaleTest<RoundTripCase> {};

// The value between the two calls is not checked here, only the final text. A change to either the
// reading or the writing side can therefore break a case.
TEST_P(CellToLiteral, WrittenBackAsRead) {
    const RoundTripCase& c = GetParam();
    // The false argument selects the backslash form of escaping, which is why the quote in d'o is
    // expected as \' and not doubled.
    EXPECT_EQ(db::sqlLiteral(db::valueFromCell(c.column, &c.cell), false), c.literal);
}

// These cells survive the trip through a typed value. "25" in a float column becomes a double and
// still prints as 25, with no added decimals. The fraction .000001 keeps its leading zeros because
// the digit count travels with the microseconds.
INSTANTIATE_TEST_SUITE_P(
    Cases, CellToLiteral,
    testing::Values(RoundTripCase{"float_rate", column(wire::kTypeFloat, 12), "6.3", "'6.3'"},
                    RoundTripCase{"float_whole", column(wire::kTypeFloat, 12), "25", "'25'"},
                    RoundTripCase{"float_zero", column(wire::kTypeFloat, 12), "0", "'0'"},
                    RoundTripCase{"whole_number", column(wire::kTypeLongLong, 20), "-17", "'-17'"},
                    RoundTripCase{"boolean", column(wire::kTypeTiny, 1), "1", "'1'"},
                    RoundTripCase{"datetime_fraction", column(wire::kTypeDateTime, 26), "2022-01-31 13:45:07.000001",
                                  "'2022-01-31 13:45:07.000001'"},
                    RoundTripCase{"time", column(wire::kTypeTime, 10), "-01:02:03", "'-01:02:03'"},
                    RoundTripCase{"text_with_quote", column(wire::kTypeVarString, 10), "d'o", R"('d\'o')"}),
    [](const testing::TestParamInfo<RoundTripCase>& i) { return std::string(i.param.label); });

}  // namespace
