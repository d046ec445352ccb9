#pragma once
// An RSA key pair made by the test with OpenSSL, standing in for a server's key, with the
// decryption that the server performs on the full-path password.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "db/wire/bytes.h"

namespace wiretest {

class RsaTestKey {
public:
    // 2048 bits, as MySQL servers make theirs; made once per test program.
    static const RsaTestKey& shared() {
        static const RsaTestKey key;
        return key;
    }
    // A second pair: a key that is not the server's.
    static const RsaTestKey& other() {
        static const RsaTestKey key;
        return key;
    }

    std::string publicKeyPem() const {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_.get()) != 1) throw std::runtime_error("PEM export failed");
        char* data = nullptr;
        long size = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, size_t(size));
    }

    wire::Bytes decrypt(const wire::Bytes& cipher) const {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr),
                                                                       EVP_PKEY_CTX_free);
        size_t length = 0;
        if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
            EVP_PKEY_decrypt(ctx.get(), nullptr, &length, cipher.data(), cipher.size()) != 1)
            throw std::runtime_error("RSA decrypt setup failed");
        wire::Bytes plain(length);
        if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, cipher.data(), cipher.size()) != 1)
            throw std::runtime_error("RSA decrypt failed");
        plain.resize(length);
        return plain;
    }

    // What the server recovers: the decrypted bytes XOR the nonce, i.e. password + NUL.
    wire::Bytes recoverPassword(const wire::Bytes& cipher, const wire::Bytes& nonce) const {
        wire::Bytes plain = decrypt(cipher);
        for (size_t i = 0; i < plain.size(); ++i) plain[i] ^= nonce[i % nonce.size()];
        return plain;
    }

private:
    RsaTestKey() : key_(EVP_RSA_gen(2048), EVP_PKEY_free) {
        if (!key_) throw std::runtime_error("RSA key generation failed");
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace wiretest
