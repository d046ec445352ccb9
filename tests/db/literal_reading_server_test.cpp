// Literals as the real server reads them under each session set it has (SET NAMES on a
// session of the test's own, nothing global): the lexer model of tests/support/server_lexer.h
// reads hand-written literals that probe its rules the way the server does, and the tool's
// literals under every greeting read back as their values under every set that greeting
// allows, the model agreeing.

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/statement_text.h"
#include "tests/db/test_values.h"
#include "tests/support/server_lexer.h"
#include "tests/support/test_server.h"
#include "tests/wire/packet_builders.h"

namespace {

using testing_support::LexerSet;
using testing_support::sqlHex;

// A session of its own under one set and escaping mode.
class Session {
public:
    Session(LexerSet set, bool noBackslashEscapes) {
        conn_.Server(testing_support::serverHost());
        conn_.Username("root");
        conn_.Password(testing_support::serverPassword());
        conn_.LoginPrompt(false);
        execute(std::string("SET NAMES ") + testing_support::lexerSetName(set));
        if (noBackslashEscapes) execute("SET SESSION sql_mode='NO_BACKSLASH_ESCAPES'");
    }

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

TEST(LiteralReading, TheToolsLiteralsReadBackUnderEverySetTheirGreetingAllows) {
    const std::vector<LexerSet> sets = serverSets();
    const std::vector<std::string> texts = values();
    std::vector<db::TextCharset> greetings = {db::TextCharset::ByteWise};
    greetings.insert(greetings.end(), std::begin(testing_support::kMultibyteGreetings),
                     std::end(testing_support::kMultibyteGreetings));
    for (LexerSet set : sets) {
        for (bool noBackslashEscapes : {false, true}) {
            Session session(set, noBackslashEscapes);
            for (db::TextCharset greeted : greetings) {
                // A greeting that names no multibyte set promises only the sets in which 0x5C
                // and 0x27 are never part of a character.
                if (greeted == db::TextCharset::ByteWise && set != LexerSet::SingleByte && set != LexerSet::Utf8mb4 &&
                    !noBackslashEscapes)
                    continue;
                for (size_t i = 0; i < texts.size(); ++i) {
                    SCOPED_TRACE(std::string("value ") + std::to_string(i) + " under " +
                                 testing_support::lexerSetName(set) + ", greeting " +
                                 (greeted == db::TextCharset::ByteWise
                                      ? "byte-wise"
                                      : testing_support::lexerSetName(testing_support::lexerSetOf(greeted))) +
                                 (noBackslashEscapes ? ", quotes doubled" : ""));
                    const std::string literal = db::sqlLiteral(texts[i], noBackslashEscapes, greeted);
                    EXPECT_EQ(session.reading(literal), sqlHex(texts[i]));
                    EXPECT_EQ(modelReading(set, literal, noBackslashEscapes), sqlHex(texts[i]));
                }
            }
        }
    }
}

}  // namespace
