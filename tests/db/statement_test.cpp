// Statements and the connection where no server answers: parameters, the filled text,
// closed queries, and connections that cannot be made.

#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"
#include "tests/db/test_values.h"
#include "tests/support/loopback.h"

using namespace std::string_literals;
using db::DatabaseError;
using db::TMyCommand;
using db::TMyConnection;
using db::TMyQuery;
using db::TValue;

namespace {

// The insert that adds a new code, with its nine parameters.
void defineInsert(db::TMyStatement& c) {
    // Eleven columns are filled by nine markers and two constant 1s. The two strings are separate
    // lines of the statement and are joined with CRLF, which the expected text below has to
    // contain.
    c.SQL({"insert into tarifi (tar1, tar2, tar3, tar4, opis, stapka, em, tarifa, ddv, y2022, y2022_1)",
           "values (:t1, :t2, :t3, :t4, :op, :st, :e, :tar, :ddv_, 1, 1)"});
    // The names stand in the same order as the markers in the text. Values are placed by position,
    // so index 7 is tar, the eighth marker.
    c.ParamNames({"t1", "t2", "t3", "t4", "op", "st", "e", "tar", "ddv_"});
}

// With no connection at all the text can still be formed, and it comes out in the backslash form.
// Each kind of value is covered: text, floating number, NULL, a large whole number and a parameter
// left alone.
TEST(Statement, FilledTextTakesEachParameterByPosition) {
    TMyCommand c(nullptr, "c");
    defineInsert(c);
    c.Param(0) = "7326";
    c.Param(1) = "90";
    c.Param(2) = "98";
    c.Param(3) = "90";
    c.Param(4) = "Други \"производи\" од д'рво";
    c.Param(5) = 6.3;
    // NULL is written as a bare word without quotes, unlike the unassigned last parameter, which
    // becomes ''.
    c.Param(6) = TValue(db::Null{});
    // The value does not fit in 32 bits, so it must be held and printed as a 64-bit number.
    c.Param(7) = int64_t{7326909890};
    // ddv_ never assigned
    EXPECT_EQ(c.FilledText(),
              "insert into tarifi (tar1, tar2, tar3, tar4, opis, stapka, em, tarifa, ddv, y2022, y2022_1)\r\n"
              // Every byte of the Cyrillic letters after a backslash: Други "производи" од д'рво.
              "values ('7326', '90', '98', '90', '"
              "\\\xd0\\\x94\\\xd1\\\x80\\\xd1\\\x83\\\xd0\\\xb3\\\xd0\\\xb8 "
              "\\\"\\\xd0\\\xbf\\\xd1\\\x80\\\xd0\\\xbe\\\xd0\\\xb8\\\xd0\\\xb7\\\xd0\\\xb2\\\xd0\\\xbe\\\xd0\\\xb4\\\xd0\\\xb8\\\""
              " \\\xd0\\\xbe\\\xd0\\\xb4 "
              "\\\xd0\\\xb4\\'\\\xd1\\\x80\\\xd0\\\xb2\\\xd0\\\xbe', '6.3', NULL, "
              "'7326909890', '', 1, 1)");
}

// An unassigned parameter is empty text and not NULL, so forgetting one sends '' to the server.
TEST(Statement, ParametersHoldTheEmptyTextUntilAssigned) {
    TMyCommand c(nullptr, "c");
    defineInsert(c);
    ASSERT_EQ(c.ParamNames().size(), 9u);
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(c.Param(i), TValue(""));
}

// Assigning a double does not turn it into text at once. The value still reports itself as
// floating, and only the filled text shows it as '25'.
TEST(Statement, ParameterKeepsItsKind) {
    TMyCommand c(nullptr, "c5");
    c.SQL({"update tarifi set stapka=:cstapka where tarifa=:tar"});
    c.ParamNames({"cstapka", "tar"});
    c.Param(0) = 25.0;
    c.Param(1) = TValue(db::Null{});
    EXPECT_TRUE(c.Param(0).IsFloat());
    EXPECT_TRUE(c.Param(1).IsNull());
    EXPECT_EQ(c.FilledText(), "update tarifi set stapka='25' where tarifa=NULL");
}

// One name means that index 0 is the only valid one. Index 1 must raise and not quietly add a
// parameter.
TEST(Statement, ParameterOutsideTheListRaises) {
    TMyCommand c(nullptr, "c3");
    c.SQL({"update tarifi set y2022_1=1 where tarifa=:tar"});
    c.ParamNames({"tar"});
    EXPECT_THROW(c.Param(1), DatabaseError);
}

// ParamNames is not called with a list here, so the names come from scanning the text. Param(0)
// then works just as it does with a list.
TEST(Statement, WithoutNamesTheMarkersAreTheParameters) {
    TMyQuery q(nullptr, "q2");
    q.SQL({"select * from tarifi where tarifa=:tar"});
    EXPECT_EQ(q.ParamNames(), std::vector<std::string>{"tar"});
    q.Param(0) = "0101";
    EXPECT_EQ(q.FilledText(), "select * from tarifi where tarifa='0101'");
}

// The empty second line would add a CRLF at the end, but trailing blanks and line breaks are
// trimmed from the formed text.
TEST(Statement, TextWithoutMarkersGoesAsFormed) {
    TMyCommand drop(nullptr, "drop");
    drop.SQL({"DROP TABLE IF EXISTS tarifa2022_1", ""});
    EXPECT_EQ(drop.FilledText(), "DROP TABLE IF EXISTS tarifa2022_1");
}

// A null connection is not needed for this state: the query has a connection object that was never
// opened. Reading its state must neither connect nor raise, while asking for a field does raise.
TEST(ClosedQuery, HoldsNothing) {
    TMyConnection conn;
    TMyQuery q3(&conn, "q3");
    q3.SQL({"select * from tarifi where tarifa=:tar"});
    EXPECT_FALSE(q3.Active());
    EXPECT_EQ(q3.RecordCount(), 0u);
    EXPECT_TRUE(q3.Eof());
    q3.Close();  // closing a closed query does nothing
    EXPECT_FALSE(q3.Active());
    try {
        q3.FieldByName("opis");
        FAIL() << "no exception";
    } catch (const DatabaseError& e) {
        // The message starts with the name given to the query. The code is 0 because the error
        // arises on the client and not from a server reply.
        EXPECT_STREQ(e.what(), "q3: Field 'opis' not found");
        EXPECT_EQ(e.ErrorCode(), 0);
    }
}

// The host name cannot be resolved, so any setter that tried to connect would fail here. The
// second Database call replaces the first without selecting anything on a server.
TEST(ClosedConnection, SettingsChangeWithoutTalking) {
    TMyConnection conn;
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(conn.ThreadId(), 0u);
    conn.Server("no-such-host.invalid");
    conn.Database("baza");
    conn.Database("baza1");  // closed: only stored
    EXPECT_EQ(conn.Server(), "no-such-host.invalid");
    EXPECT_EQ(conn.Database(), "baza1");
    EXPECT_FALSE(conn.Connected());
    conn.Close();  // closing a closed connection does nothing
    EXPECT_FALSE(conn.Connected());
}

// A refused connection (an address held by this test, where nothing listens) and an unknown
// name read alike.
struct UnreachableCase {
    const char* label;
    const char* host;  // nullptr: the refusing address
};
void PrintTo(const UnreachableCase& c, std::ostream* os) { *os << c.label; }

class Unreachable : public testing::TestWithParam<UnreachableCase> {};

TEST_P(Unreachable, ConnectFailsWithTheTypedHost) {
    const char* password = "Secret-Pw-Never-Shown";
    // Declared before the connection and alive for the whole test, so the address stays held
    // during both attempts.
    testing_support::RefusingEndpoint refusing;
    const std::string host = GetParam().host ? GetParam().host : refusing.host();
    TMyConnection conn;
    conn.Server(host);
    conn.Username("root");
    conn.Password(password);
    conn.Database("baza");
    TMyQuery q(&conn, "qBaza1");
    q.SQL({"select 1"});
    for (int attempt = 0; attempt < 2; ++attempt) {  // the failure leaves it closed, ready to try again
        try {
            // Nothing opened the connection beforehand. Opening the query does it, so the
            // connection error surfaces from this call.
            q.Open();
            FAIL() << "no exception";
        } catch (const DatabaseError& e) {
            // The s suffix makes the right side a std::string, so the contents are compared and
            // not two pointers. The host appears exactly as it was set.
            EXPECT_EQ(e.what(), "Can't connect to MySQL server on '"s + host + "' (10061)");
            EXPECT_EQ(e.ErrorCode(), 2003);
            EXPECT_EQ(std::string(e.what()).find(password), std::string::npos);
        }
        EXPECT_FALSE(conn.Connected());
        EXPECT_FALSE(q.Active());
    }
}

// Both cases share one expected message and code, so a caller cannot tell a refused connection
// from an unknown name.
INSTANTIATE_TEST_SUITE_P(Cases, Unreachable,
                         testing::Values(UnreachableCase{"refused", nullptr},
                                         UnreachableCase{"unknown_name", "no-such-host.invalid"}),
                         [](const testing::TestParamInfo<UnreachableCase>& i) { return std::string(i.param.label); });

}  // namespace
