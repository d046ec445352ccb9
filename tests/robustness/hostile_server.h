#pragma once
// A server of our own that misbehaves on purpose: it listens on a free peer address
// (tests/support/loopback.h) at port 3306 (the tool's fixed port), accepts every connection the tool makes,
// one after the other, and plays a script on each. Everything the tool sends is kept, so a
// test can show what did and did not travel (the password above all).

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/wire/packet_builders.h"
#include "tests/wire/scripted_server.h"

namespace robustness {

using wire::Bytes;
using Cells = std::vector<std::optional<std::string>>;

// One client connection as a script sees it.
class Peer {
public:
    Peer(wiretest::ScriptSocket& socket, std::string& received, std::mutex& mutex)
        : socket_(socket), received_(received), mutex_(mutex) {}

    // One packet's payload, kept in the record; nullopt once the client has closed.
    std::optional<Bytes> read();
    void write(uint8_t sequence, const Bytes& payload) { socket_.write(sequence, payload); }
    void writeRaw(const Bytes& bytes) { socket_.writeRaw(bytes); }
    // Reads (and keeps) whatever comes until the client closes, at most limitMs; true when it did.
    bool drainUntilClosed(int limitMs);

    // Greeting, the client's handshake response, OK: false when the client went away.
    bool login(const wiretest::GreetingBuilder& greeting = {});
    // The next COM_QUERY's text; nullopt for COM_QUIT, another command or a closed connection.
    std::optional<std::string> nextQuery();
    // A whole text result set with sequence ids from 1: count, definitions, EOF, rows, EOF.
    void sendResult(const std::vector<std::string>& columns, const std::vector<Cells>& rows);
    // The head of a result set for VARCHAR columns: count, definitions, EOF; returns the next id.
    uint8_t sendResultHead(const std::vector<std::string>& columns);
    void sendOk(uint8_t sequence = 1) { write(sequence, wiretest::okPacket()); }

private:
    wiretest::ScriptSocket& socket_;
    std::string& received_;
    std::mutex& mutex_;
};

class HostileServer {
public:
    // connection: 0 for the first the tool makes, 1 for the next (a re-login), ...
    using Script = std::function<void(Peer&, int connection)>;

    explicit HostileServer(Script script);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    // Ends the script that still runs and accepts no more; what scripts wrote is then settled.
    void stop();

    const std::string& host() const { return host_; }
    int connections() const { return connections_; }
    // Every payload the clients sent, joined.
    std::string received() const;

private:
    int listenFd_ = -1;
    std::string host_;
    std::atomic<int> connections_{0};
    std::atomic<bool> playing_{false};
    std::mutex fdMutex_;
    int activeFd_ = -1;  // the connection a script plays on
    mutable std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

}  // namespace robustness
