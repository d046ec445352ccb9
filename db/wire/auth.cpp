#include "db/wire/auth.h"

#include <utility>

#include "db/wire/constants.h"
#include "db/wire/errors.h"
#include "db/wire/generic_packets.h"
#include "db/wire/scramble.h"

namespace wire {
namespace {

constexpr std::string_view kNativePassword = "mysql_native_password";
constexpr std::string_view kOldPassword = "mysql_old_password";
constexpr std::string_view kCachingSha2Password = "caching_sha2_password";
constexpr std::string_view kSha256Password = "sha256_password";

// caching_sha2_password's auth more data. The client never sends the key request (0x02 for
// caching_sha2_password, 0x01 for sha256_password): it takes no key from the server.
constexpr uint8_t kCachingFastAuthSuccess = 0x03;
constexpr uint8_t kCachingPerformFullAuth = 0x04;

// Methods that hand the password over as it is; without TLS anyone on the path reads it.
bool sendsClearText(std::string_view plugin) {
    return plugin == "mysql_clear_password" || plugin == "dialog";
}

}  // namespace

AuthMethod authMethodFor(std::string_view plugin) {
    if (plugin == kNativePassword) return AuthMethod::NativePassword;
    if (plugin == kOldPassword) return AuthMethod::OldPassword;
    if (plugin == kCachingSha2Password) return AuthMethod::CachingSha2Password;
    if (plugin == kSha256Password) return AuthMethod::Sha256Password;
    if (sendsClearText(plugin))
        throw authRefused(std::string(plugin),
                          "it would send the password in clear text over an unencrypted connection");
    throw authRefused(std::string(plugin), "not supported by this client");
}

std::string_view authPluginName(AuthMethod method) noexcept {
    switch (method) {
        case AuthMethod::NativePassword: return kNativePassword;
        case AuthMethod::OldPassword: return kOldPassword;
        case AuthMethod::CachingSha2Password: return kCachingSha2Password;
        case AuthMethod::Sha256Password: return kSha256Password;
    }
    return kNativePassword;
}

LoginExchange::LoginExchange(Credentials credentials, const Greeting& greeting)
    : credentials_(std::move(credentials)), serverCapabilities_(greeting.capabilities), nonce_(greeting.nonce) {
    // Answer the greeting in the server's default method when it is one of ours; otherwise
    // with the native scramble, and let the server switch us to what the account needs.
    if (serverCapabilities_ & kClientPluginAuth) {
        try {
            method_ = authMethodFor(greeting.authPlugin);
        } catch (const Error&) {
            method_ = AuthMethod::NativePassword;
        }
    }
    // sha256_password's first answer is the password under the pinned key. Without a usable
    // one the account may still be on another method: answer natively, and a switch to
    // sha256_password then ends the login with the key's message.
    const PinnedServerKey& key = credentials_.serverKey;
    if (method_ == AuthMethod::Sha256Password && !credentials_.password.empty() &&
        !(key.pem && isRsaPublicKeyPem(*key.pem)))
        method_ = AuthMethod::NativePassword;
}

Bytes LoginExchange::fullExchange() {
    const PinnedServerKey& key = credentials_.serverKey;
    const std::string plugin(authPluginName(method_));
    if (!key.readFailure.empty()) throw serverKeyUnreadable(key.path, key.readFailure);
    if (!key.pem) throw serverKeyMissing(plugin, key.path);
    return encryptPasswordRsa(credentials_.password, nonce_, *key.pem, key.path);
}

Bytes LoginExchange::firstResponse() {
    const std::string& password = credentials_.password;
    stage_ = Stage::AwaitResult;
    switch (method_) {
        case AuthMethod::NativePassword: return scrambleNativePassword(password, nonce_);
        case AuthMethod::OldPassword: return scrambleOldPassword(password, nonce_);
        case AuthMethod::CachingSha2Password: return scrambleCachingSha2Password(password, nonce_);
        case AuthMethod::Sha256Password:
            // Only OK, ERR or (after the greeting) a switch can follow.
            if (password.empty()) return {};
            return fullExchange();
    }
    return {};
}

Bytes LoginExchange::handshakeResponse() {
    HandshakeResponse response;
    response.capabilities = clientCapabilities(serverCapabilities_, !credentials_.database.empty());
    response.user = credentials_.user;
    response.database = credentials_.database;
    response.authPlugin = std::string(authPluginName(method_));
    response.authResponse = firstResponse();
    return writeHandshakeResponse(response);
}

LoginExchange::Step LoginExchange::onPacket(ByteSpan payload) {
    if (payload.empty() || stage_ == Stage::Initial || stage_ == Stage::Done) throw malformedPacket();
    switch (payload[0]) {
        case kHeaderOk: {
            status_ = parseOkPacket(payload).status;
            stage_ = Stage::Done;
            return {std::nullopt, true};
        }
        case kHeaderErr: throw serverErrorFrom(payload);
        case kHeaderAuthSwitch:
            if (stage_ != Stage::AwaitResult || switched_) throw malformedPacket();
            return onSwitch(payload);
        case kHeaderAuthMoreData: return onMoreData(payload.subspan(1));
        default: throw malformedPacket();
    }
}

LoginExchange::Step LoginExchange::onSwitch(ByteSpan payload) {
    switched_ = true;
    if (payload.size() == 1) {
        // Old Authentication Method Switch Request: a server without plugin auth asks for the
        // pre-4.1 scramble over the greeting's nonce.
        method_ = AuthMethod::OldPassword;
        return {firstResponse(), false};
    }
    // Protocol::AuthSwitchRequest: status tag [1], plugin name [NUL], plugin data [EOF]
    ByteReader r(payload);
    r.skip(1);
    std::string plugin = r.nulString();
    method_ = authMethodFor(plugin);
    ByteSpan data = r.rest();
    // The data is the new nonce followed by a NUL that is not part of it.
    if (!data.empty() && data.back() == 0) data = data.first(data.size() - 1);
    nonce_.assign(data.begin(), data.end());
    return {firstResponse(), false};
}

LoginExchange::Step LoginExchange::onMoreData(ByteSpan data) {
    if (stage_ != Stage::AwaitResult || method_ != AuthMethod::CachingSha2Password || data.size() != 1)
        throw malformedPacket();
    if (data[0] == kCachingFastAuthSuccess) {
        stage_ = Stage::AwaitOkAfterFast;
        return {std::nullopt, false};
    }
    if (data[0] == kCachingPerformFullAuth) {
        // No TLS here: the password goes under the pinned key at once, or not at all.
        Bytes encrypted = fullExchange();
        stage_ = Stage::AwaitFinal;
        return {std::move(encrypted), false};
    }
    throw malformedPacket();
}

}  // namespace wire
