#pragma once
// The generic response packets: OK, ERR and EOF (protocol 4.1 forms), and the status
// flags they carry. Pure functions over one payload.

#include <cstdint>
#include <string>

#include "db/wire/bytes.h"
#include "db/wire/errors.h"

namespace wire {

struct OkPacket {
    uint64_t affectedRows = 0;
    uint64_t lastInsertId = 0;
    uint16_t status = 0;
    uint16_t warnings = 0;
    std::string info;
};

struct ErrPacket {
    uint16_t code = 0;
    std::string sqlState;  // empty when the server sent none
    std::string message;   // the server's text, without the '#' and state
};

struct EofPacket {
    uint16_t warnings = 0;
    uint16_t status = 0;
};

// OK_Packet: header 0x00, affected rows [lenenc], last insert id [lenenc], status flags [2],
// warnings [2], info [EOF].
[[nodiscard]] OkPacket parseOkPacket(ByteSpan payload);

// ERR_Packet: header 0xFF, error code [2], then (4.1) '#' and SQL state [5], message [EOF].
[[nodiscard]] ErrPacket parseErrPacket(ByteSpan payload);

// EOF_Packet: header 0xFE, warnings [2], status flags [2]; exactly 5 bytes.
[[nodiscard]] EofPacket parseEofPacket(ByteSpan payload);

// An EOF packet, as opposed to a row or an auth switch that starts with 0xFE: under 9 bytes
// (a row starting 0xFE holds an 8-byte length after it).
bool isEofPacket(ByteSpan payload) noexcept;
bool isErrPacket(ByteSpan payload) noexcept;
bool isOkPacket(ByteSpan payload) noexcept;

// The server's refusal as an Error(Server) with its own text and number.
Error serverError(const ErrPacket& err);
// Parses an ERR payload and returns it as serverError (malformedPacket() when it is not one).
Error serverErrorFrom(ByteSpan payload);

}  // namespace wire
