#pragma once
// The server's RSA public key as the operator pinned it. On a connection without TLS the
// password's full exchange (caching_sha2_password after "perform full authentication",
// sha256_password) runs only under this key: a key that the server itself sends would hand
// the password to whoever answers at the typed address.

#include <optional>
#include <string>

namespace wire {

struct PinnedServerKey {
    std::string path;                // the key file, or where it would be; named in the messages
    std::optional<std::string> pem;  // its content as read at start; nullopt: no key
    std::string readFailure;         // why a file that is there, or was named, cannot be read
};

// Reads the key file once, at start. A file that is not there pins no key, unless the
// operator named it (then its absence is a failure, reported when a login needs the key).
// Whether the content is a usable key is decided where it is used.
[[nodiscard]] PinnedServerKey readPinnedServerKey(const std::string& path, bool named);

}  // namespace wire
