#pragma once
// Numbers of the MySQL client/server protocol that this client uses: commands, packet
// headers, capability flags, server status flags.

#include <cstddef>
#include <cstdint>

namespace wire {

// Largest payload of one packet; longer payloads continue in the next packet.
inline constexpr size_t kMaxPacketPayload = 0xFFFFFF;
// The most we accept as one joined payload (the protocol's max_allowed_packet ceiling).
inline constexpr size_t kMaxJoinedPayload = size_t{1} << 30;
// "max packet size" announced in the handshake response.
inline constexpr uint32_t kClientMaxPacketSize = 0x40000000;

// Commands (first byte of a request).
inline constexpr uint8_t kComQuit = 0x01;
inline constexpr uint8_t kComInitDb = 0x02;
inline constexpr uint8_t kComQuery = 0x03;

// First byte of a server packet.
inline constexpr uint8_t kHeaderOk = 0x00;
inline constexpr uint8_t kHeaderAuthMoreData = 0x01;
inline constexpr uint8_t kHeaderLocalInfile = 0xFB;
inline constexpr uint8_t kHeaderEof = 0xFE;
inline constexpr uint8_t kHeaderAuthSwitch = 0xFE;
inline constexpr uint8_t kHeaderErr = 0xFF;

// The only greeting protocol version this client speaks.
inline constexpr uint8_t kProtocolVersion10 = 10;

// Capability flags (Protocol::CapabilityFlags).
inline constexpr uint32_t kClientLongPassword = 0x00000001;  // MariaDB reads it as CLIENT_MYSQL
inline constexpr uint32_t kClientFoundRows = 0x00000002;
inline constexpr uint32_t kClientLongFlag = 0x00000004;
inline constexpr uint32_t kClientConnectWithDb = 0x00000008;
inline constexpr uint32_t kClientNoSchema = 0x00000010;
inline constexpr uint32_t kClientCompress = 0x00000020;
inline constexpr uint32_t kClientOdbc = 0x00000040;
inline constexpr uint32_t kClientLocalFiles = 0x00000080;
inline constexpr uint32_t kClientIgnoreSpace = 0x00000100;
inline constexpr uint32_t kClientProtocol41 = 0x00000200;
inline constexpr uint32_t kClientInteractive = 0x00000400;
inline constexpr uint32_t kClientSsl = 0x00000800;
inline constexpr uint32_t kClientIgnoreSigpipe = 0x00001000;
inline constexpr uint32_t kClientTransactions = 0x00002000;
inline constexpr uint32_t kClientSecureConnection = 0x00008000;
inline constexpr uint32_t kClientMultiStatements = 0x00010000;
inline constexpr uint32_t kClientMultiResults = 0x00020000;
inline constexpr uint32_t kClientPsMultiResults = 0x00040000;
inline constexpr uint32_t kClientPluginAuth = 0x00080000;
inline constexpr uint32_t kClientConnectAttrs = 0x00100000;
inline constexpr uint32_t kClientPluginAuthLenencClientData = 0x00200000;
inline constexpr uint32_t kClientSessionTrack = 0x00800000;
inline constexpr uint32_t kClientDeprecateEof = 0x01000000;

// Server status flags (from the greeting and every OK and EOF packet).
inline constexpr uint16_t kStatusInTrans = 0x0001;
inline constexpr uint16_t kStatusAutocommit = 0x0002;
inline constexpr uint16_t kStatusMoreResultsExists = 0x0008;
inline constexpr uint16_t kStatusNoBackslashEscapes = 0x0200;

// Auth plugin data lengths.
inline constexpr size_t kNonceLength = 20;     // mysql_native_password, caching_sha2_password
inline constexpr size_t kOldScrambleLength = 8;  // mysql_old_password: nonce bytes used, scramble bytes sent

}  // namespace wire
