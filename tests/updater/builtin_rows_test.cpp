// The built-in 2022 rows are transcribed from printed tables, so these tests check the facts
// known about those tables independently of the transcription: shapes of codes and rates,
// how old codes split, stored order, counts, and the exact size of the two INSERT texts.

#include "updater/builtin_rows.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using updater::kRateRows;
using updater::kSplitRows;

// The range is tested by hand, so signs, blanks and non-ASCII digits fail, and an empty code fails
// on its length.
bool isTenDigits(std::string_view code) {
    return code.size() == 10 &&
           std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Both helpers return views into their argument, so its text must outlive the result. They cut at
// position 8: "7326909890" gives "73269098" here and "90" from ending(), whose substr throws on a
// code shorter than eight characters.
std::string_view heading(std::string_view code) { return code.substr(0, 8); }
std::string_view ending(std::string_view code) { return code.substr(8); }

TEST(BuiltinRows, EveryCodeIsTenDecimalDigits) {
    for (const auto& row : kSplitRows) {
        EXPECT_TRUE(isTenDigits(row.oldCode)) << row.oldCode;
        EXPECT_TRUE(isTenDigits(row.newCode)) << row.newCode;
    }
    for (const auto& row : kRateRows) EXPECT_TRUE(isTenDigits(row.code)) << row.code;
}

// The walk takes two rows at a time and reads row i + 1, so it relies on an even number of rows.
// Codes of equal length compare as text in the same order as their numbers.
TEST(BuiltinSplitRows, EachOldCodeFillsTwoAdjacentRowsInAscendingOrder) {
    std::set<std::string_view> oldCodes;
    for (std::size_t i = 0; i < kSplitRows.size(); i += 2) {
        EXPECT_EQ(kSplitRows[i].oldCode, kSplitRows[i + 1].oldCode) << "rows " << i << ", " << i + 1;
        if (i > 0) {
            // The last row of one pair is held against the first of the next, as rows 1 and 2 at i
            // = 2. Being strict, it also rejects an old code that fills four rows.
            EXPECT_LT(kSplitRows[i - 1].oldCode, kSplitRows[i].oldCode) << "row " << i;
        }
        oldCodes.insert(kSplitRows[i].oldCode);
    }
    EXPECT_EQ(oldCodes.size(), 86u);
    EXPECT_EQ(kSplitRows.front().oldCode, "2002909100");
    EXPECT_EQ(kSplitRows.back().oldCode, "9612101000");
}

TEST(BuiltinSplitRows, NewCodesAreDistinct) {
    std::set<std::string_view> newCodes;
    for (const auto& row : kSplitRows) {
        // insert() reports false in second when the code is already in the set, so the message
        // names the repeated code itself, which the total below could not.
        EXPECT_TRUE(newCodes.insert(row.newCode).second) << "repeated new code " << row.newCode;
    }
    EXPECT_EQ(newCodes.size(), 172u);
}

// Every old code keeps its first eight digits and splits into two endings: 00 into 10 and
// 90 for all but five codes, which are listed with their endings.
TEST(BuiltinSplitRows, OldCodesSplitIntoTheListedEndings) {
    // The key is the whole old code, because the heading alone is ambiguous: 8415200010 and
    // 8415200090 share 84152000 but split into different endings.
    const std::map<std::string_view, std::set<std::string_view>> exceptions{
        {"4819100090", {"91", "99"}},
        {"4819200090", {"91", "99"}},
        {"8415200010", {"11", "19"}},
        {"7326909890", {"90", "99"}},  // 90: itself
        {"8415200090", {"90", "99"}},  // 90: itself
    };
    int splitIntoTenAndNinety = 0;
    for (std::size_t i = 0; i < kSplitRows.size(); i += 2) {
        const auto& first = kSplitRows[i];
        const auto& second = kSplitRows[i + 1];
        EXPECT_EQ(heading(first.newCode), heading(first.oldCode)) << first.newCode;
        EXPECT_EQ(heading(second.newCode), heading(second.oldCode)) << second.newCode;

        // A set leaves the order of the two rows out of the comparison; PairOrderIsAsStored covers
        // that. Two equal endings would collapse into one element and fail against the expected
        // two.
        const std::set<std::string_view> endings{ending(first.newCode), ending(second.newCode)};
        if (auto it = exceptions.find(first.oldCode); it != exceptions.end()) {
            EXPECT_EQ(endings, it->second) << first.oldCode;
        } else {
            EXPECT_EQ(ending(first.oldCode), "00") << first.oldCode;
            EXPECT_EQ(endings, (std::set<std::string_view>{"10", "90"})) << first.oldCode;
            ++splitIntoTenAndNinety;
        }
    }
    // 86 old codes less the 5 exceptions. As the old codes are distinct, this also shows that each
    // listed exception really occurs: with one of them absent, the count would be 82.
    EXPECT_EQ(splitIntoTenAndNinety, 81);
}

TEST(BuiltinSplitRows, OnlyTwoCodesReplaceThemselves) {
    // A vector keeps stored order and repeats, so the comparison covers which rows replace
    // themselves, their rates and their sequence at once.
    std::vector<std::pair<std::string_view, std::string_view>> ownRows;
    for (const auto& row : kSplitRows) {
        if (row.newCode == row.oldCode) ownRows.emplace_back(row.oldCode, row.rate);
    }
    const std::vector<std::pair<std::string_view, std::string_view>> expected{
        {"7326909890", "2.7"}, {"8415200090", "2.7"}};
    EXPECT_EQ(ownRows, expected);

    // Beyond the rows that keep their code, no new code may be the old code of a different pair.
    // Otherwise the result of one replacement would itself be listed for replacement, and the
    // outcome could depend on the order in which rows are applied.
    std::set<std::string_view> oldCodes;
    for (const auto& row : kSplitRows) oldCodes.insert(row.oldCode);
    std::set<std::string_view> newCodesThatAreOld;
    for (const auto& row : kSplitRows) {
        if (oldCodes.count(row.newCode)) newCodesThatAreOld.insert(row.newCode);
    }
    EXPECT_EQ(newCodesThatAreOld, (std::set<std::string_view>{"7326909890", "8415200090"}));
}

// The order of an old code's two rows is as printed, not sorted: a transcription that
// swapped or sorted pairs shows up here.
TEST(BuiltinSplitRows, PairOrderIsAsStored) {
    // The two tallies add up to the 86 pairs. 3705009000, for example, stores 3705009090 before
    // 3705009010 and counts as larger first; sorting the pairs would move all 31 of these into the
    // other tally.
    int smallerFirst = 0;
    int largerFirst = 0;
    for (std::size_t i = 0; i < kSplitRows.size(); i += 2) {
        (kSplitRows[i].newCode < kSplitRows[i + 1].newCode ? smallerFirst : largerFirst)++;
    }
    EXPECT_EQ(smallerFirst, 55);
    EXPECT_EQ(largerFirst, 31);
}

TEST(BuiltinRateRows, CodesAscendAndStayClearOfTheSplitTable) {
    // Starting at 1 gives every row a predecessor. The strict comparison rules out repeated codes
    // as well as misplaced ones.
    for (std::size_t i = 1; i < kRateRows.size(); ++i) {
        EXPECT_LT(kRateRows[i - 1].code, kRateRows[i].code) << "row " << i;
    }
    EXPECT_EQ(kRateRows.front().code, "2711210000");
    EXPECT_EQ(kRateRows.back().code, "9607190000");

    std::set<std::string_view> splitHeadings;
    for (const auto& row : kSplitRows) {
        splitHeadings.insert(heading(row.oldCode));
        splitHeadings.insert(heading(row.newCode));
    }
    // Sharing no eight-digit heading implies sharing no code either.
    for (const auto& row : kRateRows) {
        EXPECT_FALSE(splitHeadings.count(heading(row.code)))
            << row.code << " shares its first eight digits with a code of the split table";
    }
}

// The expected tallies of one table's rates. Integers and one-decimal rates together cover every
// row, 108 + 64 and 65 + 107 both making 172, while zeros are counted a second time within
// integers.
struct RateColumn {
    const char* name;
    std::vector<std::string_view> rates;
    float highest;
    int integers;
    int zeros;
    int oneDecimal;
};

std::vector<RateColumn> rateColumns() {
    RateColumn split{"split table", {}, 50, 108, 12, 64};
    for (const auto& row : kSplitRows) split.rates.push_back(row.rate);
    RateColumn rates{"rate table", {}, 8, 65, 12, 107};
    for (const auto& row : kRateRows) rates.rates.push_back(row.rate);
    return {split, rates};
}

// Drops the point and the leading zeros, then counts what is left: "6.3" gives 2 and "0.8" gives
// 1. Trailing zeros count, so "50" gives 2. A rate of zeros only has no first significant digit
// and is taken as 1.
int significantDigits(std::string_view rate) {
    std::string digits;
    for (char c : rate) {
        if (c != '.') digits += c;
    }
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? 1 : static_cast<int>(digits.size() - first);
}

// Rates travel through a single-precision column: each must come back, at six significant
// digits, as exactly the text written.
TEST(BuiltinRows, RatesArePlainDecimalsThatSurviveAFloatColumn) {
    // Allows one form for each value: no sign, exponent or needless leading zero, and one decimal
    // at most. "05", ".5" and "2.75" all fail.
    const std::regex plain(R"((0|[1-9][0-9]*)(\.[0-9])?)");
    for (const auto& column : rateColumns()) {
        SCOPED_TRACE(column.name);
        int integers = 0, zeros = 0, oneDecimal = 0;
        // Starts below every rate the pattern admits, so that even a column of zeros would set it.
        float highest = -1;
        for (std::string_view rate : column.rates) {
            SCOPED_TRACE(std::string(rate));
            // This has to stop the test rather than only record a failure, since front() below
            // needs a rate that is not empty.
            ASSERT_TRUE(std::regex_match(rate.begin(), rate.end(), plain));
            if (rate.front() == '0') {
                EXPECT_TRUE(rate == "0" || rate == "0.8");
            }
            // A float keeps any decimal of up to six significant digits, so three leave ample room
            // for the round trip below.
            EXPECT_LE(significantDigits(rate), 3);
            (rate.find('.') == std::string_view::npos ? integers : oneDecimal)++;
            if (rate == "0") ++zeros;

            float value = 0;
            ASSERT_EQ(std::from_chars(rate.data(), rate.data() + rate.size(), value).ec, std::errc{});
            char back[32];
            // The general format drops trailing zeros, so a rate written "5.0" would come back as
            // "5" and fail. 6.3 is held as roughly 6.3000002 and returns as "6.3" at six digits.
            // No terminator is written, so the length has to come from written.ptr.
            const auto written = std::to_chars(back, back + sizeof back, value,
                                               std::chars_format::general, 6);
            EXPECT_EQ(std::string_view(back, written.ptr - back), rate);
            highest = std::max(highest, value);
        }
        EXPECT_EQ(integers, column.integers);
        EXPECT_EQ(zeros, column.zeros);
        EXPECT_EQ(oneDecimal, column.oneDecimal);
        // Exact equality is sound here because 50 and 8 are represented exactly in a float.
        EXPECT_EQ(highest, column.highest);
    }
}

struct InsertText {
    const char* name;
    std::vector<std::string> lines;
    const char* header;
    std::size_t charactersSent;  // lines joined with CR LF, nothing after the last
    const char* firstRow;
    const char* lastRow;
    std::regex rowShape;  // captures each field of the row
    // SHA-256 of the CR LF joined text, computed from the printed tables by a second,
    // independent transcription (awk over the table cells), so a cell copied wrongly or
    // attached to the wrong row shows up here even where every other check still holds.
    const char* sha256;
};

std::vector<InsertText> insertTexts() {
    return {
        {"InsertTarifi", updater::insertTarifiLines(), "INSERT INTO `tarifa2022_1` VALUES", 5729,
         "('2002909100','2002909110',25),", "('9612101000','9612101090',15)",
         std::regex(R"(\('([0-9]{10})','([0-9]{10})',([0-9.]+)\),?)"),
         "c3c84d2c5a9c19318dc80ac54ce2bbd4a97d0010e769909820e7f35e07f3c8d2"},
        {"InsertTarifi2", updater::insertTarifi2Lines(), "INSERT INTO `tarifa2022_2` VALUES", 3514,
         "('2711210000',0),", "('9607190000',7.7)",
         std::regex(R"(\('([0-9]{10})',([0-9.]+)\),?)"),
         "d318c5b913c48a46efa4c982a0f695da35f7456f5da0c6aaae2304da787fee97"},
    };
}

TEST(InsertTexts, HeaderRowLinesAndSize) {
    for (const auto& text : insertTexts()) {
        SCOPED_TRACE(text.name);
        const auto& lines = text.lines;
        // One header line and 172 rows. The test stops here on another count, because the checks
        // below index into the lines.
        ASSERT_EQ(lines.size(), 173u);
        EXPECT_EQ(lines.front(), text.header);
        EXPECT_EQ(lines[1], text.firstRow);
        EXPECT_EQ(lines.back(), text.lastRow);

        std::size_t sent = 0;
        for (const auto& line : lines) sent += line.size();
        // Two characters for each CR LF between lines. For InsertTarifi2 the header gives 33, the
        // rows without their rates 172 x 16 - 1 = 2751, the rates 107 x 3 + 65 = 386 and the line
        // ends 344, in all 3514.
        sent += 2 * (lines.size() - 1);
        EXPECT_EQ(sent, text.charactersSent);

        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            SCOPED_TRACE(line);
            ASSERT_FALSE(line.empty());
            // Excluding control characters means that the only line breaks in the joined text are
            // those the join puts there.
            EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7f; }));
            EXPECT_EQ(line.find_first_of(";:#"), std::string::npos);
            EXPECT_EQ(line.find("--"), std::string::npos);
            EXPECT_EQ(line.find("/*"), std::string::npos);
            EXPECT_NE(line.back(), ' ');
            // The header contains blanks and has no row shape, so the remaining rules start with
            // the first row.
            if (i == 0) continue;
            EXPECT_EQ(line.find(' '), std::string::npos);
            EXPECT_TRUE(std::regex_match(line, text.rowShape));
            // The row pattern leaves the comma optional; this line settles where it must stand. A
            // comma missing in the middle or left after the last row would make the INSERT
            // invalid.
            EXPECT_EQ(line.back() == ',', i + 1 < lines.size()) << "comma on every row but the last";
        }
    }
}

