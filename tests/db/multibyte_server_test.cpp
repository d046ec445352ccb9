// The tool against a MariaDB of the test's own, started with a default character set that
// (or whose SET GLOBAL successor) is multibyte (TARIFA_MULTIBYTE_CHARSET names the
// configuration; one process and one server each, on its own loopback address at port 3306):
// - sjis, cp932, gbk, big5: the session has the set the greeting names;
// - gbk_global_utf8mb4: started with gbk, then SET GLOBAL gives new sessions utf8mb4, while
//   the greeting still names gbk;
// - latin1_global_sjis, ujis_global_gbk: started with a set in which 0x5C is never part of a
//   character, then SET GLOBAL gives new sessions sjis or gbk, while the greeting still names
//   latin1 or ujis; baza is utf8mb4 on the first, gbk on the second;
// - utf8mb4: the greeting names utf8mb4.
// Each is also reached through a peer of the test's own that rewrites the greeting's
// collation to big5's, sjis's, gbk's and cp932's, as a MySQL 8 server with a utf8mb4
// default numbered above 255 sends it. Under every greeting a whole press copies
// descriptions holding characters before backslashes and quotes byte for byte, a lead byte
// before an apostrophe stays inside its literal, and so does a crafted value that would end
// its literal if a character took the backslash before its quote.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/connection.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/test_server.h"
#include "tests/updater/press_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::adminExec;
using testing_support::adminQuery;
using testing_support::sqlHex;

struct Charset {
    std::string name;          // of the configuration
    std::string startSet;      // --character-set-server, which the greeting names
    std::string collation;     // --collation-server
    std::string sessionSet;    // what a login naming no set gets (SET GLOBAL when not startSet)
    std::string bazaSet;       // baza's
    std::string text;          // in bazaSet: characters that sessionSet writes before quotes and backslashes
    char lead;                 // a byte that begins a character of sessionSet
    // Characters of sessionSet that end in 0x5C, or that another set reads with the byte after.
    std::vector<std::string> characters;
};

// utf8mb4 text whose characters, read under the greeted sets, take the backslash after them:
// € E2 82 AC (gbk and big5 AC 5C), 中 E4 B8 AD (AD 5C), 表 E8 A1 A8 (A8 5C), Ё D0 81 and
// – E2 80 93 (sjis 81 5C and 93 5C).
const std::string kUtf8Text =
    "\xE2\x82\xAC\\ \xE4\xB8\xAD\\'x \xE8\xA1\xA8\\\\ \xD0\x81\\ \xE2\x80\x93\\' it's \"q\" back\\slash "
    "\xE2\x82\xAC\\kg";
const std::vector<std::string> kUtf8Characters = {"\xE2\x82\xAC", "\xE4\xB8\xAD", "\xE8\xA1\xA8", "\xD0\x81",
                                                  "\xE2\x80\x93"};

// A description that, were the backslash before its quote taken into the character before it,
// would end its literal and write the rest of the row itself.
std::string craftedDescription(const std::string& character) {
    return character + "' , 99, 0x494E4A4543544544, 0x58585858585858585858, 77, 1, 1) -- ";
}

const std::map<std::string, Charset>& charsets() {
    // 表 95 5C, ソ 83 5C, 能 94 5C, 十 8F 5C in Shift-JIS; ① 87 40 in cp932 only;
    // BF 5C and 81 5C in GBK; 許 B3 5C, 功 A5 5C, 蓋 BB 5C in Big5.
    static const std::map<std::string, Charset> sets = {
        {"sjis", {"sjis", "sjis", "sjis_japanese_ci", "sjis", "sjis",
                  "\x95\x5C\x83\x5C it's \"\x94\x5C\" back\\slash \x8F\x5C' \x95\x5C\\ \xB1\x83\x5C", '\x81',
                  {"\x95\x5C", "\x83\x5C"}}},
        {"cp932", {"cp932", "cp932", "cp932_japanese_ci", "cp932", "cp932",
                   "\x87\x40\x95\x5C it's \"\x83\x5C\" back\\slash \x94\x5C' \x83\x5C\\", '\xE0',
                   {"\x95\x5C", "\x83\x5C"}}},
        {"gbk", {"gbk", "gbk", "gbk_chinese_ci", "gbk", "gbk",
                 "\xBF\x5C it's \"\x81\x5C\" back\\slash \xBF\x5C' \x81\x5C\\ \xD6\xD0", '\xBF',
                 {"\xBF\x5C", "\x81\x5C"}}},
        {"big5", {"big5", "big5", "big5_chinese_ci", "big5", "big5",
                  "\xB3\x5C\xA5\x5C it's \"\xBB\x5C\" back\\slash \xB3\x5C' \xA5\x5C\\", '\xA1',
                  {"\xB3\x5C", "\xA5\x5C"}}},
        {"gbk_global_utf8mb4", {"gbk_global_utf8mb4", "gbk", "gbk_chinese_ci", "utf8mb4", "utf8mb4",
                                kUtf8Text, '\xE4', kUtf8Characters}},
        // 表 ソ 能 十 in utf8mb4, each ending in 0x5C in the session's Shift-JIS.
        {"latin1_global_sjis", {"latin1_global_sjis", "latin1", "latin1_swedish_ci", "sjis", "utf8mb4",
                                craftedDescription("\xE8\xA1\xA8") + " \xE3\x82\xBD\\ \xE8\x83\xBD' \xE5\x8D\x81\\\\",
                                '\x81', {"\x95\x5C", "\x83\x5C"}}},
        {"ujis_global_gbk", {"ujis_global_gbk", "ujis", "ujis_japanese_ci", "gbk", "gbk",
                             craftedDescription("\xBF\x5C") + " \x81\x5C\\ \xBF\x5C' \xD6\xD0", '\x81',
                             {"\xBF\x5C", "\x81\x5C"}}},
        {"utf8mb4", {"utf8mb4", "utf8mb4", "utf8mb4_general_ci", "utf8mb4", "utf8mb4", kUtf8Text,
                     '\xE4', kUtf8Characters}},
    };
    return sets;
}

