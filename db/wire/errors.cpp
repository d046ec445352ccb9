/*
 * Builds the Error values of the wire code, each pairing a kind and a number with its message. The
 * functions return the error and leave the throw to the caller, as in throw malformedPacket().
 * Three texts have functions of their own, so they can be had without an Error.
 */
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

namespace {

// "'path'", or a plain description when the caller pinned no file at all.
std::string keyFile(const std::string& keyPath) {
    return keyPath.empty() ? std::string("a pinned file") : "'" + keyPath + "'";
}

}  // namespace

// For a full exchange when no key was loaded. With the path k.pem the message ends "public key in
// 'k.pem'", with an empty path "public key pinned". This and the three errors below share one kind
// and number, so just the text tells them apart.
Error serverKeyMissing(const std::string& plugin, const std::string& keyPath) {
    return Error(ErrorKind::Auth, kAuthPluginErr,
                 "The server asks for the full exchange of the password (" + plugin +
                     "), which needs the server's public key " +
                     (keyPath.empty() ? std::string("pinned") : "in '" + keyPath + "'"));
}

Error serverKeyUnreadable(const std::string& keyPath, const std::string& reason) {
    return Error(ErrorKind::Auth, kAuthPluginErr,
                 "The server's public key file " + keyFile(keyPath) + " cannot be read: " + reason);
}

Error serverKeyMalformed(const std::string& keyPath) {
    return Error(ErrorKind::Auth, kAuthPluginErr,
                 "The server's public key file " + keyFile(keyPath) + " holds no RSA public key in PEM form");
}

// RSA encrypts a single block no larger than the key's modulus, so the key's size limits the
// password's length.
Error serverKeyTooSmall(const std::string& keyPath) {
    return Error(ErrorKind::Auth, kAuthPluginErr,
                 "The password is too long to be encrypted with the server's public key in " + keyFile(keyPath));
}

}  // namespace wire
