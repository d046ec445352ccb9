#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace testing_support {

int bindLoopback(const std::string& address, uint16_t port, bool listening) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listening && ::listen(fd, 8) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int bindFreeLoopback(int first, uint16_t port, bool listening, std::string& host, const std::string& avoid) {
    const char* testHost = std::getenv("TARIFA_TEST_HOST");
    for (int x = first; x < 255; ++x) {
        const std::string candidate = "127.0.0." + std::to_string(x);
        if ((testHost && candidate == testHost) || candidate == avoid) continue;
        int fd = bindLoopback(candidate, port, listening);
        if (fd >= 0) {
            host = candidate;
            return fd;
        }
    }
    throw std::runtime_error("port " + std::to_string(port) + " is taken on every loopback address");
}

}  // namespace testing_support