const Charset& underTest() {
    const char* name = std::getenv("TARIFA_MULTIBYTE_CHARSET");
    auto it = charsets().find(name ? name : "");
    if (it == charsets().end()) throw std::runtime_error("TARIFA_MULTIBYTE_CHARSET names no set of this test");
    return it->second;
}

// Runs the test-server script with the process's environment; its output.
std::string runScript(const std::string& arguments) {
    std::string out;
    FILE* pipe = ::popen((std::string(TARIFA_TESTDB_SCRIPT) + " " + arguments).c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The server for this process: a folder and a password of its own, then what the script
// prints ("export NAME=value" lines) goes into the environment the fixtures read.
class MultibyteServer : public testing::Environment {
public:
    void SetUp() override {
        const Charset& c = underTest();
        char folder[] = "/tmp/tarifa-multibyte-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        folder_ = folder;
        ::setenv("TARIFA_TESTDB_DIR", (folder_ / "server").c_str(), 1);
        ::unsetenv("TARIFA_TESTDB_HOST");
        ::unsetenv("TARIFA_TEST_HOST");
        // The script reports only a server it started itself, with a password of its own.
        const std::string out =
            runScript("start --character-set-server=" + c.startSet + " --collation-server=" + c.collation);
        size_t at = 0;
        while ((at = out.find("export ", at)) != std::string::npos) {
            const size_t end = out.find('\n', at);
            const std::string line = out.substr(at + 7, end - at - 7);
            at = end;
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
            ::setenv(line.substr(0, eq).c_str(), value.c_str(), 1);
        }
        ASSERT_TRUE(std::getenv("TARIFA_TEST_HOST")) << "scripts/testdb.sh did not start a " << c.name << " server";
        // What a login naming no set gets; the greeting keeps the start-up default.
        if (c.sessionSet != c.startSet)
            adminExec("SET GLOBAL character_set_client=" + c.sessionSet + ", character_set_connection=" +
                      c.sessionSet + ", character_set_results=" + c.sessionSet);
    }
    void TearDown() override {
        if (folder_.empty()) return;
        runScript("stop");
        fs::remove_all(folder_);
    }

private:
    fs::path folder_;
};

const testing::Environment* const kServer = testing::AddGlobalTestEnvironment(new MultibyteServer);

std::unique_ptr<db::TMyConnection> connectTo(const std::string& host) {
    auto conn = std::make_unique<db::TMyConnection>();
    conn->Server(host);
    conn->Username("root");
    conn->Password(testing_support::serverPassword());
    conn->Connected(true);
    return conn;
}

// The collation numbers a peer of the test's own puts into the greeting: big5, sjis, gbk (the
// low bytes of MySQL 8's utf8mb4 collations 257, 269, 284) and cp932.
constexpr uint8_t kRewrittenGreetings[] = {1, 13, 28, 95};

// The greeting names the start-up collation, whatever SET GLOBAL gave new sessions since.
TEST(MultibyteDefault, ASessionThatNamesNoSetGetsTheSetForNewSessions) {
    const Charset& c = underTest();
    testing_support::FaultProxy peer(testing_support::serverHost());
    auto conn = connectTo(peer.host());
    EXPECT_EQ(peer.greetedCollations(),
              std::vector<uint8_t>{uint8_t(std::stoi(*testing_support::adminScalar(
                  "SELECT id FROM information_schema.collations WHERE collation_name='" + c.collation + "'")))});
    db::TMyQuery q(conn.get(), "q");
    q.SQL({"SELECT @@character_set_client AS client, @@character_set_connection AS connection,",
           " @@character_set_results AS results"});
    q.Open();
    for (const char* column : {"client", "connection", "results"})
        EXPECT_EQ(std::get<std::string>(q.FieldByName(column).storage()), c.sessionSet) << column;
}

// One press on baza whose old code 3919101200 holds the set's text in opis and, in a binary
// em, the crafted bytes: a lead byte before an apostrophe, and one at the end. The copies
// under the two new codes carry both unchanged.
void pressCopiesTheDescriptionsByteForByte(const std::string& host) {
    const Charset& c = underTest();
    const std::string crafted = std::string(1, c.lead) + "' OR 1=1; -- \\" + c.lead;
    adminExec("DROP DATABASE IF EXISTS baza; CREATE DATABASE baza CHARACTER SET " + c.bazaSet +
              "; USE baza; CREATE TABLE tarifi (id INT AUTO_INCREMENT PRIMARY KEY, tarifa VARCHAR(10),"
              " tar1 VARCHAR(4), tar2 VARCHAR(2), tar3 VARCHAR(2), tar4 VARCHAR(2), opis VARCHAR(255),"
              " stapka DECIMAL(6,2), em VARBINARY(64), ddv INT, y2022 INT);"
              "INSERT INTO tarifi (tarifa, opis, stapka, em, ddv, y2022) VALUES ('3919101200', UNHEX('" +
              sqlHex(c.text) + "'), 1, UNHEX('" + sqlHex(crafted) + "'), 18, 0);");
    // The fixture holds what it should: the text is valid in the set.
    ASSERT_EQ(testing_support::adminScalar("SELECT HEX(opis) FROM baza.tarifi"), sqlHex(c.text));

    press_fixture::PressResult r = press_fixture::press(host);
    ASSERT_FALSE(r.failure) << *r.failure;
    EXPECT_TRUE(r.closeRequested);

    const auto rows = adminQuery("SELECT tarifa, HEX(opis), HEX(em) FROM baza.tarifi ORDER BY tarifa");
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
        EXPECT_EQ(row[1], sqlHex(c.text)) << *row[0];
        EXPECT_EQ(row[2], sqlHex(crafted)) << *row[0];
    }
    EXPECT_EQ(rows[1][0], "3919101210");
    EXPECT_EQ(rows[2][0], "3919101290");
    // Each copy was one statement: the crafted bytes ended no literal.
    size_t inserts = 0;
    for (const std::string& q : r.queries)
        if (q.rfind("insert into tarifi\r\n", 0) == 0) ++inserts;
    EXPECT_EQ(inserts, 2u);
    adminExec("DROP DATABASE IF EXISTS baza");
}

TEST(MultibyteDefault, AWholePressCopiesTheDescriptionsByteForByte) {
    pressCopiesTheDescriptionsByteForByte(testing_support::serverHost());
}

TEST(MultibyteDefault, AGreetingThatNamesAnotherSetChangesNoCopy) {
    for (uint8_t collation : kRewrittenGreetings) {
        SCOPED_TRACE("greeting collation " + std::to_string(collation));
        testing_support::FaultProxy peer(testing_support::serverHost());
        peer.greetWithCollation(collation);
        pressCopiesTheDescriptionsByteForByte(peer.host());
        // The tool had the greeting as the peer handed it on.
        const std::vector<uint8_t> greeted = peer.greetedCollations();
        EXPECT_FALSE(greeted.empty());
        for (uint8_t number : greeted) EXPECT_EQ(number, collation);
    }
}

// SELECT HEX(:p) AS h, 'sentinel' AS s with a value in which a character of the session's set
// stands before a backslash and a quote, or a lead byte before a quote: were the backslash
// taken into a character, the quote would end the literal and the rest would run as SQL,
// naming s "INJECTED".
TEST(MultibyteDefault, ACraftedValueStaysInsideItsLiteral) {
    const Charset& c = underTest();
    std::vector<std::unique_ptr<testing_support::FaultProxy>> peers;
    std::vector<std::string> hosts = {testing_support::serverHost()};
    for (uint8_t collation : kRewrittenGreetings) {
        peers.push_back(std::make_unique<testing_support::FaultProxy>(testing_support::serverHost()));
        peers.back()->greetWithCollation(collation);
        hosts.push_back(peers.back()->host());
    }
    const std::string injection = "') AS h, 0x494E4A4543544544 AS s -- ";
    std::vector<std::string> values = {c.lead + injection};
    for (const std::string& character : c.characters) {
        values.push_back(character + "\\" + injection);
        values.push_back(character + "\\kg");
    }
    for (const std::string& host : hosts) {
        auto conn = connectTo(host);
        for (const std::string& value : values) {
            SCOPED_TRACE(host + ": " + sqlHex(value));
            db::TMyQuery q(conn.get(), "q");
            q.SQL({"SELECT HEX(:p) AS h, 'sentinel' AS s"});
            q.Param(0) = value;
            q.Open();
            ASSERT_EQ(q.RecordCount(), 1u);
            EXPECT_EQ(std::get<std::string>(q.FieldByName("h").storage()), sqlHex(value));
            EXPECT_EQ(std::get<std::string>(q.FieldByName("s").storage()), "sentinel");
        }
    }
}

}  // namespace
