// Preloaded into the tool and into the stock client alike, so that both are timed over the
// same span: from the connect() to the server's port to the close() of that socket, login and
// COM_QUIT included, process start-up and exit not. Writes "connect=<s> close=<s>" (monotonic
// clock) to the file named by BENCH_SESSION_SPAN; a process that exits without closing the
// socket gets its exit as the end.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr unsigned short kServerPort = 3306;

int tracked = -1;
double connectedAt = 0;
bool written = false;

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void writeSpan(double end) {
    if (written || tracked < 0) return;
    written = true;
    if (const char* path = std::getenv("BENCH_SESSION_SPAN")) {
        if (FILE* out = std::fopen(path, "w")) {
            std::fprintf(out, "connect=%.6f close=%.6f\n", connectedAt, end);
            std::fclose(out);
        }
    }
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct AtExit {
    ~AtExit() { writeSpan(now()); }
} atExit;

}  // namespace

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    static auto next = real<int (*)(int, const sockaddr*, socklen_t)>("connect");
    if (tracked < 0 && address && address->sa_family == AF_INET &&
        ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port) == kServerPort) {
        tracked = fd;
        connectedAt = now();
    }
    return next(fd, address, length);
}

extern "C" int close(int fd) {
    static auto next = real<int (*)(int)>("close");
    if (fd == tracked && !written) writeSpan(now());
    return next(fd);
}
