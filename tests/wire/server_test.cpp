// The protocol client against the real MariaDB of scripts/testdb.sh: logins accepted and
// refused, the local machine over TCP, the old 8-byte scramble, COM_INIT_DB, result values,
// a statement and a result beyond 16 MiB, and what the server saw of the session.

#include <gtest/gtest.h>

#include <string>

#include "db/wire/errors.h"
#include "db/wire/session.h"
#include "tests/support/test_server.h"
#include "tests/wire/error_of.h"

namespace {

namespace ts = testing_support;
using wiretest::errorOf;

wire::LoginParams rootLogin(const std::string& database = "") {
    wire::LoginParams p;
    p.host = ts::serverHost();
    p.user = "root";
    p.password = ts::serverPassword();
    p.database = database;
    return p;
}

// Gives the first cell of a result that should have one row. EXPECT records a wrong row count but
// does not stop the function, so the guard below is still needed before indexing. No row and an
// SQL NULL both come back as the text "NULL".
std::string scalar(wire::Session& s, const std::string& sql) {
    wire::Result r = s.query(sql);
    EXPECT_EQ(r.rows.size(), 1u) << sql;
    if (r.rows.empty() || r.rows[0].empty() || !r.rows[0][0]) return "NULL";
    return *r.rows[0][0];
}

TEST(ServerLogin, AcceptedAndNothingSentBeforeTheFirstStatement) {
    wire::Session s;
    s.open(rootLogin("mysql"));
    ASSERT_TRUE(s.isOpen());
    EXPECT_NE(s.serverVersion().find("MariaDB"), std::string::npos);
    // The client's id comes from the login and the other from the server, so a misread greeting
    // shows here.
    EXPECT_EQ(scalar(s, "SELECT CONNECTION_ID()"), std::to_string(s.connectionId()));
    EXPECT_EQ(scalar(s, "SELECT DATABASE()"), "mysql") << "the login names the database";
    // No character set announced: the session has the server's defaults for new sessions.
    EXPECT_EQ(scalar(s, "SELECT @@session.character_set_client = @@global.character_set_client AND "
                        "@@session.character_set_results <=> @@global.character_set_results AND "
                        "@@session.autocommit = @@global.autocommit"),
              "1");
    // The id is kept before quit so that the log can be looked up afterwards, when it also holds
    // the Quit entry.
    uint32_t id = s.connectionId();
    s.quit();
    EXPECT_FALSE(s.isOpen());

    std::vector<ts::LoggedRequest> log = ts::generalLog(id);
    // Five entries are one Connect, the three SELECTs above and one Quit. ASSERT stops here on a
    // shorter log, before the fixed indexes below.
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0].command, "Connect");
    EXPECT_EQ(log[1].command, "Query");
    EXPECT_EQ(log[1].argument, "SELECT CONNECTION_ID()") << "nothing of the client's own after the login";
    EXPECT_EQ(log.back().command, "Quit");
}

TEST(ServerLogin, RefusalsCarryTheServersText) {
    struct {
        const char* name;
        wire::LoginParams params;
        int number;
        std::string messageStart;
    } cases[] = {
        {"wrong_password", rootLogin(), 1045, "Access denied for user 'root'@'"},
        {"unknown_database", rootLogin("wire_no_such_db"), 1049, "Unknown database 'wire_no_such_db'"},
    };
    // Putting text in front of the real password gives a wrong one whatever the real one is.
    cases[0].params.password = "Wrong-" + ts::serverPassword();
    for (auto& c : cases) {
        wire::Session s;
        wire::Error e = errorOf([&] { s.open(c.params); });
        std::string message = e.what();
        EXPECT_EQ(e.kind(), wire::ErrorKind::Server) << c.name;
        EXPECT_EQ(e.number(), c.number) << c.name;
        EXPECT_EQ(message.substr(0, c.messageStart.size()), c.messageStart) << c.name;
        // In an ERR packet '#' introduces the SQL state, which must be split off and not left in
        // the message.
        EXPECT_EQ(message.find('#'), std::string::npos) << c.name;
        // The wrong password ends with the real one, so this search also catches a message that
        // repeats what was sent.
        EXPECT_EQ(message.find(ts::serverPassword()), std::string::npos) << c.name;
        EXPECT_FALSE(s.isOpen()) << c.name;
    }
}

