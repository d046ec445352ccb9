// Statement text forming and parameter literals, without a server.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <algorithm>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "db/statement_text.h"
#include "tests/db/comma_locale.h"
#include "tests/db/test_values.h"

using namespace std::string_literals;
using db::DateTime;
using db::FormedText;
using db::TValue;
using test_values::allBytes;
using test_values::dt;

namespace {

// These tests cover the path from statement lines to the text that is sent. db::formStatementText
// joins and trims the lines and records the markers it finds outside quotes and comments.
// db::fillStatementText then puts one literal in the place of each marker, in order, and
// db::sqlLiteral writes those literals in one of two escape forms, chosen by its bool argument.
// The tables check forming, escaping and the text of floating numbers separately, and a few single
// tests pin how the parameter list is matched to the markers.
std::vector<std::string> markerNames(const FormedText& f) {
    std::vector<std::string> names;
    for (const auto& m : f.markers) names.push_back(m.name);
    return names;
}

// Every marker filled with the quoted text "<name>", so the expected text shows where each went.
std::string filledWithNames(const FormedText& f) {
    // One parameter per marker, in marker order, so a repeated name gets an entry for each place
    // it occurs. The angle brackets and name characters need no escaping and so appear unchanged
    // in the result.
    std::vector<TValue> params;
    for (const auto& m : f.markers) params.emplace_back("<" + m.name + ">");
    return db::fillStatementText(f, params, false);
}

// One statement seen three ways: as joined text, as the list of marker names, and as filled text.
// The last shows that the recorded positions are right, which the names alone would not.
struct FormCase {
    const char* label;
    // Lines as a caller would pass them, without line ends of their own.
    std::vector<std::string> lines;
    std::string text;                  // as formed
    std::vector<std::string> markers;  // names in order
    std::string filled;                // markers replaced by '<name>'
};
// Test output shows the label in place of the struct's bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.label; }


class FormText : public testing::TestWithParam<FormCase> {};

// The formed text still contains the markers as written. Replacing them is a separate step, so the
// same formed text can be filled again with other values.
TEST_P(FormText, JoinsTrimsAndFindsMarkers) {
    const FormCase& c = GetParam();
    FormedText f = db::formStatementText(c.lines);
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(markerNames(f), c.markers);
    // A marker recorded one character off would still pass the name check, but here it would leave
    // a stray colon or eat a neighbouring character.
    EXPECT_EQ(filledWithNames(f), c.filled);
}

// Trimming applies only to the end of the whole text: {"a  ", " b "} keeps the blanks after a and
// loses those after b. Markers are ignored inside single, double and back quotes and inside
// comments, so each hiding case also has a :y afterwards to show that scanning resumes at the
// right place. In 'x\\' the second backslash is itself escaped, so the next quote closes the
// string. Two hyphens begin a comment only when a blank or tab follows, hence 1--:x still has a
// marker.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormText,
    testing::Values(
        FormCase{"lines_joined_with_crlf", {"select 1", "from t"}, "select 1\r\nfrom t", {}, "select 1\r\nfrom t"},
        FormCase{"trailing_blank_lines_and_controls_trimmed", {"select 1", "", "  \t", "\x01\x1f"}, "select 1", {}, "select 1"},
        FormCase{"inner_trailing_blanks_kept", {"a  ", " b "}, "a  \r\n b", {}, "a  \r\n b"},
        FormCase{"empty", {}, "", {}, ""},
        FormCase{"one_marker", {"select * from tarifi where tarifa=:tar"}, "select * from tarifi where tarifa=:tar",
                 {"tar"}, "select * from tarifi where tarifa='<tar>'"},
        FormCase{"insert_markers_in_order",
                 {"insert into tarifi (tar1, tar2, tar3, tar4, opis, stapka, em, tarifa, ddv, y2022, y2022_1)",
                  "values (:t1, :t2, :t3, :t4, :op, :st, :e, :tar, :ddv_, 1, 1)"},
                 "insert into tarifi (tar1, tar2, tar3, tar4, opis, stapka, em, tarifa, ddv, y2022, y2022_1)\r\n"
                 "values (:t1, :t2, :t3, :t4, :op, :st, :e, :tar, :ddv_, 1, 1)",
                 {"t1", "t2", "t3", "t4", "op", "st", "e", "tar", "ddv_"},
                 "insert into tarifi (tar1, tar2, tar3, tar4, opis, stapka, em, tarifa, ddv, y2022, y2022_1)\r\n"
                 "values ('<t1>', '<t2>', '<t3>', '<t4>', '<op>', '<st>', '<e>', '<tar>', '<ddv_>', 1, 1)"},
        FormCase{"marker_on_second_line", {"update tarifi set stapka=:cstapka", "where tarifa=:tar"},
                 "update tarifi set stapka=:cstapka\r\nwhere tarifa=:tar", {"cstapka", "tar"},
                 "update tarifi set stapka='<cstapka>'\r\nwhere tarifa='<tar>'"},
        FormCase{"name_characters", {"x=:a$_9+:B"}, "x=:a$_9+:B", {"a$_9", "B"}, "x='<a$_9>'+'<B>'"},
        FormCase{"single_quotes_hide_markers", {"a=':x' and b=:y"}, "a=':x' and b=:y", {"y"}, "a=':x' and b='<y>'"},
        FormCase{"backslash_escaped_quote_inside_quotes", {R"(a='it\'s :x' and b=:y)"}, R"(a='it\'s :x' and b=:y)",
                 {"y"}, R"(a='it\'s :x' and b='<y>')"},
        FormCase{"escaped_backslash_ends_before_quote", {R"(a='x\\' and b=:y)"}, R"(a='x\\' and b=:y)", {"y"},
                 R"(a='x\\' and b='<y>')"},
        FormCase{"doubled_quote_inside_quotes", {"a='it''s :x' and b=:y"}, "a='it''s :x' and b=:y", {"y"},
                 "a='it''s :x' and b='<y>'"},
        FormCase{"double_quotes_hide_markers", {R"(a=":x \" :z" and b=:y)"}, R"(a=":x \" :z" and b=:y)", {"y"},
                 R"(a=":x \" :z" and b='<y>')"},
        FormCase{"single_quote_inside_double_quotes", {R"(a="it's :x" and b=:y)"}, R"(a="it's :x" and b=:y)", {"y"},
                 R"(a="it's :x" and b='<y>')"},
        FormCase{"backquoted_names_hide_markers", {"select `a:x` from t where b=:y"},
                 "select `a:x` from t where b=:y", {"y"}, "select `a:x` from t where b='<y>'"},
        FormCase{"block_comment", {"select /* :x */ :y"}, "select /* :x */ :y", {"y"}, "select /* :x */ '<y>'"},
        FormCase{"block_comment_over_lines", {"/* :x", ":z */ :y"}, "/* :x\r\n:z */ :y", {"y"}, "/* :x\r\n:z */ '<y>'"},
        FormCase{"unterminated_block_comment", {"select 1 /* :x"}, "select 1 /* :x", {}, "select 1 /* :x"},
        FormCase{"hash_comment_to_end_of_line", {"select 1 # :x", ":y"}, "select 1 # :x\r\n:y", {"y"},
                 "select 1 # :x\r\n'<y>'"},
        FormCase{"dash_comment_to_end_of_line", {"select 1 -- :x", ":y"}, "select 1 -- :x\r\n:y", {"y"},
                 "select 1 -- :x\r\n'<y>'"},
        FormCase{"dash_comment_with_tab", {"select 1 --\t:x", ":y"}, "select 1 --\t:x\r\n:y", {"y"},
                 "select 1 --\t:x\r\n'<y>'"},
        FormCase{"two_hyphens_without_blank_are_no_comment", {"select 1--:x"}, "select 1--:x", {"x"},
                 "select 1--'<x>'"},
        FormCase{"colon_before_non_name", {"set @a := 1, b = ': x'", "x: y"}, "set @a := 1, b = ': x'\r\nx: y", {},
                 "set @a := 1, b = ': x'\r\nx: y"},
        FormCase{"time_in_quotes", {"where t > '12:30:00'"}, "where t > '12:30:00'", {}, "where t > '12:30:00'"},
        // Only the colon directly before the name is the marker; the first one stays as written.
        FormCase{"double_colon", {"x::y"}, "x::y", {"y"}, "x:'<y>'"},
        FormCase{"marker_at_the_very_end_after_trim", {"where a=:p  ", ""}, "where a=:p", {"p"}, "where a='<p>'"},
        FormCase{"drop_text_as_stored", {"DROP TABLE IF EXISTS tarifa2022_1"}, "DROP TABLE IF EXISTS tarifa2022_1",
                 {}, "DROP TABLE IF EXISTS tarifa2022_1"}),
    [](const testing::TestParamInfo<FormCase>& i) { return std::string(i.param.label); });

// The name b occurs twice and takes two different values, '1' and '3'. A lookup by name would have
// put the same value in both places.
TEST(FillText, MarkersReplacedByPositionNotByName) {
    FormedText f = db::formStatementText({"select :b, :a, :b"});
    EXPECT_EQ(db::fillStatementText(f, {TValue("1"), TValue("2"), TValue("3")}, false), "select '1', '2', '3'");
}

// A list shorter than the markers is allowed. The explicit NULL and the absent value must stay
// distinct: the first gives NULL, the second ''.
TEST(FillText, MissingParameterIsTheEmptyText) {
    FormedText f = db::formStatementText({"select :a, :b"});
    EXPECT_EQ(db::fillStatementText(f, {TValue(db::Null{})}, false), "select NULL, ''");
}

// The first value looks like a marker. If filling rescanned its own output, ':b' would be replaced
// by the second value and data could change the statement.
TEST(FillText, LiteralHoldingMarkerTextIsNotScannedAgain) {
    FormedText f = db::formStatementText({"select :a, :b"});
    EXPECT_EQ(db::fillStatementText(f, {TValue(":b"), TValue("x")}, false), "select ':b', 'x'");
}

// ---- literals ---------------------------------------------------------------

struct LiteralCase {
    const char* label;
    // Holds a typed value, since the kind decides the form: TValue("NULL") is quoted text, while
    // TValue(db::Null{}) is the bare word.
    TValue value;
    std::string backslashForm;  // the server takes backslash escapes
    std::string doublingForm;   // NO_BACKSLASH_ESCAPES
};
void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.label; }


class Literal : public testing::TestWithParam<LiteralCase> {};

// The same value is written twice, because the right form depends on the server's mode. In
// NO_BACKSLASH_ESCAPES mode a backslash is an ordinary character, so the backslash form would
// store extra bytes there.
TEST_P(Literal, BothEscapeForms) {
    const LiteralCase& c = GetParam();
    EXPECT_EQ(db::sqlLiteral(c.value, false), c.backslashForm);
    EXPECT_EQ(db::sqlLiteral(c.value, true), c.doublingForm);
}

// In the payload x\' the backslash form escapes both characters, giving x\\\' so that the quote
// cannot close the literal. The doubling form leaves the backslash and writes ''. Strings with
// zero bytes need an explicit length or the s suffix, or they would be cut at the first zero: the
// 10 counts two outer quotes and seven bytes, one of them doubled. "\x1a" "b" is split because the
// hex escape would otherwise take in the b. Year 999 is padded to four digits, and fractions keep
// their given number of digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Literal,
    testing::Values(
        LiteralCase{"null_unquoted", TValue(db::Null{}), "NULL", "NULL"},
        LiteralCase{"never_assigned_is_empty_text", TValue(), "''", "''"},
        LiteralCase{"plain_text", TValue("0101 10 00"), "'0101 10 00'", "'0101 10 00'"},
        LiteralCase{"word_null_as_text", TValue("NULL"), "'NULL'", "'NULL'"},
        LiteralCase{"single_quote", TValue("it's"), R"('it\'s')", "'it''s'"},
        LiteralCase{"double_quote", TValue(R"(a"b)"), R"('a\"b')", R"('a"b')"},
        LiteralCase{"backslash", TValue(R"(a\b)"), R"('a\\b')", R"('a\b')"},
        LiteralCase{"nul_byte", TValue("a\0b"s), R"('a\0b')", "'a\0b'"s},
        LiteralCase{"line_feed", TValue("a\nb"), R"('a\nb')", "'a\nb'"},
        LiteralCase{"carriage_return", TValue("a\rb"), R"('a\rb')", "'a\rb'"},
        LiteralCase{"byte_26", TValue("a\x1a" "b"), R"('a\Zb')", "'a\x1a" "b'"},
        LiteralCase{"tab_unchanged", TValue("a\tb"), "'a\tb'", "'a\tb'"},
        // Every byte above 0x7F gets a backslash, 0x80 and 0xFF included.
        LiteralCase{"bytes_above_127", TValue("\x80\xd0\x9f\xc0\xff"), "'\\\x80\\\xd0\\\x9f\\\xc0\\\xff'",
                    "'\x80\xd0\x9f\xc0\xff'"},
        LiteralCase{"every_escaped_byte_at_once", TValue(std::string("\0\n\r\x1a\"'\\", 7)),
                    R"('\0\n\r\Z\"\'\\')", std::string("'\0\n\r\x1a\"''\\'", 10)},
        LiteralCase{"injection_payload", TValue(R"(x\' OR 1=1 -- )"), R"('x\\\' OR 1=1 -- ')",
                    R"('x\'' OR 1=1 -- ')"},
        LiteralCase{"whole_number", TValue(int64_t{7326909890}), "'7326909890'", "'7326909890'"},
        LiteralCase{"negative_whole_number", TValue(-42), "'-42'", "'-42'"},
        LiteralCase{"smallest_whole_number", TValue(std::numeric_limits<int64_t>::min()), "'-9223372036854775808'",
                    "'-9223372036854775808'"},
        LiteralCase{"floating_number", TValue(6.3), "'6.3'", "'6.3'"},
        LiteralCase{"boolean_true", TValue(true), "'1'", "'1'"},
        LiteralCase{"boolean_false", TValue(false), "'0'", "'0'"},
        LiteralCase{"datetime", TValue(dt(DateTime::Part::DateTime, 2022, 1, 5, 7, 8, 9)), "'2022-01-05 07:08:09'",
                    "'2022-01-05 07:08:09'"},
        LiteralCase{"datetime_fraction_kept", TValue(dt(DateTime::Part::DateTime, 2022, 12, 31, 23, 59, 58, 250000, 3)),
                    "'2022-12-31 23:59:58.250'", "'2022-12-31 23:59:58.250'"},
        LiteralCase{"datetime_six_digit_fraction", TValue(dt(DateTime::Part::DateTime, 999, 1, 1, 0, 0, 0, 123456, 6)),
                    "'0999-01-01 00:00:00.123456'", "'0999-01-01 00:00:00.123456'"},
        LiteralCase{"date", TValue(dt(DateTime::Part::Date, 2022, 3, 4, 0, 0, 0)), "'2022-03-04'", "'2022-03-04'"},
        LiteralCase{"time", TValue(dt(DateTime::Part::Time, 0, 0, 0, 5, 6, 7)), "'05:06:07'", "'05:06:07'"},
        LiteralCase{"negative_long_time", TValue(dt(DateTime::Part::Time, 0, 0, 0, 838, 59, 59, 500000, 1, true)),
                    "'-838:59:59.5'", "'-838:59:59.5'"}),
    [](const testing::TestParamInfo<LiteralCase>& i) { return std::string(i.param.label); });

// The bytes a text literal escapes, each with what it is written as: the backslash form, and
// the doubling form (where the server takes no backslash escapes and only the quote is doubled).
struct EscapedByte {
    const char* label;
    // Stored as a char so that the zero byte can be listed like the others. The two written forms
    // are C strings and cannot show that byte, which the test has to make up for.
    char byte;
    const char* backslashForm;
    const char* doublingForm;
};
void PrintTo(const EscapedByte& c, std::ostream* os) { *os << c.label; }

// Both EscapeList tests use this table: one checks each entry, the other skips these bytes and
// checks the rest. Adding a byte here therefore moves it from one test to the other, and together
// they still cover all 256 values.
const EscapedByte kEscapedBytes[] = {
    {"byte_0", '\0', R"(\0)", "\0"},
    {"line_feed", '\n', R"(\n)", "\n"},
    {"carriage_return", '\r', R"(\r)", "\r"},
    {"byte_26", '\x1a', R"(\Z)", "\x1a"},
    {"double_quote", '"', R"(\")", "\""},
    {"single_quote", '\'', R"(\')", "''"},
    {"backslash", '\\', R"(\\)", "\\"},
};

class EscapeList : public testing::TestWithParam<EscapedByte> {};

// Placing the byte between a and b shows that its neighbours are untouched and that a zero byte
// does not end the literal early.
TEST_P(EscapeList, TheByteIsWrittenAsListed) {
    const EscapedByte& c = GetParam();
    // A written form of one character is the byte itself (with a 0 byte, std::string's size says so).
    auto form = [&](const char* written) { return *written ? std::string(written) : std::string(1, '\0'); };
    // Appending a char to a std::string keeps a zero byte, which a C string could not carry.
    const std::string text = std::string("a") + c.byte + "b";
    EXPECT_EQ(db::sqlLiteral(TValue(text), false), "'a" + form(c.backslashForm) + "b'");
    EXPECT_EQ(db::sqlLiteral(TValue(text), true), "'a" + form(c.doublingForm) + "b'");
}

// ValuesIn takes the whole array, so a new entry in the table is tested without any change here.
INSTANTIATE_TEST_SUITE_P(Bytes, EscapeList, testing::ValuesIn(kEscapedBytes),
                         [](const auto& i) { return std::string(i.param.label); });

// Bytes 0x80-0xFF get a backslash too (they can begin a character of some set; the server
// drops the backslash before them); every other byte is written as it is.
TEST(EscapeList, EveryOtherByteIsWrittenUnchangedOrAfterABackslash) {
    // The counter is an int so that it can reach 256 and end the loop, which an 8-bit type never
    // could.
    for (int b = 0; b < 256; ++b) {
        // Both sides are compared as char, so the result is the same whether char is signed or
        // not.
        if (std::any_of(std::begin(kEscapedBytes), std::end(kEscapedBytes),
                        [&](const EscapedByte& e) { return e.byte == char(b); }))
            continue;
        const std::string text = std::string("a") + char(b) + "b";
        // The range test uses the int, because char(b) may be negative for these values. For b =
        // 0xD0 the expected text is a, a backslash, the byte 0xD0 and b; for b = 0x41 it is simply
        // aAb.
        const std::string escaped = b >= 0x80 ? std::string("a\\") + char(b) + "b" : text;
        // The byte number is added to the message because the loop has no label to tell which
        // value failed.
        EXPECT_EQ(db::sqlLiteral(TValue(text), false), "'" + escaped + "'") << "byte " << b;
        EXPECT_EQ(db::sqlLiteral(TValue(text), true), "'" + text + "'") << "byte " << b;
    }
}

// ---- floating numbers -------------------------------------------------------

struct FloatCase {
    const char* label;
    // Given as a double, so the result also depends on the nearest binary value: 0.1 + 0.2 is
    // slightly more than 0.3 before it is rounded for output.
    double value;
    const char* text;
};
void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.label; }


