/*
 * Relays bytes between clients and the upstream server on one background thread, and drops a link
 * when the armed statement comes by. run() polls a wake pipe, the listening socket and both ends
 * of each link; fromClient splits the stream into packets and counts statements, fromServer
 * handles the greeting and then passes answers on, and false from either ends the link. Tests arm
 * the proxy and read its records from their own threads under mutex_, while links_ belongs to the
 * proxy thread until it is joined.
 */
#include "tests/support/fault_proxy.h"

#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testing_support {
namespace {

constexpr uint8_t comInitDb = 0x02;
constexpr uint8_t comQuery = 0x03;

// Leaves -1 behind, so closing the same variable again does nothing.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a vanished peer
        // an error return instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Without this, small packets could be held back until earlier ones are acknowledged, which would
// slow each exchange.
void noDelay(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int connectTo(const std::string& host, uint16_t port) {
    addrinfo hints{};
    // Restricted to IPv4 to match the socket created below; only the first address found is tried,
    // and any failure gives -1.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) closeFd(fd);
    ::freeaddrinfo(found);
    if (fd >= 0) noDelay(fd);
    return fd;
}

}  // namespace

// One client connection and its own connection to the server. Destroying the link closes both,
// which is how a cut reaches either side.
struct FaultProxy::Link {
    int client = -1;
    int server = -1;
    std::string pending;       // client bytes that do not yet make a whole packet
    bool cutOnAnswer = false;  // the armed statement went through in mode After
    std::string greeting;      // the server's first bytes, until its collation is read
    size_t greetingSent = 0;   // how many of them went on to the client
    bool greeted = false;
    ~Link() {
        closeFd(client);
        closeFd(server);
    }
};

FaultProxy::FaultProxy(const std::string& upstreamHost, uint16_t port) : upstreamHost_(upstreamHost), port_(port) {
    // The socket listens before the thread exists, so a client that connects early waits in the
    // backlog.
    listenFd_ = testing_support::bindFreeLoopback(PeerRange::Proxies, port, true, host_);
    int wake[2];
    if (::pipe(wake) != 0) throw std::runtime_error("proxy: no pipe");
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    // Started last, since run() uses the descriptors set above.
    thread_ = std::thread([this] { run(); });
}

// The byte in the pipe wakes a poll that has no timeout. Links and descriptors are released only
// after the join, when the thread can no longer use them.
FaultProxy::~FaultProxy() {
    const char stop = 0;
    (void)!::write(wakeWrite_, &stop, 1);
    thread_.join();
    links_.clear();
    closeFd(listenFd_);
    closeFd(wakeRead_);
    closeFd(wakeWrite_);
}

// Session ids and collations are not reset here; they build up over the proxy's whole life.
void FaultProxy::arm(Target target, Cut mode) {
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
    mode_ = mode;
    cut_ = false;
    statements_.clear();
}

// With k = 3 and Cut::Before, statements 1 and 2 pass and the third is dropped with its
// connection.
void FaultProxy::arm(int k, Cut mode) {
    arm([k](int ordinal, const Statement&) { return ordinal == k; }, mode);
}

// An empty target is never called, so the mode given here has no effect.
void FaultProxy::disarm() { arm(Target(), Cut::Before); }

void FaultProxy::greetWithCollation(uint8_t number) {
    std::lock_guard lock(mutex_);
    greetingCollation_ = number;
}

int FaultProxy::statementCount() const {
    std::lock_guard lock(mutex_);
    return int(statements_.size());
}

// Returns a copy made under the lock, as the thread may append while the test reads.
std::vector<uint32_t> FaultProxy::sessionIds() const {
    std::lock_guard lock(mutex_);
    return sessionIds_;
}

std::vector<uint8_t> FaultProxy::greetedCollations() const {
    std::lock_guard lock(mutex_);
    return greetedCollations_;
}

std::vector<FaultProxy::Statement> FaultProxy::statements() const {
    std::lock_guard lock(mutex_);
    return statements_;
}

// Turns true when the statement is picked, which is shortly before the link closes.
bool FaultProxy::hasCut() const {
    std::lock_guard lock(mutex_);
    return cut_;
}

void FaultProxy::run() {
    std::vector<pollfd> fds;
    for (;;) {
        // Rebuilt each round: entry 0 is the wake pipe, 1 the listener, and link i has its client
        // at 2 + 2i and its server at 3 + 2i, so link 1 uses entries 4 and 5.
        fds.clear();
        fds.push_back({wakeRead_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (auto& link : links_) {
            fds.push_back({link->client, POLLIN, 0});
            fds.push_back({link->server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN) accept();

        // Links accepted just now have no entry in fds yet; the next round polls them.
        std::vector<std::unique_ptr<Link>> kept;
        for (size_t i = 0; i < links_.size(); ++i) {
            auto& link = links_[i];
            bool alive = true;
            // With one link polled fds has 4 entries: link 0 needs index 3 and is handled, while a
            // link just accepted would need index 5 and is kept as it is.
            if (2 + 2 * i + 1 < fds.size()) {
                const short fromClientEvents = fds[2 + 2 * i].revents;
                const short fromServerEvents = fds[2 + 2 * i + 1].revents;
                // Any event counts, not just POLLIN, so that a hang-up or error also leads to a
                // recv that reports it.
                if (fromClientEvents) alive = fromClient(*link);
                if (alive && fromServerEvents) alive = fromServer(*link);
            }
            if (alive) kept.push_back(std::move(link));
        }
        // Links that were not moved to kept are destroyed by this assignment, which closes their
        // sockets.
        links_ = std::move(kept);
    }
}

void FaultProxy::accept() {
    int client = ::accept(listenFd_, nullptr, nullptr);
    if (client < 0) return;
    noDelay(client);
    auto link = std::make_unique<Link>();
    link->client = client;
    link->server = connectTo(upstreamHost_, port_);
    // Without a server the client sees its connection closed at once.
    if (link->server >= 0) links_.push_back(std::move(link));
}

bool FaultProxy::fromClient(Link& link) {
    char buf[65536];
    ssize_t n = ::recv(link.client, buf, sizeof buf, 0);
    if (n <= 0) return false;
    link.pending.append(buf, size_t(n));

    // Whole packets only, so a cut never lets part of a statement through.
    while (link.pending.size() >= 4) {
        const auto* p = reinterpret_cast<const uint8_t*>(link.pending.data());
        // The length is little-endian and leaves out the 4 header bytes: 09 00 00 means 9 bytes of
        // payload, 13 in all.
        const size_t length = p[0] | (p[1] << 8) | (p[2] << 16);
        if (link.pending.size() < 4 + length) break;
        const uint8_t sequenceId = p[3];
        if (sequenceId == 0 && length >= 1 && (p[4] == comQuery || p[4] == comInitDb)) {
            std::lock_guard lock(mutex_);
            // The payload's first byte is the command, so SELECT 1 with its 8 characters has
            // length 9 and the argument is the 8 bytes from offset 5.
            statements_.push_back({p[4], link.pending.substr(5, length - 1)});
            // The statement is recorded first, so the first one has ordinal 1. The target runs
            // with mutex_ held and must not call the proxy's locking methods, or the thread would
            // block on itself.
            if (!cut_ && target_ && target_(int(statements_.size()), statements_.back())) {
                cut_ = true;
                // Returning before the send keeps the statement from the server, though it stays
                // in the count.
                if (mode_ == Cut::Before) return false;
                link.cutOnAnswer = true;
            }
        }
        if (!sendAll(link.server, link.pending.data(), 4 + length)) return false;
        link.pending.erase(0, 4 + length);
    }
    return true;
}

bool FaultProxy::fromServer(Link& link) {
    char buf[65536];
    ssize_t n = ::recv(link.server, buf, sizeof buf, 0);
    if (n <= 0) return false;
    // The first bytes of the answer prove that the server has run the statement.
    if (link.cutOnAnswer) return false;
    if (link.greeted) return sendAll(link.client, buf, size_t(n));

    // The greeting: header, protocol version, server version up to its NUL, session id (4),
    // scramble (8), filler (1), capability flags (2), collation (1).
    link.greeting.append(buf, size_t(n));
    {
        std::lock_guard lock(mutex_);
        // The search starts past the header, whose bytes can be zero themselves, and past the
        // protocol version.
        const size_t end = link.greeting.find('\0', 5);
        if (link.greeting.size() > 4 && link.greeting[4] != '\x0a') {
            link.greeted = true;  // an ERR in its place (too many connections): no session
        } else if (end != std::string::npos && link.greeting.size() > end + 16) {
            // With a version of five bytes the NUL is at 10, the id at 11 to 14 and the collation
            // at 26, which is end + 16.
            const auto* id = reinterpret_cast<const uint8_t*>(link.greeting.data() + end + 1);
            sessionIds_.push_back(uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16 |
                                  uint32_t(id[3]) << 24);
            // One byte replaces one byte, so the packet length in the header still holds.
            if (greetingCollation_) link.greeting[end + 16] = char(*greetingCollation_);
            greetedCollations_.push_back(uint8_t(link.greeting[end + 16]));
            link.greeted = true;
        } else if (greetingCollation_) {
            return true;  // held until the collation is in
        }
    }
    // Sends only what has not gone on yet: if 20 bytes went earlier and 70 more came in, this
    // sends 70 from offset 20.
    const bool sent = sendAll(link.client, link.greeting.data() + link.greetingSent,
                              link.greeting.size() - link.greetingSent);
    link.greetingSent = link.greeting.size();
    return sent;
}

}  // namespace testing_support
