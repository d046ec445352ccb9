#pragma once
// Tests against the MariaDB of scripts/testdb.sh: each test gets its own database (tests run
// as separate processes, in parallel), and reads what the server received from its log.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "tests/db/test_values.h"
#include "tests/support/test_server.h"

namespace server_fixture {

namespace ts = testing_support;

using testing_support::sqlHex;

// The command types the server logged for one session, in order.
inline std::vector<std::string> commands(uint32_t threadId) {
    std::vector<std::string> r;
    for (const auto& l : ts::generalLog(threadId)) r.push_back(l.command);
    return r;
}

// The server logs a quit after the client has gone; give it a moment.
inline bool waitForLogged(uint32_t threadId, const std::string& command) {
    for (int i = 0; i < 100; ++i) {
        for (const auto& l : ts::generalLog(threadId))
            if (l.command == command) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// KILL takes effect in the killed session's own thread; wait until it is gone.
inline void killSession(uint32_t threadId) {
    ts::adminExec("KILL " + std::to_string(threadId));
    for (int i = 0; i < 100; ++i) {
        auto n = ts::adminScalar("SELECT COUNT(*) FROM information_schema.processlist WHERE id=" +
                                 std::to_string(threadId));
        if (n && *n == "0") return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "session " << threadId << " survived KILL";
}

class ServerTest : public testing::Test {
protected:
    void SetUp() override {
        db_ = databaseFor(testing::UnitTest::GetInstance()->current_test_info());
        createDatabase(db_);
    }

    void TearDown() override {
        for (const std::string& d : created_) ts::adminExec("DROP DATABASE IF EXISTS `" + d + "`");
    }

    // A further database for this test, dropped with the test's own.
    std::string otherDatabase(const std::string& suffix) {
        std::string name = fitName(db_ + "_" + suffix);
        createDatabase(name);
        return name;
    }

    std::unique_ptr<db::TMyConnection> connection(const std::string& database) const {
        auto c = std::make_unique<db::TMyConnection>();
        c->Server(ts::serverHost());
        c->Username("root");
        c->Password(ts::serverPassword());
        c->Database(database);
        c->LoginPrompt(false);
        c->ConnectionTimeout(15);
        return c;
    }

    static std::unique_ptr<db::TMyQuery> query(db::TMyConnection& c, const std::string& name,
                                               const std::vector<std::string>& lines) {
        auto q = std::make_unique<db::TMyQuery>(&c, name);
        q->SQL(lines);
        return q;
    }

    static void execute(db::TMyConnection& c, const std::vector<std::string>& lines) {
        db::TMyCommand cmd(&c, "cmd");
        cmd.SQL(lines);
        cmd.Execute();
    }

    std::string db_;

private:
    static std::string databaseFor(const testing::TestInfo* info) {
        std::string name = "tdb_";
        for (char c : std::string(info->test_suite_name()) + "_" + info->name())
            name += std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(static_cast<unsigned char>(c))) : '_';
        return fitName(name);
    }

    // Cut to the server's limit of 64; the hash keeps names with a common beginning apart.
    static std::string fitName(const std::string& name) {
        if (name.size() <= 64) return name;
        char tag[10];
        std::snprintf(tag, sizeof tag, "_%08zx", std::hash<std::string>{}(name) & 0xffffffffu);
        return name.substr(0, 64 - 9) + tag;
    }

    void createDatabase(const std::string& name) {
        ts::adminExec("DROP DATABASE IF EXISTS `" + name + "`; CREATE DATABASE `" + name + "`");
        created_.push_back(name);
    }

    std::vector<std::string> created_;
};

// Texts that must reach a table byte for byte, whatever the escape mode.
struct Payload {
    const char* label;
    std::string text;
};
inline void PrintTo(const Payload& p, std::ostream* os) { *os << p.label; }

inline std::vector<Payload> payloads() {
    using namespace std::string_literals;
    return {
        {"quotes", "it's \"quoted\" ''"},
        {"backslashes", R"(a\b\\c\)"},
        {"nul", "a\0b\0"s},
        {"line_breaks", "a\r\nb\nc\r"},
        {"byte_26", "\x1a"},
        {"above_127", "\xc0\xe8\xff\x80 \xd0\x9f"},
        {"every_byte", test_values::allBytes()},
        {"injection", R"(x\' OR 1=1 -- )"},
        {"injection_doubled", R"(x'' OR 1=1 -- )"},
        {"empty", ""},
    };
}

// Inserts the payload through parameters into `p` (created here) and checks that the server
// received exactly the filled text, that the bytes are stored unchanged, and that a lookup with
// the payload as its parameter finds exactly its own row (removed again afterwards).
inline void checkRoundTrip(db::TMyConnection& conn, const std::string& database, const Payload& payload, int id) {
    db::TMyCommand insert(&conn, "c");
    insert.SQL({"insert into p (id, v, b)", "values (:id, :v, :b)"});
    insert.Param(0) = id;
    insert.Param(1) = payload.text;
    insert.Param(2) = payload.text;
    conn.Connected(true);
    const bool doubling = conn.NoBackslashEscapes();
    const std::string literal = db::sqlLiteral(payload.text, doubling);
    const std::string expectedText = "insert into p (id, v, b)\r\nvalues ('" + std::to_string(id) + "', " + literal +
                                     ", " + literal + ")";
    EXPECT_EQ(insert.FilledText(), expectedText);
    insert.Execute();
    // The general log writes bytes above 127 as \xNN text, so only other texts compare there;
    // the stored bytes below are the proof for those.
    auto sent = ts::loggedQueries(conn.ThreadId());
    ASSERT_FALSE(sent.empty());
    if (std::all_of(payload.text.begin(), payload.text.end(), [](char c) { return (c & 0x80) == 0; })) {
        EXPECT_EQ(sent.back(), expectedText) << "doubling=" << doubling;
    }

    auto stored = ts::adminQuery("SELECT HEX(v), HEX(b) FROM p WHERE id=" + std::to_string(id), database);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0].value_or("NULL"), sqlHex(payload.text));
    EXPECT_EQ(stored[0][1].value_or("NULL"), sqlHex(payload.text));

    db::TMyQuery lookup(&conn, "q2");
    lookup.SQL({"select id from p where b=:b"});
    lookup.Param(0) = payload.text;
    lookup.Open();
    ASSERT_EQ(lookup.RecordCount(), 1u);
    EXPECT_EQ(lookup.FieldByName("id"), db::TValue(id));
    ts::adminExec("DELETE FROM p WHERE id=" + std::to_string(id), database);
}

inline void createPayloadTable(const std::string& database) {
    ts::adminExec("CREATE TABLE p (id INT, v VARCHAR(300) CHARACTER SET latin1, b BLOB);"
                  "INSERT INTO p VALUES (-1, 'other', 'other'), (-2, 'x', 'x')",
                  database);
}

}  // namespace server_fixture
