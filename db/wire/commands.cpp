/*
 * Builds each request as a command byte followed by the raw argument, with no length or
 * terminator, because the argument runs to the payload's end.
 */
#include "db/wire/commands.h"

#include "db/wire/constants.h"

namespace wire {
namespace {

Bytes command(uint8_t code, std::string_view argument) {
    Bytes out;
    out.reserve(1 + argument.size());
    putU8(out, code);
    putString(out, argument);
    return out;
}

}  // namespace

Bytes writeQueryPacket(std::string_view sql) { return command(kComQuery, sql); }

Bytes writeInitDbPacket(std::string_view database) { return command(kComInitDb, database); }

Bytes writeQuitPacket() { return command(kComQuit, {}); }

}  // namespace wire
