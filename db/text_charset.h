#pragma once
// The character set that the server's greeting names, as far as the literal escaping must
// know it. The login names no character set (character-set byte 0), so the session takes the
// server's defaults for new sessions; the greeting's collation number is all the client
// learns of them, and no statement follows the login to ask.
//
// That number is a hint, not the session's set:
// - MySQL 8 sends only the low byte of its collation number: its utf8mb4 collations 257, 269
//   and 284 greet as big5 (1), sjis (13) and gbk (28).
// - MariaDB and MySQL greet with the start-up default, while SET GLOBAL character_set_client
//   (with _connection and _results) changes what a login naming no set gets.
// So the escaping never relies on it naming the session's set (see sqlLiteral).

#include <cstdint>

namespace db {

// The sets in which the later byte of a multibyte character can be 0x5C, the backslash.
// Every other set (the single-byte ones, utf8, and the EUC family, whose later bytes are
// above 0x7F) is ByteWise: 0x5C and 0x27 are never part of a character.
enum class TextCharset { ByteWise, Sjis, Cp932, Gbk, Big5, Gb18030 };

// The set of a greeting's collation number. MariaDB (checked on 10.11) greets a collation
// numbered above 255 as its set's default collation (big5_nopad_bin 1108 as 1) or, in older
// releases, as its low byte, which for the nopad collations (1024 + n) is again one of the
// same set. Every other number, an unknown one or 0 included, is ByteWise: collations that a
// server can be given beyond its built-in ones belong to single-byte or Unicode sets.
[[nodiscard]] TextCharset textCharsetOfCollation(uint8_t number) noexcept;

}  // namespace db