TEST(ServerLogin, EmptyHostIsTheLocalMachineOverTcp) {
    if (ts::serverHost() != "127.0.0.1") GTEST_SKIP() << "the test server is not on 127.0.0.1";
    wire::LoginParams p = rootLogin();
    p.host = "";
    wire::Session s;
    s.open(p);
    // A TCP client shows as address:port; a socket client would show as "localhost".
    std::string host = scalar(s, "SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()");
    // The prefix is the nine characters of the address and the colon; the client's port after it
    // changes from run to run.
    EXPECT_EQ(host.substr(0, 10), "127.0.0.1:");
}

// An account with the pre-4.1 hash on a server that still allows it; put back afterwards.
class OldPasswordAccount : public testing::Test {
protected:
    // secure_auth=0 lets accounts with the old hash log in, and old_passwords=1 makes the CREATE
    // USER after it store that hash. The second setting holds for one session only, so it has to
    // stay in the same batch as CREATE USER. The first is global, so its earlier value is saved
    // for TearDown.
    void SetUp() override {
        secureAuth_ = ts::adminScalar("SELECT @@global.secure_auth").value_or("1");
        ts::adminExec("SET GLOBAL secure_auth=0; DROP USER IF EXISTS 'wire_old'@'%'; SET SESSION old_passwords=1; "
                      "CREATE USER 'wire_old'@'%' IDENTIFIED BY 'Old-Pass 1';");
    }
    // Runs after a failed assertion in the test body too, so the global setting does not leak into
    // later tests.
    void TearDown() override {
        ts::adminExec("DROP USER IF EXISTS 'wire_old'@'%'; SET GLOBAL secure_auth=" + secureAuth_ + ";");
    }
    std::string secureAuth_;
};

TEST_F(OldPasswordAccount, EightByteScrambleAccepted) {
    // Without this check a server that stored a newer hash would let the test pass without the
    // 8-byte scramble being used.
    ASSERT_EQ(ts::adminScalar("SELECT plugin FROM mysql.user WHERE user='wire_old'"), "mysql_old_password");
    wire::LoginParams p = rootLogin();
    p.user = "wire_old";
    p.password = "Old-Pass 1";
    wire::Session s;
    s.open(p);
    EXPECT_EQ(scalar(s, "SELECT CURRENT_USER()"), "wire_old@%");

    p.password = "Old-Pass 2";
    wire::Session refused;
    wire::Error e = errorOf([&] { refused.open(p); });
    EXPECT_EQ(e.kind(), wire::ErrorKind::Server);
    EXPECT_EQ(e.number(), 1045);
}

TEST(ServerSession, InitDbAndARefusedSwitch) {
    wire::Session s;
    s.open(rootLogin());
    s.initDb("mysql");
    EXPECT_EQ(scalar(s, "SELECT DATABASE()"), "mysql");
    // The failed switch is tried after a successful one, so there is a current database that it
    // could wrongly change.
    wire::Error e = errorOf([&] { s.initDb("wire_no_such_db"); });
    EXPECT_EQ(e.kind(), wire::ErrorKind::Server);
    EXPECT_EQ(e.number(), 1049);
    EXPECT_STREQ(e.what(), "Unknown database 'wire_no_such_db'");
    EXPECT_TRUE(s.isOpen());
    EXPECT_EQ(scalar(s, "SELECT DATABASE()"), "mysql") << "the old database stays current";
    uint32_t id = s.connectionId();
    auto log = ts::generalLog(id);
    bool sawInitDb = false;
    // The log also holds this session's login and SELECTs, so it is searched for the entry instead
    // of indexed.
    for (auto& l : log) sawInitDb = sawInitDb || (l.command == "Init DB" && l.argument == "mysql");
    EXPECT_TRUE(sawInitDb);
}

TEST(ServerSession, StatementErrorKeepsTheSessionOpen) {
    wire::Session s;
    s.open(rootLogin("mysql"));
    wire::Error e = errorOf([&] { (void)s.query("SELECT * FROM wire_no_such_table"); });
    EXPECT_EQ(e.kind(), wire::ErrorKind::Server);
    EXPECT_EQ(e.number(), 1146);
    EXPECT_STREQ(e.what(), "Table 'mysql.wire_no_such_table' doesn't exist");
    EXPECT_TRUE(s.isOpen());
    // A further statement gets its own answer only if the error packet was read completely.
    EXPECT_EQ(scalar(s, "SELECT 1"), "1");
}

