// Commands after the login, through an in-memory transport: COM_QUERY with OK, ERR and text
// result sets, the status flags from every OK and EOF, a request for a local file,
// COM_INIT_DB, COM_QUIT, and what a malformed or cut answer does to the session.

#include <gtest/gtest.h>

#include <string>

#include "db/wire/errors.h"
#include "db/wire/memory_transport.h"
#include "db/wire/session.h"
#include "tests/wire/error_of.h"
#include "tests/wire/packet_builders.h"

namespace {

using wire::Bytes;
using wiretest::bytes;
using wiretest::errorOf;
using wiretest::cat;
using wiretest::frame;
using wiretest::frames;
using wiretest::hex;

struct Open {
    // Shared with the transport, so a test can still read it after the session has closed or been
    // destroyed.
    std::shared_ptr<wire::MemoryTransport::Log> log;
    std::unique_ptr<wire::Session> session = std::make_unique<wire::Session>();

    // What the client sent after the login.
    std::vector<Bytes> commands() const { return {log->sends.begin() + 1, log->sends.end()}; }
};

// A logged-in session whose server then says `answers`.
Open openWith(const Bytes& answers, uint16_t loginStatus = wire::kStatusAutocommit) {
    Open o;
    // The server's whole side is written in advance. The greeting has id 0, the client's login
    // response takes id 1, and the OK therefore has id 2. Each command starts counting again, so
    // the answers to an ordinary command begin at 1.
    auto t = std::make_unique<wire::MemoryTransport>(cat({frame(0, wiretest::GreetingBuilder().build()),
                                                          frame(2, wiretest::okPacket(0, 0, loginStatus)), answers}));
    // Taken before the transport is moved into the session, since t is empty after that.
    o.log = t->log();
    wire::LoginParams p;
    p.user = "root";
    p.password = "secret";
    o.session->open(std::move(t), p);
    return o;
}

TEST(Query, ResultSetWithNullsAndEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    // The packets take ids 1 to 8: the column count, three definitions, an EOF, two rows and the
    // closing EOF.
    Bytes answer = frames(1, {hex("03"), wiretest::columnDef("tarifa"), wiretest::columnDef("stapka", wire::kTypeFloat, 63),
                              wiretest::columnDef("opis", wire::kTypeBlob, 63), wiretest::eofPacket(),
                              wiretest::textRow({std::string("7326909890"), std::string("6.3"), all}),
                              wiretest::textRow({std::string(""), std::nullopt, std::nullopt}),
                              wiretest::eofPacket(wire::kStatusAutocommit, 2)});
    Open o = openWith(answer);
    wire::Result r = o.session->query("SELECT tarifa, stapka, opis FROM t");

    ASSERT_EQ(o.commands().size(), 1u);
    // A command is its code, here 03, followed by the bare statement text, in a packet with id 0.
    EXPECT_EQ(o.commands()[0], frame(0, cat({hex("03"), bytes("SELECT tarifa, stapka, opis FROM t")})));
    EXPECT_TRUE(r.hasResultSet);
    ASSERT_EQ(r.columns.size(), 3u);
    EXPECT_EQ(r.columns[0].name, "tarifa");
    EXPECT_EQ(r.columns[1].type, wire::kTypeFloat);
    EXPECT_EQ(r.columns[2].charset, wire::kCharsetBinary);
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0], (wire::Row{std::string("7326909890"), std::string("6.3"), all}));
    // The first cell is present but has length 0, while the other two are NULL; the row must keep
    // them apart.
    EXPECT_EQ(r.rows[1], (wire::Row{std::string(""), std::nullopt, std::nullopt}));
    // The closing EOF carries 2 warnings and the EOF after the columns does not, so the count must
    // come from the last one.
    EXPECT_EQ(r.warnings, 2);
    EXPECT_TRUE(o.session->isOpen());
}

