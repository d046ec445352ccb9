#pragma once
// The protocol's basic data types (fixed-length little-endian integers, length-encoded
// integers and strings, NUL-terminated strings) read from and written to byte buffers.
// Reading is bounds-checked: anything running past the end is a malformed packet.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

ByteSpan asBytes(std::string_view s) noexcept;

// Reads one payload front to back. Every method throws malformedPacket() rather than read
// past the end.
class ByteReader {
public:
    explicit ByteReader(ByteSpan data) noexcept : data_(data) {}

    size_t remaining() const noexcept { return data_.size() - pos_; }
    bool atEnd() const noexcept { return pos_ == data_.size(); }
    uint8_t peek() const;

    uint8_t u8();
    uint16_t u16();
    uint32_t u24();
    uint32_t u32();
    uint64_t u64();
    // int<lenenc>: 0xFB (NULL) and 0xFF are not integers here.
    uint64_t lenencInt();
    ByteSpan bytes(size_t n);
    void skip(size_t n) { bytes(n); }
    std::string string(size_t n);
    // string<lenenc>
    std::string lenencString();
    // string<NUL>: up to the NUL, which is consumed; a missing NUL is malformed.
    std::string nulString();
    // string<EOF>: everything that is left.
    ByteSpan rest() noexcept;
    // Trailing bytes where the packet should end are malformed.
    void expectEnd() const;

private:
    ByteSpan data_;
    size_t pos_ = 0;
};

void putU8(Bytes& out, uint8_t v);
void putU16(Bytes& out, uint16_t v);
void putU24(Bytes& out, uint32_t v);
void putU32(Bytes& out, uint32_t v);
void putLenencInt(Bytes& out, uint64_t v);
void putBytes(Bytes& out, ByteSpan b);
void putString(Bytes& out, std::string_view s);
void putLenencString(Bytes& out, std::string_view s);
void putNulString(Bytes& out, std::string_view s);

}  // namespace wire
