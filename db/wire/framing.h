#pragma once
// Packet framing (MySQL Client/Server Protocol, "MySQL Packets"): every payload goes in
// packets of a 3-byte little-endian length and a 1-byte sequence id. A payload of
// 0xFFFFFF bytes or more continues in further packets; one shorter than 0xFFFFFF ends it,
// so a payload of an exact multiple of 0xFFFFFF is followed by an empty packet. The
// sequence id counts every packet of a command's exchange from 0, in both directions.

#include <cstdint>

#include "db/wire/bytes.h"
#include "db/wire/transport.h"

namespace wire {

struct PacketHeader {
    uint32_t length = 0;  // payload bytes in this packet (at most 0xFFFFFF)
    uint8_t sequence = 0;
};

PacketHeader parsePacketHeader(const uint8_t (&header)[4]) noexcept;

// Appends the payload framed as packets, the first with id `sequence`; `sequence` is left at
// the id the next packet takes.
void appendFramed(Bytes& out, ByteSpan payload, uint8_t& sequence);

// One protocol conversation over a transport: writes each payload with one send() and
// reads payloads back joined, checking sequence ids.
class PacketChannel {
public:
    explicit PacketChannel(Transport& transport) noexcept : transport_(transport) {}

    // Each command starts its exchange at sequence id 0.
    void resetSequence() noexcept { sequence_ = 0; }
    uint8_t sequence() const noexcept { return sequence_; }

    // The whole payload framed into one buffer and written with one send(): a request never
    // leaves in pieces that would wait on delayed acknowledgements.
    void writePacket(ByteSpan payload);

    // Reads one payload, joining continuation packets. Throws lostConnection() when the
    // transport fails and malformedPacket() for an unexpected sequence id or a payload
    // beyond kMaxJoinedPayload.
    Bytes readPacket();

private:
    Transport& transport_;
    uint8_t sequence_ = 0;
};

}  // namespace wire
