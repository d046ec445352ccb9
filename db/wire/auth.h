#pragma once
// The login after the greeting: the handshake response and the auth exchange that follows
// (auth switch, auth more data), as a state machine that only says what to write and when
// the login is done. The session drives it over a transport; tests drive it with canned
// packets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/wire/bytes.h"
#include "db/wire/handshake.h"
#include "db/wire/server_key.h"

namespace wire {

struct Credentials {
    std::string user;
    std::string password;  // never put into a message
    std::string database;  // empty: none named
    PinnedServerKey serverKey;  // the only key the password's full exchange runs under
};

enum class AuthMethod {
    NativePassword,       // mysql_native_password: 20-byte SHA-1 scramble
    OldPassword,          // mysql_old_password: 8-byte pre-4.1 scramble
    CachingSha2Password,  // caching_sha2_password: SHA-256 scramble, else the full exchange
    Sha256Password,       // sha256_password: the full exchange at once
};

// The method of a plugin name. Throws Error(Auth) for a plugin that would send the password
// in clear over this unencrypted connection (mysql_clear_password, dialog, ...) and for one
// this client does not know.
[[nodiscard]] AuthMethod authMethodFor(std::string_view plugin);
std::string_view authPluginName(AuthMethod method) noexcept;

class LoginExchange {
public:
    LoginExchange(Credentials credentials, const Greeting& greeting);

    // The first packet the client sends (sequence id 1).
    [[nodiscard]] Bytes handshakeResponse();

    struct Step {
        std::optional<Bytes> reply;  // to be written before the next packet is read
        bool done = false;           // the login is accepted; nothing more to read
    };
    // One packet of the server's. Throws Error(Server) for a refusal, Error(Auth) for a
    // method this client refuses or a full exchange without a usable pinned key,
    // malformedPacket() for anything out of place.
    [[nodiscard]] Step onPacket(ByteSpan payload);

    // Status flags of the OK that accepted the login.
    uint16_t status() const noexcept { return status_; }
    AuthMethod method() const noexcept { return method_; }

private:
    enum class Stage {
        Initial,           // handshake response not yet written
        AwaitResult,       // answer to the first response: OK, ERR, switch, or the method's more data
        AwaitOkAfterFast,  // caching_sha2 said "fast auth succeeded"; its OK follows
        AwaitFinal,        // sent caching_sha2's full exchange; only OK or ERR may follow
        Done,
    };

    Bytes firstResponse();  // for method_ and nonce_
    Bytes fullExchange();   // the password under the pinned key, for method_ and nonce_
    Step onSwitch(ByteSpan payload);
    Step onMoreData(ByteSpan data);

    Credentials credentials_;
    uint32_t serverCapabilities_;
    Bytes nonce_;
    AuthMethod method_ = AuthMethod::NativePassword;
    Stage stage_ = Stage::Initial;
    bool switched_ = false;
    uint16_t status_ = 0;
};

}  // namespace wire
