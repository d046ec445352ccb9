/*
 * Opens IPv4 connections and moves bytes over them, turning system failures into connect or
 * lost-connection errors. The host is resolved first, then the socket is handed to its transport
 * and connected. Writes repeat until all bytes are out, and reads are served from a buffer that is
 * refilled when empty, so several small reads can share one system call. A time limit bounds the
 * single wait for readiness, not the whole transfer.
 */
#include "db/wire/tcp_transport.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "db/wire/errors.h"

namespace wire {

std::optional<in_addr> resolveHostIpv4(const std::string& host) {
    in_addr address{};
    if (host.empty()) {
        address.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    // Takes four-part addresses; a short form such as "127.1" falls through to getaddrinfo().
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) return address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
}

std::unique_ptr<Transport> connectTcp(const std::string& host, uint16_t port) {
    const std::string shown = host.empty() ? "localhost" : host;
    std::optional<in_addr> address = resolveHostIpv4(host);
    if (!address) throw connectFailed(shown);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw connectFailed(shown);
    // Owns the descriptor from here on, so the throws below close it.
    auto transport = std::make_unique<TcpTransport>(fd);

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr = *address;
    // No time limit of our own on the connect: the system's applies.
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
    if (rc != 0 && errno == EINTR) {
        // The connect goes on in the background; wait for it to finish and take its result.
        pollfd p{fd, POLLOUT, 0};
        while ((rc = ::poll(&p, 1, -1)) < 0 && errno == EINTR) {
        }
        int error = 0;
        socklen_t length = sizeof error;
        // A refused connect also makes poll() return 1; SO_ERROR is then nonzero and rc becomes
        // -1.
        rc = (rc == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) ? 0 : -1;
    }
    if (rc != 0) throw connectFailed(shown);

    // Requests are written whole with one send(); nothing is gained by holding them back.
    int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) throw connectFailed(shown);
    return transport;
}

void TcpTransport::await(short events) {
    if (!limit_) return;
    pollfd p{fd_, events, 0};
    int rc;
    while ((rc = ::poll(&p, 1, int(limit_->count()))) < 0 && errno == EINTR) {
    }
    // 0 means the limit passed, a negative value that poll() failed.
    if (rc <= 0) throw lostConnection();
}

void TcpTransport::send(const uint8_t* data, size_t size) {
    if (fd_ < 0) throw lostConnection();
    while (size > 0) {
        await(POLLOUT);
        // Without MSG_NOSIGNAL, writing to a closed connection raises SIGPIPE, which by default
        // ends the process.
        ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw lostConnection();
        data += n;
        size -= size_t(n);
    }
}

void TcpTransport::recv(uint8_t* data, size_t size) {
    if (fd_ < 0) throw lostConnection();
    while (size > 0) {
        if (begin_ == end_) {
            await(POLLIN);
            ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw lostConnection();
            begin_ = 0;
            end_ = size_t(n);
        }
        // With 10 bytes wanted and 4 buffered, this takes 4; the next round refills the buffer for
        // the other 6.
        size_t take = std::min(size, end_ - begin_);
        std::memcpy(data, buffer_ + begin_, take);
        begin_ += take;
        data += take;
        size -= take;
    }
}

void TcpTransport::close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        // Makes a second close() do nothing and later send() and recv() calls throw.
        fd_ = -1;
    }
}

}  // namespace wire
