#pragma once
// The private MariaDB that scripts/testdb.sh starts: where it listens, and an admin client
// (the stock `mariadb` command-line client) for fixtures and for reading what the server
// received from the general log.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// From TARIFA_TEST_HOST / TARIFA_TEST_PASSWORD; fails the calling test when unset.
std::string serverHost();
std::string serverPassword();
bool serverConfigured();

using SqlRow = std::vector<std::optional<std::string>>;

// Runs SQL (several statements allowed) as root over TCP. Throws std::runtime_error with the
// client's error output (which never holds the password) when the client fails.
void adminExec(const std::string& sql, const std::string& database = "");
// Rows of the last result; NULL as nullopt. Values come back as text.
std::vector<SqlRow> adminQuery(const std::string& sql, const std::string& database = "");
// One value (first row, first column) or nullopt.
std::optional<std::string> adminScalar(const std::string& sql, const std::string& database = "");

// Every request of one session as the server logged it, in order: command type
// ("Connect", "Query", "Init DB", "Quit") and argument bytes.
struct LoggedRequest {
    std::string command;
    std::string argument;
};
std::vector<LoggedRequest> generalLog(uint32_t threadId);
// Only the "Query" arguments.
std::vector<std::string> loggedQueries(uint32_t threadId);
// The newest session that logged in naming baza or baza1 (to find the tool's session when the
// test does not know its id, e.g. after it closed or in another process).
std::optional<uint32_t> lastConnectId();

// Bytes in upper-case hexadecimal, as the server's HEX() writes them and X'..' reads them.
std::string sqlHex(const std::string& bytes);

// Drops baza, baza1 and every test database a fixture made.
void dropTariffDatabases();

}  // namespace testing_support
