// The connection, queries and commands against the real MariaDB; what the server received is
// read from its general log.

#include <gtest/gtest.h>

#include <unistd.h>

#include <limits>
#include <string>

#include "tests/db/server_fixture.h"

using namespace std::string_literals;
using namespace server_fixture;
using db::DatabaseError;
using db::DateTime;
using db::TValue;
using test_values::allBytes;
using test_values::dt;

namespace {

// ---- values read by column type --------------------------------------------

class Values : public ServerTest {
protected:
    // Fills the table with two rows. The first gives every column a value, with NULL in "nothing";
    // the second sets just flag, bit1 and rate, so its code is NULL, which is how the copy test
    // tells the rows apart. The byte columns are written as hex literals, so the set-up does not
    // depend on any escaping. The mode is set in the same call as the insert because it belongs to
    // the session.
    void SetUp() override {
        ServerTest::SetUp();
        // Zero dates need a mode that accepts them.
        ts::adminExec("SET SESSION sql_mode='';"
                      "CREATE TABLE kinds (flag TINYINT(1), bit1 BIT(1), dec1 DECIMAL(10,4), rate FLOAT, dbl DOUBLE,"
                      " small TINYINT, whole INT, big BIGINT, ubig BIGINT UNSIGNED, yr YEAR, code VARCHAR(20),"
                      " d DATE, dtm DATETIME, dt3 DATETIME(3), tm TIME, ts TIMESTAMP NULL DEFAULT NULL,"
                      " zd DATE, zdt DATETIME, nothing INT, en ENUM('a','b'), st SET('x','y'),"
                      " bytes BLOB, vbytes VARBINARY(256), txt VARCHAR(300) CHARACTER SET latin1);"
                      "INSERT INTO kinds VALUES (1, b'1', 12.3450, 6.3, -1.5e-7, -5, 25, -9223372036854775808,"
                      " 18446744073709551615, 2022, '0101 10 00', '2022-01-31', '2022-01-31 13:45:07',"
                      " '2022-01-31 13:45:07.250', '-01:02:03', '1999-12-31 23:59:59', '0000-00-00',"
                      " '0000-00-00 00:00:00', NULL, 'b', 'x,y', X'" + sqlHex(allBytes()) + "', X'" + sqlHex(allBytes()) +
                          "', X'" + sqlHex(allBytes()) + "');"
                      "INSERT INTO kinds (flag, bit1, rate) VALUES (0, b'0', 25)",
                      db_);
    }
};

TEST_F(Values, EachColumnTypeGivesItsKind) {
    using P = DateTime::Part;
    // One column of the first row. A null literal skips the literal check, as for the columns that
    // hold all bytes.
    struct Expect {
        const char* column;
        TValue value;
        const char* literal;  // what it becomes as a parameter
    };
    // Some expectations are easy to break. TINYINT(1) gives a Boolean, plain TINYINT a number. The
    // unsigned 18446744073709551615 lies above the int64_t maximum of 9223372036854775807, so it
    // is expected as text. The FLOAT 6.3 must equal the double 6.3, not the widened
    // single-precision value 6.3000001907.
    const Expect expected[] = {
        {"flag", TValue(true), "'1'"},
        {"bit1", TValue(true), "'1'"},
        {"dec1", TValue(12.345), "'12.345'"},
        {"rate", TValue(6.3), "'6.3'"},
        {"dbl", TValue(-1.5e-7), "'-1.5E-7'"},
        {"small", TValue(-5), "'-5'"},
        {"whole", TValue(25), "'25'"},
        {"big", TValue(std::numeric_limits<int64_t>::min()), "'-9223372036854775808'"},
        {"ubig", TValue("18446744073709551615"), "'18446744073709551615'"},
        {"yr", TValue(2022), "'2022'"},
        {"code", TValue("0101 10 00"), "'0101 10 00'"},
        {"d", TValue(dt(P::Date, 2022, 1, 31, 0, 0, 0)), "'2022-01-31'"},
        {"dtm", TValue(dt(P::DateTime, 2022, 1, 31, 13, 45, 7)), "'2022-01-31 13:45:07'"},
        {"dt3", TValue(dt(P::DateTime, 2022, 1, 31, 13, 45, 7, 250000, 3)), "'2022-01-31 13:45:07.250'"},
        {"tm", TValue(dt(P::Time, 0, 0, 0, 1, 2, 3, 0, 0, true)), "'-01:02:03'"},
        {"ts", TValue(dt(P::DateTime, 1999, 12, 31, 23, 59, 59)), "'1999-12-31 23:59:59'"},
        {"zd", TValue(db::Null{}), "NULL"},
        {"zdt", TValue(db::Null{}), "NULL"},
        {"nothing", TValue(db::Null{}), "NULL"},
        {"en", TValue("b"), "'b'"},
        {"st", TValue("x,y"), "'x,y'"},
        {"bytes", TValue(allBytes()), nullptr},
        {"vbytes", TValue(allBytes()), nullptr},
        {"txt", TValue(allBytes()), nullptr},
    };
    auto conn = connection(db_);
    auto q = query(*conn, "q1", {"select * from kinds"});
    q->Open();
    // Fatal on failure, since the checks below read from both rows.
    ASSERT_EQ(q->RecordCount(), 2u);
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.column);
        EXPECT_EQ(q->FieldByName(e.column), e.value);
        if (e.literal) {
            EXPECT_EQ(db::sqlLiteral(q->FieldByName(e.column), false), e.literal);
        }
    }
    q->Next();
    EXPECT_EQ(q->FieldByName("flag"), TValue(false));
    EXPECT_EQ(q->FieldByName("bit1"), TValue(false));
    // A whole number in a FLOAT column is compared with 25.0, yet its literal has no decimal
    // point.
    EXPECT_EQ(q->FieldByName("rate"), TValue(25.0));
    EXPECT_EQ(db::sqlLiteral(q->FieldByName("rate"), false), "'25'");
}

