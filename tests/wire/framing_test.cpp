// Packet framing and the protocol's basic data types.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/wire/bytes.h"
#include "db/wire/errors.h"
#include "db/wire/framing.h"
#include "db/wire/memory_transport.h"
#include "tests/wire/error_of.h"
#include "tests/wire/packet_builders.h"

namespace {

using wire::Bytes;
using wiretest::cat;
using wiretest::hex;

// This is the largest payload one packet can carry, because the header gives the length three
// bytes.
constexpr size_t kMax = 0xFFFFFF;

// A payload whose bytes depend on their position, so a misplaced chunk shows.
Bytes patterned(size_t size) {
    Bytes b(size);
    // The product alone repeats after 256 bytes. The i / 251 term breaks that cycle: byte 0 is 0,
    // while byte 256 is 1792 + 1, cut to 1.
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t((i * 7 + i / 251) & 0xFF);
    return b;
}

// Holds what a packet header carries. The defaulted comparison lets a whole list of headers be
// checked with one EXPECT_EQ.
struct Header {
    uint32_t length;
    uint8_t sequence;
    bool operator==(const Header&) const = default;
};

// Walks the stream by trusting each header's length to find the next header, and needs four
// readable bytes at every stop. For a payload of kMax bytes it stops at 0 and at kMax + 4.
std::vector<Header> headersOf(const Bytes& framed) {
    std::vector<Header> r;
    size_t pos = 0;
    while (pos < framed.size()) {
        uint8_t raw[4] = {framed[pos], framed[pos + 1], framed[pos + 2], framed[pos + 3]};
        auto h = wire::parsePacketHeader(raw);
        r.push_back({h.length, h.sequence});
        pos += 4 + h.length;
    }
    // A last packet shorter than its header claims would leave pos beyond the end, which this
    // catches.
    EXPECT_EQ(pos, framed.size());
    return r;
}

struct SplitCase {
    const char* name;
    size_t size;
    uint8_t firstSequence;
    std::vector<Header> headers;
};

// A payload takes size / kMax + 1 packets, so 2 * kMax + 5 bytes take three. Starting that one at
// 254 also covers the wrap of the one-byte id: 254, 255, 0.
const SplitCase kSplitCases[] = {
    {"empty", 0, 0, {{0, 0}}},
    {"one_byte", 1, 0, {{1, 0}}},
    {"just_below_max", kMax - 1, 3, {{kMax - 1, 3}}},
    // A full packet says "more follows": an empty one ends the payload.
    {"exactly_max", kMax, 0, {{kMax, 0}, {0, 1}}},
    {"max_plus_one", kMax + 1, 0, {{kMax, 0}, {1, 1}}},
    {"two_full", 2 * kMax, 0, {{kMax, 0}, {kMax, 1}, {0, 2}}},
    {"two_full_plus_five", 2 * kMax + 5, 254, {{kMax, 254}, {kMax, 255}, {5, 0}}},
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class FramingSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(FramingSplit, HeadersAndSequence) {
    const SplitCase& c = GetParam();
    Bytes framed;
    uint8_t sequence = c.firstSequence;
    wire::appendFramed(framed, patterned(c.size), sequence);
    EXPECT_EQ(headersOf(framed), c.headers);
    // The call must leave sequence at the next unused id. From 254, three packets leave it at 1.
    EXPECT_EQ(sequence, uint8_t(c.headers.back().sequence + 1));
}

TEST_P(FramingSplit, WrittenWithOneSendAndJoinedOnRead) {
    const SplitCase& c = GetParam();
    Bytes payload = patterned(c.size);

    wire::MemoryTransport out;
    wire::PacketChannel writer(out);
    // An empty payload still costs one packet and so one id, which means firstSequence such writes
    // bring the channel to the wanted id.
    for (uint8_t i = 0; i < c.firstSequence; ++i) (void)i, writer.writePacket({});  // advance the id
    // Counted after the warm-up writes, so that the check below sees the tested payload alone.
    // Even three packets must leave in a single send.
    size_t before = out.log()->sends.size();
    writer.writePacket(payload);
    ASSERT_EQ(out.log()->sends.size(), before + 1);

    // The same bytes, read back by a peer whose ids run in step.
    wire::MemoryTransport in(out.log()->sent());
    wire::PacketChannel reader(in);
    // The log also holds the warm-up packets. They must be read first, or the reader would take
    // one of them for the payload.
    for (uint8_t i = 0; i < c.firstSequence; ++i) EXPECT_TRUE(reader.readPacket().empty());
    EXPECT_EQ(reader.readPacket(), payload);
    EXPECT_EQ(reader.sequence(), writer.sequence());
}

// The lambda turns the case name into the test name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, FramingSplit, testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FramingRead, SequenceIdsAreChecked) {
    using wiretest::frame;
    struct {
        const char* name;
        Bytes stream;
        int goodReads;  // then a malformed-packet error, unless both read
    } cases[] = {
        {"in_order", cat({frame(0, hex("01")), frame(1, hex("02"))}), 2},
        {"skipped_id", cat({frame(0, hex("01")), frame(2, hex("02"))}), 1},
        {"repeated_id", cat({frame(0, hex("01")), frame(0, hex("02"))}), 1},
        {"wrong_first_id", cat({frame(1, hex("01")), frame(2, hex("02"))}), 0},
    };
    for (auto& c : cases) {
        wire::MemoryTransport t(c.stream);
        wire::PacketChannel ch(t);
        // The table's payloads are 01 and then 02, so read number i must give the single byte i +
        // 1.
        for (int i = 0; i < c.goodReads; ++i) EXPECT_EQ(ch.readPacket(), Bytes{uint8_t(i + 1)}) << c.name;
        // With both packets consumed, another read would meet the end of the stream, which is a
        // lost connection and not a malformed packet.
        if (c.goodReads == 2) continue;
        wire::Error e = wiretest::errorOf([&] { (void)ch.readPacket(); });
        EXPECT_EQ(e.kind(), wire::ErrorKind::Protocol) << c.name;
        EXPECT_EQ(e.number(), wire::kMalformedPacket) << c.name;
    }
}

TEST(FramingRead, ResetStartsACommandAtZero) {
    wire::MemoryTransport t(cat({wiretest::frame(0, hex("aa")), wiretest::frame(1, hex("bb")),
                                 wiretest::frame(0, hex("cc"))}));
    wire::PacketChannel ch(t);
    (void)ch.readPacket();
    (void)ch.readPacket();
    // After ids 0 and 1 the channel expects 2. Without the reset, the third packet, numbered 0,
    // would be refused like the repeated id in the test above.
    ch.resetSequence();
    EXPECT_EQ(ch.readPacket(), hex("cc"));
}

TEST(FramingRead, CutStreamIsALostConnection) {
    struct {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"nothing", {}},
        {"half_header", hex("05 00")},
        {"short_payload", hex("05 00 00 00 01 02")},
        // The continuation after a full packet never comes.
        {"missing_continuation", cat({hex("ff ff ff 00"), Bytes(kMax, 'x')})},
    };
    // Wherever the stream stops, in a header, in a payload or between two packets of one payload,
    // the caller must see the same error. The short payload, for instance, announces five bytes
    // and brings two.
    for (auto& c : cases) {
        wire::MemoryTransport t(c.stream);
        wire::PacketChannel ch(t);
        wire::Error e = wiretest::errorOf([&] { (void)ch.readPacket(); });
        EXPECT_EQ(e.kind(), wire::ErrorKind::Lost) << c.name;
        EXPECT_EQ(e.number(), wire::kServerLost) << c.name;
        EXPECT_STREQ(e.what(), "Lost connection to MySQL server during query") << c.name;
    }
}

