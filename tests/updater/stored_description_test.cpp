// The stored description as the tool builds its statements from it, and the cutting of codes.

#include <gtest/gtest.h>

#include "db/statement_text.h"
#include "updater/main_window.h"
#include "updater/stored_description.h"

namespace {

using updater::storedDescription;

// Length in bytes of the text formed from the stored lines, so the CR LF joining two lines counts
// as two.
size_t sentLength(const std::string& name) {
    return db::formStatementText(storedDescription().statement(name).lines).text.size();
}

TEST(StoredDescription, WorkTableStatementsHaveTheirLengths) {
    // For q1 the three lines have 8, 17 and 15 characters, and two CR LF pairs add 4, which makes
    // 44.
    const std::pair<const char*, size_t> cases[] = {
        {"CreateTarifi", 143}, {"InsertTarifi", 5729}, {"q1", 44},
        {"CreateTarifi2", 109}, {"InsertTarifi2", 3514}, {"q4", 40},
    };
    for (const auto& [name, length] : cases) EXPECT_EQ(sentLength(name), length) << name;
}

TEST(StoredDescription, ParametersStandInTheOrderOfTheirMarkers) {
    for (const auto& s : storedDescription().statements) {
        SCOPED_TRACE(s.name);
        const auto formed = db::formStatementText(s.lines);
        std::vector<std::string> markers;
        for (const auto& m : formed.markers) markers.push_back(m.name);
        // The lists are compared in order, so a swapped, missing or surplus name fails, and a
        // statement without markers must list no parameters.
        EXPECT_EQ(markers, s.params);
        // Nothing sent ends with a line break or blank.
        ASSERT_FALSE(formed.text.empty());
        // Where char is signed, a byte above 127 would be negative and compare below the blank,
        // hence the cast.
        EXPECT_GT(static_cast<unsigned char>(formed.text.back()), ' ');
    }
    EXPECT_EQ(storedDescription().statement("c").params,
              (std::vector<std::string>{"t1", "t2", "t3", "t4", "op", "st", "e", "tar", "ddv_"}));
    EXPECT_EQ(storedDescription().statement("c5").params, (std::vector<std::string>{"cstapka", "tar"}));
}

TEST(StoredDescription, QueriesFetchAllAndConnectionSettings) {
    int queries = 0;
    for (const auto& s : storedDescription().statements)
        if (s.kind == updater::StatementKind::Query) {
            // Without this count the fetchAll check would pass even if no statement were a query.
            ++queries;
            EXPECT_TRUE(s.fetchAll) << s.name;
        }
    // seven of the tool's own, and the two probes for interrupted updates
    EXPECT_EQ(queries, 9);
    EXPECT_EQ(storedDescription().statements.size(), 20u);
    const auto& c = storedDescription().connection;
    EXPECT_EQ(c.username, "root");
    EXPECT_EQ(c.database, "baza");
    EXPECT_EQ(c.port, 3306);
    EXPECT_EQ(c.connectionTimeout, 15);
    EXPECT_FALSE(c.loginPrompt);
}

// Positions count from 1, and a piece starting past the end is empty: "12345" has nothing at 7.
TEST(CodePieces, NeverReachPastTheEndOfTheText) {
    struct Case { std::string code, t1, t2, t3, t4; };
    const Case cases[] = {
        {"3919101210", "3919", "10", "12", "10"},
        {"1234567", "1234", "56", "7", "67"},
        {"12345", "1234", "5", "", "45"},
        {"12", "12", "", "", "12"},
        {"1", "1", "", "", "1"},
        {"", "", "", "", ""},
        {"АБВГДЕЖЗИЙ", "АБВГ", "ДЕ", "ЖЗ", "ИЙ"},  // characters, not bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(updater::codePiece(c.code, 1, 4), c.t1);
        EXPECT_EQ(updater::codePiece(c.code, 5, 2), c.t2);
        EXPECT_EQ(updater::codePiece(c.code, 7, 2), c.t3);
        // The tail is counted from the end, so in a short code it overlaps the other pieces:
        // "1234567" gives "7" from position 7 but "67" here.
        EXPECT_EQ(updater::codeTail(c.code, 2), c.t4);
    }
}

}  // namespace