// What a handler copies from one row into the parameters of an insert arrives as it was read.
// (BIT is left out: a Boolean goes out as '1', which a BIT(1) column refuses in strict mode.)
TEST_F(Values, CopiedThroughParametersArriveAsRead) {
    const std::vector<std::string> columns = {"flag", "dec1", "rate", "dbl", "small", "whole", "big", "ubig", "yr",
                                              "code", "d", "dtm", "dt3", "tm", "ts", "zd", "zdt", "nothing", "en",
                                              "st", "bytes", "vbytes", "txt"};
    // LIKE takes over the column definitions, so each value lands in a column of the type it was
    // read from.
    ts::adminExec("CREATE TABLE copy LIKE kinds", db_);
    auto conn = connection(db_);
    // Selects the fully filled row; the other one has no code.
    auto q = query(*conn, "q3", {"select * from kinds where code is not null"});
    q->Open();
    // Both lists are built in the order of columns, so parameter i belongs to columns[i]. The
    // first two columns give "flag, dec1" and ":flag, :dec1".
    std::string names, markers;
    for (const std::string& c : columns) {
        names += (names.empty() ? "" : ", ") + c;
        markers += (markers.empty() ? ":" : ", :") + c;
    }
    db::TMyCommand insert(conn.get(), "c");
    insert.SQL({"insert into copy (" + names + ")", "values (" + markers + ")"});
    for (size_t i = 0; i < columns.size(); ++i) insert.Param(i) = q->FieldByName(columns[i]);
    insert.Execute();

    for (const std::string& c : columns) {
        SCOPED_TRACE(c);
        // CONCAT first: HEX of a number would show only its integer part.
        auto original = ts::adminScalar("SELECT HEX(CONCAT(" + c + ")) FROM kinds WHERE code IS NOT NULL", db_);
        // Both texts are made by the server through the admin helper, so the comparison does not
        // rely on the client code that did the copying. HEX shows the bytes themselves, whatever
        // the character set.
        auto copied = ts::adminScalar("SELECT HEX(CONCAT(" + c + ")) FROM copy", db_);
        if (c == "zd" || c == "zdt") {
            EXPECT_FALSE(copied.has_value());  // a zero date reads as null and goes back as NULL
        } else {
            // For the column "nothing" both sides are nullopt, which compare equal.
            EXPECT_EQ(copied, original);
        }
    }
}

