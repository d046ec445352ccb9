#pragma once
// The 2022 tariff rows the tool carries: the code splits of the first work table and the
// rates of the second, in stored order, with each rate as the INSERT text writes it.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct SplitRow {
    std::string_view oldCode;
    std::string_view newCode;
    std::string_view rate;
};

struct RateRow {
    std::string_view code;
    std::string_view rate;
};

extern const std::array<SplitRow, 172> kSplitRows;
extern const std::array<RateRow, 172> kRateRows;

// Stored lines of InsertTarifi and InsertTarifi2: the header line, then one line per row.
std::vector<std::string> insertTarifiLines();
std::vector<std::string> insertTarifi2Lines();

}  // namespace updater
