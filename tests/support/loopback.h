#pragma once
// Sockets for the test peers of our own (scripted servers, proxies, refusing addresses): the
// tool's port is fixed at 3306, so each peer takes a loopback address of its own.
//
// Peers live in 127.0.100.1 - 127.0.107.254, clear of the 127.0.0.x addresses where test
// servers start (scripts/testdb.sh, the demo), so that a server that starts while a peer runs
// never finds its address taken and answered by the peer. A peer's socket is bound without
// SO_REUSEADDR, so while it lives no other process can bind the same address and port, listening
// or not: a connection there reaches this peer or, when it does not listen, is refused.

#include <cstdint>
#include <string>

namespace testing_support {

// Where each kind of peer starts looking, so that they seldom try each other's addresses.
enum class PeerRange { Proxies = 0, Scripted = 1, Hostile = 2, Refusing = 3 };

// The n-th peer address (n from 0): 127.0.100.1, ..., 127.0.100.254, 127.0.101.1, ...
std::string peerAddress(int n);

// A TCP socket bound to address:port, listening when `listening`; -1 when the address is taken.
int bindLoopback(const std::string& address, uint16_t port, bool listening);

// The first peer address from the start of `range` (wrapping over every peer address) where
// `port` can be bound; host is set to it. Throws when every address is taken.
int bindFreeLoopback(PeerRange range, uint16_t port, bool listening, std::string& host);

// An address and port where a socket is bound and never listens, so that a connection there
// is refused; held for the object's lifetime so that no other process takes it meanwhile.
class RefusingEndpoint {
public:
    // A free peer address at port 3306, or the given address and port (0: any free port).
    RefusingEndpoint();
    RefusingEndpoint(const std::string& address, uint16_t port);
    ~RefusingEndpoint();
    RefusingEndpoint(const RefusingEndpoint&) = delete;
    RefusingEndpoint& operator=(const RefusingEndpoint&) = delete;
    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::string host_;
    uint16_t port_ = 0;
};

// The port a bound socket holds.
uint16_t boundPort(int fd);

}  // namespace testing_support