TEST(Query, EmptyResultSet) {
    // The first EOF ends the column definitions and the second ends the rows. Two in a row
    // therefore mean no rows, with the column still known.
    Open o = openWith(frames(1, {hex("01"), wiretest::columnDef("schema_name"), wiretest::eofPacket(), wiretest::eofPacket()}));
    wire::Result r = o.session->query("SELECT schema_name FROM information_schema.schemata WHERE 0");
    EXPECT_TRUE(r.hasResultSet);
    EXPECT_EQ(r.columns.size(), 1u);
    EXPECT_TRUE(r.rows.empty());
}

TEST(Query, OkPacketCounts) {
    // 172 fits a one-byte length-encoded integer, while 9001 is above 250 and needs a prefix and
    // two bytes, so the fields after them are found only if both forms are read correctly.
    Open o = openWith(frame(1, wiretest::okPacket(172, 9001, wire::kStatusAutocommit, 3, "Records: 172")));
    wire::Result r = o.session->query("INSERT INTO t VALUES (1)");
    EXPECT_FALSE(r.hasResultSet);
    EXPECT_EQ(r.affectedRows, 172u);
    EXPECT_EQ(r.lastInsertId, 9001u);
    EXPECT_EQ(r.warnings, 3);
}

// The length 27 is given because the text holds a NUL: built from the pointer alone, the string
// would end after the x and lose the last two bytes.
TEST(Query, StatementTextGoesOutByteForByte) {
    // CR LF, quotes, backslashes, NUL and bytes above 127 are the caller's: sent unchanged.
    const std::string sql = std::string("SELECT 'a\\'b',\r\n\"\xcf\xe0\" -- x\0y", 27);
    Open o = openWith(frame(1, wiretest::okPacket()));
    (void)o.session->query(sql);
    EXPECT_EQ(o.commands()[0], frame(0, cat({hex("03"), bytes(sql)})));
}

TEST(Query, StatusFlagsFromEveryOkAndEof) {
    const uint16_t nbe = wire::kStatusNoBackslashEscapes | wire::kStatusAutocommit;
    const uint16_t plain = wire::kStatusAutocommit;
    // The flag goes through these states: off from the login, on from the first OK, on and then
    // off from the two EOFs of the second answer, off before the ERR of the third, and on from the
    // last OK. The latest status wins each time.
    Open o = openWith(cat({frame(1, wiretest::okPacket(0, 0, nbe)),
                           // the EOF after the columns, then the closing EOF
                           frames(1, {hex("01"), wiretest::columnDef("x"), wiretest::eofPacket(nbe), wiretest::eofPacket(plain)}),
                           frames(1, {hex("01"), wiretest::columnDef("x"), wiretest::eofPacket(plain),
                                      wiretest::textRow({std::string("1")})}),
                           frame(5, wiretest::errPacket(1317, "70100", "Query execution was interrupted")),
                           frame(1, wiretest::okPacket(0, 0, nbe))}),
                      plain);
    EXPECT_FALSE(o.session->noBackslashEscapes());
    (void)o.session->query("SET sql_mode='NO_BACKSLASH_ESCAPES'");
    EXPECT_TRUE(o.session->noBackslashEscapes());
    (void)o.session->query("SELECT 1");
    EXPECT_FALSE(o.session->noBackslashEscapes());
    EXPECT_EQ(errorOf([&] { (void)o.session->query("SELECT 2"); }).kind(), wire::ErrorKind::Server);
    // An ERR packet carries no status flags, so the value from the EOF after the columns has to
    // stay.
    EXPECT_EQ(o.session->serverStatus(), plain) << "from the EOF that came before the ERR";
    o.session->initDb("baza");
    EXPECT_TRUE(o.session->noBackslashEscapes()) << "COM_INIT_DB's OK counts too";
}

