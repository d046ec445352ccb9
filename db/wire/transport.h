#pragma once
// A byte stream to the server. The session writes every request with one send()
// and reads with recv(); a time limit applies only while one is set.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace wire {

class Transport {
public:
    virtual ~Transport() = default;
    // Writes all bytes or throws Error(Lost).
    virtual void send(const uint8_t* data, size_t size) = 0;
    // Reads exactly size bytes or throws Error(Lost) (closed, broken, or time limit passed).
    virtual void recv(uint8_t* data, size_t size) = 0;
    // nullopt: wait without limit.
    virtual void setTimeout(std::optional<std::chrono::milliseconds> limit) = 0;
    virtual void close() noexcept = 0;
};

// TCP to host:port. An empty host is the local machine; a dotted IPv4 address is used
// directly, any other name is looked up and its first IPv4 address taken. TCP_NODELAY is set.
// Throws Error(ConnectFailed) with connectFailedMessage(host or "localhost").
std::unique_ptr<Transport> connectTcp(const std::string& host, uint16_t port);

}  // namespace wire