// ---- parameters and escaping -------------------------------------------------

class Parameters : public ServerTest, public testing::WithParamInterface<Payload> {};

// The escape form follows the session's mode at each literal: the same connection sends
// backslash escapes, then doubled quotes once the mode says so, then backslashes again.
// (The modes are the session's own, so a global mode set meanwhile does not matter.)
TEST_P(Parameters, ArriveUnchangedInEitherEscapeMode) {
    createPayloadTable(db_);
    auto conn = connection(db_);
    execute(*conn, {"SET SESSION sql_mode='STRICT_TRANS_TABLES'"});
    // Shows that the client has noticed the mode. It is fatal because a round trip in the wrong
    // mode would say nothing about the escape form under test.
    ASSERT_FALSE(conn->NoBackslashEscapes());
    checkRoundTrip(*conn, db_, GetParam(), 1);

    execute(*conn, {"SET SESSION sql_mode='STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES'"});
    ASSERT_TRUE(conn->NoBackslashEscapes());
    checkRoundTrip(*conn, db_, GetParam(), 2);

    execute(*conn, {"SET SESSION sql_mode='STRICT_TRANS_TABLES'"});
    ASSERT_FALSE(conn->NoBackslashEscapes());
    checkRoundTrip(*conn, db_, GetParam(), 3);
}

// The label becomes the end of the test's name, so labels have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Payloads, Parameters, testing::ValuesIn(payloads()),
                         [](const testing::TestParamInfo<Payload>& i) { return std::string(i.param.label); });

// Tells three cases apart: an assigned Null arrives as NULL, an assigned empty string as '', and a
// parameter that was never assigned also as '', not as NULL.
TEST_F(ServerTest, NullAndNeverAssignedParameters) {
    ts::adminExec("CREATE TABLE t (id INT, v VARCHAR(10) NULL)", db_);
    auto conn = connection(db_);
    db::TMyCommand c(conn.get(), "c");
    c.SQL({"insert into t values (:id, :v)"});
    c.Param(0) = 1;
    c.Param(1) = TValue(db::Null{});
    c.Execute();
    // The same command runs again with other values, so they have to be put into the text at each
    // Execute().
    c.Param(0) = 2;
    c.Param(1) = "";
    c.Execute();
    // A new command is needed here, because the :v of the first one has been assigned already.
    db::TMyCommand fresh(conn.get(), "c2");
    fresh.SQL({"insert into t values (3, :v)"});
    fresh.Execute();
    // The last statement logged for this session is the one just executed; its text shows the
    // literal itself, which the stored row could not.
    EXPECT_EQ(ts::loggedQueries(conn->ThreadId()).back(), "insert into t values (3, '')");
    auto rows = ts::adminQuery("SELECT id, v FROM t ORDER BY id", db_);
    ASSERT_EQ(rows.size(), 3u);
    // nullopt stands for SQL NULL and differs from an optional that holds an empty string.
    EXPECT_FALSE(rows[0][1].has_value());
    EXPECT_EQ(rows[1][1], std::optional<std::string>(""));
    EXPECT_EQ(rows[2][1], std::optional<std::string>(""));
}

// ---- the text that is sent ------------------------------------------------

TEST_F(ServerTest, TextGoesOutAsFormed) {
    ts::adminExec("CREATE TABLE tarifi (tarifa VARCHAR(10), opis VARCHAR(20));"
                  "INSERT INTO tarifi VALUES ('0101', 'a'), ('0102', 'b')",
                  db_);
    auto conn = connection(db_);
    // The spaces in front of "where" are kept. The two spaces after :tar and the two blank lines
    // at the end are gone from the logged text, and the remaining lines are joined with CR LF.
    auto q2 = query(*conn, "q2", {"select * from tarifi", "  where tarifa=:tar  ", "  ", ""});
    q2->Param(0) = "0102";
    q2->Open();
    // One of the two rows matches, so '0102' was compared as text with its leading zero.
    EXPECT_EQ(q2->RecordCount(), 1u);
    db::TMyCommand drop(conn.get(), "drop");
    drop.SQL({"DROP TABLE IF EXISTS tarifa2022_1"});
    drop.Execute();
    // Comparing the whole list also shows that no other query was sent around these two.
    EXPECT_EQ(ts::loggedQueries(conn->ThreadId()),
              (std::vector<std::string>{"select * from tarifi\r\n  where tarifa='0102'",
                                        "DROP TABLE IF EXISTS tarifa2022_1"}));
}

