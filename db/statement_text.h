#pragma once
// How a statement's stored lines and parameter values become the text the server receives.

#include <string>
#include <string_view>
#include <vector>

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
// With noBackslashEscapes the server takes backslashes literally, so a single quote is
// doubled and nothing else is escaped; that reads back the same under every set, since a
// quote is never part of a multibyte character.
// Otherwise NUL, LF, CR, 0x1A, both quotes and the backslash get a backslash, and so does
// every byte from 0x80 to 0xFF. Those hold every lead byte of every set a session can have
// (sjis, cp932, gbk, big5, gb18030, utf8, the EUC sets), so no multibyte character forms
// inside the literal, whose 0x5C could otherwise be taken for a backslash or hide one. The
// server drops a backslash before a byte that has no escape meaning, so the literal reads
// back byte for byte whatever set the session has; the greeting cannot tell that set (a
// server greets with its start-up default, which SET GLOBAL does not change). With no such
// byte left bare, the server also never converts the literal from a client set to a
// connection set that differs from it, which it would for the whole literal on one bare byte.
std::string sqlLiteral(const TValue& value, bool noBackslashEscapes);

// The value's text before quoting: whole numbers in decimal, floating numbers in the
// general format with up to 15 significant digits and a full stop, Booleans 1/0,
// date-times in the server's own form.
std::string valueText(const TValue& value);

// Each marker, first to last, replaced by the literal of the parameter at its position.
std::string fillStatementText(const FormedText& formed, const std::vector<TValue>& params,
                              bool noBackslashEscapes);

}  // namespace db
