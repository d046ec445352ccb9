/*
 * Binds TCP sockets on loopback addresses computed from an index. bindFreeLoopback starts at its
 * range's quarter of the list and tries one address after another through bindLoopback until the
 * port is free. RefusingEndpoint keeps such a socket bound without listening until it is
 * destroyed.
 */
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {
namespace {

constexpr int kPerBlock = 254;
constexpr int kBlocks = 8;
constexpr int kAddresses = kPerBlock * kBlocks;
// 2032 addresses give 508 for each range, which is two whole blocks; Refusing starts at 1524, in
// block 6.
constexpr int kRangeSize = kAddresses / 4;

}  // namespace

std::string peerAddress(int n) {
    n %= kAddresses;
    // The last byte runs from 1 to 254, so 0 and 255 are never used.
    return "127.0." + std::to_string(100 + n / kPerBlock) + "." + std::to_string(1 + n % kPerBlock);
}

int bindLoopback(const std::string& address, uint16_t port, bool listening) {
    // No SO_REUSEADDR: with it, two sockets that do not listen (yet) may share an address.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // A malformed address or a failed listen also ends in -1, not just a taken address.
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listening && ::listen(fd, 8) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int bindFreeLoopback(PeerRange range, uint16_t port, bool listening, std::string& host) {
    const int first = int(range) * kRangeSize;
    for (int i = 0; i < kAddresses; ++i) {
        const std::string candidate = peerAddress(first + i);
        int fd = bindLoopback(candidate, port, listening);
        if (fd >= 0) {
            host = candidate;
            return fd;
        }
    }
    throw std::runtime_error("port " + std::to_string(port) + " is taken on every peer address");
}

uint16_t boundPort(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

RefusingEndpoint::RefusingEndpoint() {
    fd_ = bindFreeLoopback(PeerRange::Refusing, 3306, false, host_);
    port_ = 3306;
}

RefusingEndpoint::RefusingEndpoint(const std::string& address, uint16_t port) {
    fd_ = bindLoopback(address, port, false);
    if (fd_ < 0) throw std::runtime_error("cannot bind " + address);
    host_ = address;
    // Asked of the socket, because with port 0 the system picks the number.
    port_ = boundPort(fd_);
}

RefusingEndpoint::~RefusingEndpoint() { ::close(fd_); }

}  // namespace testing_support
