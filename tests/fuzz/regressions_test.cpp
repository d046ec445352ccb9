// The fuzz harnesses in the normal build: every committed seed and every input that once
// broke a harness is run through it again, so a fault the fuzzer found stays fixed even
// where no fuzzer runs; and each such fault as a plain case, for the faults (undefined
// behaviour) that only a sanitizer would see in the replay.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/wire/column_types.h"
#include "tests/fuzz/harnesses.h"

namespace {

namespace fs = std::filesystem;

struct Harness {
    std::string name;  // also the folder of its inputs under corpus/ and regressions/
    int (*run)(const uint8_t*, size_t);
};

void PrintTo(const Harness& h, std::ostream* os) { *os << h.name; }

const Harness kHarnesses[] = {
    {"login", fuzz::loginExchange},
    {"query", fuzz::queryAnswer},
    {"statement_text", fuzz::statementText},
};

std::vector<fs::path> inputsIn(const fs::path& dir) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
    return files;
}

class Replay : public testing::TestWithParam<Harness> {};

TEST_P(Replay, EverySeedAndEveryPastCrashInputPasses) {
    const Harness& h = GetParam();
    const fs::path root = TARIFA_FUZZ_DIR;
    const std::vector<fs::path> seeds = inputsIn(root / "corpus" / h.name);
    EXPECT_FALSE(seeds.empty()) << "no seeds in " << (root / "corpus" / h.name);
    std::vector<fs::path> inputs = seeds;
    for (const fs::path& p : inputsIn(root / "regressions" / h.name)) inputs.push_back(p);

    for (const fs::path& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        try {
            h.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        } catch (const std::exception& e) {
            ADD_FAILURE() << path.filename() << ": " << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, Replay, testing::ValuesIn(kHarnesses),
                         [](const testing::TestParamInfo<Harness>& info) { return info.param.name; });

// Found by the query harness: the hours of a TIME or DATETIME cell, and a fraction, were
// read into an int digit by digit without a limit, so a server sending more digits than an
// int holds made the reading overflow. Such a cell is no calendar value: it keeps its text.
TEST(FoundByFuzzing, CalendarCellsWithMoreDigitsThanAnIntHoldsKeepTheirText) {
    struct Case {
        const char* name;
        uint8_t type;
        std::string cell;
    };
    const Case cases[] = {
        {"time hours", wire::kTypeTime, "99999999999:00:00"},
        {"negative time hours", wire::kTypeTime2, "-2147483648:00:00"},
        {"datetime hours", wire::kTypeDateTime, "2022-12-31 2337095516134563:59:59"},
        {"timestamp hours", wire::kTypeTimestamp2, "2022-12-31 4294967296:00:00"},
        {"fraction", wire::kTypeDateTime2, "2022-01-01 10:00:00.12345678901"},
        {"time fraction", wire::kTypeTime, "10:00:00.99999999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wire::Column column;
        column.type = c.type;
        const db::TValue v = db::valueFromCell(column, &c.cell);
        EXPECT_TRUE(v.IsText() && v.AsText() == c.cell);
    }
}

}  // namespace
