#pragma once
// One MySQL client/server protocol session over one transport: login, then
// COM_QUERY / COM_INIT_DB / COM_QUIT, one request at a time, each answer read whole.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/wire/constants.h"
#include "db/wire/errors.h"
#include "db/wire/server_key.h"
#include "db/wire/transport.h"

namespace wire {

// Column definition of a text result set (Protocol::ColumnDefinition41), the parts we keep.
struct Column {
    std::string name;       // column alias as the server names it
    uint16_t charset = 0;   // character-set number (63 = binary)
    uint32_t length = 0;    // display length
    uint8_t type = 0;       // MYSQL_TYPE_* (see column_types.h)
    uint16_t flags = 0;     // column flags (UNSIGNED_FLAG 0x20, BINARY_FLAG 0x80, ...)
    uint8_t decimals = 0;
};

using Cell = std::optional<std::string>;  // nullopt = SQL NULL; otherwise the server's bytes
using Row = std::vector<Cell>;

// What one COM_QUERY returned: an OK (no columns), or a text result set read to its end.
struct Result {
    bool hasResultSet = false;
    std::vector<Column> columns;
    std::vector<Row> rows;
    uint64_t affectedRows = 0;
    uint64_t lastInsertId = 0;
    uint16_t warnings = 0;
};

struct LoginParams {
    std::string host;  // as typed; empty = the local machine
    uint16_t port = 3306;
    std::string user;
    std::string password;  // never logged or put into any message
    std::string database;  // named in the login; empty = none
    std::chrono::milliseconds timeout{15000};  // each wait during the login; 0 = no limit
    PinnedServerKey serverKey;  // for the password's full exchange; without it there is none
};

// Server status flags that the client tracks (from the greeting and every OK/EOF):
// kStatusNoBackslashEscapes and the others are in constants.h.

class Session {
public:
    Session();
    ~Session();  // closes the transport without sending anything
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // TCP connection to host:port (first IPv4 address), then the login.
    // Throws Error: ConnectFailed for the TCP stage (message with the host as given,
    // "localhost" for an empty one, and 10061), Lost on a time-out or a broken
    // connection, Server for a refused login, Protocol/Auth otherwise.
    void open(const LoginParams& params);

    // The login over a transport that is already connected (tests, proxies).
    void open(std::unique_ptr<Transport> transport, const LoginParams& params);

    bool isOpen() const noexcept;

    // COM_QUERY; the whole answer is read before it returns. No time limit.
    // Throws Error: Server (session still open), Lost (session closed), Protocol (closed).
    Result query(std::string_view sql);

    // COM_INIT_DB. Throws as query().
    void initDb(std::string_view database);

    // COM_QUIT without waiting for an answer, then the transport is closed.
    // Never throws. Does nothing when not open.
    void quit() noexcept;

    // Drops the transport without sending anything.
    void close() noexcept;

    uint16_t serverStatus() const noexcept;
    bool noBackslashEscapes() const noexcept { return (serverStatus() & kStatusNoBackslashEscapes) != 0; }
    uint32_t connectionId() const noexcept;
    const std::string& serverVersion() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace wire