TEST(Query, ServerErrorKeepsTheSessionOpen) {
    Open o = openWith(cat({frame(1, wiretest::errPacket(1146, "42S02", "Table 'baza.tarifa2022_1' doesn't exist")),
                           frame(1, wiretest::okPacket(1))}));
    wire::Error e = errorOf([&] { (void)o.session->query("SELECT * FROM tarifa2022_1"); });
    EXPECT_EQ(e.kind(), wire::ErrorKind::Server);
    EXPECT_EQ(e.number(), 1146);
    EXPECT_STREQ(e.what(), "Table 'baza.tarifa2022_1' doesn't exist");
    EXPECT_TRUE(o.session->isOpen());
    // This reads the second prepared answer, which works only if the ERR was consumed and the ids
    // started again at 1.
    EXPECT_EQ(o.session->query("DROP TABLE IF EXISTS x").affectedRows, 1u);
}

TEST(Query, LocalInfileRequestIsAnsweredEmptyWithoutReadingAFile) {
    // The byte fb in place of a column count asks the client for the named file. The client's
    // reply takes id 2, so the server goes on with id 3.
    Open o = openWith(cat({frame(1, cat({hex("fb"), bytes("/etc/passwd")})),
                           frame(3, wiretest::okPacket(0, 0, wire::kStatusAutocommit, 0, "Records: 0"))}));
    wire::Result r = o.session->query("LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE t");
    ASSERT_EQ(o.commands().size(), 2u);
    // A length of 0 with id 2: the empty packet that ends a file transfer, here without any
    // content before it. The server waits for it, so leaving it out would stall the exchange.
    EXPECT_EQ(o.commands()[1], hex("00 00 00 02"));
    EXPECT_FALSE(r.hasResultSet);
    EXPECT_TRUE(o.session->isOpen());
}

TEST(Query, LocalInfileRefusedByServer) {
    Open o = openWith(cat({frame(1, cat({hex("fb"), bytes("x.csv")})),
                           frame(3, wiretest::errPacket(1148, "42000", "The used command is not allowed with this MariaDB version"))}));
    // The ERR comes after the empty reply and is an ordinary statement error, so the session can
    // go on.
    wire::Error e = errorOf([&] { (void)o.session->query("LOAD DATA LOCAL INFILE 'x.csv' INTO TABLE t"); });
    EXPECT_EQ(e.kind(), wire::ErrorKind::Server);
    EXPECT_TRUE(o.session->isOpen());
}

TEST(Query, FurtherResultsAreReadAndOnlyTheFirstKept) {
    const uint16_t more = wire::kStatusAutocommit | wire::kStatusMoreResultsExists;
    // The row set's closing EOF has the flag for more results, so the OK with id 6 belongs to the
    // same answer. Left unread, it would stand in front of the answer to the next statement.
    Open o = openWith(cat({frames(1, {hex("01"), wiretest::columnDef("a"), wiretest::eofPacket(), wiretest::textRow({std::string("1")}),
                                      wiretest::eofPacket(more), wiretest::okPacket(5, 0, wire::kStatusAutocommit)}),
                           frame(1, wiretest::okPacket(7))}));
    wire::Result first = o.session->query("CALL p()");
    EXPECT_EQ(first.rows.size(), 1u);
    // The second result reports 5 affected rows; 0 here shows that it was not mixed into the
    // first.
    EXPECT_EQ(first.affectedRows, 0u);
    EXPECT_EQ(o.session->query("DO 1").affectedRows, 7u) << "still in step";
}

