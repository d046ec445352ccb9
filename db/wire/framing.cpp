/*
 * Turns payloads into framed packets and back, holding each payload whole in memory. Writing and
 * reading advance one shared sequence counter, so a request and its answer have to pass through
 * the same channel in order, with resetSequence() before each new command.
 */
#include "db/wire/framing.h"

#include <algorithm>

#include "db/wire/constants.h"
#include "db/wire/errors.h"

namespace wire {

PacketHeader parsePacketHeader(const uint8_t (&header)[4]) noexcept {
    return {uint32_t(header[0]) | (uint32_t(header[1]) << 8) | (uint32_t(header[2]) << 16), header[3]};
}

void appendFramed(Bytes& out, ByteSpan payload, uint8_t& sequence) {
    // Four bytes per header: 10 payload bytes reserve 14, while exactly kMaxPacketPayload bytes
    // reserve two headers, the second for the empty closing packet.
    out.reserve(out.size() + payload.size() + 4 * (payload.size() / kMaxPacketPayload + 1));
    size_t offset = 0;
    while (true) {
        size_t chunk = std::min(payload.size() - offset, kMaxPacketPayload);
        putU24(out, uint32_t(chunk));
        putU8(out, sequence++);
        putBytes(out, payload.subspan(offset, chunk));
        offset += chunk;
        // A full packet says "more follows", even when nothing does: then an empty one ends it.
        if (chunk < kMaxPacketPayload) break;
    }
}

void PacketChannel::writePacket(ByteSpan payload) {
    Bytes framed;
    appendFramed(framed, payload, sequence_);
    transport_.send(framed.data(), framed.size());
}

Bytes PacketChannel::readPacket() {
    Bytes payload;
    while (true) {
        uint8_t raw[4];
        transport_.recv(raw, sizeof raw);
        PacketHeader header = parsePacketHeader(raw);
        if (header.sequence != sequence_) throw malformedPacket();
        ++sequence_;
        // Tested before the buffer grows, so the length a header claims cannot push the joined
        // payload past the limit.
        if (payload.size() + header.length > kMaxJoinedPayload) throw malformedPacket();
        size_t start = payload.size();
        payload.resize(start + header.length);
        if (header.length > 0) transport_.recv(payload.data() + start, header.length);
        if (header.length < kMaxPacketPayload) return payload;
    }
}

}  // namespace wire
