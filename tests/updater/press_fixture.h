#pragma once
// Drives the real window against the test server: builds tariff databases, presses the
// button the way the event loop does, and reports what the window and the server saw.

#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_server.h"

namespace updater {
class TForm1;
}

namespace press_fixture {

// One row of a tarifi fixture; every other column takes its default.
struct TariffRow {
    std::string tarifa;
    std::optional<std::string> opis = "opis";
    std::string stapka = "1";
    std::optional<std::string> em = "kg";
    std::optional<std::string> ddv = "18";
    std::optional<int> y2022 = 0;
};

// The tarifi columns the tool relies on, an auto-increment key and one column that the
// insert leaves to its default.
std::string tarifiDefinition(const std::string& charset = "");

// DROP + CREATE DATABASE name with tarifi holding rows. updated: tarifi has y2022_1 already.
void makeTariffDatabase(const std::string& name, const std::vector<TariffRow>& rows, bool updated = false);

std::string insertRowsSql(const std::string& table, const std::vector<TariffRow>& rows);

struct PressResult {
    std::optional<std::string> failure;   // the text the failure box would show
    bool closeRequested = false;
    std::string label;
    bool button2Enabled = true;
    int barPosition = 0;
    int barMax = 0;
    uint32_t threadId = 0;                // the tool's session
    std::vector<testing_support::LoggedRequest> log;  // what the server received from it
    std::vector<std::string> queries;     // the Query arguments of log
    int barPositions = 0;                 // changes of the bar's position
};

// One press of a window the way the event loop makes it: the host typed, the button clicked,
// a failure recorded as the box would show it. Fills the window's part of the result.
PressResult pressWindow(updater::TForm1& form, const std::string& host);

// A fresh window (as a new start of the tool), host typed, one press; readLog: also what the
// server received from it (every read scans the log's index: skip it for long sweeps).
PressResult press(const std::string& host, bool readLog = true);
PressResult press() ;  // the test server's host

// tarifi of a database, ordered by tarifa then id, all columns but the key, as text.
std::vector<testing_support::SqlRow> tariffContent(const std::string& database);

std::vector<std::string> workTables(const std::string& database);
bool hasColumnY2022_1(const std::string& database);

// The statement texts as the tool forms them (lines joined with CR LF).
std::string storedText(const std::string& statement);

}  // namespace press_fixture
