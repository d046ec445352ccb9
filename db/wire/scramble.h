#pragma once
// The password scrambles of the auth methods this client speaks, as pure functions. The
// hashing and RSA come from OpenSSL libcrypto. An empty password scrambles to nothing:
// the server expects an empty answer for an account without a password.

#include <array>
#include <cstdint>
#include <string_view>

#include "db/wire/bytes.h"

namespace wire {

// mysql_native_password: SHA1(password) XOR SHA1(nonce + SHA1(SHA1(password))), 20 bytes.
[[nodiscard]] Bytes scrambleNativePassword(std::string_view password, ByteSpan nonce);

// caching_sha2_password fast path:
// SHA256(password) XOR SHA256(SHA256(SHA256(password)) + nonce), 32 bytes.
[[nodiscard]] Bytes scrambleCachingSha2Password(std::string_view password, ByteSpan nonce);

// The pre-4.1 password hash (OLD_PASSWORD()): two 31-bit words; blanks and tabs are skipped.
[[nodiscard]] std::array<uint32_t, 2> oldPasswordHash(ByteSpan text) noexcept;

// mysql_old_password: the 8-byte scramble over the first 8 bytes of the nonce.
// A nonce shorter than 8 bytes is malformed.
[[nodiscard]] Bytes scrambleOldPassword(std::string_view password, ByteSpan nonce);

// The full path of caching_sha2_password and sha256_password without TLS: (password + NUL)
// XOR the nonce (repeated), encrypted with the server's RSA public key (PEM, SubjectPublicKeyInfo)
// under RSA_PKCS1_OAEP_PADDING. keyPath names the key's file in the messages: Error(Auth) when
// the PEM holds no RSA public key, or the password does not fit into one block of it.
[[nodiscard]] Bytes encryptPasswordRsa(std::string_view password, ByteSpan nonce,
                                       std::string_view publicKeyPem, const std::string& keyPath);

// Whether the PEM text holds an RSA public key that encryptPasswordRsa can use.
[[nodiscard]] bool isRsaPublicKeyPem(std::string_view publicKeyPem);

}  // namespace wire