// The login is followed by nothing until the first statement.
TEST_F(ServerTest, LoginSendsNothingOfItsOwn) {
    auto conn = connection(db_);
    conn->Connected(true);
    conn->Connected(true);  // already open: nothing happens
    auto q = query(*conn, "s1", {"select 1"});
    q->Open();
    auto log = ts::generalLog(conn->ThreadId());
    // Exactly the login and the query: a statement sent by the client itself, such as SET NAMES,
    // would be a third entry.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].command, "Connect");
    // The database stands in the Connect entry, so it was named in the login and not chosen by a
    // later command.
    EXPECT_NE(log[0].argument.find(" on " + db_ + " "), std::string::npos) << log[0].argument;
    EXPECT_EQ(log[1].command, "Query");
    EXPECT_EQ(log[1].argument, "select 1");
}

// ---- queries ------------------------------------------------------------------

TEST_F(ServerTest, OpenOfAnOpenQuerySendsNothing) {
    ts::adminExec("CREATE TABLE t (code VARCHAR(10)); INSERT INTO t VALUES ('a'), ('b'), ('c')", db_);
    auto conn = connection(db_);
    auto q = query(*conn, "q2", {"select code from t where code<>:c order by code"});
    q->Param(0) = "a";
    q->Open();
    q->Next();
    // The log's length serves as the baseline: as long as it does not grow, nothing was sent.
    const size_t logged = ts::generalLog(conn->ThreadId()).size();
    q->Param(0) = "b";  // not used: the query is open
    q->Open();
    EXPECT_EQ(ts::generalLog(conn->ThreadId()).size(), logged);
    EXPECT_EQ(q->RecordCount(), 2u);
    // The row count is 2 with either parameter: without 'a' the rows are b and c, without 'b' they
    // are a and c. The current value is what tells the two runs apart: "c" here, on the second row
    // of the first run, and "a" after the reopening below.
    EXPECT_EQ(q->FieldByName("code"), TValue("c"));  // still on the second row

    q->Close();
    // Closing gives up the rows, so the count falls to 0 and the next Open() has to ask the server
    // again.
    EXPECT_EQ(q->RecordCount(), 0u);
    EXPECT_EQ(ts::generalLog(conn->ThreadId()).size(), logged);  // closing sends nothing
    q->Open();  // now the new value counts
    EXPECT_EQ(q->RecordCount(), 2u);
    EXPECT_EQ(q->FieldByName("code"), TValue("a"));
}

TEST_F(ServerTest, MovingThroughRows) {
    ts::adminExec("CREATE TABLE t (n INT); INSERT INTO t VALUES (1), (2), (3)", db_);
    auto conn = connection(db_);
    auto q = query(*conn, "q1", {"select n from t order by n"});
    q->Open();
    EXPECT_FALSE(q->Eof());
    std::vector<int64_t> seen;
    // Eof() becomes true when Next() is called on the last row, not on arriving there; otherwise
    // this loop would end before it had read 3.
    while (!q->Eof()) {
        seen.push_back(q->FieldByName("n").AsInteger());
        q->Next();
    }
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(q->FieldByName("n"), TValue(3));  // past the end the last row stays current
    // A further Next() past the end changes neither Eof() nor the current row.
    q->Next();
    EXPECT_TRUE(q->Eof());
    EXPECT_EQ(q->FieldByName("n"), TValue(3));
    // First() also clears Eof(), so the rows can be walked again without a new query.
    q->First();
    EXPECT_FALSE(q->Eof());
    EXPECT_EQ(q->FieldByName("n"), TValue(1));
}

