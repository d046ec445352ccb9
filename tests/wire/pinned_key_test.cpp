// The password's full exchange against scripted servers of our own over TCP: it runs only
// under the key that the operator pinned, never under a key that the server sends. The
// servers verify what they receive as a server does (the caching_sha2 scramble against the
// stored digest, the RSA block by decrypting it with the private key) and keep every packet
// the client sent after its handshake response.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "db/wire/errors.h"
#include "db/wire/server_key.h"
#include "db/wire/session.h"
#include "tests/wire/error_of.h"
#include "tests/wire/packet_builders.h"
#include "tests/wire/rsa_test_key.h"
#include "tests/wire/scripted_server.h"

namespace {

namespace fs = std::filesystem;
using wire::Bytes;
using wiretest::bytes;
using wiretest::cat;
using wiretest::GreetingBuilder;
using wiretest::hex;
using wiretest::RsaTestKey;
using wiretest::ScriptedServer;
using wiretest::ScriptSocket;

const std::string kPassword = "Pinned-Secret-7";
const Bytes kSwitchNonce = bytes("Zq5&yT9#m$Lk2@Wp8!Rx");

Bytes sha(const EVP_MD* md, std::initializer_list<Bytes> parts) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    for (const Bytes& p : parts) EVP_DigestUpdate(ctx, p.data(), p.size());
    Bytes out(EVP_MD_get_size(md));
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &n);
    EVP_MD_CTX_free(ctx);
    return out;
}

Bytes xorWith(Bytes a, const Bytes& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
    return a;
}

// The parts of a handshake response (no database named) that the scripts read.
struct Response {
    Bytes auth;
    std::string plugin;
};
std::optional<Response> parseResponse(const Bytes& r) {
    // fixed head [32], user [NUL], auth data [lenenc: 1 byte, or 0xFC and 2 bytes], plugin name [NUL]
    size_t at = 32;
    while (at < r.size() && r[at] != 0) ++at;
    if (++at + 3 > r.size()) return std::nullopt;
    size_t length = r[at++];
    if (length == 0xFC) {
        length = r[at] | (r[at + 1] << 8);
        at += 2;
    } else if (length > 0xFC) {
        return std::nullopt;
    }
    if (at + length > r.size()) return std::nullopt;
    Response out;
    out.auth.assign(r.begin() + at, r.begin() + at + length);
    at += length;
    out.plugin.assign(r.begin() + at, std::find(r.begin() + at, r.end(), 0));
    return out;
}

// The server's checks for an account whose password is kPassword.
bool fastScrambleOk(const Bytes& scramble, const Bytes& nonce) {
    const Bytes stored = sha(EVP_sha256(), {sha(EVP_sha256(), {bytes(kPassword)})});
    if (scramble.size() != 32) return false;
    return sha(EVP_sha256(), {xorWith(scramble, sha(EVP_sha256(), {stored, nonce}))}) == stored;
}
bool nativeScrambleOk(const Bytes& scramble, const Bytes& nonce) {
    const Bytes stage1 = sha(EVP_sha1(), {bytes(kPassword)});
    return scramble == xorWith(stage1, sha(EVP_sha1(), {nonce, sha(EVP_sha1(), {stage1})}));
}
// The RSA block decrypted with the server's private key: password + NUL, XOR the nonce.
bool rsaBlockOk(const Bytes& block, const Bytes& nonce) {
    if (block.size() != 256) return false;
    try {
        return RsaTestKey::shared().recoverPassword(block, nonce) == cat({bytes(kPassword), hex("00")});
    } catch (const std::exception&) {
        return false;  // not encrypted under the server's key
    }
}

const Bytes kAccessDenied =
    wiretest::errPacket(1045, "28000", "Access denied for user 'root'@'127.0.0.1' (using password: YES)");

// A key file of the test's own.
class KeyFile {
public:
    explicit KeyFile(const std::optional<std::string>& content)
        : dir_(fs::temp_directory_path() / ("pinned-key-" + std::to_string(getpid()) + "-" + std::to_string(++count_))) {
        fs::create_directories(dir_);
        path_ = (dir_ / "server-public-key.pem").string();
        if (content) std::ofstream(path_, std::ios::binary) << *content;
    }
    ~KeyFile() { fs::remove_all(dir_); }
    const std::string& path() const { return path_; }

private:
    static inline int count_ = 0;
    fs::path dir_;
    std::string path_;
};

// What a script saw; `accepted` when it let the client in.
struct Seen {
    std::optional<Response> response;
    std::vector<Bytes> after;  // every packet after the handshake response, until the client closed
    bool accepted = false;
};

using Script = std::function<void(ScriptSocket&, Seen&)>;

// Reads the packets that follow until the client closes.
void keepTheRest(ScriptSocket& s, Seen& seen) {
    while (auto p = s.read()) seen.after.push_back(*p);
}

