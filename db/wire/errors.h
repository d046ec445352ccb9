#pragma once
// Failures of the protocol client. The client's own texts and numbers live here;
// a server's error text is passed through unchanged.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace wire {

enum class ErrorKind {
    Server,         // the server answered with an ERR packet; the session stays usable
    ConnectFailed,  // the TCP stage failed (lookup, refused, unreachable, no socket)
    Lost,           // the connection broke, or the login waited too long
    Protocol,       // the peer sent something this client cannot accept
    Auth,           // the login cannot proceed safely (e.g. clear-text password asked for)
};

// Client error numbers, as the MySQL client library numbers them.
inline constexpr int kConnHostError = 2003;       // "Can't connect to MySQL server on '%s' (%d)"
inline constexpr int kVersionError = 2007;        // the greeting names another protocol version
inline constexpr int kServerLost = 2013;          // "Lost connection to MySQL server during query"
inline constexpr int kMalformedPacket = 2027;     // "Malformed packet"
inline constexpr int kAuthPluginCannotLoad = 2059;  // unknown or refused auth method
inline constexpr int kAuthPluginErr = 2061;         // the method cannot go on: no usable pinned key

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, int number, const std::string& message)
        : std::runtime_error(message), kind_(kind), number_(number) {}
    ErrorKind kind() const noexcept { return kind_; }
    int number() const noexcept { return number_; }

private:
    ErrorKind kind_;
    int number_;
};

// The fixed client texts.
std::string connectFailedMessage(const std::string& host);  // with the number 10061, always
std::string lostConnectionMessage();
std::string malformedPacketMessage();

// The errors built from them, so every place raises the same kind, number and text.
Error connectFailed(const std::string& host);  // ConnectFailed, 2003
Error lostConnection();                        // Lost, 2013
Error malformedPacket();                       // Protocol, 2027
// Auth, 2059: an auth method this client cannot or will not use. The reason never holds
// the password.
Error authRefused(const std::string& plugin, const std::string& reason);
// Auth, 2061: the method needs the password's full exchange, which runs only under the
// server's public key that the operator pinned. keyPath is where it is (or would be) pinned.
Error serverKeyMissing(const std::string& plugin, const std::string& keyPath);
Error serverKeyUnreadable(const std::string& keyPath, const std::string& reason);
Error serverKeyMalformed(const std::string& keyPath);
Error serverKeyTooSmall(const std::string& keyPath);  // the password does not fit into one block

}  // namespace wire