TEST_F(ServerTest, EmptyResult) {
    ts::adminExec("CREATE TABLE t (n INT)", db_);
    auto conn = connection(db_);
    auto q = query(*conn, "s2", {"select n from t"});
    q->Open();
    // An open query without rows is active and at its end at once. Next() and First() must both
    // leave it there, since there is no row to move to.
    EXPECT_TRUE(q->Active());
    EXPECT_EQ(q->RecordCount(), 0u);
    EXPECT_TRUE(q->Eof());
    q->Next();
    EXPECT_TRUE(q->Eof());
    q->First();
    EXPECT_TRUE(q->Eof());
}

TEST_F(ServerTest, FieldsFoundByNameInAnyCase) {
    auto conn = connection(db_);
    // Two of the column names differ only in case, so a lookup that ignores case matches both, and
    // the value 1 shows which one is taken.
    auto q3 = query(*conn, "q3", {"select 1 as Opis, 2 as opis, 'x' as EM"});
    q3->Open();
    EXPECT_EQ(q3->FieldByName("OPIS"), TValue(int64_t{1}));  // the first column of that name
    EXPECT_EQ(q3->FieldByName("em"), TValue("x"));
    try {
        q3->FieldByName("ddv");
        FAIL() << "no exception";
    } catch (const DatabaseError& e) {
        // The message starts with the query's own name, which tells apart several queries on one
        // connection.
        EXPECT_STREQ(e.what(), "q3: Field 'ddv' not found");
    }
    // A failed lookup is an error of the caller alone: the query stays open and its current row
    // can still be read.
    EXPECT_TRUE(q3->Active());
    EXPECT_EQ(q3->FieldByName("em"), TValue("x"));
}

TEST_F(ServerTest, RejectedStatementKeepsTheConnection) {
    auto conn = connection(db_);
    auto q = query(*conn, "q2", {"select * from nosuch"});
    try {
        q->Open();
        FAIL() << "no exception";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.what(), "Table '" + db_ + ".nosuch' doesn't exist"s);  // no state code before it
        // 1146 is the server's own error number, passed on unchanged beside its text.
        EXPECT_EQ(e.ErrorCode(), 1146);
    }
    EXPECT_FALSE(q->Active());
    EXPECT_TRUE(conn->Connected());
    // Kept for the comparison at the end: an equal id after another refused statement means that
    // the session is still the same one, not a new login.
    const uint32_t id = conn->ThreadId();
    db::TMyCommand bad(conn.get(), "c1");
    bad.SQL({"alter table nosuch add column y2022_1 int(1) NOT NULL"});
    EXPECT_THROW(bad.Execute(), DatabaseError);
    EXPECT_EQ(conn->ThreadId(), id);
}

TEST_F(ServerTest, CommandDiscardsRowsAndStatementsOpenTheConnection) {
    ts::adminExec("CREATE TABLE t (n INT)", db_);
    auto conn = connection(db_);
    execute(*conn, {"select 1 union select 2"});  // logs in first, rows dropped
    ASSERT_TRUE(conn->Connected());
    // This works only if the rows of the select were read to their end; otherwise the leftovers
    // would be taken for the answer to the insert.
    execute(*conn, {"insert into t values (7)"});
    EXPECT_EQ(ts::adminScalar("SELECT n FROM t", db_), std::optional<std::string>("7"));
}

// ---- the connection ----------------------------------------------------------

TEST_F(ServerTest, EqualServerTextChangesNothing) {
    // Setting the server text that is already in force must not touch anything: the session, its
    // id, the open query and the log all stay as they were.
    auto conn = connection(db_);
    auto q = query(*conn, "qBaza1", {"select 1"});
    q->Open();
    const uint32_t id = conn->ThreadId();
    const size_t logged = ts::generalLog(id).size();
    conn->Server(ts::serverHost());
    EXPECT_TRUE(conn->Connected());
    EXPECT_TRUE(q->Active());
    EXPECT_EQ(conn->ThreadId(), id);
    EXPECT_EQ(ts::generalLog(id).size(), logged);
}

// The same server under another spelling of its address ("127.1" is 127.0.0.1).
std::string otherSpelling(const std::string& host) {
    const std::string prefix = "127.0.0.";
    // The empty string tells the caller that there is no other spelling to test with.
    if (host.compare(0, prefix.size(), prefix) != 0) return "";
    return "127." + host.substr(prefix.size());
}