// The client's answer to the server's last request (sequence id 3) decides: OK or refusal.
void judgeAnswer(ScriptSocket& s, Seen& seen, const std::function<bool(const Bytes&)>& good) {
    uint8_t seq = 0;
    auto answer = s.read(&seq);
    if (!answer) return;
    seen.after.push_back(*answer);
    if (seq != 3 || !good(*answer)) {
        s.write(4, kAccessDenied);
    } else {
        s.write(4, wiretest::okPacket());
        seen.accepted = true;
    }
    keepTheRest(s, seen);
}

struct Case {
    const char* name;
    std::optional<std::string> keyFile;  // its content; nullopt: no file where the tool looks
    bool named = false;                  // the operator named the file (the environment variable)
    Script script;
    std::optional<std::string> failure;  // expected message; nullopt: the login succeeds
    std::function<void(const Seen&)> check;
};

std::vector<Case> cases() {
    const std::string pem = RsaTestKey::shared().publicKeyPem();
    const std::string otherPem = RsaTestKey::other().publicKeyPem();
    const GreetingBuilder caching = GreetingBuilder().withPlugin("caching_sha2_password");
    const GreetingBuilder sha256 = GreetingBuilder().withPlugin("sha256_password");

    // caching_sha2_password: the fast path when cached, else "perform full authentication" and
    // then nothing but the RSA block under the server's key may come.
    auto cachingServer = [caching](bool cached) {
        return [caching, cached](ScriptSocket& s, Seen& seen) {
            s.write(0, caching.build());
            auto r = s.read();
            if (!r || !(seen.response = parseResponse(*r))) return;
            if (!fastScrambleOk(seen.response->auth, wiretest::kNonce)) return s.write(2, kAccessDenied);
            if (cached) {
                s.write(2, hex("01 03"));
                s.write(3, wiretest::okPacket());
                seen.accepted = true;
                return keepTheRest(s, seen);
            }
            s.write(2, hex("01 04"));
            judgeAnswer(s, seen, [](const Bytes& block) { return rsaBlockOk(block, wiretest::kNonce); });
        };
    };
    // An account on sha256_password reached by a switch from the native default.
    auto switchToSha256 = [](ScriptSocket& s, Seen& seen) {
        s.write(0, GreetingBuilder().build());
        auto r = s.read();
        if (!r || !(seen.response = parseResponse(*r))) return;
        s.write(2, wiretest::authSwitch("sha256_password", kSwitchNonce));
        judgeAnswer(s, seen, [](const Bytes& block) { return rsaBlockOk(block, kSwitchNonce); });
    };
    // sha256_password as the server's default, the account on mysql_native_password: whatever
    // the first answer is, the server switches, and checks the native scramble.
    auto sha256DefaultNativeAccount = [sha256](ScriptSocket& s, Seen& seen) {
        s.write(0, sha256.build());
        auto r = s.read();
        if (!r || !(seen.response = parseResponse(*r))) return;
        s.write(2, wiretest::authSwitch("mysql_native_password", kSwitchNonce));
        judgeAnswer(s, seen, [](const Bytes& scramble) { return nativeScrambleOk(scramble, kSwitchNonce); });
    };
    auto onlyTheQuit = [](const Seen& seen) {
        ASSERT_EQ(seen.after.size(), 1u);
        EXPECT_EQ(seen.after.back(), hex("01")) << "COM_QUIT";
    };
    auto nothingAfterTheResponse = [](const Seen& seen) {
        EXPECT_TRUE(seen.after.empty()) << seen.after.size() << " packets after the handshake response";
    };

    return {
        {"FastPathNeedsNoKey", std::nullopt, false, cachingServer(true), std::nullopt,
         [onlyTheQuit](const Seen& seen) {
             EXPECT_EQ(seen.response->plugin, "caching_sha2_password");
             onlyTheQuit(seen);
         }},
        {"FullPathWithoutAKeyIsRefusedAndSendsNothing", std::nullopt, false, cachingServer(false),
         "The server asks for the full exchange of the password (caching_sha2_password), which needs the server's "
         "public key in '{key}'",
         nothingAfterTheResponse},
        {"FullPathUnderThePinnedKey", pem, false, cachingServer(false), std::nullopt,
         [](const Seen& seen) {
             // The block came at once: no key request (0x02) before it.
             ASSERT_EQ(seen.after.size(), 2u);
             EXPECT_EQ(seen.after[0].size(), 256u);
             EXPECT_EQ(seen.after[1], hex("01"));
         }},
        {"SwitchToSha256UnderThePinnedKey", pem, true, switchToSha256, std::nullopt,
         [](const Seen& seen) {
             ASSERT_EQ(seen.after.size(), 2u);
             EXPECT_EQ(seen.after[0].size(), 256u) << "the block, and no key request (0x01) before it";
         }},
        {"SwitchToSha256WithoutAKeyIsRefused", std::nullopt, false, switchToSha256,
         "The server asks for the full exchange of the password (sha256_password), which needs the server's public "
         "key in '{key}'",
         nothingAfterTheResponse},
        {"APinnedKeyThatIsNotTheServersGetsItsRefusal", otherPem, false, cachingServer(false),
         "Access denied for user 'root'@'127.0.0.1' (using password: YES)",
         [](const Seen& seen) { EXPECT_EQ(seen.after.at(0).size(), 256u); }},
        {"Sha256DefaultWithAKeyThenSwitchToNative", pem, false, sha256DefaultNativeAccount, std::nullopt,
         [](const Seen& seen) {
             // The first answer was the password under the pinned key, over the greeting's nonce.
             EXPECT_EQ(seen.response->plugin, "sha256_password");
             EXPECT_TRUE(rsaBlockOk(seen.response->auth, wiretest::kNonce));
             ASSERT_EQ(seen.after.size(), 2u);
         }},
        {"Sha256DefaultWithoutAKeyThenSwitchToNative", std::nullopt, false, sha256DefaultNativeAccount, std::nullopt,
         [](const Seen& seen) {
             // Answered natively: nothing that needs a key, no key request.
             EXPECT_EQ(seen.response->plugin, "mysql_native_password");
             EXPECT_TRUE(nativeScrambleOk(seen.response->auth, wiretest::kNonce));
             ASSERT_EQ(seen.after.size(), 2u);
         }},
        {"MalformedKeyFile", std::string("-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n"), false,
         cachingServer(false), "The server's public key file '{key}' holds no RSA public key in PEM form",
         nothingAfterTheResponse},
        {"TruncatedKeyFile", pem.substr(0, pem.size() / 2), true, switchToSha256,
         "The server's public key file '{key}' holds no RSA public key in PEM form", nothingAfterTheResponse},
        {"NamedKeyFileMissing", std::nullopt, true, cachingServer(false),
         "The server's public key file '{key}' cannot be read: No such file or directory", nothingAfterTheResponse},
    };
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PinnedKeyLogin : public testing::TestWithParam<Case> {};

TEST_P(PinnedKeyLogin, RunsOnlyUnderThePinnedKey) {
    const Case& c = GetParam();
    KeyFile file(c.keyFile);
    Seen seen;
    ScriptedServer server([&](ScriptSocket& s) { c.script(s, seen); });

    wire::LoginParams p;
    p.host = server.host();
    p.user = "root";
    p.password = kPassword;
    p.timeout = std::chrono::milliseconds(5000);
    p.serverKey = wire::readPinnedServerKey(file.path(), c.named);
    wire::Session session;
    std::optional<wire::Error> error;
    try {
        session.open(p);
        session.quit();
    } catch (const wire::Error& e) {
        error = e;
    }
    server.join();

    if (c.failure) {
        ASSERT_TRUE(error) << "the login went through";
        std::string expected = *c.failure;
        if (auto at = expected.find("{key}"); at != std::string::npos) expected.replace(at, 5, file.path());
        EXPECT_EQ(error->what(), expected);
        EXPECT_FALSE(session.isOpen());
    } else {
        EXPECT_FALSE(error) << error->what();
        EXPECT_TRUE(seen.accepted);
    }
    ASSERT_TRUE(seen.response) << "no handshake response";
    // The password never travels as it is, in any packet.
    Bytes all = seen.response->auth;
    for (const Bytes& b : seen.after) all.insert(all.end(), b.begin(), b.end());
    EXPECT_EQ(std::search(all.begin(), all.end(), kPassword.begin(), kPassword.end()), all.end());
    c.check(seen);
}

INSTANTIATE_TEST_SUITE_P(Scripted, PinnedKeyLogin, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(PinnedServerKey, ReadAtStart) {
    KeyFile present(std::string("pem text"));
    KeyFile absent(std::nullopt);
    wire::PinnedServerKey read = wire::readPinnedServerKey(present.path(), false);
    EXPECT_EQ(read.path, present.path());
    EXPECT_EQ(read.pem, "pem text");
    EXPECT_EQ(read.readFailure, "");

    wire::PinnedServerKey none = wire::readPinnedServerKey(absent.path(), false);
    EXPECT_EQ(none.path, absent.path());
    EXPECT_FALSE(none.pem);
    EXPECT_EQ(none.readFailure, "") << "an absent default file pins no key";

    wire::PinnedServerKey named = wire::readPinnedServerKey(absent.path(), true);
    EXPECT_FALSE(named.pem);
    EXPECT_EQ(named.readFailure, "No such file or directory");

    wire::PinnedServerKey folder = wire::readPinnedServerKey(fs::temp_directory_path().string(), false);
    EXPECT_FALSE(folder.pem);
    EXPECT_EQ(folder.readFailure, "Is a directory");
}

}  // namespace
