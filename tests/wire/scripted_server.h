#pragma once
// Small servers of our own for the TCP tests: a thread that accepts one connection on a free
// peer address at port 3306 (the tool's fixed port; the test MariaDB has its own address) and
// plays a script on it.

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "db/wire/bytes.h"
#include "tests/support/loopback.h"

namespace wiretest {

// The script's side of the connection: packet reads and writes with sequence ids.
class ScriptSocket {
public:
    explicit ScriptSocket(int fd) : fd_(fd) {}
    void write(uint8_t sequence, const wire::Bytes& payload);
    void writeRaw(const wire::Bytes& bytes);
    // One packet's payload (below 16 MiB), or nullopt when the client closed.
    std::optional<wire::Bytes> read(uint8_t* sequence = nullptr);
    // Waits until the client closes, at most `limitMs`; true when it did.
    bool waitForClose(int limitMs);
    int fd() const { return fd_; }

private:
    bool readExactly(uint8_t* data, size_t size);
    int fd_;
};

class ScriptedServer {
public:
    using Script = std::function<void(ScriptSocket&)>;

    // On a free peer address (tests/support/loopback.h) at port 3306.
    explicit ScriptedServer(Script script);
    // On a given address and port (0: any free port).
    ScriptedServer(const std::string& address, uint16_t port, Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }
    // Waits for the script to end.
    void join();
    bool accepted() const { return accepted_; }

private:
    void start(Script script);
    int listenFd_ = -1;
    std::string host_;
    uint16_t port_ = 0;
    std::atomic<bool> accepted_{false};
    std::thread thread_;
};

using testing_support::RefusingEndpoint;

}  // namespace wiretest
