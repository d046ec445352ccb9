#pragma once
// The first exchange of a session: the server's greeting (Protocol::HandshakeV10) and the
// client's answer (Protocol::HandshakeResponse41). Pure functions over payloads.

#include <cstdint>
#include <string>

#include "db/wire/bytes.h"

namespace wire {

struct Greeting {
    uint8_t protocolVersion = 0;
    std::string serverVersion;
    uint32_t connectionId = 0;
    Bytes nonce;  // auth-plugin-data, both parts joined, without the trailing NUL
    uint32_t capabilities = 0;
    uint8_t charset = 0;
    uint16_t status = 0;
    std::string authPlugin;  // empty when the server does not offer CLIENT_PLUGIN_AUTH
};

// Initial Handshake Packet. A refusal in its place (ERR: too many connections, host not
// allowed) throws Error(Server); another protocol version than 10, or a server without
// the 4.1 protocol, throws Error(Protocol, kVersionError); anything cut short or with
// trailing bytes is malformed.
[[nodiscard]] Greeting parseGreeting(ByteSpan payload);

// What this client announces to a server with the given capabilities: the 4.1 protocol
// with its secure authentication, transactions, long flags, plugin auth (and length-encoded
// auth data when offered), the database when one is named. Never compression, SSL,
// several statements or results, local files, connection attributes or session tracking.
[[nodiscard]] uint32_t clientCapabilities(uint32_t serverCapabilities, bool withDatabase) noexcept;

struct HandshakeResponse {
    uint32_t capabilities = 0;
    std::string user;
    Bytes authResponse;
    std::string database;    // sent when capabilities has kClientConnectWithDb
    std::string authPlugin;  // sent when capabilities has kClientPluginAuth
};

// Handshake Response Packet 41: capabilities [4], max packet size [4], character set [1]
// (0: none announced, the server applies its own default), filler [23], user [NUL],
// auth response [lenenc, or 1-byte length], database [NUL], auth plugin name [NUL].
[[nodiscard]] Bytes writeHandshakeResponse(const HandshakeResponse& response);

}  // namespace wire
