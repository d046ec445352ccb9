/*
 * Runs SQL against the test server by starting the `mariadb` command-line client once per call and
 * turning its text output back into values. adminExec and adminQuery go through runClient and
 * throw when the client fails; adminScalar, generalLog and lastConnectId build on adminQuery, and
 * loggedQueries filters generalLog. No connection is kept between calls, so session variables and
 * temporary tables from one call are gone in the next.
 */
#include "tests/support/test_server.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testing_support {
namespace {

// Folds unset into empty, so a variable set to nothing counts as unset for the callers.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

struct Output {
    int status = 0;
    std::string out;
    std::string err;
};

// Runs the `mariadb` client with SQL on stdin; the password travels in its environment only.
Output runClient(const std::vector<std::string>& extraArgs, const std::string& sql) {
    // --no-defaults has to come first among the options. adminQuery relies on --batch for
    // tab-separated, escaped fields and on --skip-column-names so that each line is a data row.
    std::vector<std::string> args = {"mariadb", "--no-defaults", "--protocol=TCP",
                                     "-h", serverHost(), "-P", "3306", "-uroot",
                                     "--batch", "--skip-column-names", "--default-character-set=binary"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    // An inherited MYSQL_PWD is left out, so the one added after the loop is the only one the
    // client sees.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "MYSQL_PWD=", 10) != 0) envStore.emplace_back(*e);
    envStore.push_back("MYSQL_PWD=" + serverPassword());
    // Taken only once envStore is complete: a push_back that reallocates would leave earlier
    // pointers dangling.
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // The child must not keep in[1]: while a write end is open, its stdin never reaches end of
    // file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    pid_t pid;
    int rc = posix_spawnp(&pid, "mariadb", &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent gives up its copies of the child's ends, or the reads below would not see end of
    // file after the client exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) throw std::runtime_error("cannot start the mariadb client");

    // SQL is small; write it all, then read both outputs.
    size_t off = 0;
    while (off < sql.size()) {
        ssize_t n = write(in[1], sql.data() + off, sql.size() - off);
        if (n <= 0) break;
        off += size_t(n);
    }
    close(in[1]);
    Output o;
    std::array<char, 65536> buf;
    for (int fd : {out[0], err[0]}) {
        ssize_t n;
        while ((n = read(fd, buf.data(), buf.size())) > 0) (fd == out[0] ? o.out : o.err).append(buf.data(), size_t(n));
        close(fd);
    }
    waitpid(pid, &o.status, 0);
    return o;
}

// Undoes the client's batch escaping in one pass from left to right. For a, backslash, backslash,
// t the pair gives one backslash and the t stays a plain letter, not a tab. An unknown escape or a
// lone backslash at the end is kept as it is.
std::string unescapeBatch(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            switch (c) {
                case 'n': r += '\n'; break;
                case 't': r += '\t'; break;
                case '0': r += '\0'; break;
                case '\\': r += '\\'; break;
                default: r += '\\'; r += c;
            }
        } else {
            r += s[i];
        }
    }
    return r;
}

}  // namespace

bool serverConfigured() { return !env("TARIFA_TEST_HOST").empty(); }

std::string serverHost() {
    std::string h = env("TARIFA_TEST_HOST");
    if (h.empty()) throw std::runtime_error("TARIFA_TEST_HOST is not set: start scripts/testdb.sh");
    return h;
}

std::string serverPassword() { return env("TARIFA_TEST_PASSWORD"); }

void adminExec(const std::string& sql, const std::string& database) {
    std::vector<std::string> extra;
    if (!database.empty()) extra.push_back(database);
    Output o = runClient(extra, sql);
    if (!WIFEXITED(o.status) || WEXITSTATUS(o.status) != 0)
        throw std::runtime_error("admin SQL failed: " + o.err);
}

std::vector<SqlRow> adminQuery(const std::string& sql, const std::string& database) {
    std::vector<std::string> extra;
    if (!database.empty()) extra.push_back(database);
    Output o = runClient(extra, sql);
    if (!WIFEXITED(o.status) || WEXITSTATUS(o.status) != 0)
        throw std::runtime_error("admin SQL failed: " + o.err);
    std::vector<SqlRow> rows;
    size_t start = 0;
    while (start < o.out.size()) {
        size_t end = o.out.find('\n', start);
        if (end == std::string::npos) end = o.out.size();
        std::string line = o.out.substr(start, end - start);
        start = end + 1;
        SqlRow row;
        size_t f = 0;
        // Splits before unescaping: a tab inside a value arrives escaped, so a raw tab is a
        // separator. A trailing tab gives an empty last field, and an empty line gives a row of
        // one empty field.
        while (true) {
            size_t t = line.find('\t', f);
            std::string field = line.substr(f, t == std::string::npos ? std::string::npos : t - f);
            if (field == "NULL") row.emplace_back(std::nullopt);
            else row.emplace_back(unescapeBatch(field));
            if (t == std::string::npos) break;
            f = t + 1;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::string> adminScalar(const std::string& sql, const std::string& database) {
    auto rows = adminQuery(sql, database);
    if (rows.empty() || rows[0].empty()) return std::nullopt;
    return rows[0][0];
}

// Reads two digits per byte: "4A6F" gives 0x4A and 0x6F, "Jo". Empty input gives an empty string.
static std::string fromHex(const std::string& hex) {
    std::string r;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) r += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return r;
}

std::vector<LoggedRequest> generalLog(uint32_t threadId) {
    // HEX() keeps the argument's bytes intact on their way through the client's text output;
    // fromHex restores them.
    auto rows = adminQuery("SELECT command_type, HEX(argument) FROM mysql.general_log WHERE thread_id=" +
                           std::to_string(threadId));
    std::vector<LoggedRequest> r;
    for (auto& row : rows) r.push_back({row[0].value_or(""), fromHex(row[1].value_or(""))});
    return r;
}

std::vector<std::string> loggedQueries(uint32_t threadId) {
    std::vector<std::string> r;
    for (auto& l : generalLog(threadId))
        if (l.command == "Query") r.push_back(l.argument);
    return r;
}

std::optional<uint32_t> lastConnectId() {
    // The tool logs in naming baza; the admin client's own sessions name no database.
    auto v = adminScalar(
        "SELECT MAX(thread_id) FROM mysql.general_log WHERE command_type='Connect'"
        " AND thread_id <> CONNECTION_ID() AND argument LIKE '% on baza% using %'");
    // MAX over no matching row is NULL, which adminScalar hands back as nullopt just like an
    // absent row.
    if (!v) return std::nullopt;
    return uint32_t(std::stoul(*v));
}

std::string sqlHex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps c >> 4 within 0..15; a negative char would index before digits. 0xE8
    // gives 14 and 8, "E8".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void dropTariffDatabases() {
    adminExec("DROP DATABASE IF EXISTS baza; DROP DATABASE IF EXISTS baza1;");
}

}  // namespace testing_support
