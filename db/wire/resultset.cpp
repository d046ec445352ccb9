/*
 * Decodes the answer to one query as a state machine fed one packet at a time. The caller passes
 * each payload to onPacket() and carries out the step it returns; the state decides which parser
 * applies. The path runs from the first packet through the column definitions, their EOF and the
 * rows to a closing EOF, or ends early with an OK or an ERR. Further results take the same path,
 * but only the first one fills result().
 */
#include "db/wire/resultset.h"

#include "db/wire/constants.h"
#include "db/wire/errors.h"
#include "db/wire/generic_packets.h"

namespace wire {
namespace {

constexpr uint8_t kNullCell = 0xFB;
constexpr uint64_t kMaxColumns = 0xFFFF;
constexpr uint64_t kColumnFixedFieldsLength = 0x0C;

}  // namespace

uint64_t parseColumnCount(ByteSpan payload) {
    ByteReader r(payload);
    uint64_t count = r.lenencInt();
    r.expectEnd();
    if (count == 0 || count > kMaxColumns) throw malformedPacket();
    return count;
}

Column parseColumnDefinition(ByteSpan payload) {
    ByteReader r(payload);
    Column c;
    // catalog, schema, table, org_table [lenenc]
    for (int i = 0; i < 4; ++i) (void)r.lenencString();
    // name, org_name [lenenc]
    c.name = r.lenencString();
    (void)r.lenencString();
    if (r.lenencInt() != kColumnFixedFieldsLength) throw malformedPacket();
    c.charset = r.u16();
    c.length = r.u32();
    c.type = r.u8();
    c.flags = r.u16();
    c.decimals = r.u8();
    r.skip(2);
    r.expectEnd();
    return c;
}

Row parseTextRow(ByteSpan payload, size_t columnCount) {
    ByteReader r(payload);
    Row row;
    row.reserve(columnCount);
    for (size_t i = 0; i < columnCount; ++i) {
        // 0xFB is not a valid length prefix, so NULL can be recognised before a string is read. An
        // empty string arrives as length 0 and stays a non-null cell.
        if (r.peek() == kNullCell) {
            r.skip(1);
            row.emplace_back(std::nullopt);
        } else {
            row.emplace_back(r.lenencString());
        }
    }
    r.expectEnd();
    return row;
}

QueryResponseReader::Next QueryResponseReader::onPacket(ByteSpan payload) {
    // Empty payloads are refused before payload[0] is read below. No valid row is empty: even a
    // single empty-string cell takes one length byte.
    if (payload.empty() || state_ == State::Done) throw malformedPacket();
    if (isErrPacket(payload)) {
        // Set before the packet is parsed, so the answer is over even when the ERR packet itself
        // is malformed.
        state_ = State::Done;
        throw serverErrorFrom(payload);
    }
    switch (state_) {
        case State::First:
            if (payload[0] == kHeaderLocalInfile) {
                // LOCAL INFILE Request: never read a file for the server; an empty packet
                // says "no data", and the server then answers with OK or ERR.
                state_ = State::InfileAnswer;
                return Next::SendEmptyPacket;
            }
            [[fallthrough]];
        case State::InfileAnswer:
            if (isOkPacket(payload)) {
                OkPacket ok = parseOkPacket(payload);
                if (keep_) {
                    result_.affectedRows = ok.affectedRows;
                    result_.lastInsertId = ok.lastInsertId;
                    result_.warnings = ok.warnings;
                }
                return finish(ok.status);
            }
            // After a local file request only OK or ERR may follow, so a column count is accepted
            // in state First alone.
            if (state_ == State::InfileAnswer) throw malformedPacket();
            columnCount_ = size_t(parseColumnCount(payload));
            if (keep_) {
                result_.hasResultSet = true;
                result_.columns.reserve(columnCount_);
            }
            columnsSeen_ = 0;
            state_ = State::Columns;
            return Next::Read;
        case State::Columns: {
            Column column = parseColumnDefinition(payload);
            if (keep_) result_.columns.push_back(std::move(column));
            if (++columnsSeen_ == columnCount_) state_ = State::ColumnsEof;
            return Next::Read;
        }
        case State::ColumnsEof:
            if (!isEofPacket(payload)) throw malformedPacket();
            status_ = parseEofPacket(payload).status;
            state_ = State::Rows;
            return Next::Read;
        case State::Rows: {
            if (isEofPacket(payload)) {
                EofPacket eof = parseEofPacket(payload);
                if (keep_) result_.warnings = eof.warnings;
                return finish(eof.status);
            }
            // Parsed even when it is not kept, so a malformed row in a later result still throws.
            Row row = parseTextRow(payload, columnCount_);
            if (keep_) result_.rows.push_back(std::move(row));
            return Next::Read;
        }
        case State::Done: break;
    }
    throw malformedPacket();
}

QueryResponseReader::Next QueryResponseReader::finish(uint16_t status) {
    status_ = status;
    if (status & kStatusMoreResultsExists) {
        // Not asked for, but should a server send more results, read them to keep in step.
        keep_ = false;
        // The next packet opens a new result; columnCount_ and columnsSeen_ are set afresh when
        // its column count arrives.
        state_ = State::First;
        return Next::Read;
    }
    state_ = State::Done;
    return Next::Done;
}

}  // namespace wire
