// Fuzzes what a server answers after the login: OK, ERR, EOF, text result sets, requests for
// a local file, and the cells read by column type as the tool then writes them back. Each
// command must end in a well-formed result or a wire::Error, and only the server's own
// refusal may leave the session open.
//
// Input: one flags byte, then
//   raw mode:    the server's byte stream after a canned login, read by a Session through the
//                in-memory transport for up to kCommands commands (flag bit 1 + i: command i
//                is COM_INIT_DB rather than COM_QUERY);
//   packet mode: the server's payloads (see kPacketSeparator), each given to every packet
//                parser and, in turn, to QueryResponseReaders.

#include <memory>
#include <optional>

#include "db/connection.h"
#include "db/statement_text.h"
#include "db/wire/generic_packets.h"
#include "db/wire/memory_transport.h"
#include "db/wire/resultset.h"
#include "db/wire/session.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/harnesses.h"
#include "tests/wire/packet_builders.h"

namespace fuzz {
namespace {

constexpr uint8_t kPacketMode = 0x01;
constexpr int kCommands = 4;
constexpr size_t kMaxRowCells = 4;

// The tool reads cells and writes them back as parameters: a cell read by its column type
// must give the server the same value again.
void checkCellsWriteBack(const wire::Result& r) {
    for (const wire::Row& row : r.rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            const wire::Column& column = r.columns[i];
            const db::TValue v = db::valueFromCell(column, row[i] ? &*row[i] : nullptr);
            const std::string literal = db::sqlLiteral(v, false);
            if (v.IsNull()) {
                check(literal == "NULL", "a null cell is written as NULL");
                continue;
            }
            check(unescapeBackslashLiteral(literal) == db::valueText(v), "a literal unescapes to the value's text");
            if (v.IsText() && row[i]) check(v.AsText() == *row[i], "a text cell keeps the server's bytes");
            if (v.IsDateTime() || v.IsInteger()) {
                const std::string text = db::valueText(v);
                check(db::valueFromCell(column, &text) == v, "a number or calendar value reads back from its text");
            }
        }
    }
}

void checkResult(const wire::Result& r) {
    if (!r.hasResultSet) {
        check(r.columns.empty() && r.rows.empty(), "an OK answer has no columns or rows");
        return;
    }
    check(!r.columns.empty() && r.columns.size() <= 0xFFFF, "a result set has 1 to 65535 columns");
    for (const wire::Row& row : r.rows) check(row.size() == r.columns.size(), "every row has one cell per column");
    checkCellsWriteBack(r);
}

// A pure parser either returns or throws malformedPacket(), nothing else.
template <typename F>
bool parses(F&& parse) {
    try {
        parse();
        return true;
    } catch (const wire::Error& e) {
        check(e.kind() == wire::ErrorKind::Protocol && e.number() == wire::kMalformedPacket,
              "a packet parser throws only malformedPacket");
        return false;
    }
}

// The reader picks a parser by isOkPacket / isErrPacket / isEofPacket: what a parser accepts
// must be what its test names.
void checkParsers(wire::ByteSpan p) {
    if (parses([&] { (void)wire::parseOkPacket(p); })) check(wire::isOkPacket(p), "an OK starts with 0x00");
    wire::ErrPacket err;
    if (parses([&] { err = wire::parseErrPacket(p); })) {
        check(wire::isErrPacket(p), "an ERR starts with 0xFF");
        check(err.sqlState.empty() || err.sqlState.size() == 5, "an SQL state has five characters");
    }
    if (parses([&] { (void)wire::parseEofPacket(p); }))
        check(wire::isEofPacket(p) && p.size() == 5, "an EOF is exactly five bytes");
    (void)parses([&] { (void)wire::parseColumnCount(p); });
    (void)parses([&] { (void)wire::parseColumnDefinition(p); });
    for (size_t n = 1; n <= kMaxRowCells; ++n) {
        wire::Row row;
        if (!parses([&] { row = wire::parseTextRow(p, n); })) continue;
        check(row.size() == n, "a row has the cells asked for");
        const wire::Bytes again = wiretest::textRow(row);
        check(again.size() <= p.size() && wire::parseTextRow(again, n) == row, "a row re-encoded parses the same");
    }
}

void answersOverTransport(wire::ByteSpan answers, uint8_t flags) {
    wire::Bytes server = wiretest::cat({wiretest::frame(0, wiretest::GreetingBuilder().build()),
                                        wiretest::frame(2, wiretest::okPacket())});
    wire::putBytes(server, answers);
    auto transport = std::make_unique<wire::MemoryTransport>(std::move(server));
    const auto log = transport->log();
    wire::Session session;
    wire::LoginParams p;
    p.user = "root";
    p.password = std::string(kPassword);
    session.open(std::move(transport), p);

    for (int i = 0; i < kCommands && session.isOpen() && log->readOffset < log->incoming.size(); ++i) {
        try {
            if (flags & (2u << i)) session.initDb("baza");
            else checkResult(session.query("SELECT 1"));
            check(session.isOpen(), "a command that returns leaves the session open");
        } catch (const wire::Error& e) {
            checkError(e, false);
            check(session.isOpen() == (e.kind() == wire::ErrorKind::Server),
                  "only the server's refusal keeps the session; every other failure drops it");
            check(session.isOpen() || log->closed, "a dropped session closes its transport");
        }
    }
}

void answersOverPackets(const std::vector<wire::ByteSpan>& packets) {
    uint16_t status = 0;
    std::optional<wire::QueryResponseReader> reader;
    for (wire::ByteSpan p : packets) {
        checkParsers(p);
        if (!reader) reader.emplace(status);
        try {
            if (reader->onPacket(p) == wire::QueryResponseReader::Next::Done) {
                checkResult(reader->result());
                reader.reset();
            }
        } catch (const wire::Error& e) {
            checkError(e, false);
            check(e.kind() != wire::ErrorKind::Lost, "a reader of packets loses no connection");
            reader.reset();
        }
    }
}

}  // namespace

int queryAnswer(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const wire::ByteSpan rest(data + 1, size - 1);
    if (flags & kPacketMode) answersOverPackets(splitPackets(rest));
    else answersOverTransport(rest, flags);
    return 0;
}

}  // namespace fuzz

#ifdef TARIFA_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::queryAnswer(data, size); }
#endif
