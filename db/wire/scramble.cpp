/*
 * Computes login answers from a password and the server's nonce. The native and SHA-2 scrambles
 * share xorScramble, the pre-4.1 one uses its own hash and random generator, and the RSA path
 * encrypts the masked password under the given key. No state is kept between calls. An empty
 * password gives an empty result in the scrambles, while the RSA path still encrypts its
 * terminating NUL.
 */
#include "db/wire/scramble.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

#include "db/wire/constants.h"
#include "db/wire/errors.h"

namespace wire {
namespace {

// The digest of the concatenated parts.
Bytes digest(const EVP_MD* md, std::initializer_list<ByteSpan> parts) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // Once a step fails, ok stays false and the remaining calls are skipped, so one check covers
    // them all, a failed allocation included.
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
    for (ByteSpan p : parts) ok = ok && EVP_DigestUpdate(ctx.get(), p.data(), p.size()) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &length) == 1;
    if (!ok) throw std::runtime_error("OpenSSL digest failed");
    out.resize(length);
    return out;
}

// XOR(H(password), H(H(H(password)) + nonce)) for SHA-256, or with nonce first for SHA-1:
// the two methods differ only in digest and in the order of the last concatenation.
Bytes xorScramble(const EVP_MD* md, std::string_view password, ByteSpan nonce, bool nonceFirst) {
    if (password.empty()) return {};
    Bytes stage1 = digest(md, {asBytes(password)});
    Bytes stage2 = digest(md, {stage1});
    Bytes stage3 = nonceFirst ? digest(md, {nonce, stage2}) : digest(md, {stage2, nonce});
    // A server that holds stage2 can compute stage3 as well, undo this XOR to get stage1, and
    // check that the digest of stage1 equals stage2.
    for (size_t i = 0; i < stage1.size(); ++i) stage1[i] ^= stage3[i];
    OPENSSL_cleanse(stage2.data(), stage2.size());
    return stage1;
}

// The random-number generator of the pre-4.1 scramble.
struct OldRandom {
    static constexpr uint64_t kMax = 0x3FFFFFFF;
    uint64_t seed1, seed2;
    OldRandom(uint32_t s1, uint32_t s2) : seed1(s1 % kMax), seed2(s2 % kMax) {}
    double next() {
        // seed2 builds on the seed1 just updated, so these two lines cannot be swapped: seeds 1
        // and 2 become 5 and 40. The remainder keeps seed1 below kMax, so the result is at least 0
        // and below 1.
        seed1 = (seed1 * 3 + seed2) % kMax;
        seed2 = (seed1 + seed2 + 33) % kMax;
        return double(seed1) / double(kMax);
    }
};

}  // namespace

Bytes scrambleNativePassword(std::string_view password, ByteSpan nonce) {
    return xorScramble(EVP_sha1(), password, nonce, true);
}

Bytes scrambleCachingSha2Password(std::string_view password, ByteSpan nonce) {
    return xorScramble(EVP_sha256(), password, nonce, false);
}

std::array<uint32_t, 2> oldPasswordHash(ByteSpan text) noexcept {
    // Only the low 31 bits are kept, and they depend only on low bits of every step, so
    // 32-bit arithmetic gives the words that the server computes.
    uint32_t nr = 1345345333, add = 7, nr2 = 0x12345671;
    for (uint8_t c : text) {
        if (c == ' ' || c == '\t') continue;
        uint32_t tmp = c;
        nr ^= (((nr & 63) + add) * tmp) + (nr << 8);
        nr2 += (nr2 << 8) ^ nr;
        add += tmp;
    }
    return {nr & 0x7FFFFFFF, nr2 & 0x7FFFFFFF};
}

Bytes scrambleOldPassword(std::string_view password, ByteSpan nonce) {
    if (password.empty()) return {};
    if (nonce.size() < kOldScrambleLength) throw malformedPacket();
    auto hashPassword = oldPasswordHash(asBytes(password));
    auto hashNonce = oldPasswordHash(nonce.first(kOldScrambleLength));
    OldRandom rnd(hashPassword[0] ^ hashNonce[0], hashPassword[1] ^ hashNonce[1]);
    Bytes out(kOldScrambleLength);
    // Each draw gives 0 to 30, so the bytes lie in 64 to 94: a draw of 0.5 gives 15 + 64 = 79. The
    // extra draw must come after these; if it is 5, it turns 79 into 74.
    for (uint8_t& b : out) b = uint8_t(uint32_t(rnd.next() * 31) + 64);
    auto extra = uint8_t(uint32_t(rnd.next() * 31));
    for (uint8_t& b : out) b ^= extra;
    return out;
}

namespace {

using PublicKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The RSA public key of a PEM text, or null.
PublicKey readRsaPublicKey(std::string_view pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
    PublicKey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    // A PEM text may hold another kind of key, such as an elliptic-curve one; that counts as no
    // key here.
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) key.reset();
    ERR_clear_error();
    return key;
}

}  // namespace

bool isRsaPublicKeyPem(std::string_view publicKeyPem) { return readRsaPublicKey(publicKeyPem) != nullptr; }

Bytes encryptPasswordRsa(std::string_view password, ByteSpan nonce, std::string_view publicKeyPem,
                         const std::string& keyPath) {
    // An empty nonce would make the modulo below divide by zero.
    if (nonce.empty()) throw malformedPacket();
    PublicKey key = readRsaPublicKey(publicKeyPem);
    if (!key) throw serverKeyMalformed(keyPath);

    Bytes plain(password.begin(), password.end());
    plain.push_back(0);
    // The nonce repeats: with 20 bytes, plain[20] meets nonce[0] again. The closing NUL is masked
    // as well.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] ^= nonce[i % nonce.size()];

    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                   EVP_PKEY_CTX_free);
    size_t length = 0;
    bool ok = ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
              EVP_PKEY_encrypt(ctx.get(), nullptr, &length, plain.data(), plain.size()) == 1;
    // The call with a null output buffer only asked for the maximum length; the next one writes
    // the data and sets the actual length.
    Bytes out(length);
    ok = ok && EVP_PKEY_encrypt(ctx.get(), out.data(), &length, plain.data(), plain.size()) == 1;
    // Wiped ahead of the check, so the masked password is cleared on failure too.
    OPENSSL_cleanse(plain.data(), plain.size());
    // OAEP fails when the password does not fit into one block of the key.
    if (!ok) {
        ERR_clear_error();
        throw serverKeyTooSmall(keyPath);
    }
    out.resize(length);
    return out;
}

}  // namespace wire
