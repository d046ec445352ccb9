/*
 * Plays one prepared conversation with one client over a real loopback TCP connection. A
 * constructor binds and listens on the calling thread, so a client can connect as soon as it
 * returns. A background thread then accepts one connection, runs the script on it and closes it.
 * The script talks in packets through write and read, which add and strip the 4-byte header, or
 * sends arbitrary bytes with writeRaw.
 */
#include <algorithm>
#include "tests/wire/scripted_server.h"

#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace wiretest {
namespace {

int bindFreeLoopback(std::string& host) {
    return testing_support::bindFreeLoopback(testing_support::PeerRange::Scripted, 3306, false, host);
}
int bindTo(const std::string& address, uint16_t port) { return testing_support::bindLoopback(address, port, false); }
using testing_support::boundPort;

}  // namespace

void ScriptSocket::writeRaw(const wire::Bytes& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; the default SIGPIPE
        // would end the whole test process.
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;  // the client went away; the test sees that on its side
        off += size_t(n);
    }
}

void ScriptSocket::write(uint8_t sequence, const wire::Bytes& payload) {
    // The header is a little-endian 24-bit length and the sequence id, so 300 payload bytes
    // (0x12C) with id 2 start 2c 01 00 02.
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
        // Bytes the client sent before closing are read and dropped, because the end of the stream
        // shows only after them.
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
    // The thread uses listenFd_ and the other members, so it must end before the descriptor is
    // closed and the members go.
    join();
    ::close(listenFd_);
}

}  // namespace wiretest
