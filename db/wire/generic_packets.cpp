/*
 * Decodes the generic replies. Callers tell packets apart by the first byte with the predicates,
 * which answer false for an empty payload, then hand the same payload to the matching parser. The
 * parser checks that byte again and throws malformedPacket() on a mismatch. The two serverError
 * functions only build the exception; throwing it is left to the caller.
 */
#include "db/wire/generic_packets.h"

#include "db/wire/constants.h"

namespace wire {

OkPacket parseOkPacket(ByteSpan payload) {
    ByteReader r(payload);
    if (r.u8() != kHeaderOk) throw malformedPacket();
    OkPacket ok;
    ok.affectedRows = r.lenencInt();
    ok.lastInsertId = r.lenencInt();
    ok.status = r.u16();
    ok.warnings = r.u16();
    ByteSpan info = r.rest();
    ok.info.assign(info.begin(), info.end());
    return ok;
}

ErrPacket parseErrPacket(ByteSpan payload) {
    ByteReader r(payload);
    if (r.u8() != kHeaderErr) throw malformedPacket();
    ErrPacket err;
    err.code = r.u16();
    // The state marker is optional: a server answering before it knows the client's
    // capabilities (a refusal instead of a greeting) sends the message alone.
    if (!r.atEnd() && r.peek() == '#') {
        r.skip(1);
        err.sqlState = r.string(5);
    }
    ByteSpan message = r.rest();
    err.message.assign(message.begin(), message.end());
    return err;
}

EofPacket parseEofPacket(ByteSpan payload) {
    ByteReader r(payload);
    if (r.u8() != kHeaderEof) throw malformedPacket();
    EofPacket eof;
    eof.warnings = r.u16();
    eof.status = r.u16();
    // OK and ERR packets end in text that takes whatever remains, but an EOF packet has a fixed
    // size, so leftover bytes mean it is malformed.
    r.expectEnd();
    return eof;
}

bool isEofPacket(ByteSpan payload) noexcept {
    return !payload.empty() && payload[0] == kHeaderEof && payload.size() < 9;
}

bool isErrPacket(ByteSpan payload) noexcept { return !payload.empty() && payload[0] == kHeaderErr; }

bool isOkPacket(ByteSpan payload) noexcept { return !payload.empty() && payload[0] == kHeaderOk; }

Error serverError(const ErrPacket& err) { return Error(ErrorKind::Server, err.code, err.message); }

Error serverErrorFrom(ByteSpan payload) { return serverError(parseErrPacket(payload)); }

}  // namespace wire
