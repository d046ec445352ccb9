#pragma once
// The request payloads this client sends after the login.

#include <string_view>

#include "db/wire/bytes.h"

namespace wire {

// COM_QUERY: command [1] 0x03, query text [EOF], its bytes exactly as given.
[[nodiscard]] Bytes writeQueryPacket(std::string_view sql);
// COM_INIT_DB: command [1] 0x02, schema name [EOF].
[[nodiscard]] Bytes writeInitDbPacket(std::string_view database);
// COM_QUIT: command [1] 0x01.
[[nodiscard]] Bytes writeQuitPacket();

}  // namespace wire
