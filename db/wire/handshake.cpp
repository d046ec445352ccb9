#include "db/wire/handshake.h"

#include <algorithm>

#include "db/wire/constants.h"
#include "db/wire/errors.h"
#include "db/wire/generic_packets.h"

namespace wire {

Greeting parseGreeting(ByteSpan payload) {
    if (isErrPacket(payload)) throw serverErrorFrom(payload);
    ByteReader r(payload);
    Greeting g;
    // protocol version [1]
    g.protocolVersion = r.u8();
    if (g.protocolVersion != kProtocolVersion10)
        throw Error(ErrorKind::Protocol, kVersionError,
                    "Protocol mismatch; server version = " + std::to_string(g.protocolVersion) +
                        ", client version = 10");
    // server version [NUL], connection id [4], auth-plugin-data-part-1 [8], filler [1]
    g.serverVersion = r.nulString();
    g.connectionId = r.u32();
    ByteSpan part1 = r.bytes(8);
    g.nonce.assign(part1.begin(), part1.end());
    r.skip(1);
    // capability flags (lower 2 bytes) [2]
    g.capabilities = r.u16();
    if (!(g.capabilities & kClientProtocol41) || !(g.capabilities & kClientSecureConnection))
        throw Error(ErrorKind::Protocol, kVersionError, "The server does not speak the 4.1 protocol");
    // character set [1], status flags [2], capability flags (upper 2 bytes) [2]
    g.charset = r.u8();
    g.status = r.u16();
    g.capabilities |= uint32_t(r.u16()) << 16;
    // length of auth-plugin-data [1], reserved [10] (MariaDB keeps its own flags in the last 4)
    uint8_t authDataLength = r.u8();
    r.skip(10);
    // auth-plugin-data-part-2 [max(13, length - 8)], ending in a NUL
    size_t part2Length = std::max<int>(13, int(authDataLength) - 8);
    ByteSpan part2 = r.bytes(part2Length);
    if (part2.back() == 0) part2 = part2.first(part2.size() - 1);
    g.nonce.insert(g.nonce.end(), part2.begin(), part2.end());
    // auth plugin name [NUL]; some old servers end it with the packet instead of a NUL
    if (g.capabilities & kClientPluginAuth) {
        ByteSpan name = r.rest();
        if (!name.empty() && name.back() == 0) name = name.first(name.size() - 1);
        if (std::find(name.begin(), name.end(), 0) != name.end()) throw malformedPacket();
        g.authPlugin.assign(name.begin(), name.end());
    }
    r.expectEnd();
    return g;
}

uint32_t clientCapabilities(uint32_t serverCapabilities, bool withDatabase) noexcept {
    uint32_t caps = kClientLongPassword | kClientLongFlag | kClientProtocol41 | kClientTransactions |
                    kClientSecureConnection;
    uint32_t ifOffered = kClientPluginAuth | kClientPluginAuthLenencClientData;
    if (withDatabase) ifOffered |= kClientConnectWithDb;
    return caps | (serverCapabilities & ifOffered);
}

Bytes writeHandshakeResponse(const HandshakeResponse& response) {
    Bytes out;
    // client capabilities [4], max packet size [4], character set [1], filler [23]
    putU32(out, response.capabilities);
    putU32(out, kClientMaxPacketSize);
    putU8(out, 0);
    out.resize(out.size() + 23, 0);
    // user name [NUL]
    putNulString(out, response.user);
    // auth response: [lenenc] with PLUGIN_AUTH_LENENC_CLIENT_DATA, else length [1] + data
    const Bytes& auth = response.authResponse;
    if (response.capabilities & kClientPluginAuthLenencClientData) {
        putLenencInt(out, auth.size());
    } else {
        if (auth.size() > 0xFF) throw malformedPacket();
        putU8(out, uint8_t(auth.size()));
    }
    putBytes(out, auth);
    // database [NUL], auth plugin name [NUL]
    if (response.capabilities & kClientConnectWithDb) putNulString(out, response.database);
    if (response.capabilities & kClientPluginAuth) putNulString(out, response.authPlugin);
    return out;
}

}  // namespace wire
