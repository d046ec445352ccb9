/*
 * Turns packet bytes into integers and strings and back. The reader's fixed-size reads go through
 * bytes(), which checks the length and then moves pos_, so a short packet throws before anything
 * is read past its end. The put functions append to the caller's buffer and keep no state of their
 * own.
 */
#include "db/wire/bytes.h"

#include "db/wire/errors.h"

namespace wire {

ByteSpan asBytes(std::string_view s) noexcept {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

uint8_t ByteReader::peek() const {
    if (atEnd()) throw malformedPacket();
    return data_[pos_];
}

ByteSpan ByteReader::bytes(size_t n) {
    // Comparing n with what is left, instead of adding it to pos_, cannot overflow for a huge n.
    // The throw comes before pos_ moves.
    if (n > remaining()) throw malformedPacket();
    ByteSpan r = data_.subspan(pos_, n);
    pos_ += n;
    return r;
}

uint8_t ByteReader::u8() { return bytes(1)[0]; }

uint16_t ByteReader::u16() {
    ByteSpan b = bytes(2);
    // The low byte comes first: 34 12 reads as 0x1234.
    return uint16_t(b[0] | (b[1] << 8));
}

uint32_t ByteReader::u24() {
    ByteSpan b = bytes(3);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16);
}

uint32_t ByteReader::u32() {
    ByteSpan b = bytes(4);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

uint64_t ByteReader::u64() {
    // Two statements fix the reading order; inside one | expression the compiler could evaluate
    // either u32() first.
    uint64_t low = u32();
    uint64_t high = u32();
    return low | (high << 32);
}

uint64_t ByteReader::lenencInt() {
    uint8_t first = u8();
    if (first < 0xFB) return first;
    switch (first) {
        case 0xFC: return u16();
        case 0xFD: return u24();
        case 0xFE: return u64();
        default: throw malformedPacket();  // 0xFB is NULL, 0xFF an error header
    }
}

std::string ByteReader::string(size_t n) {
    ByteSpan b = bytes(n);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string ByteReader::lenencString() {
    uint64_t n = lenencInt();
    // Compared as 64 bits before the cast, since a 32-bit size_t would cut 0x100000005 down to 5.
    if (n > remaining()) throw malformedPacket();
    return string(size_t(n));
}

std::string ByteReader::nulString() {
    for (size_t i = pos_; i < data_.size(); ++i) {
        if (data_[i] == 0) {
            std::string s = string(i - pos_);
            // string() stopped in front of the NUL, so this steps over it.
            pos_ += 1;
            return s;
        }
    }
    throw malformedPacket();
}

ByteSpan ByteReader::rest() noexcept {
    ByteSpan r = data_.subspan(pos_);
    pos_ = data_.size();
    return r;
}

void ByteReader::expectEnd() const {
    if (!atEnd()) throw malformedPacket();
}

void putU8(Bytes& out, uint8_t v) { out.push_back(v); }

void putU16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void putU24(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v >> 16));
}

void putU32(Bytes& out, uint32_t v) {
    putU16(out, uint16_t(v));
    putU16(out, uint16_t(v >> 16));
}

// Picks the shortest form: 250 is the single byte FA, 251 becomes FC FB 00, and 65536 becomes FD
// 00 00 01.
void putLenencInt(Bytes& out, uint64_t v) {
    if (v < 0xFB) {
        putU8(out, uint8_t(v));
    } else if (v <= 0xFFFF) {
        putU8(out, 0xFC);
        putU16(out, uint16_t(v));
    } else if (v <= 0xFFFFFF) {
        putU8(out, 0xFD);
        putU24(out, uint32_t(v));
    } else {
        putU8(out, 0xFE);
        putU32(out, uint32_t(v));
        putU32(out, uint32_t(v >> 32));
    }
}

void putBytes(Bytes& out, ByteSpan b) { out.insert(out.end(), b.begin(), b.end()); }

void putString(Bytes& out, std::string_view s) { putBytes(out, asBytes(s)); }

void putLenencString(Bytes& out, std::string_view s) {
    putLenencInt(out, s.size());
    putString(out, s);
}

void putNulString(Bytes& out, std::string_view s) {
    putString(out, s);
    putU8(out, 0);
}

}  // namespace wire
