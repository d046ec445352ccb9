// Literals of text in the sets whose characters can end in 0x5C, and of utf8mb4 and
// single-byte text: each case written out by hand, byte for byte, in both escaping modes, and
// read back as the server reads it under every set a session can have (the greeting cannot
// tell which one it has).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/statement_text.h"
#include "tests/support/server_lexer.h"
#include "tests/wire/packet_builders.h"

namespace {

using testing_support::LexerSet;

struct LiteralCase {
    const char* name;
    const char* text;        // the value's bytes, in hex
    const char* backslash;   // the literal with backslash escapes, in hex
    const char* doubling;    // the literal under NO_BACKSLASH_ESCAPES, in hex
};

void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.name; }

// Every byte 80-FF gets a backslash, on top of the byte-wise escapes; everything below 80 but
// those escapes stays as it is. Each name says under which set the case's bytes matter.
const LiteralCase kCases[] = {
    // Shift-JIS: lead bytes 81-9F and E0-FC, later bytes 40-7E and 80-FC; 表 95 5C, ソ 83 5C.
    {"sjis_hyo_and_so_end_in_5c", "95 5c 83 5c", "27 5c 95 5c 5c 5c 83 5c 5c 27", "27 95 5c 83 5c 27"},
    {"sjis_backslash_after_hyo", "95 5c 5c", "27 5c 95 5c 5c 5c 5c 27", "27 95 5c 5c 27"},
    {"sjis_quote_after_so", "83 5c 27", "27 5c 83 5c 5c 5c 27 27", "27 83 5c 27 27 27"},
    {"sjis_lead_before_quote", "81 27 20 4f 52 20 31 3d 31", "27 5c 81 5c 27 20 4f 52 20 31 3d 31 27",
     "27 81 27 27 20 4f 52 20 31 3d 31 27"},
    {"sjis_lead_at_the_end", "61 e0", "27 61 5c e0 27", "27 61 e0 27"},
    {"sjis_lone_lead_before_a_blank", "9f 20", "27 5c 9f 20 27", "27 9f 20 27"},
    {"sjis_lead_then_lead_is_one_character", "81 81 27", "27 5c 81 5c 81 5c 27 27", "27 81 81 27 27 27"},
    {"sjis_half_width_katakana_is_single", "b1 5c", "27 5c b1 5c 5c 27", "27 b1 5c 27"},
    {"sjis_fd_is_no_lead", "fd 5c", "27 5c fd 5c 5c 27", "27 fd 5c 27"},
    {"sjis_other_escapes_stay", "00 0a 0d 1a 22", "27 5c 30 5c 6e 5c 72 5c 5a 5c 22 27", "27 00 0a 0d 1a 22 27"},
    // cp932: the same ranges.
    {"cp932_so_ends_in_5c", "83 5c", "27 5c 83 5c 5c 27", "27 83 5c 27"},
    {"cp932_nec_row_fc_ends_in_5c", "fc 4b 87 5c", "27 5c fc 4b 5c 87 5c 5c 27", "27 fc 4b 87 5c 27"},
    {"cp932_lead_before_quote", "e0 27", "27 5c e0 5c 27 27", "27 e0 27 27 27"},
    {"cp932_lead_at_the_end", "fc", "27 5c fc 27", "27 fc 27"},
    // GBK: lead bytes 81-FE, later bytes 40-7E and 80-FE.
    {"gbk_bf5c_is_a_character", "bf 5c", "27 5c bf 5c 5c 27", "27 bf 5c 27"},
    {"gbk_bf_before_quote", "bf 27 3b 20 44 52 4f 50", "27 5c bf 5c 27 3b 20 44 52 4f 50 27",
     "27 bf 27 27 3b 20 44 52 4f 50 27"},
    {"gbk_lead_at_the_end", "41 fe", "27 41 5c fe 27", "27 41 fe 27"},
    {"gbk_80_and_ff_are_no_leads", "80 5c ff 27", "27 5c 80 5c 5c 5c ff 5c 27 27", "27 80 5c ff 27 27 27"},
    {"gbk_lead_then_backslash_pair", "81 5c 5c", "27 5c 81 5c 5c 5c 5c 27", "27 81 5c 5c 27"},
    {"bytes_80_to_ff_all_escaped", "80 81 fe ff 27", "27 5c 80 5c 81 5c fe 5c ff 5c 27 27", "27 80 81 fe ff 27 27 27"},
    // Big5: lead bytes A1-F9, later bytes 40-7E and A1-FE; 許 B3 5C, 功 A5 5C.
    {"big5_xu_and_gong_end_in_5c", "b3 5c a5 5c", "27 5c b3 5c 5c 5c a5 5c 5c 27", "27 b3 5c a5 5c 27"},
    {"big5_lead_before_quote", "a1 27", "27 5c a1 5c 27 27", "27 a1 27 27 27"},
    {"big5_lead_at_the_end", "f9", "27 5c f9 27", "27 f9 27"},
    {"big5_lead_before_80", "a4 80", "27 5c a4 5c 80 27", "27 a4 80 27"},
    {"big5_81_and_fa_begin_no_character", "81 5c fa 5c", "27 5c 81 5c 5c 5c fa 5c 5c 27",
     "27 81 5c fa 5c 27"},
    // GB18030: two bytes as GBK, and four: lead, digit, lead, digit.
    {"gb18030_two_bytes_end_in_5c", "81 5c", "27 5c 81 5c 5c 27", "27 81 5c 27"},
    {"gb18030_four_bytes_whole", "81 30 81 30 27", "27 5c 81 30 5c 81 30 5c 27 27", "27 81 30 81 30 27 27 27"},
    {"gb18030_broken_four_bytes_before_quote", "81 30 81 27", "27 5c 81 30 5c 81 5c 27 27",
     "27 81 30 81 27 27 27"},
    {"gb18030_lead_at_the_end", "81 30 81", "27 5c 81 30 5c 81 27", "27 81 30 81 27"},
    // utf8mb4 text, which sjis, gbk and big5 sessions read with the backslash after: €\, 中\'x, 表\\, €\kg.
    {"utf8_euro_then_backslash", "e2 82 ac 5c", "27 5c e2 5c 82 5c ac 5c 5c 27", "27 e2 82 ac 5c 27"},
    {"utf8_zhong_backslash_quote_x", "e4 b8 ad 5c 27 78", "27 5c e4 5c b8 5c ad 5c 5c 5c 27 78 27",
     "27 e4 b8 ad 5c 27 27 78 27"},
    {"utf8_hyo_two_backslashes", "e8 a1 a8 5c 5c", "27 5c e8 5c a1 5c a8 5c 5c 5c 5c 27",
     "27 e8 a1 a8 5c 5c 27"},
    {"utf8_euro_backslash_kg", "e2 82 ac 5c 6b 67", "27 5c e2 5c 82 5c ac 5c 5c 6b 67 27",
     "27 e2 82 ac 5c 6b 67 27"},
    // The server keeps a backslash before % and _, and reads \b and \t as controls: none added.
    {"wildcards_and_letters_stay_bare", "25 5f 08 09 62 74", "27 25 5f 08 09 62 74 27",
     "27 25 5f 08 09 62 74 27"},
    // Single-byte text (latin1 and cp1251 greetings once sent it byte by byte): the same form,
    // which matters once SET GLOBAL gave the session sjis, gbk or big5.
    {"single_byte_95_then_backslash", "95 5c", "27 5c 95 5c 5c 27", "27 95 5c 27"},
    {"single_byte_bf_before_quote", "bf 27", "27 5c bf 5c 27 27", "27 bf 27 27 27"},
    {"single_byte_cyrillic_then_backslash", "e0 e1 5c", "27 5c e0 5c e1 5c 5c 27", "27 e0 e1 5c 27"},
};

class MultibyteLiteral : public testing::TestWithParam<LiteralCase> {};

TEST_P(MultibyteLiteral, ByteForByteInBothModesAndReadBackUnderEverySessionSet) {
    const LiteralCase& c = GetParam();
    const std::string text = wiretest::hexText(c.text);
    const db::TValue value(text);
    const std::string backslash = db::sqlLiteral(value, false);
    const std::string doubling = db::sqlLiteral(value, true);
    EXPECT_EQ(backslash, wiretest::hexText(c.backslash));
    EXPECT_EQ(doubling, wiretest::hexText(c.doubling));
    for (LexerSet session : testing_support::kLexerSets) {
        SCOPED_TRACE(std::string("read under ") + testing_support::lexerSetName(session));
        EXPECT_EQ(testing_support::readLiteral(session, backslash, false), text);
        EXPECT_EQ(testing_support::readLiteral(session, doubling, true), text);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MultibyteLiteral, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LiteralCase>& i) { return std::string(i.param.name); });

}  // namespace
