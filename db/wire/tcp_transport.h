#pragma once
// The TCP transport behind connectTcp(): a connected socket with TCP_NODELAY, reads that
// wait at most the time limit while one is set.

#include <netinet/in.h>

#include <optional>
#include <string>

#include "db/wire/transport.h"

namespace wire {

// The IPv4 address to connect to for a host as typed: the loopback address for an empty
// host, a dotted IPv4 address as written, otherwise the first IPv4 address the name
// resolves to; nullopt when the name does not resolve.
std::optional<in_addr> resolveHostIpv4(const std::string& host);

class TcpTransport final : public Transport {
public:
    explicit TcpTransport(int fd) noexcept : fd_(fd) {}
    ~TcpTransport() override { close(); }

    void send(const uint8_t* data, size_t size) override;
    void recv(uint8_t* data, size_t size) override;
    void setTimeout(std::optional<std::chrono::milliseconds> limit) override { limit_ = limit; }
    void close() noexcept override;

    int fd() const noexcept { return fd_; }

private:
    // Waits until the socket is ready for `events`; throws lostConnection() when the time
    // limit passes first.
    void await(short events);

    int fd_;
    std::optional<std::chrono::milliseconds> limit_;
    uint8_t buffer_[16384];
    size_t begin_ = 0, end_ = 0;
};

}  // namespace wire
