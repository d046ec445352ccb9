#include "db/text_charset.h"

namespace db {
namespace {

bool in(uint8_t b, uint8_t low, uint8_t high) { return b >= low && b <= high; }

// The second byte of a two-byte character, by the sets' definitions (and as the server's
// parser takes them: by range, whether or not a character is assigned there).
bool isTrailByte(TextCharset charset, uint8_t b) {
    switch (charset) {
        case TextCharset::Sjis:
        case TextCharset::Cp932: return in(b, 0x40, 0x7E) || in(b, 0x80, 0xFC);
        case TextCharset::Gbk:
        case TextCharset::Gb18030: return in(b, 0x40, 0x7E) || in(b, 0x80, 0xFE);
        case TextCharset::Big5: return in(b, 0x40, 0x7E) || in(b, 0xA1, 0xFE);
        case TextCharset::ByteWise: return false;
    }
    return false;
}

}  // namespace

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
        default: return TextCharset::ByteWise;
    }
}

bool isLeadByte(TextCharset charset, uint8_t b) noexcept {
    switch (charset) {
        case TextCharset::Sjis:
        case TextCharset::Cp932: return in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC);
        case TextCharset::Gbk:
        case TextCharset::Gb18030: return in(b, 0x81, 0xFE);
        case TextCharset::Big5: return in(b, 0xA1, 0xF9);
        case TextCharset::ByteWise: return false;
    }
    return false;
}

size_t multibyteCharLength(TextCharset charset, std::string_view text, size_t at) noexcept {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    if (at + 1 >= text.size() || !isLeadByte(charset, byte(at))) return 0;
    if (isTrailByte(charset, byte(at + 1))) return 2;
    // gb18030's four-byte form: lead, digit, lead, digit.
    if (charset == TextCharset::Gb18030 && at + 3 < text.size() && in(byte(at + 1), 0x30, 0x39) &&
        isLeadByte(charset, byte(at + 2)) && in(byte(at + 3), 0x30, 0x39))
        return 4;
    return 0;
}

}  // namespace db