// Writes each byte as two lowercase digits, high half first, to match the form of the expected
// digests. If hashing fails, the failure is recorded and the empty result cannot equal a digest.
std::string sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        ADD_FAILURE() << "EVP_Digest failed";
        return {};
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xf];
    }
    return out;
}

TEST(InsertTexts, MatchAnIndependentTranscriptionOfTheTables) {
    for (const auto& text : insertTexts()) {
        SCOPED_TRACE(text.name);
        std::string joined = text.lines.at(0);
        // The separator goes before each line after the first, so nothing follows the last one,
        // the same form that charactersSent measures.
        for (std::size_t i = 1; i < text.lines.size(); ++i) joined += "\r\n" + text.lines[i];
        EXPECT_EQ(sha256Hex(joined), text.sha256);
    }
}

// Row lines at known places, as the printed tables give them: each old code's two rows in
// stored order (the first pair's row first), the second table read across, then down.
TEST(InsertTexts, RowLinesAtKnownPlaces) {
    const auto texts = insertTexts();
    const struct {
        std::size_t text, line;  // line 1 is the INSERT line
        const char* expected;
    } known[] = {
        {0, 2, "('2002909100','2002909110',25),"},
        {0, 3, "('2002909100','2002909190',50),"},
        {0, 4, "('3214101000','3214101010',5),"},
        {0, 6, "('3705009000','3705009090',2),"},
        {0, 7, "('3705009000','3705009010',0),"},
        {0, 10, "('3919101200','3919101210',6.3),"},
        {0, 11, "('3919101200','3919101290',6.5),"},
        {0, 12, "('3919101900','3919101990',6.5),"},
        {0, 172, "('9612101000','9612101010',2.7),"},
        {0, 173, "('9612101000','9612101090',15)"},
        {1, 2, "('2711210000',0),"},
        {1, 3, "('2807000000',3),"},
        {1, 5, "('4016100000',3.5),"},
        {1, 6, "('4112000000',3.5),"},
        {1, 170, "('8716905000',1.7),"},
        {1, 172, "('9401999000',2.7),"},
        {1, 173, "('9607190000',7.7)"},
    };
    for (const auto& k : known) {
        SCOPED_TRACE(std::string(texts[k.text].name) + " line " + std::to_string(k.line));
        // Guards the index below, which is one less than the line number.
        ASSERT_LE(k.line, texts[k.text].lines.size());
        EXPECT_EQ(texts[k.text].lines[k.line - 1], k.expected);
    }
}

}  // namespace
