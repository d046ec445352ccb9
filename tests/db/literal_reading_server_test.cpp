// Literals as the real server reads them under each session set it has (SET NAMES on a
// session of the test's own, nothing global): the lexer model of tests/support/server_lexer.h
// reads hand-written literals that probe its rules the way the server does, and the tool's
// literals read back as their values under every set, the model agreeing. Whatever
// collation the greeting names, the tool sends the same statement.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/statement_text.h"
#include "tests/db/test_values.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/server_lexer.h"
#include "tests/support/test_server.h"
#include "tests/wire/packet_builders.h"

namespace {

using testing_support::LexerSet;
using testing_support::sqlHex;

// The connection settings of a root login at host (the test server or a peer before it).
void settingsFor(db::TMyConnection& conn, const std::string& host) {
    conn.Server(host);
    conn.Username("root");
    conn.Password(testing_support::serverPassword());
    conn.LoginPrompt(false);
}

// A session of its own under one set and escaping mode, or with a client set that the
// connection set differs from.
class Session {
public:
    Session(LexerSet set, bool noBackslashEscapes)
        : Session(std::string("SET NAMES ") + testing_support::lexerSetName(set), noBackslashEscapes) {}
    Session(LexerSet client, LexerSet connection, bool noBackslashEscapes)
        : Session(std::string("SET character_set_client=") + testing_support::lexerSetName(client) +
                      ", character_set_connection=" + testing_support::lexerSetName(connection),
                  noBackslashEscapes) {}

