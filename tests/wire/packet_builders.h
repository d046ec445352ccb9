/*
 * Turns short descriptions into the exact bytes a server would send, so that tests can script a
 * conversation in advance. The packet builders return bare payloads; frame and frames put the
 * four-byte header in front, and cat joins the results into one stream. Sequence ids are the
 * caller's choice, which lets a test number packets wrongly on purpose. In a login the client's
 * packets take ids as well, so the server's frames usually skip one.
 */
#pragma once
// Server packets for the tests: builders for the greeting, OK, ERR, EOF, auth switch, auth
// more data, column definitions and text rows, and framing with sequence ids.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/wire/bytes.h"
#include "db/wire/column_types.h"
#include "db/wire/constants.h"

namespace wiretest {

using wire::Bytes;

// "0d a2 28" -> bytes; blanks and line breaks between pairs are ignored.
inline Bytes hex(std::string_view text) {
    Bytes out;
    // Holds the first digit of a pair until its partner comes; -1 means none is waiting. For "0d"
    // it holds 0, and then 0 * 16 + 13 is stored. A digit left over at the end is dropped.
    int high = -1;
    for (char c : text) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

// A string literal ends at its first NUL here, while a std::string keeps the NULs inside it.
inline Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// hex() as a string of those bytes, for the texts of values and literals.
inline std::string hexText(std::string_view text) {
    const Bytes b = hex(text);
    return std::string(b.begin(), b.end());
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One packet (payload below 16 MiB) with its header.
inline Bytes frame(uint8_t sequence, const Bytes& payload) {
    // The length goes lowest byte first, so 256 bytes give 00 01 00. Nothing is split: after a
    // payload of 0xFFFFFF bytes the caller must add the closing packet.
    Bytes out = {uint8_t(payload.size()), uint8_t(payload.size() >> 8), uint8_t(payload.size() >> 16), sequence};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Consecutive packets numbered from `first`.
inline Bytes frames(uint8_t first, std::initializer_list<Bytes> payloads) {
    Bytes out;
    for (const Bytes& p : payloads) {
        // The counter is a single byte, so the packet after 255 gets id 0.
        Bytes f = frame(first++, p);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Twenty bytes, which the greeting sends in two pieces of 8 and 12.
inline const Bytes kNonce = bytes("0123456789ABCDEFGHIJ");

// Capabilities of a MariaDB 10.11 greeting (no CLIENT_MYSQL bit, as MariaDB sends it).
inline constexpr uint32_t kMariaDbCapabilities = 0x81BFF7FE;
// A server of before plugin auth: 4.1 protocol and secure connection only.
inline constexpr uint32_t kPrePluginCapabilities = 0x0000F7FF;

// The defaults describe a complete MariaDB greeting, so a test names only what it changes. The
// with-methods return the builder itself and can be chained; build() changes nothing and may be
// called again.
struct GreetingBuilder {
    uint8_t protocol = 10;
    std::string version = "10.11.19-MariaDB";
    uint32_t connectionId = 42;
    Bytes nonce = kNonce;
    uint32_t capabilities = kMariaDbCapabilities;
    uint8_t charset = 8;
    uint16_t status = wire::kStatusAutocommit;
    std::string plugin = "mysql_native_password";

    GreetingBuilder& withPlugin(std::string p) { plugin = std::move(p); return *this; }
    GreetingBuilder& withCapabilities(uint32_t c) { capabilities = c; return *this; }
    GreetingBuilder& withStatus(uint16_t s) { status = s; return *this; }
    GreetingBuilder& withProtocol(uint8_t p) { protocol = p; return *this; }

    Bytes build() const {
        Bytes out;
        wire::putU8(out, protocol);
        wire::putNulString(out, version);
        wire::putU32(out, connectionId);
        // The nonce must have at least eight bytes, as the first eight go here and the rest follow
        // after the reserved bytes.
        out.insert(out.end(), nonce.begin(), nonce.begin() + 8);
        wire::putU8(out, 0);
        // The capabilities travel in halves with the character set and status between them:
        // 0x81BFF7FE sends F7FE here and 81BF further down.
        wire::putU16(out, uint16_t(capabilities));
        wire::putU8(out, charset);
        wire::putU16(out, status);
        wire::putU16(out, uint16_t(capabilities >> 16));
        // Counts both nonce pieces and the closing NUL, so 21 for kNonce. A server without plugin
        // auth puts zero here yet still sends the second piece.
        wire::putU8(out, (capabilities & wire::kClientPluginAuth) ? uint8_t(nonce.size() + 1) : 0);
        out.resize(out.size() + 10, 0);
        out.insert(out.end(), nonce.begin() + 8, nonce.end());
        wire::putU8(out, 0);
        if (capabilities & wire::kClientPluginAuth) wire::putNulString(out, plugin);
        return out;
    }
};

// The text at the end has no length and runs to the end of the payload. With the defaults the
// payload is seven bytes, as each zero count takes one.
inline Bytes okPacket(uint64_t affected = 0, uint64_t insertId = 0, uint16_t status = wire::kStatusAutocommit,
                      uint16_t warnings = 0, std::string_view info = "") {
    Bytes out = {wire::kHeaderOk};
    wire::putLenencInt(out, affected);
    wire::putLenencInt(out, insertId);
    wire::putU16(out, status);
    wire::putU16(out, warnings);
    wire::putString(out, info);
    return out;
}

// An empty SQL state drops the # marker too, so the message follows the code directly.
inline Bytes errPacket(uint16_t code, std::string_view sqlState, std::string_view message) {
    Bytes out = {wire::kHeaderErr};
    wire::putU16(out, code);
    if (!sqlState.empty()) {
        wire::putU8(out, '#');
        wire::putString(out, sqlState);
    }
    wire::putString(out, message);
    return out;
}

// On the wire the warnings come before the status, the reverse of the OK packet and of the
// parameters here.
inline Bytes eofPacket(uint16_t status = wire::kStatusAutocommit, uint16_t warnings = 0) {
    Bytes out = {wire::kHeaderEof};
    wire::putU16(out, warnings);
    wire::putU16(out, status);
    return out;
}

// Protocol::AuthSwitchRequest with the nonce followed by its NUL.
inline Bytes authSwitch(std::string_view plugin, const Bytes& nonce) {
    Bytes out = {wire::kHeaderAuthSwitch};
    wire::putNulString(out, plugin);
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.push_back(0);
    return out;
}

inline Bytes moreData(const Bytes& data) { return cat({Bytes{wire::kHeaderAuthMoreData}, data}); }

inline Bytes columnDef(std::string_view name, uint8_t type = wire::kTypeVarString, uint16_t charset = 8,
                       uint16_t flags = 0, uint32_t length = 255, uint8_t decimals = 0) {
    Bytes out;
    // Catalog, schema, table, original table, name and original name, in the order the protocol
    // fixes; the column's name fills the last two.
    for (std::string_view s : {std::string_view("def"), std::string_view("db"), std::string_view("t"),
                               std::string_view("t"), name, name})
        wire::putLenencString(out, s);
    // The length of the fixed fields that follow: 2 + 4 + 1 + 2 + 1 + 2 = 12. It must change if
    // one of them does.
    wire::putLenencInt(out, 0x0C);
    wire::putU16(out, charset);
    wire::putU32(out, length);
    wire::putU8(out, type);
    wire::putU16(out, flags);
    wire::putU8(out, decimals);
    wire::putU16(out, 0);
    return out;
}

inline Bytes textRow(const std::vector<std::optional<std::string>>& cells) {
    Bytes out;
    for (const auto& c : cells) {
        // An empty string is written as the length 0, so it stays distinct from the NULL marker
        // 0xFB.
        if (c) wire::putLenencString(out, *c);
        else out.push_back(0xFB);
    }
    return out;
}

}  // namespace wiretest
