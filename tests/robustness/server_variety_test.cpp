// The whole update run, baza and baza1, on servers set up differently from the defaults: other
// global sql_modes, and other default character sets (what a server started with that default
// gives a session that names none). The databases come out exactly as under the defaults, and
// opis and em keep their bytes: quotes, backslashes, line breaks, Ctrl-Z, NUL and bytes above 127.

#include <gtest/gtest.h>

#include <utility>

#include "tests/robustness/tool_press.h"
#include "tests/updater/press_fixture.h"

using namespace press_fixture;
using testing_support::adminExec;
using testing_support::adminScalar;
using testing_support::SqlRow;

namespace {

using testing_support::sqlHex;

// Bytes every character set below can hold: no 0x98 (undefined in cp1251), valid UTF-8.
const std::string kOpis =
    std::string("it's \"quoted\" back\\slash \\' %_ line\r\nbreak ctrl-z\x1a nul:") + '\0' + ": Царинска тарифа € 🚚";
const std::string kEm = "м²";

// Global settings for the object's lifetime, each put back to what it was.
class ServerGlobals {
public:
    // name and the SQL expression it gets
    explicit ServerGlobals(const std::vector<std::pair<std::string, std::string>>& settings) {
        std::string sql;
        for (const auto& [name, expression] : settings) {
            saved_.emplace_back(name, adminScalar("SELECT @@GLOBAL." + name).value_or(""));
            sql += "SET GLOBAL " + name + "=" + expression + ";";
        }
        adminExec(sql);
    }
    ~ServerGlobals() {
        std::string sql;
        for (const auto& [name, value] : saved_) sql += "SET GLOBAL " + name + "='" + value + "';";
        adminExec(sql);
    }
    ServerGlobals(const ServerGlobals&) = delete;
    ServerGlobals& operator=(const ServerGlobals&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

// baza and baza1 in one character set, each with a present new code, an old code to copy from
// (with kOpis and kEm), a code of the second walk and old rows to mark.
void makeFixture(const std::string& charset) {
    std::string sql;
    for (const std::string db : {"baza", "baza1"}) {
        const std::string opis = kOpis + " in " + db;
        sql += "DROP DATABASE IF EXISTS " + db + "; CREATE DATABASE " + db + " CHARACTER SET " + charset + "; USE " +
               db + ";" + tarifiDefinition(charset) +
               ";"
               "INSERT INTO tarifi (tarifa, opis, stapka, em, ddv, y2022) VALUES"
               " ('3919101210', 'present', 9.99, 'kg', 18, 0),"
               " ('3214101000', UNHEX('" +
               sqlHex(opis) + "'), 1, UNHEX('" + sqlHex(kEm) +
               "'), 5, 0),"
               " ('3214101000', 'second row', 2, 'l', 18, 0),"
               " ('2711210000', 'rate', 5, 'kg', NULL, 1),"
               " ('4009110000', 'marked', 1, 'kg', 18, 0);";
    }
    adminExec(sql);
}

struct Content {
    std::vector<SqlRow> baza, baza1;
    bool operator==(const Content&) const = default;
};

// One whole press on the fixture, under whatever the server is set to now.
Content pressOnFixture(const std::string& charset, const std::vector<std::pair<std::string, std::string>>& globals) {
    makeFixture(charset);
    {
        std::optional<ServerGlobals> set;
        if (!globals.empty()) set.emplace(globals);
        PressResult r = press();
        EXPECT_FALSE(r.failure) << *r.failure;
        EXPECT_TRUE(r.closeRequested);
        robustness::expectAbsent(testing_support::serverPassword(), r.failure.value_or(""), "the failure text");
    }
    return {tariffContent("baza"), tariffContent("baza1")};
}

struct Variant {
    const char* name;
    std::string charset;  // of the server's default and so of the fixture
    std::vector<std::pair<std::string, std::string>> globals;
};
void PrintTo(const Variant& c, std::ostream* os) { *os << c.name; }

std::vector<std::pair<std::string, std::string>> withMode(const std::string& mode) {
    return {{"sql_mode", "CONCAT(@@GLOBAL.sql_mode, '," + mode + "')"}};
}

std::vector<std::pair<std::string, std::string>> defaultCharset(const std::string& charset) {
    std::vector<std::pair<std::string, std::string>> g;
    for (const char* name :
         {"character_set_server", "character_set_client", "character_set_connection", "character_set_results"})
        g.emplace_back(name, charset);
    return g;
}

class ServerVariety : public testing::TestWithParam<Variant> {
protected:
    static void TearDownTestSuite() { testing_support::dropTariffDatabases(); }

    // The same fixture pressed under the server's defaults, once for the whole suite.
    static const Content& underDefaults() {
        static const Content content = pressOnFixture("latin1", {});
        return content;
    }
};

TEST_P(ServerVariety, TheUpdateComesOutAsUnderTheDefaults) {
    const Content& expected = underDefaults();
    // What the copies must hold, shown on the defaults' own result first.
    for (const auto& [db, rows] : {std::pair{"baza", &expected.baza}, std::pair{"baza1", &expected.baza1}}) {
        size_t copies = 0;
        for (const SqlRow& row : *rows)
            if (row[0] == "3214101010" || row[0] == "3214101090") {
                ++copies;
                EXPECT_EQ(row[5], sqlHex(kOpis + " in " + db)) << db;
                EXPECT_EQ(row[7], kEm) << db;
            }
        ASSERT_EQ(copies, 2u) << "the update under the defaults made no copies in " << db;
    }

    const Content got = pressOnFixture(GetParam().charset, GetParam().globals);
    EXPECT_EQ(got.baza, expected.baza);
    EXPECT_EQ(got.baza1, expected.baza1);
}

INSTANTIATE_TEST_SUITE_P(Settings, ServerVariety,
                         testing::Values(Variant{"AnsiQuotes", "latin1", withMode("ANSI_QUOTES")},
                                         Variant{"NoBackslashEscapes", "latin1", withMode("NO_BACKSLASH_ESCAPES")},
                                         Variant{"StrictAllTables", "latin1", withMode("STRICT_ALL_TABLES")},
                                         Variant{"AllThreeModes", "latin1",
                                                 withMode("ANSI_QUOTES,NO_BACKSLASH_ESCAPES,STRICT_ALL_TABLES")},
                                         Variant{"DefaultLatin1", "latin1", defaultCharset("latin1")},
                                         Variant{"DefaultCp1251", "cp1251", defaultCharset("cp1251")},
                                         Variant{"DefaultUtf8mb4", "utf8mb4", defaultCharset("utf8mb4")}),
                         robustness::ByName());

}  // namespace
