#pragma once
// A transport over bytes in memory: it serves what the "server" is to say, and records
// every send() and time limit. For tests and fuzz harnesses that run the login and the
// result reading without a socket.

#include <memory>
#include <vector>

#include "db/wire/bytes.h"
#include "db/wire/transport.h"

namespace wire {

class MemoryTransport final : public Transport {
public:
    // What happened on the transport; shared, so it stays readable after a Session took
    // ownership of the transport.
    struct Log {
        Bytes incoming;      // the server's bytes still to be read
        size_t readOffset = 0;
        std::vector<Bytes> sends;  // one entry per send() call
        std::vector<std::optional<std::chrono::milliseconds>> timeouts;  // every setTimeout()
        bool closed = false;
        // All bytes sent, in order.
        Bytes sent() const;
    };

    explicit MemoryTransport(Bytes serverBytes = {});
    std::shared_ptr<Log> log() const noexcept { return log_; }

    void send(const uint8_t* data, size_t size) override;
    // Throws lostConnection() when fewer bytes are left than asked for: the peer "closed".
    void recv(uint8_t* data, size_t size) override;
    void setTimeout(std::optional<std::chrono::milliseconds> limit) override;
    void close() noexcept override;

private:
    std::shared_ptr<Log> log_;
};

}  // namespace wire
