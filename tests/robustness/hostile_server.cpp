/*
 * Plays scripted server behaviour against a real client over loopback. One background thread
 * accepts connections in turn and runs the script on each to its end before accepting the next, so
 * a later connection waits for the earlier script. Payloads read through a peer gather in one
 * record shared by all connections and guarded by a mutex, since the test's thread may ask for it
 * meanwhile. Stopping shuts the sockets down to wake that thread, then joins it.
 */
#include "tests/robustness/hostile_server.h"

#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace robustness {
namespace {

int listenOnFreeLoopback(std::string& host) {
    return testing_support::bindFreeLoopback(testing_support::PeerRange::Hostile, 3306, true, host);
}

}  // namespace

std::optional<Bytes> Peer::read() {
    std::optional<Bytes> payload = socket_.read();
    if (payload) {
        std::lock_guard lock(mutex_);
        received_.append(payload->begin(), payload->end());
    }
    return payload;
}

bool Peer::drainUntilClosed(int limitMs) {
    pollfd p{socket_.fd(), POLLIN, 0};
    while (::poll(&p, 1, limitMs) > 0)
        if (!read()) return true;
    return false;
}

bool Peer::login(const wiretest::GreetingBuilder& greeting) {
    write(0, greeting.build());
    if (!read()) return false;
    // Sequence ids run through the whole handshake: greeting 0, the client's response 1, so this
    // answer is 2.
    write(2, wiretest::okPacket());
    return true;
}

std::optional<std::string> Peer::nextQuery() {
    std::optional<Bytes> packet = read();
    if (!packet || packet->empty() || (*packet)[0] != wire::kComQuery) return std::nullopt;
    return std::string(packet->begin() + 1, packet->end());
}

uint8_t Peer::sendResultHead(const std::vector<std::string>& columns) {
    uint8_t sequence = 1;
    Bytes count;
    wire::putLenencInt(count, columns.size());
    write(sequence++, count);
    // With two columns the count is packet 1, the definitions 2 and 3, the EOF 4, and the caller
    // goes on at 5.
    for (const std::string& c : columns) write(sequence++, wiretest::columnDef(c));
    write(sequence++, wiretest::eofPacket());
    return sequence;
}

void Peer::sendResult(const std::vector<std::string>& columns, const std::vector<Cells>& rows) {
    uint8_t sequence = sendResultHead(columns);
    Bytes out;
    for (const Cells& row : rows) {
        // The id is one byte and wraps from 255 to 0 in a long result.
        Bytes f = wiretest::frame(sequence++, wiretest::textRow(row));
        out.insert(out.end(), f.begin(), f.end());
    }
    Bytes end = wiretest::frame(sequence, wiretest::eofPacket());
    out.insert(out.end(), end.begin(), end.end());
    writeRaw(out);
}

HostileServer::HostileServer(Script script) {
    listenFd_ = listenOnFreeLoopback(host_);
    thread_ = std::thread([this, script = std::move(script)] {
        for (int n = 0;; ++n) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;  // shut down
            ++connections_;
            playing_ = true;
            {
                std::lock_guard lock(fdMutex_);
                activeFd_ = fd;
            }
            wiretest::ScriptSocket socket(fd);
            Peer peer(socket, received_, mutex_);
            script(peer, n);
            std::lock_guard lock(fdMutex_);
            // Cleared under the same lock as the close, so stop() cannot shut down a descriptor
            // number that has since been reused.
            activeFd_ = -1;
            ::close(fd);
            playing_ = false;
        }
    });
}

void HostileServer::stop() {
    if (!thread_.joinable()) return;
    // Wakes a pending accept; a script still playing gets a moment to read what the client
    // sent last, and is then cut off.
    ::shutdown(listenFd_, SHUT_RDWR);
    // At most 200 waits of 10 ms, about two seconds.
    for (int i = 0; i < 200 && playing_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        std::lock_guard lock(fdMutex_);
        if (activeFd_ >= 0) ::shutdown(activeFd_, SHUT_RDWR);
    }
    thread_.join();
}

HostileServer::~HostileServer() {
    // The thread must be joined before the listening descriptor it accepts on is closed.
    stop();
    ::close(listenFd_);
}

std::string HostileServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

}  // namespace robustness