    // HEX of the value the server reads from the literal; nullopt when it refuses the statement.
    std::optional<std::string> reading(const std::string& literal) {
        db::TMyQuery q(&conn_, "q");
        q.SQL({"SELECT HEX(" + literal + ") AS h"});
        try {
            q.Open();
        } catch (const db::DatabaseError&) {
            return std::nullopt;
        }
        if (q.RecordCount() != 1) return std::nullopt;
        return std::get<std::string>(q.FieldByName("h").storage());
    }

private:
    Session(const std::string& sets, bool noBackslashEscapes) {
        settingsFor(conn_, testing_support::serverHost());
        execute(sets);
        if (noBackslashEscapes) execute("SET SESSION sql_mode='NO_BACKSLASH_ESCAPES'");
    }
    void execute(const std::string& sql) {
        db::TMyCommand c(&conn_, "c");
        c.SQL({sql});
        c.Execute();
    }
    db::TMyConnection conn_;
};

// The sets this server has: gb18030 only in newer releases.
std::vector<LexerSet> serverSets() {
    std::vector<LexerSet> sets;
    for (LexerSet set : testing_support::kLexerSets)
        if (testing_support::adminScalar(std::string("SELECT COUNT(*) FROM information_schema.character_sets"
                                                     " WHERE character_set_name='") +
                                         testing_support::lexerSetName(set) + "'") == "1")
            sets.push_back(set);
    return sets;
}

// HEX of the model's reading; nullopt when the model finds the literal broken.
std::optional<std::string> modelReading(LexerSet set, const std::string& literal, bool noBackslashEscapes) {
    try {
        return sqlHex(testing_support::readLiteral(set, literal, noBackslashEscapes));
    } catch (const testing_support::LiteralBroken&) {
        return std::nullopt;
    }
}

struct Probe {
    const char* name;
    bool noBackslashEscapes;
    const char* literal;  // in hex, quotes included
};

// Each probes one rule of the model; several read differently, or break, under some sets.
const Probe kProbes[] = {
    {"wildcards_keep_their_backslash", false, "27 5c 25 5c 5f 27"},
    {"escape_letters", false, "27 5c 62 5c 74 5c 78 5c 30 5c 5a 5c 6e 5c 72 5c 4e 27"},
    {"backslash_before_a_high_byte", false, "27 5c 81 5c e2 5c 82 5c ac 5c ff 27"},
    {"doubled_quote_with_backslashes_on", false, "27 61 27 27 62 27"},
    {"sjis_character_ending_in_5c_before_the_quote", false, "27 95 5c 27"},
    {"big5_character_ending_in_5c_then_doubled_quote", false, "27 a4 5c 27 27 27"},
    {"gbk_character_ending_in_5c_then_backslash_pair", false, "27 81 5c 5c 27"},
    {"utf8_euro_then_backslash_pair", false, "27 e2 82 ac 5c 5c 27"},
    {"lone_lead_before_the_quote", false, "27 61 e0 27"},
    {"lead_before_80", false, "27 a4 80 27"},
    {"gb18030_four_bytes_then_escaped_quote", false, "27 81 30 81 30 5c 27 27"},
    {"backslash_is_a_byte_without_escapes", true, "27 5c 27"},
    {"doubled_quote", true, "27 61 27 27 62 27"},
    {"sjis_character_ending_in_5c_then_doubled_quote", true, "27 95 5c 27 27 27"},
};

TEST(LiteralReading, TheModelReadsEachProbeAsTheServerDoes) {
    const std::vector<LexerSet> sets = serverSets();
    for (const Probe& p : kProbes) {
        const std::string literal = wiretest::hexText(p.literal);
        for (LexerSet set : sets) {
            SCOPED_TRACE(std::string(p.name) + " under " + testing_support::lexerSetName(set));
            Session session(set, p.noBackslashEscapes);
            EXPECT_EQ(modelReading(set, literal, p.noBackslashEscapes), session.reading(literal));
        }
    }
}

// Every byte, every pair of bytes in a row, and the texts that once broke a literal.
std::vector<std::string> values() {
    std::string pairs;
    for (int first = 0; first < 256; ++first)
        for (int second = 0; second < 256; ++second) {
            pairs += char(first);
            pairs += char(second);
        }
    return {
        test_values::allBytes(),
        pairs,
        "\xE2\x82\xAC\\') AS h, 0x494E4A4543544544 AS s -- ",  // €\') ...
        "\xE4\xB8\xAD\\'x \xE8\xA1\xA8\\\\ \xE2\x82\xAC\\kg",        // 中\'x 表\\ €\kg
        "\x95\x5C\\ \x83\x5C' \xBF\x5C\\ \xB3\x5C' \x81\x30\x81\x30\\",
        "%_\\%\\_",
    };
}

TEST(LiteralReading, TheToolsLiteralsReadBackUnderEverySet) {
    const std::vector<LexerSet> sets = serverSets();
    const std::vector<std::string> texts = values();
    for (LexerSet set : sets) {
        for (bool noBackslashEscapes : {false, true}) {
            Session session(set, noBackslashEscapes);
            for (size_t i = 0; i < texts.size(); ++i) {
                SCOPED_TRACE(std::string("value ") + std::to_string(i) + " under " +
                             testing_support::lexerSetName(set) + (noBackslashEscapes ? ", quotes doubled" : ""));
                const std::string literal = db::sqlLiteral(texts[i], noBackslashEscapes);
                EXPECT_EQ(session.reading(literal), sqlHex(texts[i]));
                EXPECT_EQ(modelReading(set, literal, noBackslashEscapes), sqlHex(texts[i]));
            }
        }
    }
}

// A server whose SET GLOBAL changed character_set_client alone gives new sessions a client set
// that their connection set differs from. The server converts a literal from the one to the
// other only when it holds a byte above 0x7F outside an escape, so a literal with every such
// byte escaped reads back as its bytes, whatever the two sets, while one bare 0x80 or 0xFF
// would have the whole literal converted (a cp1251 'я' is 0xFF). Quotes doubled under
// NO_BACKSLASH_ESCAPES leave every byte bare, so there the server converts, as for any client.
TEST(LiteralReading, TheToolsLiteralsReadBackWhenTheClientSetIsNotTheConnections) {
    const std::vector<std::string> texts = values();
    const std::pair<LexerSet, LexerSet> splits[] = {
        {LexerSet::Cp1251, LexerSet::SingleByte}, {LexerSet::Cp1251, LexerSet::Utf8mb4},
        {LexerSet::Utf8mb4, LexerSet::SingleByte}, {LexerSet::Sjis, LexerSet::Utf8mb4},
        {LexerSet::SingleByte, LexerSet::Gbk},     {LexerSet::Ujis, LexerSet::Cp1251},
    };
    for (const auto& [client, connection] : splits) {
        Session session(client, connection, false);
        for (size_t i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(std::string("value ") + std::to_string(i) + ", client set " +
                         testing_support::lexerSetName(client) + ", connection set " +
                         testing_support::lexerSetName(connection));
            const std::string literal = db::sqlLiteral(texts[i], false);
            EXPECT_EQ(session.reading(literal), sqlHex(texts[i]));
            EXPECT_EQ(modelReading(client, literal, false), sqlHex(texts[i]));
        }
    }
}

// The greeting names the server's start-up set, or (MySQL 8) the low byte of its collation,
// never surely the session's: through a peer that rewrites it, each collation number, those
// of the multibyte sets, of single-byte, Unicode and EUC sets, 0 and unknown ones among them,
// gets the same statement, and the server reads its value back.
TEST(LiteralReading, EveryGreetingGetsTheSameStatement) {
    const std::string value = "\x95\x5C\\' \xE2\x82\xAC\\') AS h, 0x494E4A4543544544 AS s -- ";
    std::optional<std::string> sent;
    for (int collation : {1, 84, 13, 88, 95, 96, 28, 87, 248, 249, 250, 8, 51, 45, 255, 33, 12, 19, 24, 0, 100, 252}) {
        SCOPED_TRACE("greeting collation " + std::to_string(collation));
        testing_support::FaultProxy peer(testing_support::serverHost());
        peer.greetWithCollation(uint8_t(collation));
        db::TMyConnection conn;
        settingsFor(conn, peer.host());
        db::TMyQuery q(&conn, "q");
        q.SQL({"SELECT HEX(:p) AS h, 'sentinel' AS s"});
        q.Param(0) = value;
        q.Open();
        EXPECT_EQ(std::get<std::string>(q.FieldByName("h").storage()), sqlHex(value));
        EXPECT_EQ(std::get<std::string>(q.FieldByName("s").storage()), "sentinel");
        EXPECT_EQ(peer.greetedCollations(), std::vector<uint8_t>{uint8_t(collation)});
        const auto statements = peer.statements();
        ASSERT_EQ(statements.size(), 1u);
        if (!sent) sent = statements[0].argument;
        EXPECT_EQ(statements[0].argument, *sent);
    }
}

}  // namespace
