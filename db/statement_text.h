#pragma once
// How a statement's stored lines and parameter values become the text the server receives.

#include <string>
#include <string_view>
#include <vector>

#include "db/text_charset.h"
#include "db/value.h"

namespace db {

// Stored lines joined with CR LF, trailing blanks and control characters removed, and
// the :name markers found outside quotes, backquotes and comments.
struct FormedText {
    std::string text;                  // joined and trimmed
    struct Marker {
        size_t offset;                 // of the colon in text
        size_t length;                 // colon and name
        std::string name;
    };
    std::vector<Marker> markers;       // in order of appearance
};

FormedText formStatementText(const std::vector<std::string>& lines);

// The literal for one value: NULL, or the value's text escaped and single-quoted.
// With noBackslashEscapes the server takes backslashes literally, so a single quote
// is doubled and nothing else is escaped.
// Under a multibyte set (see text_charset.h) the text is walked character by character, as
// the server's parser reads it: a valid multibyte character is copied whole, so that its
// later byte 0x5C is not doubled into a backslash that escapes what follows; a byte that
// would begin a multibyte character but does not form one gets a backslash of its own, so
// that it cannot take the next byte (the backslash before a quote) with it. Under quote
// doubling no such byte needs anything: a quote is never the later byte of a character.
std::string sqlLiteral(const TValue& value, bool noBackslashEscapes,
                       TextCharset charset = TextCharset::ByteWise);

// The value's text before quoting: whole numbers in decimal, floating numbers in the
// general format with up to 15 significant digits and a full stop, Booleans 1/0,
// date-times in the server's own form.
std::string valueText(const TValue& value);

// Each marker, first to last, replaced by the literal of the parameter at its position.
std::string fillStatementText(const FormedText& formed, const std::vector<TValue>& params,
                              bool noBackslashEscapes, TextCharset charset = TextCharset::ByteWise);

}  // namespace db