// Run under a locale whose decimal separator is a comma: the text must not follow it.
class FloatText : public test_locale::CommaLocaleTest<FloatCase> {};

// Checks the plain text and the quoted literal together, so the two cannot drift apart in how they
// write a number.
TEST_P(FloatText, GeneralFormatWithFullStop) {
    const FloatCase& c = GetParam();
    EXPECT_EQ(db::valueText(TValue(c.value)), c.text);
    EXPECT_EQ(db::sqlLiteral(TValue(c.value), false), "'"s + c.text + "'");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FloatText,
    testing::Values(FloatCase{"rate_6_3", 6.3, "6.3"}, FloatCase{"whole_25", 25.0, "25"}, FloatCase{"zero", 0.0, "0"},
                    FloatCase{"negative_zero", -0.0, "0"}, FloatCase{"hundred", 100.0, "100"},
                    FloatCase{"negative", -2.5, "-2.5"}, FloatCase{"sum_rounds_to_15_digits", 0.1 + 0.2, "0.3"},
                    FloatCase{"third", 1.0 / 3, "0.333333333333333"},
                    FloatCase{"two_thirds_rounded", 2.0 / 3, "0.666666666666667"},
                    FloatCase{"smallest_plain", 0.0001, "0.0001"}, FloatCase{"small_plain", 0.00012345, "0.00012345"},
                    FloatCase{"below_plain_range", 1e-5, "1E-5"}, FloatCase{"small_exponent", -1.5e-7, "-1.5E-7"},
                    FloatCase{"fifteen_integer_digits", 999999999999999.0, "999999999999999"},
                    FloatCase{"rounds_to_fifteen_digits", 123456789012345.6, "123456789012346"},
                    FloatCase{"rounding_carries_into_exponent", 999999999999999.9, "1E15"},
                    FloatCase{"sixteen_digits", 1e15, "1E15"}, FloatCase{"large", 1e16, "1E16"},
                    FloatCase{"large_with_digits", 1.25e20, "1.25E20"},
                    FloatCase{"largest", std::numeric_limits<double>::max(), "1.79769313486232E308"},
                    FloatCase{"denormal", std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
                    // The double a FLOAT 6.3 has in single precision: why rates are parsed from the server's text.
                    FloatCase{"single_precision_6_3", double(6.3f), "6.30000019073486"}),
    [](const testing::TestParamInfo<FloatCase>& i) { return std::string(i.param.label); });

}  // namespace
