// Literals under the server default character sets whose characters can end in 0x5C: each
// case written out by hand, byte for byte, in both escaping modes. A valid character goes
// whole (its 0x5C is no backslash); a byte that would begin a character but does not form
// one gets a backslash of its own, so that it cannot take the next byte with it.

#include <gtest/gtest.h>

#include <string>

#include "db/statement_text.h"
#include "db/text_charset.h"
#include "tests/wire/packet_builders.h"

namespace {

using db::TextCharset;

// "27 5c 27" -> the bytes of the literal.
std::string bytesOf(std::string_view hexText) {
    const wire::Bytes b = wiretest::hex(hexText);
    return std::string(b.begin(), b.end());
}

struct LiteralCase {
    const char* name;
    TextCharset charset;
    const char* text;       // the value's bytes, in hex
    const char* backslash;  // the literal with backslash escapes, in hex
    const char* doubling;   // the literal under NO_BACKSLASH_ESCAPES, in hex
};

void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.name; }

const LiteralCase kCases[] = {
    // Shift-JIS: lead bytes 81-9F and E0-FC, later bytes 40-7E and 80-FC.
    {"sjis_hyo_and_so_end_in_5c", TextCharset::Sjis, "95 5c 83 5c", "27 95 5c 83 5c 27", "27 95 5c 83 5c 27"},
    {"sjis_backslash_after_hyo", TextCharset::Sjis, "95 5c 5c", "27 95 5c 5c 5c 27", "27 95 5c 5c 27"},
    {"sjis_quote_after_so", TextCharset::Sjis, "83 5c 27", "27 83 5c 5c 27 27", "27 83 5c 27 27 27"},
    {"sjis_lead_before_quote", TextCharset::Sjis, "81 27 20 4f 52 20 31 3d 31",
     "27 5c 81 5c 27 20 4f 52 20 31 3d 31 27", "27 81 27 27 20 4f 52 20 31 3d 31 27"},
    {"sjis_lead_at_the_end", TextCharset::Sjis, "61 e0", "27 61 5c e0 27", "27 61 e0 27"},
    {"sjis_lone_lead_before_a_blank", TextCharset::Sjis, "9f 20", "27 5c 9f 20 27", "27 9f 20 27"},
    {"sjis_lead_then_lead_is_one_character", TextCharset::Sjis, "81 81 27", "27 81 81 5c 27 27", "27 81 81 27 27 27"},
    {"sjis_half_width_katakana_is_single", TextCharset::Sjis, "b1 5c", "27 b1 5c 5c 27", "27 b1 5c 27"},
    {"sjis_fd_is_no_lead", TextCharset::Sjis, "fd 5c", "27 fd 5c 5c 27", "27 fd 5c 27"},
    {"sjis_other_escapes_stay", TextCharset::Sjis, "00 0a 0d 1a 22", "27 5c 30 5c 6e 5c 72 5c 5a 5c 22 27",
     "27 00 0a 0d 1a 22 27"},
    // cp932: the same ranges.
    {"cp932_so_ends_in_5c", TextCharset::Cp932, "83 5c", "27 83 5c 27", "27 83 5c 27"},
    {"cp932_nec_row_fc_ends_in_5c", TextCharset::Cp932, "fc 4b 87 5c", "27 fc 4b 87 5c 27", "27 fc 4b 87 5c 27"},
    {"cp932_lead_before_quote", TextCharset::Cp932, "e0 27", "27 5c e0 5c 27 27", "27 e0 27 27 27"},
    {"cp932_lead_at_the_end", TextCharset::Cp932, "fc", "27 5c fc 27", "27 fc 27"},
    // GBK: lead bytes 81-FE, later bytes 40-7E and 80-FE.
    {"gbk_bf5c_is_a_character", TextCharset::Gbk, "bf 5c", "27 bf 5c 27", "27 bf 5c 27"},
    {"gbk_bf_before_quote", TextCharset::Gbk, "bf 27 3b 20 44 52 4f 50",
     "27 5c bf 5c 27 3b 20 44 52 4f 50 27", "27 bf 27 27 3b 20 44 52 4f 50 27"},
    {"gbk_lead_at_the_end", TextCharset::Gbk, "41 fe", "27 41 5c fe 27", "27 41 fe 27"},
    {"gbk_80_and_ff_are_no_leads", TextCharset::Gbk, "80 5c ff 27", "27 80 5c 5c ff 5c 27 27", "27 80 5c ff 27 27 27"},
    {"gbk_lead_then_backslash_pair", TextCharset::Gbk, "81 5c 5c", "27 81 5c 5c 5c 27", "27 81 5c 5c 27"},
    // Big5: lead bytes A1-F9, later bytes 40-7E and A1-FE.
    {"big5_xu_and_gong_end_in_5c", TextCharset::Big5, "b3 5c a5 5c", "27 b3 5c a5 5c 27", "27 b3 5c a5 5c 27"},
    {"big5_lead_before_quote", TextCharset::Big5, "a1 27", "27 5c a1 5c 27 27", "27 a1 27 27 27"},
    {"big5_lead_at_the_end", TextCharset::Big5, "f9", "27 5c f9 27", "27 f9 27"},
    {"big5_lead_before_80", TextCharset::Big5, "a4 80", "27 5c a4 80 27", "27 a4 80 27"},
    {"big5_81_and_fa_are_no_leads", TextCharset::Big5, "81 5c fa 5c", "27 81 5c 5c fa 5c 5c 27", "27 81 5c fa 5c 27"},
    // GB18030: two bytes as GBK, and four: lead, digit, lead, digit.
    {"gb18030_two_bytes_end_in_5c", TextCharset::Gb18030, "81 5c", "27 81 5c 27", "27 81 5c 27"},
    {"gb18030_four_bytes_whole", TextCharset::Gb18030, "81 30 81 30 27", "27 81 30 81 30 5c 27 27",
     "27 81 30 81 30 27 27 27"},
    {"gb18030_broken_four_bytes_before_quote", TextCharset::Gb18030, "81 30 81 27", "27 5c 81 30 5c 81 5c 27 27",
     "27 81 30 81 27 27 27"},
    {"gb18030_lead_at_the_end", TextCharset::Gb18030, "81 30 81", "27 5c 81 30 5c 81 27", "27 81 30 81 27"},
    // Every other set, byte by byte as ever: the same bytes escaped one by one.
    {"bytewise_5c_is_a_backslash", TextCharset::ByteWise, "95 5c", "27 95 5c 5c 27", "27 95 5c 27"},
    {"bytewise_high_byte_before_quote", TextCharset::ByteWise, "bf 27", "27 bf 5c 27 27", "27 bf 27 27 27"},
};

