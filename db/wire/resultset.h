#pragma once
// The answer to COM_QUERY (Protocol::COM_QUERY_Response): an OK, an ERR, a request for a
// local file, or a text result set (column count, column definitions, EOF, rows, EOF).
// Pure parsers over one payload, and a reader that takes the answer packet by packet.

#include <cstdint>

#include "db/wire/bytes.h"
#include "db/wire/session.h"

namespace wire {

// Column count [lenenc] as the whole packet; 0 and counts beyond 0xFFFF are malformed.
[[nodiscard]] uint64_t parseColumnCount(ByteSpan payload);

// Protocol::ColumnDefinition41: catalog, schema, table, org_table, name, org_name [lenenc
// strings], length of fixed fields [lenenc] = 0x0C, character set [2], column length [4],
// type [1], flags [2], decimals [1], filler [2].
[[nodiscard]] Column parseColumnDefinition(ByteSpan payload);

// ProtocolText::ResultsetRow: per column 0xFB (NULL) or a string<lenenc>; exactly
// `columnCount` values and nothing after them.
[[nodiscard]] Row parseTextRow(ByteSpan payload, size_t columnCount);

// Reads the answer to one COM_QUERY. Every OK and EOF updates `status` as it arrives.
// An ERR throws Error(Server) and ends the answer; anything malformed throws
// malformedPacket().
class QueryResponseReader {
public:
    enum class Next {
        Read,             // read the next packet
        SendEmptyPacket,  // the server asked for a local file: answer with an empty packet, then read
        Done,             // result() is complete
    };

    explicit QueryResponseReader(uint16_t& status) noexcept : status_(status) {}

    [[nodiscard]] Next onPacket(ByteSpan payload);
    Result& result() noexcept { return result_; }

private:
    enum class State { First, Columns, ColumnsEof, Rows, InfileAnswer, Done };
    Next finish(uint16_t status);

    uint16_t& status_;
    Result result_;
    State state_ = State::First;
    size_t columnCount_ = 0;
    size_t columnsSeen_ = 0;
    bool keep_ = true;  // only the first result of the answer is kept
};

}  // namespace wire
