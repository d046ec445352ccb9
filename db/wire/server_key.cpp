/*
 * Loads a key file whole without checking that it holds a key. Failures come back as text in
 * readFailure instead of being thrown, and pem is filled only after the entire file was read.
 */
#include "db/wire/server_key.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace wire {
namespace {

// A public key in PEM is well under a kilobyte; anything this large is not one.
constexpr size_t kMaxKeyFileSize = 1 << 20;

}  // namespace

PinnedServerKey readPinnedServerKey(const std::string& path, bool named) {
    PinnedServerKey key;
    key.path = path;
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        // A file that does not exist is a failure only when named is true.
        if (errno != ENOENT || named) key.readFailure = std::strerror(errno);
        return key;
    }
    std::string content;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        content.append(buffer, n);
        if (content.size() > kMaxKeyFileSize) {
            key.readFailure = "it is far larger than a public key";
            return key;
        }
    }
    // fread returns 0 both at the end of the file and on an error; this tells them apart.
    if (std::ferror(file.get())) {
        key.readFailure = std::strerror(errno);
        return key;
    }
    key.pem = std::move(content);
    return key;
}

}  // namespace wire
