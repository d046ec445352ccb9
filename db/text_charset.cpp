/*
 * Maps the greeting's one-byte collation number to a character set through a stateless switch.
 */
#include "db/text_charset.h"

namespace db {

TextCharset textCharsetOfCollation(uint8_t number) noexcept {
    switch (number) {
        case 1:    // big5_chinese_ci
        case 84:   // big5_bin
            return TextCharset::Big5;
        case 13:   // sjis_japanese_ci
        case 88:   // sjis_bin
            return TextCharset::Sjis;
        case 95:   // cp932_japanese_ci
        case 96:   // cp932_bin
            return TextCharset::Cp932;
        case 28:   // gbk_chinese_ci
        case 87:   // gbk_bin
            return TextCharset::Gbk;
        case 248:  // gb18030_chinese_ci (MySQL)
        case 249:  // gb18030_bin
        case 250:  // gb18030_unicode_520_ci
            return TextCharset::Gb18030;
        // Numbers not listed above, such as 0 or 255, end here, so all 256 inputs get an answer
        // and nothing is thrown.
        default: return TextCharset::ByteWise;
    }
}

}  // namespace db