TEST(Query, MalformedAnswersCloseTheSession) {
    const Bytes col = wiretest::columnDef("a");
    const Bytes eof = wiretest::eofPacket();
    // Each answer breaks one rule. For example, 09 61 62 announces nine bytes and brings two. The
    // fe row announces 2^64 - 1 bytes, which would wrap around if it were simply added to a
    // position. An EOF is five bytes long, so the six-byte one must not pass as the end of the
    // rows. The last case jumps from id 1 to id 3.
    struct {
        const char* name;
        Bytes answer;
    } cases[] = {
        {"empty_packet", frame(1, {})},
        {"short_ok", frame(1, hex("00 00"))},
        {"ok_cut_short", frame(1, hex("00 00 00 02"))},
        {"bad_lenenc_column_count", frame(1, hex("ff"))},
        {"column_count_trailing", frame(1, hex("01 01"))},
        {"cut_column_definition", frames(1, {hex("01"), Bytes(col.begin(), col.end() - 3)})},
        {"row_instead_of_eof_after_columns", frames(1, {hex("01"), col, wiretest::textRow({std::string("1")})})},
        {"row_with_too_few_cells", frames(1, {hex("02"), col, col, eof, wiretest::textRow({std::string("1")})})},
        {"row_with_too_many_cells", frames(1, {hex("01"), col, eof, wiretest::textRow({std::string("1"), std::string("2")})})},
        {"row_length_past_end", frames(1, {hex("01"), col, eof, hex("09 61 62")})},
        {"row_over_long_length", frames(1, {hex("01"), col, eof, hex("fe ff ff ff ff ff ff ff ff 00")})},
        {"eof_with_trailing_byte", frames(1, {hex("01"), col, eof, hex("fe 00 00 02 00 00")})},
        {"skipped_sequence_id", cat({frame(1, hex("01")), frame(3, col)})},
    };
    for (auto& c : cases) {
        Open o = openWith(c.answer);
        wire::Error e = errorOf([&] { (void)o.session->query("SELECT a FROM t"); });
        // Unlike an ERR from the server, a malformed packet leaves the client unsure where the
        // next answer starts, so the session has to close.
        EXPECT_EQ(e.kind(), wire::ErrorKind::Protocol) << c.name;
        EXPECT_EQ(e.number(), wire::kMalformedPacket) << c.name;
        EXPECT_FALSE(o.session->isOpen()) << c.name;
        EXPECT_TRUE(o.log->closed) << c.name;
    }
}

TEST(Query, LocalInfileAnswerMustBeOkOrErr) {
    // After the empty reply only OK or ERR may follow. The 01 would otherwise look like the column
    // count of a result set.
    Open o = openWith(cat({frame(1, hex("fb")), frame(3, hex("01"))}));
    wire::Error e = errorOf([&] { (void)o.session->query("LOAD DATA LOCAL INFILE 'x' INTO TABLE t"); });
    EXPECT_EQ(e.kind(), wire::ErrorKind::Protocol);
    EXPECT_FALSE(o.session->isOpen());
}

TEST(Query, CutAnswerIsLostAndClosesTheSession) {
    // The three cuts are no answer at all, a header announcing five bytes with only one of them
    // present, and a stop between two complete packets. The end of the data counts as a lost
    // connection, not as a malformed packet.
    for (Bytes answer : {Bytes(), hex("05 00 00 01 00"), frames(1, {hex("01"), wiretest::columnDef("a")})}) {
        Open o = openWith(answer);
        wire::Error e = errorOf([&] { (void)o.session->query("SELECT a FROM t"); });
        EXPECT_EQ(e.kind(), wire::ErrorKind::Lost);
        EXPECT_EQ(e.number(), wire::kServerLost);
        EXPECT_STREQ(e.what(), "Lost connection to MySQL server during query");
        EXPECT_FALSE(o.session->isOpen());
        // A closed session refuses further statements the same way, sending nothing.
        size_t sent = o.log->sends.size();
        EXPECT_EQ(errorOf([&] { (void)o.session->query("SELECT 1"); }).kind(), wire::ErrorKind::Lost);
        EXPECT_EQ(o.log->sends.size(), sent);
    }
}

