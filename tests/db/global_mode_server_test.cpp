// Parameters against a server whose global sql_mode has NO_BACKSLASH_ESCAPES: a new session
// learns the mode at the login and writes its literals accordingly. The global mode is set
// only for the moment of the login and put back at once.

#include <gtest/gtest.h>

#include <string>

#include "tests/db/server_fixture.h"

using namespace server_fixture;

namespace {

// Adds NO_BACKSLASH_ESCAPES to the global mode for its lifetime.
class GlobalNoBackslashEscapes {
public:
    GlobalNoBackslashEscapes() : saved_(ts::adminScalar("SELECT @@GLOBAL.sql_mode").value_or("")) {
        ts::adminExec("SET GLOBAL sql_mode=CONCAT(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES')");
    }
    ~GlobalNoBackslashEscapes() { ts::adminExec("SET GLOBAL sql_mode='" + saved_ + "'"); }
    GlobalNoBackslashEscapes(const GlobalNoBackslashEscapes&) = delete;
    GlobalNoBackslashEscapes& operator=(const GlobalNoBackslashEscapes&) = delete;

private:
    std::string saved_;
};

class GlobalMode : public ServerTest, public testing::WithParamInterface<Payload> {};

TEST_P(GlobalMode, NewSessionDoublesQuotesAndPayloadsArriveUnchanged) {
    createPayloadTable(db_);
    auto conn = connection(db_);
    {
        GlobalNoBackslashEscapes mode;
        conn->Connected(true);
    }
    ASSERT_TRUE(conn->NoBackslashEscapes()) << "the login did not carry the server's mode";
    checkRoundTrip(*conn, db_, GetParam(), 1);
    checkRoundTrip(*conn, db_, GetParam(), 2);  // the mode stays with the session
}

INSTANTIATE_TEST_SUITE_P(Payloads, GlobalMode, testing::ValuesIn(payloads()),
                         [](const testing::TestParamInfo<Payload>& i) { return std::string(i.param.label); });

using GlobalModeLookup = ServerTest;

// The injection stays one literal: a lookup finds no row instead of every row.
TEST_F(GlobalModeLookup, InjectionStaysOneLiteral) {
    createPayloadTable(db_);
    auto conn = connection(db_);
    {
        GlobalNoBackslashEscapes mode;
        conn->Connected(true);
    }
    ASSERT_TRUE(conn->NoBackslashEscapes());
    db::TMyQuery q(conn.get(), "q2");
    q.SQL({"select id from p where v=:v"});
    q.Param(0) = R"(x\' OR 1=1 -- )";
    q.Open();
    EXPECT_EQ(q.RecordCount(), 0u);
    EXPECT_EQ(ts::loggedQueries(conn->ThreadId()).back(), R"(select id from p where v='x\'' OR 1=1 -- ')");
}

}  // namespace
