// The pure parsers: OK, ERR and EOF packets, the greeting, column definitions and text rows.
// Malformed input of every kind must end in Error(Protocol, 2027), never a crash.

#include <gtest/gtest.h>

#include <string>

#include "db/wire/errors.h"
#include "db/wire/generic_packets.h"
#include "db/wire/handshake.h"
#include "db/wire/resultset.h"
#include "tests/wire/error_of.h"
#include "tests/wire/packet_builders.h"

namespace {

using wire::Bytes;
using wiretest::bytes;
using wiretest::cat;
using wiretest::hex;

template <typename F>
void expectMalformed(const char* name, F&& parse) {
    SCOPED_TRACE(name);
    wire::Error e = wiretest::errorOf(parse);
    EXPECT_EQ(e.kind(), wire::ErrorKind::Protocol);
    EXPECT_EQ(e.number(), wire::kMalformedPacket);
    EXPECT_STREQ(e.what(), "Malformed packet");
}

TEST(OkPacket, Fields) {
    // affected 0x1234 (2-byte lenenc), insert id 300, status 0x0202, 1 warning, info text
    wire::OkPacket ok = wire::parseOkPacket(hex("00 fc 34 12 fc 2c 01 02 02 01 00"));
    EXPECT_EQ(ok.affectedRows, 0x1234u);
    EXPECT_EQ(ok.lastInsertId, 300u);
    EXPECT_EQ(ok.status, 0x0202);
    EXPECT_EQ(ok.warnings, 1);
    wire::OkPacket withInfo = wire::parseOkPacket(cat({hex("00 01 00 02 00 00 00"), bytes("Rows matched: 1")}));
    EXPECT_EQ(withInfo.info, "Rows matched: 1");
}

TEST(ErrPacket, MessageWithoutSqlState) {
    struct {
        const char* name;
        Bytes payload;
        uint16_t code;
        std::string state, message;
    } cases[] = {
        {"with_state", wiretest::errPacket(1146, "42S02", "Table 'baza.x' doesn't exist"), 1146, "42S02",
         "Table 'baza.x' doesn't exist"},
        // A refusal sent in place of a greeting carries no state.
        {"without_state", wiretest::errPacket(1040, "", "Too many connections"), 1040, "", "Too many connections"},
        {"empty_message", wiretest::errPacket(1064, "42000", ""), 1064, "42000", ""},
    };
    for (const auto& c : cases) {
        wire::ErrPacket e = wire::parseErrPacket(c.payload);
        EXPECT_EQ(e.code, c.code) << c.name;
        EXPECT_EQ(e.sqlState, c.state) << c.name;
        EXPECT_EQ(e.message, c.message) << c.name;
        wire::Error error = wire::serverError(e);
        EXPECT_EQ(error.kind(), wire::ErrorKind::Server);
        EXPECT_EQ(error.number(), c.code);
        EXPECT_EQ(std::string(error.what()), c.message);
    }
}

TEST(EofPacket, FieldsAndDistinctionFromRows) {
    wire::EofPacket eof = wire::parseEofPacket(hex("fe 03 00 02 02"));
    EXPECT_EQ(eof.warnings, 3);
    EXPECT_EQ(eof.status, 0x0202);
    EXPECT_TRUE(wire::isEofPacket(hex("fe 00 00 02 00")));
    // A row whose first value has an 8-byte length starts with 0xFE too, but is longer.
    EXPECT_FALSE(wire::isEofPacket(cat({hex("fe 01 00 00 00 00 00 00 00"), bytes("x")})));
}

TEST(GenericPackets, MalformedTable) {
    expectMalformed("ok_empty", [] { (void)wire::parseOkPacket({}); });
    expectMalformed("ok_no_status", [] { (void)wire::parseOkPacket(hex("00 00 00")); });
    expectMalformed("ok_half_warnings", [] { (void)wire::parseOkPacket(hex("00 00 00 02 00 00")); });
    expectMalformed("ok_lenenc_past_end", [] { (void)wire::parseOkPacket(hex("00 fe 01 02")); });
    expectMalformed("ok_wrong_header", [] { (void)wire::parseOkPacket(hex("01 00 00 02 00 00 00")); });
    expectMalformed("err_no_code", [] { (void)wire::parseErrPacket(hex("ff 01")); });
    expectMalformed("err_short_state", [] { (void)wire::parseErrPacket(hex("ff 7a 04 23 34 32")); });
    expectMalformed("eof_short", [] { (void)wire::parseEofPacket(hex("fe 00 00")); });
    expectMalformed("eof_trailing", [] { (void)wire::parseEofPacket(hex("fe 00 00 02 00 00")); });
}

TEST(Greeting, MariaDb) {
    Bytes payload = wiretest::GreetingBuilder().withStatus(0x0202).build();
    wire::Greeting g = wire::parseGreeting(payload);
    EXPECT_EQ(g.protocolVersion, 10);
    EXPECT_EQ(g.serverVersion, "10.11.19-MariaDB");
    EXPECT_EQ(g.connectionId, 42u);
    EXPECT_EQ(g.nonce, wiretest::kNonce);
    EXPECT_EQ(g.capabilities, wiretest::kMariaDbCapabilities);
    EXPECT_EQ(g.status, 0x0202);
    EXPECT_EQ(g.authPlugin, "mysql_native_password");
}

TEST(Greeting, ByteForByteMySql8) {
    // A MySQL 8 greeting as sent on the wire: version "8.0.36", id 9, caching_sha2_password.
    Bytes payload = cat({hex("0a"), bytes("8.0.36"), hex("00 09 00 00 00"), bytes("abcdefgh"), hex("00 ff ff ff 02 00 ff df 15"),
                         hex("00 00 00 00 00 00 00 00 00 00"), bytes("ijklmnopqrst"), hex("00"),
                         bytes("caching_sha2_password"), hex("00")});
    wire::Greeting g = wire::parseGreeting(payload);
    EXPECT_EQ(g.serverVersion, "8.0.36");
    EXPECT_EQ(g.connectionId, 9u);
    EXPECT_EQ(g.nonce, bytes("abcdefghijklmnopqrst"));
    EXPECT_EQ(g.capabilities, 0xDFFFFFFFu);
    EXPECT_EQ(g.charset, 0xFF);
    EXPECT_EQ(g.status, 0x0002);
    EXPECT_EQ(g.authPlugin, "caching_sha2_password");
}

TEST(Greeting, PrePluginServerHasNoPluginName) {
    wire::Greeting g =
        wire::parseGreeting(wiretest::GreetingBuilder().withCapabilities(wiretest::kPrePluginCapabilities).build());
    EXPECT_EQ(g.authPlugin, "");
    EXPECT_EQ(g.nonce, wiretest::kNonce);
}

TEST(Greeting, RefusalsAndVersions) {
    wire::Error refusal = wiretest::errorOf([] {
        (void)wire::parseGreeting(wiretest::errPacket(1130, "", "Host '10.0.0.9' is not allowed to connect to this MariaDB server"));
    });
    EXPECT_EQ(refusal.kind(), wire::ErrorKind::Server);
    EXPECT_EQ(refusal.number(), 1130);
    EXPECT_STREQ(refusal.what(), "Host '10.0.0.9' is not allowed to connect to this MariaDB server");
    for (uint8_t version : {uint8_t(9), uint8_t(11), uint8_t(0)}) {
        wire::Error e = wiretest::errorOf([&] { (void)wire::parseGreeting(wiretest::GreetingBuilder().withProtocol(version).build()); });
        EXPECT_EQ(e.kind(), wire::ErrorKind::Protocol);
        EXPECT_EQ(e.number(), wire::kVersionError);
        EXPECT_NE(std::string(e.what()).find("server version = " + std::to_string(version)), std::string::npos);
    }
    // A 4.0 server: no 4.1 protocol.
    EXPECT_THROW((void)wire::parseGreeting(wiretest::GreetingBuilder().withCapabilities(0x0000002C).build()), wire::Error);
}

TEST(Greeting, EveryTruncationIsMalformed) {
    Bytes full = wiretest::GreetingBuilder().build();
    // Cut anywhere before the plugin name begins (the name may end with the packet).
    size_t nameStart = full.size() - std::string("mysql_native_password").size() - 1;
    for (size_t cut = 1; cut < nameStart; ++cut) {
        Bytes part(full.begin(), full.begin() + cut);
        expectMalformed(("cut at " + std::to_string(cut)).c_str(), [&] { (void)wire::parseGreeting(part); });
    }
    expectMalformed("trailing after plugin name", [&] { (void)wire::parseGreeting(cat({full, hex("00")})); });
}

TEST(ColumnDefinition, Fields) {
    wire::Column c = wire::parseColumnDefinition(
        wiretest::columnDef("stapka", wire::kTypeFloat, wire::kCharsetBinary, wire::kFlagNotNull, 12, 31));
    EXPECT_EQ(c.name, "stapka");
    EXPECT_EQ(c.type, wire::kTypeFloat);
    EXPECT_EQ(c.charset, wire::kCharsetBinary);
    EXPECT_EQ(c.flags, wire::kFlagNotNull);
    EXPECT_EQ(c.length, 12u);
    EXPECT_EQ(c.decimals, 31);
}

TEST(ColumnDefinition, MalformedTable) {
    Bytes good = wiretest::columnDef("opis");
    expectMalformed("empty", [] { (void)wire::parseColumnDefinition({}); });
    expectMalformed("trailing_byte", [&] { (void)wire::parseColumnDefinition(cat({good, hex("00")})); });
    expectMalformed("missing_filler", [&] { (void)wire::parseColumnDefinition(Bytes(good.begin(), good.end() - 2)); });
    Bytes badFixedLength = good;
    badFixedLength[badFixedLength.size() - 13] = 0x0B;
    expectMalformed("fixed_length_not_0c", [&] { (void)wire::parseColumnDefinition(badFixedLength); });
    expectMalformed("name_past_end", [] { (void)wire::parseColumnDefinition(hex("03 64 65 66 00 00 00 fa 61")); });
}

TEST(ColumnCount, ValidAndMalformed) {
    EXPECT_EQ(wire::parseColumnCount(hex("03")), 3u);
    EXPECT_EQ(wire::parseColumnCount(hex("fc 00 01")), 256u);
    expectMalformed("zero", [] { (void)wire::parseColumnCount(hex("00")); });
    expectMalformed("trailing", [] { (void)wire::parseColumnCount(hex("02 00")); });
    expectMalformed("beyond_65535", [] { (void)wire::parseColumnCount(hex("fd 00 00 01")); });
    expectMalformed("eight_byte_count", [] { (void)wire::parseColumnCount(hex("fe ff ff ff ff ff ff ff ff")); });
    expectMalformed("cut_lenenc", [] { (void)wire::parseColumnCount(hex("fc 01")); });
}

TEST(TextRow, NullEmptyAndEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    wire::Row row = wire::parseTextRow(wiretest::textRow({std::nullopt, std::string(), all, std::string("6.3")}), 4);
    ASSERT_EQ(row.size(), 4u);
    EXPECT_FALSE(row[0].has_value());
    EXPECT_EQ(row[1], std::string());
    EXPECT_EQ(row[2], all);
    EXPECT_EQ(row[3], std::string("6.3"));
}

TEST(TextRow, MalformedTable) {
    Bytes twoCells = wiretest::textRow({std::string("a"), std::nullopt});
    expectMalformed("fewer_cells_than_columns", [&] { (void)wire::parseTextRow(twoCells, 3); });
    expectMalformed("more_cells_than_columns", [&] { (void)wire::parseTextRow(twoCells, 1); });
    expectMalformed("length_past_end", [] { (void)wire::parseTextRow(hex("05 61 62"), 1); });
    expectMalformed("over_long_8_byte_length", [] { (void)wire::parseTextRow(hex("fe ff ff ff ff ff ff ff 7f 61"), 1); });
    expectMalformed("ff_is_no_length", [] { (void)wire::parseTextRow(hex("ff 61"), 1); });
    expectMalformed("empty_row", [] { (void)wire::parseTextRow({}, 1); });
}

}  // namespace