TEST(ServerSession, NullsAndEveryByte) {
    wire::Session s;
    s.open(rootLogin("mysql"));
    // All 256 values include NUL, quotes and the backslash. Sending them as a hex literal keeps
    // them out of the statement's quoting, so the test is about how the result is read.
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    const std::string hex = testing_support::sqlHex(all);
    (void)s.query("CREATE TEMPORARY TABLE wire_bytes (b BLOB, n INT NULL, e VARCHAR(5))");
    (void)s.query("INSERT INTO wire_bytes VALUES (X'" + hex + "', NULL, ''), (NULL, 7, 'x')");
    // "n IS NULL" is 1 for the row with the bytes and 0 for the other, so DESC puts the NULL row
    // first and the order is fixed.
    wire::Result r = s.query("SELECT b, n, e FROM wire_bytes ORDER BY n IS NULL DESC");
    ASSERT_TRUE(r.hasResultSet);
    ASSERT_EQ(r.columns.size(), 3u);
    EXPECT_EQ(r.columns[0].name, "b");
    ASSERT_EQ(r.rows.size(), 2u);
    // NULL is nullopt and an empty VARCHAR is an empty string; the two must not be merged.
    EXPECT_EQ(r.rows[0], (wire::Row{all, std::nullopt, std::string()}));
    EXPECT_EQ(r.rows[1], (wire::Row{std::nullopt, std::string("7"), std::string("x")}));
    wire::Result ok = s.query("UPDATE wire_bytes SET n = 8 WHERE n = 7");
    EXPECT_FALSE(ok.hasResultSet);
    // Only the second row has n = 7; comparing the first row's NULL with 7 is not true.
    EXPECT_EQ(ok.affectedRows, 1u);
}

TEST(ServerSession, StatusFlagsFollowTheServer) {
    wire::Session s;
    s.open(rootLogin());
    EXPECT_FALSE(s.noBackslashEscapes());
    (void)s.query("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    // No call refreshes the flag: it comes from the status in the server's answer to the SET
    // statement.
    EXPECT_TRUE(s.noBackslashEscapes());
    // The C++ literal sends a single backslash before b. With escapes on, the server would read
    // the pair as a backspace.
    EXPECT_EQ(scalar(s, "SELECT 'a\\b'"), "a\\b") << "the server takes the backslash literally now";
    (void)s.query("SET SESSION sql_mode = ''");
    EXPECT_FALSE(s.noBackslashEscapes());
}

TEST(ServerSession, LocalFileIsNeverOffered) {
    wire::Session s;
    s.open(rootLogin("mysql"));
    (void)s.query("CREATE TEMPORARY TABLE wire_infile (line TEXT)");
    wire::Error e = errorOf([&] { (void)s.query("LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE wire_infile"); });
    EXPECT_EQ(e.kind(), wire::ErrorKind::Server);
    EXPECT_TRUE(s.isOpen());
    // The temporary table exists only in this session, so the count has to run on the same
    // connection. It also shows the session still works.
    EXPECT_EQ(scalar(s, "SELECT COUNT(*) FROM wire_infile"), "0");
}

TEST(ServerSession, StatementAndResultBeyondSixteenMebibytes) {
    wire::Session s;
    s.open(rootLogin());
    std::string big;
    // 17 << 20 is 17,825,792 bytes, above the 16,777,215 that one packet can carry. The server's
    // own packet limit must allow this size too.
    big.reserve(17 << 20);
    for (size_t i = 0; big.size() < (size_t(17) << 20); ++i) big += "0123456789abcdefghijklmnopqrstuvwxyz"[i % 36];
    for (size_t i = 0; i < big.size(); i += 4099) big[i] = 'Z';  // breaks the period, so a shifted chunk shows
    // The statement goes out in two packets and the value comes back in two.
    wire::Result r = s.query("SELECT '" + big + "' AS big, 'end'");
    ASSERT_EQ(r.rows.size(), 1u);
    ASSERT_TRUE(r.rows[0][0]);
    EXPECT_EQ(r.rows[0][0]->size(), big.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 17 MiB each.
    EXPECT_TRUE(*r.rows[0][0] == big);
    // The short cell after the long one is found only if the long cell's length was followed
    // exactly.
    EXPECT_EQ(r.rows[0][1], std::string("end"));
    EXPECT_EQ(scalar(s, "SELECT 1"), "1") << "still in step";
}

}  // namespace
