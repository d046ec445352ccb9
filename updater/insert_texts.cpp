// The stored lines of InsertTarifi and InsertTarifi2, produced from the built-in rows. Rates
// are copied as written, never formatted, so no locale or float rounding can touch them.

#include "updater/builtin_rows.h"

namespace updater {

namespace {

// The header line, then one row per line, each followed by a comma except the last.
template <typename Row, std::size_t N, typename Format>
std::vector<std::string> valuesLines(std::string_view table, const std::array<Row, N>& rows,
                                     Format rowText) {
    std::vector<std::string> lines;
    lines.reserve(N + 1);
    lines.push_back("INSERT INTO `" + std::string(table) + "` VALUES");
    for (std::size_t i = 0; i < N; ++i) {
        lines.push_back(rowText(rows[i]) + (i + 1 < N ? "," : ""));
    }
    return lines;
}

std::string quoted(std::string_view code) {
    return "'" + std::string(code) + "'";
}

}  // namespace

std::vector<std::string> insertTarifiLines() {
    return valuesLines("tarifa2022_1", kSplitRows, [](const SplitRow& r) {
        return "(" + quoted(r.oldCode) + "," + quoted(r.newCode) + "," + std::string(r.rate) + ")";
    });
}

std::vector<std::string> insertTarifi2Lines() {
    return valuesLines("tarifa2022_2", kRateRows, [](const RateRow& r) {
        return "(" + quoted(r.code) + "," + std::string(r.rate) + ")";
    });
}

}  // namespace updater