TEST_F(ServerTest, DifferentServerTextClosesAndTheNextOpenLogsIn) {
    const std::string other = otherSpelling(ts::serverHost());
    if (other.empty()) GTEST_SKIP() << "the test server is not on a 127.0.0.x address";
    auto conn = connection(db_);
    // Two queries are opened so that the change of server is seen to close both and not just the
    // latest.
    auto qBaza1 = query(*conn, "qBaza1", {"select 1"});
    auto s1 = query(*conn, "s1", {"select 2"});
    qBaza1->Open();
    s1->Open();
    const uint32_t first = conn->ThreadId();

    // The texts are compared, not the addresses they lead to: the same server spelled differently
    // still ends the session.
    conn->Server(other);
    EXPECT_FALSE(conn->Connected());
    EXPECT_FALSE(qBaza1->Active());
    EXPECT_FALSE(s1->Active());
    EXPECT_EQ(qBaza1->RecordCount(), 0u);
    // The server does not answer a quit, so its log entry may appear a little later; hence the
    // wait instead of a single look.
    EXPECT_TRUE(waitForLogged(first, "Quit"));

    qBaza1->Open();
    EXPECT_TRUE(conn->Connected());
    EXPECT_NE(conn->ThreadId(), first);
    // The new session holds its login and the reopened query alone. The other query, s1, is not
    // run again by itself.
    EXPECT_EQ(commands(conn->ThreadId()), (std::vector<std::string>{"Connect", "Query"}));
}

TEST_F(ServerTest, DatabaseSwitch) {
    const std::string second = otherDatabase("second");
    ts::adminExec("CREATE TABLE t (n INT); INSERT INTO t VALUES (2)", second);
    auto conn = connection(db_);
    auto q = query(*conn, "qBaza1", {"select 1"});
    q->Open();
    const uint32_t id = conn->ThreadId();

    conn->Database(second);
    conn->Database(second);  // equal: nothing sent
    // The rows were read to their end when the query was opened, so a change of database does not
    // disturb them.
    EXPECT_TRUE(q->Active());
    EXPECT_EQ(q->RecordCount(), 1u);
    auto log = ts::generalLog(id);
    // Connect, Query and one Init DB. Had the second, equal call sent anything, there would be a
    // fourth entry.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].command, "Init DB");
    EXPECT_EQ(log[2].argument, second);

    // The table was created in the second database and is named here without one, so finding it
    // proves that the server's current database has changed.
    auto current = query(*conn, "s1", {"select database(), n from t"});
    current->Open();
    EXPECT_EQ(current->FieldByName("database()"), TValue(second));
    EXPECT_EQ(current->FieldByName("n"), TValue(2));
}

TEST_F(ServerTest, RefusedDatabaseSwitch) {
    auto conn = connection(db_);
    conn->Connected(true);
    // At most 55 characters plus the 8 of "_missing" make 63, within the limit of 64 for a
    // database name. A longer one would be refused for its length and not as unknown.
    const std::string missing = db_.substr(0, 55) + "_missing";
    try {
        conn->Database(missing);
        FAIL() << "no exception";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.what(), "Unknown database '" + missing + "'");
        EXPECT_EQ(e.ErrorCode(), 1049);
    }
    EXPECT_EQ(conn->Database(), missing);  // the setting holds the new name
    EXPECT_TRUE(conn->Connected());
    auto q = query(*conn, "s1", {"select database()"});
    q->Open();
    EXPECT_EQ(q->FieldByName("database()"), TValue(db_));  // the server's is the old one
}

TEST_F(ServerTest, DestructionSendsQuit) {
    // Declared outside the block because the connection is gone by the time its log is read.
    uint32_t id = 0;
    {
        auto conn = connection(db_);
        auto q = query(*conn, "qBaza1", {"select 1"});
        q->Open();
        id = conn->ThreadId();
        q.reset();  // the statements go first, sending nothing
    }
    ASSERT_TRUE(waitForLogged(id, "Quit"));
    // The query's destruction adds no entry of its own between Query and Quit.
    EXPECT_EQ(commands(id), (std::vector<std::string>{"Connect", "Query", "Quit"}));
}

