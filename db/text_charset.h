#pragma once
// The character set that a session's text travels in, as far as the literal escaping must
// know it. The login names no character set (character-set byte 0), so the session takes
// the server's defaults for new sessions; the greeting names the server's default by its
// collation number, and that is what the client learns during the login.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace db {

// The sets in which the later byte of a multibyte character can be 0x5C, the backslash:
// a literal under them is escaped character by character. Every other set (the single-byte
// ones, utf8, and the EUC family, whose later bytes are above 0x7F or letters) is escaped
// byte by byte, as it always was.
enum class TextCharset { ByteWise, Sjis, Cp932, Gbk, Big5, Gb18030 };

// The set of a greeting's collation number.
// - MariaDB (checked on 10.11): a login that names no character set gets the server's
//   default set and collation in character_set_client, _connection and _results, and the
//   greeting names that collation; a collation numbered above 255 reaches the greeting as the
//   number of its set's default collation (big5_nopad_bin 1108 as 1), or, in older releases,
//   as its low byte, which for the nopad collations (1024 + n) is again a collation of the
//   same set. A server whose global client set was changed after start still greets with
//   its start-up default; the escaping follows the greeting.
// - MySQL 8 sends the low byte as well: its utf8mb4 collations 257, 269 and 284 therefore
//   greet as big5, sjis and gbk, and are escaped as those.
// - Every other number, an unknown one included, is escaped byte by byte: collations that a
//   server can be given beyond its built-in ones belong to single-byte or Unicode sets, for
//   which the byte-by-byte escaping is the right one.
[[nodiscard]] TextCharset textCharsetOfCollation(uint8_t number) noexcept;

// Length of the valid multibyte character that starts at text[at] (2, or 4 for a gb18030
// four-byte character), or 0 when none starts there.
[[nodiscard]] size_t multibyteCharLength(TextCharset charset, std::string_view text, size_t at) noexcept;

// Whether the byte would begin a multibyte character of the set.
[[nodiscard]] bool isLeadByte(TextCharset charset, uint8_t byte) noexcept;

}  // namespace db