TEST(LengthEncodedInteger, WireFormTable) {
    // The values sit on both sides of each change of form. Up to 250 the value is its own single
    // byte; above that, fc, fd and fe announce two, three and eight bytes, lowest first, so 251
    // becomes fc fb 00.
    struct {
        uint64_t value;
        const char* wire;
    } cases[] = {
        {0, "00"},
        {250, "fa"},
        {251, "fc fb 00"},
        {0xFFFF, "fc ff ff"},
        {0x10000, "fd 00 00 01"},
        {0xFFFFFF, "fd ff ff ff"},
        {0x1000000, "fe 00 00 00 01 00 00 00 00"},
        {0x0123456789ABCDEFull, "fe ef cd ab 89 67 45 23 01"},
    };
    for (const auto& c : cases) {
        Bytes written;
        wire::putLenencInt(written, c.value);
        EXPECT_EQ(written, hex(c.wire)) << c.value;
        Bytes encoded = hex(c.wire);
        wire::ByteReader r(encoded);
        EXPECT_EQ(r.lenencInt(), c.value) << c.wire;
        // Shows that the reader took the prefix and all the value bytes, leaving nothing for the
        // next field to trip over.
        EXPECT_TRUE(r.atEnd());
    }
}

TEST(LengthEncodedInteger, MalformedForms) {
    // Neither fb nor ff starts an integer; textRow writes fb for a NULL cell. The other inputs end
    // before the bytes their prefix promises, or hold no prefix at all.
    for (const char* bad : {"", "fb", "ff", "fc 01", "fd 01 02", "fe 01 02 03 04 05 06 07"}) {
        Bytes encoded = hex(bad);
        wire::ByteReader r(encoded);
        EXPECT_THROW((void)r.lenencInt(), wire::Error) << bad;
    }
}

TEST(ByteReader, StringsStayInsideThePayload) {
    // The huge length is 2^64 - 1, which would wrap round if it were added to a read position. It
    // has to be refused just like a length that is one byte too long.
    struct {
        const char* name;
        const char* bytes;
        bool ok;
    } cases[] = {
        {"lenenc_fits", "03 61 62 63", true},
        {"lenenc_one_short", "04 61 62 63", false},
        {"lenenc_huge_length", "fe ff ff ff ff ff ff ff ff 61", false},
        {"lenenc_length_missing", "fc 10", false},
    };
    for (const auto& c : cases) {
        Bytes b = hex(c.bytes);
        wire::ByteReader r(b);
        if (c.ok) EXPECT_EQ(r.lenencString(), "abc") << c.name;
        else EXPECT_THROW((void)r.lenencString(), wire::Error) << c.name;
    }
    // Without a terminator the search has to stop at the end of the payload and fail, not return
    // the two bytes it found.
    Bytes noNul = hex("61 62");
    wire::ByteReader r(noNul);
    EXPECT_THROW((void)r.nulString(), wire::Error);
}

}  // namespace