TEST(Query, LargeQueryAndRowCrossSixteenMebibytes) {
    // 0xFFFFFF, or 16,777,215, is the most one packet holds, so big is 16,777,315.
    const size_t big = 0xFFFFFF + 100;
    // The text around the filler is nine characters, so the statement has big - 1 bytes. With the
    // command byte the payload is exactly big: one full packet and 100 bytes more.
    std::string sql = "SELECT '" + std::string(big - 10, 'q') + "'";
    std::string cell(big, 'r');
    // The prefix and its three length bytes make the row big + 4 bytes long, so its continuation
    // carries 104.
    Bytes row = wiretest::textRow({cell});  // fd-prefixed length, over 16 MiB
    // The request takes ids 0 and 1, so the answer starts at 2; the row travels as a full
    // packet and its continuation.
    Bytes rowFrames = cat({hex("ff ff ff 05"), Bytes(row.begin(), row.begin() + 0xFFFFFF),
                           frame(6, Bytes(row.begin() + 0xFFFFFF, row.end()))});
    Open o = openWith(cat({frames(2, {hex("01"), wiretest::columnDef("a"), wiretest::eofPacket()}), rowFrames,
                           frame(7, wiretest::eofPacket())}));
    wire::Result r = o.session->query(sql);
    ASSERT_EQ(o.commands().size(), 1u) << "one send for the whole request";
    const Bytes sent = o.commands()[0];
    // Two 4-byte headers, the full first part, and what is left of the command byte and the
    // statement.
    ASSERT_EQ(sent.size(), 4 + 0xFFFFFF + 4 + (1 + sql.size() - 0xFFFFFF));
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 5), hex("ff ff ff 00 03"));
    // The second header follows the first header and its full payload. 64 is hex for the 100
    // remaining bytes, and the id has moved on to 1.
    EXPECT_EQ(Bytes(sent.begin() + 4 + 0xFFFFFF, sent.begin() + 8 + 0xFFFFFF), hex("64 00 00 01"));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0], cell);
}

TEST(InitDb, OkAndRefusal) {
    // Both answers have id 1 because each command starts a new sequence.
    Open o = openWith(cat({frame(1, wiretest::okPacket()), frame(1, wiretest::errPacket(1049, "42000", "Unknown database 'nema'"))}));
    o.session->initDb("baza1");
    EXPECT_EQ(o.commands()[0], frame(0, cat({hex("02"), bytes("baza1")})));
    wire::Error e = errorOf([&] { o.session->initDb("nema"); });
    EXPECT_EQ(e.kind(), wire::ErrorKind::Server);
    EXPECT_STREQ(e.what(), "Unknown database 'nema'");
    EXPECT_TRUE(o.session->isOpen());
}

TEST(InitDb, MalformedAnswerClosesTheSession) {
    // A first byte of 01 is neither OK nor ERR, and this command has no result set that it could
    // begin.
    Open o = openWith(frame(1, hex("01 02")));
    EXPECT_EQ(errorOf([&] { o.session->initDb("baza1"); }).kind(), wire::ErrorKind::Protocol);
    EXPECT_FALSE(o.session->isOpen());
}

TEST(Quit, SendsComQuitWithoutWaitingAndCloses) {
    // Nothing is prepared after the login, so a quit that waited for an answer would only meet the
    // end of the data.
    Open o = openWith({});
    o.session->quit();
    ASSERT_EQ(o.commands().size(), 1u);
    // A payload of one byte, id 0, and the command code 01.
    EXPECT_EQ(o.commands()[0], hex("01 00 00 00 01"));
    EXPECT_FALSE(o.session->isOpen());
    EXPECT_TRUE(o.log->closed);
    o.session->quit();  // closed: nothing more
    EXPECT_EQ(o.commands().size(), 1u);
}

TEST(Close, DropsWithoutSending) {
    Open o = openWith({});
    o.session->close();
    EXPECT_TRUE(o.commands().empty());
    EXPECT_TRUE(o.log->closed);
    Open d = openWith({});
    auto log = d.log;
    d.session.reset();  // the destructor sends nothing either
    // The one send is the login response from openWith, so no COM_QUIT was added.
    EXPECT_EQ(log->sends.size(), 1u);
    EXPECT_TRUE(log->closed);
}

}  // namespace
