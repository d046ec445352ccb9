#include "db/wire/errors.h"

namespace wire {

std::string connectFailedMessage(const std::string& host) {
    // The number is fixed: the tool reports every failure of the TCP stage alike.
    return "Can't connect to MySQL server on '" + host + "' (10061)";
}

std::string lostConnectionMessage() { return "Lost connection to MySQL server during query"; }

std::string malformedPacketMessage() { return "Malformed packet"; }

Error connectFailed(const std::string& host) {
    return Error(ErrorKind::ConnectFailed, kConnHostError, connectFailedMessage(host));
}

Error lostConnection() { return Error(ErrorKind::Lost, kServerLost, lostConnectionMessage()); }

Error malformedPacket() { return Error(ErrorKind::Protocol, kMalformedPacket, malformedPacketMessage()); }

Error authRefused(const std::string& plugin, const std::string& reason) {
    return Error(ErrorKind::Auth, kAuthPluginCannotLoad,
                 "Authentication plugin '" + plugin + "' cannot be loaded: " + reason);
}

}  // namespace wire