class MultibyteLiteral : public testing::TestWithParam<LiteralCase> {};

TEST_P(MultibyteLiteral, ByteForByteInBothModes) {
    const LiteralCase& c = GetParam();
    const db::TValue value(bytesOf(c.text));
    EXPECT_EQ(db::sqlLiteral(value, false, c.charset), bytesOf(c.backslash));
    EXPECT_EQ(db::sqlLiteral(value, true, c.charset), bytesOf(c.doubling));
}

INSTANTIATE_TEST_SUITE_P(Cases, MultibyteLiteral, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LiteralCase>& i) { return std::string(i.param.name); });

TEST(SessionCharset, FromTheGreetingsCollationNumber) {
    const struct {
        int number;
        TextCharset charset;
    } cases[] = {
        {1, TextCharset::Big5},     {84, TextCharset::Big5},    {13, TextCharset::Sjis},
        {88, TextCharset::Sjis},    {95, TextCharset::Cp932},   {96, TextCharset::Cp932},
        {28, TextCharset::Gbk},     {87, TextCharset::Gbk},     {248, TextCharset::Gb18030},
        {249, TextCharset::Gb18030}, {250, TextCharset::Gb18030},
        // latin1, cp1251, utf8mb4 (MariaDB's and MySQL 8's default), utf8mb3: byte by byte.
        {8, TextCharset::ByteWise}, {51, TextCharset::ByteWise}, {45, TextCharset::ByteWise},
        {255, TextCharset::ByteWise}, {33, TextCharset::ByteWise},
        // Multibyte sets whose later bytes are never 0x5C, quote or NUL: ujis, euckr, gb2312.
        {12, TextCharset::ByteWise}, {19, TextCharset::ByteWise}, {24, TextCharset::ByteWise},
        // Any other number, an unknown one or 0 (none named): byte by byte.
        {0, TextCharset::ByteWise}, {100, TextCharset::ByteWise}, {252, TextCharset::ByteWise},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db::textCharsetOfCollation(uint8_t(c.number)), c.charset) << c.number;
}

}  // namespace
