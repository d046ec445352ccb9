#include <algorithm>
#include "tests/wire/scripted_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace wiretest {
namespace {

// Binds a TCP socket to address:port; -1 when taken.
int bindTo(const std::string& address, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The first 127.0.0.x from .20 where port 3306 can be bound, skipping the test server's.
int bindFreeLoopback(std::string& host) {
    const char* testHost = std::getenv("TARIFA_TEST_HOST");
    for (int x = 20; x < 255; ++x) {
        std::string candidate = "127.0.0." + std::to_string(x);
        if (testHost && candidate == testHost) continue;
        int fd = bindTo(candidate, 3306);
        if (fd >= 0) {
            host = candidate;
            return fd;
        }
    }
    throw std::runtime_error("no loopback address with port 3306 free");
}

uint16_t boundPort(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

}  // namespace

void ScriptSocket::writeRaw(const wire::Bytes& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;  // the client went away; the test sees that on its side
        off += size_t(n);
    }
}

void ScriptSocket::write(uint8_t sequence, const wire::Bytes& payload) {
    wire::Bytes out(4 + payload.size());
    out[0] = uint8_t(payload.size());
    out[1] = uint8_t(payload.size() >> 8);
    out[2] = uint8_t(payload.size() >> 16);
    out[3] = sequence;
    std::copy(payload.begin(), payload.end(), out.begin() + 4);
    writeRaw(out);
}

bool ScriptSocket::readExactly(uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd_, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

std::optional<wire::Bytes> ScriptSocket::read(uint8_t* sequence) {
    uint8_t header[4];
    if (!readExactly(header, 4)) return std::nullopt;
    size_t length = header[0] | (header[1] << 8) | (header[2] << 16);
    if (sequence) *sequence = header[3];
    wire::Bytes payload(length);
    if (length > 0 && !readExactly(payload.data(), length)) return std::nullopt;
    return payload;
}

bool ScriptSocket::waitForClose(int limitMs) {
    pollfd p{fd_, POLLIN, 0};
    uint8_t byte;
    while (::poll(&p, 1, limitMs) > 0) {
        ssize_t n = ::recv(fd_, &byte, 1, 0);
        if (n == 0) return true;
        if (n < 0 && errno != EINTR) return true;
    }
    return false;
}

ScriptedServer::ScriptedServer(Script script) {
    listenFd_ = bindFreeLoopback(host_);
    port_ = 3306;
    start(std::move(script));
}

ScriptedServer::ScriptedServer(const std::string& address, uint16_t port, Script script) {
    listenFd_ = bindTo(address, port);
    if (listenFd_ < 0) throw std::runtime_error("cannot bind " + address);
    host_ = address;
    port_ = boundPort(listenFd_);
    start(std::move(script));
}

void ScriptedServer::start(Script script) {
    if (::listen(listenFd_, 4) != 0) throw std::runtime_error("listen failed");
    thread_ = std::thread([this, script = std::move(script)] {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;  // shut down before anyone came
        accepted_ = true;
        ScriptSocket socket(fd);
        script(socket);
        ::close(fd);
    });
}

void ScriptedServer::join() {
    if (thread_.joinable()) thread_.join();
}

ScriptedServer::~ScriptedServer() {
    ::shutdown(listenFd_, SHUT_RDWR);  // wakes a pending accept
    join();
    ::close(listenFd_);
}

RefusingEndpoint::RefusingEndpoint(const std::string& address, uint16_t port) {
    if (address.empty()) {
        fd_ = bindFreeLoopback(host_);
    } else {
        fd_ = bindTo(address, port);
        if (fd_ < 0) throw std::runtime_error("cannot bind " + address);
        host_ = address;
    }
    port_ = boundPort(fd_);
}

RefusingEndpoint::~RefusingEndpoint() { ::close(fd_); }

}  // namespace wiretest
