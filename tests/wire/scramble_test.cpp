// Known answers for the three password scrambles. The expected values were computed
// independently with Python: hashlib.sha1/sha256 for the native and caching_sha2 forms, and
// a separate Python transcription of the pre-4.1 algorithm for the old form, whose hash
// words agree with passlib's published mysql323 value and with the server's OLD_PASSWORD().

#include <gtest/gtest.h>

#include <string>

#include "db/wire/errors.h"
#include "db/wire/scramble.h"
#include "tests/wire/error_of.h"
#include "tests/wire/packet_builders.h"
#include "tests/wire/rsa_test_key.h"

namespace {

using wire::Bytes;
using wiretest::bytes;
using wiretest::hex;

struct ScrambleCase {
    const char* name;
    std::string password;
    Bytes nonce;
    const char* native;
    const char* cachingSha2;
    const char* old;
};

const ScrambleCase kCases[] = {
    {"ascii", "secret", bytes("0123456789ABCDEFGHIJ"), "98caf366d2b757c855ccd18ae3906cf759fc13f7",
     "32d6885bc6810c804853e129951fc8f4ac13e10646d3ff324e2f322fe99c2c50", "5053595c49555541"},
    {"shipped_shape", "ABCD123-EFGH456-IJKL789-MNOP012", bytes("\x01\x7f:;<=>?@[\\]^_`{|}~!"),
     "cfb2db5f53b4f26766a110f17b08711ac862c5e0",
     "e474eafb3fd628dcca96d8c19040a2843f6af25d2986b128b5ac79124c2f071e", "405d5b574d51584d"},
    // cp1251 bytes, a blank and a tab: the old hash skips the blank and the tab.
    {"high_bytes_blank_tab", "\xcf\xe0\xf0\xee\xeb\xfc pass\tword", bytes("Zq5&yT9#m$Lk2@Wp8!Rx"),
     "9edf54def2b3e2fd866b9f9a490f66a72b57b601",
     "fd608f84e632ae5130beeb968e418fd25eb3fcdbe10f6745caa745a0761a230d", "41554b44495d5a40"},
    // An empty password is sent empty, in every method.
    {"empty", "", bytes("0123456789ABCDEFGHIJ"), "", "", ""},
};

void PrintTo(const ScrambleCase& c, std::ostream* os) { *os << c.name; }

class ScrambleKnownAnswer : public testing::TestWithParam<ScrambleCase> {};

TEST_P(ScrambleKnownAnswer, NativePassword) {
    EXPECT_EQ(wire::scrambleNativePassword(GetParam().password, GetParam().nonce), hex(GetParam().native));
}

TEST_P(ScrambleKnownAnswer, CachingSha2Password) {
    EXPECT_EQ(wire::scrambleCachingSha2Password(GetParam().password, GetParam().nonce), hex(GetParam().cachingSha2));
}

TEST_P(ScrambleKnownAnswer, OldPasswordUsesFirstEightNonceBytes) {
    const ScrambleCase& c = GetParam();
    EXPECT_EQ(wire::scrambleOldPassword(c.password, c.nonce), hex(c.old));
    Bytes firstEight(c.nonce.begin(), c.nonce.begin() + 8);
    EXPECT_EQ(wire::scrambleOldPassword(c.password, firstEight), hex(c.old));
}

INSTANTIATE_TEST_SUITE_P(Table, ScrambleKnownAnswer, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OldPasswordHash, MatchesPublishedAndServerValues) {
    struct {
        std::string text;
        uint32_t word0, word1;
    } cases[] = {
        {"password", 0x5d2e1939, 0x3cc5ef67},       // passlib's mysql323 example
        {"pass word", 0x5d2e1939, 0x3cc5ef67},      // blanks do not count
        {"mariadb", 0x021bec66, 0x5bf663f1},        // SELECT OLD_PASSWORD('mariadb') on MariaDB 10.11
        {"\xcf\xe0\xf0\xee\xeb\xfc", 0x49d70052, 0x1ed61627},  // OLD_PASSWORD(X'cfe0f0eeebfc')
    };
    for (const auto& c : cases) {
        auto h = wire::oldPasswordHash(wire::asBytes(c.text));
        EXPECT_EQ(h[0], c.word0) << c.text;
        EXPECT_EQ(h[1], c.word1) << c.text;
    }
}

TEST(OldPasswordScramble, ShortNonceIsMalformed) {
    EXPECT_THROW((void)wire::scrambleOldPassword("secret", bytes("1234567")), wire::Error);
}

TEST(RsaPassword, ServerRecoversPasswordAndNul) {
    const auto& key = wiretest::RsaTestKey::shared();
    for (std::string password : {std::string("secret"), std::string("ABCD123-EFGH456-IJKL789-MNOP012"),
                                 std::string("")}) {
        Bytes cipher = wire::encryptPasswordRsa(password, wiretest::kNonce, key.publicKeyPem(), "key.pem");
        EXPECT_EQ(cipher.size(), 256u);
        Bytes expected(password.begin(), password.end());
        expected.push_back(0);
        EXPECT_EQ(key.recoverPassword(cipher, wiretest::kNonce), expected);
    }
}

TEST(RsaPassword, OaepIsRandomised) {
    const auto& key = wiretest::RsaTestKey::shared();
    std::string pem = key.publicKeyPem();
    EXPECT_NE(wire::encryptPasswordRsa("secret", wiretest::kNonce, pem, "key.pem"),
              wire::encryptPasswordRsa("secret", wiretest::kNonce, pem, "key.pem"));
}

TEST(RsaPassword, UnusableKeyIsAnAuthErrorNamingTheFileWithoutThePassword) {
    const std::string password = "Secret-Never-Shown";
    std::string pem = wiretest::RsaTestKey::shared().publicKeyPem();
    struct {
        const char* name;
        std::string key;
        std::string password;
        const char* message;
    } cases[] = {
        {"not_pem", "garbage", password, "The server's public key file '/etc/k.pem' holds no RSA public key in PEM form"},
        {"truncated", pem.substr(0, pem.size() / 2), password,
         "The server's public key file '/etc/k.pem' holds no RSA public key in PEM form"},
        {"password_longer_than_a_block", pem, std::string(300, 'x') + password,
         "The password is too long to be encrypted with the server's public key in '/etc/k.pem'"},
    };
    for (const auto& c : cases) {
        wire::Error e =
            wiretest::errorOf([&] { (void)wire::encryptPasswordRsa(c.password, wiretest::kNonce, c.key, "/etc/k.pem"); });
        EXPECT_EQ(e.kind(), wire::ErrorKind::Auth) << c.name;
        EXPECT_EQ(e.number(), wire::kAuthPluginErr) << c.name;
        EXPECT_STREQ(e.what(), c.message) << c.name;
    }
    EXPECT_FALSE(wire::isRsaPublicKeyPem("garbage"));
    EXPECT_TRUE(wire::isRsaPublicKeyPem(pem));
}

}  // namespace