TEST_F(ServerTest, NeverOpenedConnectionSendsNothing) {
    // Leaves out the first four characters of the database name and takes at most 30 of the rest,
    // so the account name has no more than 32 characters, the limit for MySQL user names.
    const std::string user = db_.substr(4, 30) + "_u";  // an account only this test logs in with
    ts::adminExec("DROP USER IF EXISTS '" + user + "'@'%'; CREATE USER '" + user + "'@'%'");
    // The log outlives the account: count from here on.
    auto logins = [&] {
        // Counts the logins of this account over all sessions, as there is no thread id to ask for
        // when no connection was opened. The argument of a Connect entry begins with the user and
        // "@".
        return std::stoi(ts::adminScalar("SELECT COUNT(*) FROM mysql.general_log WHERE command_type='Connect' AND "
                                         "argument LIKE '" + user + "@%'").value_or("0"));
    };
    const int before = logins();
    {
        // The settings, a query with its text and a change of database are all made without
        // opening anything. The block ends before the count, so that destruction is covered too.
        db::TMyConnection conn;
        conn.Server(ts::serverHost());
        conn.Username(user);
        conn.Database(db_);
        db::TMyQuery q(&conn, "qBaza1");
        q.SQL({"select 1"});
        conn.Database(db_ + "x");
    }
    EXPECT_EQ(logins(), before);
    {
        db::TMyConnection conn;  // the check itself can see a login: an empty password, sent empty
        conn.Server(ts::serverHost());
        conn.Username(user);
        conn.Connected(true);
    }
    // Without this second half, a count that missed every login would pass the check above.
    EXPECT_EQ(logins(), before + 1);
    ts::adminExec("DROP USER '" + user + "'@'%'");
}

TEST_F(ServerTest, RefusedLoginsGiveTheServersText) {
    // The expected text is just the start of the message, because an access refusal goes on with
    // the client's host as the server sees it.
    struct Case {
        const char* label;
        std::string password;
        std::string database;
        std::string messageStart;
        int number;
    };
    // The second case uses the right password, so that the refusal is about the database and not
    // the account.
    const Case cases[] = {
        {"wrong_password", "Wrong-Pw-" + std::to_string(::getpid()), db_, "Access denied for user 'root'@'", 1045},
        {"unknown_database", ts::serverPassword(), db_ + "_none", "Unknown database '" + db_ + "_none'", 1049},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto conn = connection(c.database);
        conn->Password(c.password);
        try {
            conn->Connected(true);
            // Unlike FAIL(), this does not return from the test, so the remaining case still runs.
            ADD_FAILURE() << "no exception";
        } catch (const DatabaseError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.substr(0, c.messageStart.size()), c.messageStart);
            EXPECT_EQ(e.ErrorCode(), c.number);
            // An empty password would be found at position 0 of any message, so it cannot be
            // checked this way.
            if (!c.password.empty()) {
                EXPECT_EQ(message.find(c.password), std::string::npos) << "the message holds the password";
            }
        }
        EXPECT_FALSE(conn->Connected());
    }
}

TEST_F(ServerTest, EmptyHostIsTheLocalMachine) {
    if (ts::serverHost() != "127.0.0.1") GTEST_SKIP() << "the test server is not on 127.0.0.1";
    auto conn = connection(db_);
    conn->Server("");
    auto q = query(*conn, "s1", {"select 1"});
    q->Open();
    EXPECT_TRUE(conn->Connected());
    auto log = ts::generalLog(conn->ThreadId());
    ASSERT_FALSE(log.empty());
    // The entry names the kind of connection: TCP/IP shows that the empty host did not lead to a
    // Unix socket.
    EXPECT_NE(log[0].argument.find("TCP/IP"), std::string::npos) << log[0].argument;
}

// ---- a broken connection -----------------------------------------------------

