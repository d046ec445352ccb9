#pragma once
// Sockets for the test peers of our own (scripted servers, proxies): the tool's port is fixed
// at 3306, so each peer takes another loopback address.

#include <cstdint>
#include <string>

namespace testing_support {

// A TCP socket bound to address:port, listening when `listening`; -1 when the address is taken.
int bindLoopback(const std::string& address, uint16_t port, bool listening);

// The first 127.0.0.x from .first where `port` is free, never the test server's address
// (TARIFA_TEST_HOST) nor `avoid`. With `listening`, listen() decides: another test may have
// bound the same address a moment ago. Throws when every address is taken.
int bindFreeLoopback(int first, uint16_t port, bool listening, std::string& host, const std::string& avoid = "");

}  // namespace testing_support
