// The tool against a MariaDB of the test's own, started with a multibyte default character
// set whose characters can end in 0x5C (TARIFA_MULTIBYTE_CHARSET: sjis, cp932, gbk or big5;
// one process and one server per set, each on its own loopback address at port 3306). The
// session learns the set from the greeting; a whole press copies descriptions holding such
// characters, quotes and backslashes byte for byte, and a lead byte before an apostrophe
// stays inside its literal.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "db/connection.h"
#include "tests/support/test_server.h"
#include "tests/updater/press_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::adminExec;
using testing_support::adminQuery;
using testing_support::sqlHex;

struct Charset {
    std::string name;
    std::string collation;
    db::TextCharset textCharset;
    std::string text;  // valid in the set: characters ending in 0x5C, with quotes and backslashes
    char lead;         // a byte that begins a character of the set
};

const std::map<std::string, Charset>& charsets() {
    // 表 95 5C, ソ 83 5C, 能 94 5C, 十 8F 5C in Shift-JIS; ① 87 40 in cp932 only;
    // BF 5C and 81 5C in GBK; 許 B3 5C, 功 A5 5C, 蓋 BB 5C in Big5.
    static const std::map<std::string, Charset> sets = {
        {"sjis", {"sjis", "sjis_japanese_ci", db::TextCharset::Sjis,
                  "\x95\x5C\x83\x5C it's \"\x94\x5C\" back\\slash \x8F\x5C' \x95\x5C\\ \xB1\x83\x5C", '\x81'}},
        {"cp932", {"cp932", "cp932_japanese_ci", db::TextCharset::Cp932,
                   "\x87\x40\x95\x5C it's \"\x83\x5C\" back\\slash \x94\x5C' \x83\x5C\\", '\xE0'}},
        {"gbk", {"gbk", "gbk_chinese_ci", db::TextCharset::Gbk,
                 "\xBF\x5C it's \"\x81\x5C\" back\\slash \xBF\x5C' \x81\x5C\\ \xD6\xD0", '\xBF'}},
        {"big5", {"big5", "big5_chinese_ci", db::TextCharset::Big5,
                  "\xB3\x5C\xA5\x5C it's \"\xBB\x5C\" back\\slash \xB3\x5C' \xA5\x5C\\", '\xA1'}},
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
            runScript("start --character-set-server=" + c.name + " --collation-server=" + c.collation);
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

TEST(MultibyteDefault, ASessionThatNamesNoSetGetsTheOneTheGreetingNames) {
    const Charset& c = underTest();
    db::TMyConnection conn;
    conn.Server(testing_support::serverHost());
    conn.Username("root");
    conn.Password(testing_support::serverPassword());
    conn.Connected(true);
    EXPECT_EQ(conn.SessionCharset(), c.textCharset);
    db::TMyQuery q(&conn, "q");
    q.SQL({"SELECT @@character_set_client AS client, @@character_set_connection AS connection,",
           " @@character_set_results AS results"});
    q.Open();
    for (const char* column : {"client", "connection", "results"})
        EXPECT_EQ(std::get<std::string>(q.FieldByName(column).storage()), c.name) << column;
}

// One press on baza whose old code 3919101200 holds the set's text in opis and, in a binary
// em, the crafted bytes: a lead byte before an apostrophe, and one at the end. The copies
// under the two new codes carry both unchanged.
TEST(MultibyteDefault, AWholePressCopiesTheDescriptionsByteForByte) {
    const Charset& c = underTest();
    const std::string crafted = std::string(1, c.lead) + "' OR 1=1; -- \\" + c.lead;
    adminExec("DROP DATABASE IF EXISTS baza; CREATE DATABASE baza CHARACTER SET " + c.name +
              "; USE baza; CREATE TABLE tarifi (id INT AUTO_INCREMENT PRIMARY KEY, tarifa VARCHAR(10),"
              " tar1 VARCHAR(4), tar2 VARCHAR(2), tar3 VARCHAR(2), tar4 VARCHAR(2), opis VARCHAR(255),"
              " stapka DECIMAL(6,2), em VARBINARY(64), ddv INT, y2022 INT);"
              "INSERT INTO tarifi (tarifa, opis, stapka, em, ddv, y2022) VALUES ('3919101200', UNHEX('" +
              sqlHex(c.text) + "'), 1, UNHEX('" + sqlHex(crafted) + "'), 18, 0);");
    // The fixture holds what it should: the text is valid in the set.
    ASSERT_EQ(testing_support::adminScalar("SELECT HEX(opis) FROM baza.tarifi"), sqlHex(c.text));

    press_fixture::PressResult r = press_fixture::press();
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

}  // namespace