class BrokenConnection : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        second_ = otherDatabase("second");
        ts::adminExec("CREATE TABLE t (n INT)", second_);
        conn_ = connection(db_);
        // A result of two rows, read before the session is killed, which lets the tests see
        // whether the client keeps or gives up rows it already holds.
        open_ = query(*conn_, "qBaza1", {"select 1 union select 2"});
        open_->Open();
        // Switched after the login, so that the current database differs from the one first logged
        // in to. A new login can then be seen to use the current one.
        conn_->Database(second_);
        // Taken before the kill, because ThreadId() gives another number after a new login.
        killed_ = conn_->ThreadId();
        killSession(killed_);
    }

    // The statement that meets the broken connection: raises the lost-connection failure.
    void runInsert() {
        db::TMyCommand c(conn_.get(), "c");
        c.SQL({"insert into t values (:n)"});
        c.Param(0) = 1;
        try {
            c.Execute();
            // FAIL() returns from this helper only; the calling test goes on with its own checks.
            FAIL() << "no exception";
        } catch (const DatabaseError& e) {
            // The same failure is expected whether or not the new login succeeds, so callers look
            // at Connected() afterwards to learn which it was.
            EXPECT_STREQ(e.what(), "Lost connection to MySQL server during query");
            EXPECT_EQ(e.ErrorCode(), 2013);
        }
    }

    std::string second_;
    // Declared before the query that uses it: members are destroyed in reverse order, so the query
    // goes first.
    std::unique_ptr<db::TMyConnection> conn_;
    std::unique_ptr<db::TMyQuery> open_;
    uint32_t killed_ = 0;
};

TEST_F(BrokenConnection, OneReloginIntoTheCurrentDatabaseWithoutResending) {
    runInsert();
    ASSERT_TRUE(conn_->Connected());
    const uint32_t fresh = conn_->ThreadId();
    // A different id shows that the client is connected through a new session and not through the
    // killed one.
    EXPECT_NE(fresh, killed_);
    auto log = ts::generalLog(fresh);
    ASSERT_EQ(log.size(), 1u);  // the login alone: the insert was not sent again
    EXPECT_EQ(log[0].command, "Connect");
    EXPECT_NE(log[0].argument.find(" on " + second_ + " "), std::string::npos) << log[0].argument;
    // Checks on the data what the log says: the insert was neither carried out by the killed
    // session nor repeated by the new one.
    EXPECT_EQ(ts::adminScalar("SELECT COUNT(*) FROM t", second_), std::optional<std::string>("0"));

    EXPECT_TRUE(open_->Active());  // open queries keep their rows
    EXPECT_EQ(open_->RecordCount(), 2u);
    auto where = query(*conn_, "s1", {"select database()"});
    where->Open();
    EXPECT_EQ(where->FieldByName("database()"), TValue(second_));
}

// After a refused switch the server's current database is still the previous one; that is
// where the new session goes.
TEST_F(BrokenConnection, ReloginAfterARefusedSwitchUsesTheServersDatabase) {
    // The session was killed in SetUp; log in again before the refused switch.
    runInsert();
    ASSERT_TRUE(conn_->Connected());
    const std::string missing = second_.substr(0, 55) + "_missing";
    // From here on the setting and the server disagree: the setting holds the missing name, the
    // server is still in the second database.
    EXPECT_THROW(conn_->Database(missing), DatabaseError);
    // Kills the session made by the first runInsert(), so the second one meets a broken connection
    // again.
    killSession(conn_->ThreadId());
    runInsert();
    // A login with the name from the setting would be refused as an unknown database, and the
    // connection would be closed here.
    ASSERT_TRUE(conn_->Connected());
    // The new login does not correct the setting: it keeps the refused name while the session
    // works in the second database.
    EXPECT_EQ(conn_->Database(), missing);
    auto where = query(*conn_, "s1", {"select database()"});
    where->Open();
    EXPECT_EQ(where->FieldByName("database()"), TValue(second_));
}

TEST_F(BrokenConnection, FailedReloginClosesTheConnectionAndItsQueries) {
    ts::adminExec("DROP DATABASE `" + second_ + "`");  // the current database is gone: no login
    // The caller still gets error 2013 for its statement, not the refusal of the login that
    // followed.
    runInsert();
    EXPECT_FALSE(conn_->Connected());
    // After a successful new login open queries keep their rows; when it fails, they are closed
    // with the connection and their rows are gone.
    EXPECT_FALSE(open_->Active());
    EXPECT_EQ(open_->RecordCount(), 0u);
}

}  // namespace
