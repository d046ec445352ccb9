// The real executable under an X server of its own, driven through the keyboard, in failure
// scenarios: the failure box appears, and once it is confirmed the window is still there. The
// password (from the environment or from the configuration folder) appears in nothing the
// process writes to stdout or stderr, in nothing a scripted server received, and the process
// writes no file into its home, configuration, cache, data or runtime folders.

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/robustness/hostile_server.h"
#include "tests/robustness/tool_press.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/loopback.h"
#include "tests/support/test_server.h"
#include "tests/wire/rsa_test_key.h"

extern char** environ;

using namespace robustness;
namespace fs = std::filesystem;

namespace {

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int out, int err) {
    std::vector<char*> argv, envp;
    std::vector<std::string> a = args, e = env;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 1);
    if (err >= 0) posix_spawn_file_actions_adddup2(&fa, err, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

std::vector<std::string> inheritedEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}

// Runs a command to its end; its stdout.
std::string run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = spawn(args, env, pipeFds[1], devNull);
    ::close(pipeFds[1]);
    ::close(devNull);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return out;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// How long a wait on the tool or its X server may last at most. Every wait ends as soon as
// the tool (or the X server) ends, so this is reached only by one that hangs: far beyond any
// real start or press on a loaded machine.
constexpr auto kHangLimit = std::chrono::minutes(3);
constexpr auto kPoll = std::chrono::milliseconds(100);

// A process the test started: whether it still runs, and how it ended.
class Child {
public:
    void started(pid_t pid) { pid_ = pid; }
    bool running() {
        if (pid_ <= 0 || ended_) return false;
        if (waitpid(pid_, &status_, WNOHANG) != pid_) return true;
        ended_ = true;
        return false;
    }
    // The exit code once it has ended (128 + the signal when one ended it).
    std::optional<int> exitCode() {
        if (running() || !ended_) return std::nullopt;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }
    std::string state() {
        if (pid_ <= 0) return "did not start";
        if (running()) return "running (pid " + std::to_string(pid_) + ")";
        if (WIFSIGNALED(status_))
            return "ended by signal " + std::to_string(WTERMSIG(status_)) + " (" + strsignal(WTERMSIG(status_)) + ")";
        return "exited with code " + std::to_string(WEXITSTATUS(status_));
    }
    void signal(int sig) {
        if (running()) kill(pid_, sig);
    }
    void stop() {
        if (!running()) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, &status_, 0);
        ended_ = true;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// The last lines of a file the tool or the X server wrote, with every test password blanked
// out, indented under a heading.
std::string tailOf(const fs::path& path, const std::string& heading) {
    std::istringstream text(redacted(readFile(path)));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    if (lines.empty()) return "\n  " + heading + ": (empty)";
    std::string shown = "\n  " + heading + ":";
    for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) shown += "\n    " + lines[i];
    return shown;
}

// A private X server for the test process.
class XServer {
public:
    XServer() : log_(fs::temp_directory_path() / ("robust-xvfb-" + std::to_string(getpid()) + "-" +
                                                  std::to_string(++count_) + ".log")) {
        // Xvfb picks a free display and writes its number to the pipe it inherits. No reset
        // when its last client goes: a reset closes every connection still in its setup, so
        // the test's own xdotool ending just as the tool connects would make the tool abort
        // with "could not connect to display".
        int fds[2];
        if (pipe(fds) != 0) return;
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        xvfb_.started(spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten",
                             "tcp", "-noreset"},
                            inheritedEnvironment(), devNull, log));
        ::close(devNull);
        ::close(log);
        ::close(fds[1]);
        // The number comes once Xvfb listens; the pipe ends without one when it ends first.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (::poll(&p, 1, int(std::chrono::milliseconds(kHangLimit).count())) > 0 && ::read(fds[0], &c, 1) == 1 &&
               c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~XServer() {
        xvfb_.stop();
        fs::remove(log_);
    }
    const std::string& display() const { return display_; }
    testing::AssertionResult started() {
        if (!display_.empty()) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "Xvfb did not start: " << state();
    }
    // Whether Xvfb runs and takes a connection, and what it wrote.
    std::string state() {
        std::string s = xvfb_.state();
        if (xvfb_.running() && !display_.empty()) {
            xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
            s += xcb_connection_has_error(connection) ? ", refusing connections" : ", answering";
            xcb_disconnect(connection);
        }
        return s + tailOf(log_, "Xvfb's stderr");
    }
    // Every top-level window: id, name, whether it is on screen, geometry.
    std::string windows() const {
        xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return "\n  windows: none can be listed, the X server takes no connection";
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        std::ostringstream listed;
        listed << "\n  top-level windows:";
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
        const int count = tree ? xcb_query_tree_children_length(tree) : 0;
        const xcb_window_t* children = tree ? xcb_query_tree_children(tree) : nullptr;
        for (int i = 0; i < count; ++i) {
            const xcb_window_t w = children[i];
            auto* attributes =
                xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, w), nullptr);
            auto* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, w), nullptr);
            auto* name = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
            const std::string title = name ? std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                                         size_t(xcb_get_property_value_length(name)))
                                           : std::string();
            const char* shown = !attributes                                          ? "gone"
                                : attributes->map_state == XCB_MAP_STATE_VIEWABLE ? "viewable"
                                                                                    : "not viewable";
            listed << "\n    " << w << " \"" << title << "\" " << shown;
            if (geometry)
                listed << " " << geometry->width << "x" << geometry->height << "+" << geometry->x << "+" << geometry->y;
            free(attributes);
            free(geometry);
            free(name);
        }
        if (count == 0) listed << " none";
        free(tree);
        xcb_disconnect(connection);
        return listed.str();
    }
    bool running() { return xvfb_.running(); }

private:
    static inline int count_ = 0;
    fs::path log_;
    Child xvfb_;
    std::string display_;
};

// One start of the real tool with a home of its own.
class RealTool {
public:
    RealTool(XServer& x, const std::optional<std::string>& passwordInEnvironment,
             const std::optional<std::string>& passwordFile, const std::optional<std::string>& serverKeyFile = {})
        : x_(x),
          dir_(fs::temp_directory_path() /
               ("robust-tool-" + std::to_string(getpid()) + "-" + std::to_string(++count_))) {
        fs::remove_all(dir_);
        for (const char* d : {"home/.config", "home/.cache", "home/.local/share", "runtime"})
            fs::create_directories(dir_ / d);
        fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        if (passwordFile) {
            fs::create_directories(dir_ / "home/.config/tarifa2022");
            std::ofstream(dir_ / "home/.config/tarifa2022/password") << *passwordFile << "\n";
        }
        if (serverKeyFile) {
            fs::create_directories(dir_ / "home/.config/tarifa2022");
            std::ofstream(dir_ / "home/.config/tarifa2022/server-public-key.pem") << *serverKeyFile;
        }
        before_ = files();

        env_ = {"DISPLAY=" + x.display()};
        for (const std::string& e : inheritedEnvironment()) {
            const std::string name = e.substr(0, e.find('='));
            if (name == "PATH" || name == "LANG" || name == "LC_ALL") env_.push_back(e);
        }
        std::vector<std::string> toolEnv = env_;
        toolEnv.insert(toolEnv.end(),
                       {"HOME=" + (dir_ / "home").string(), "XDG_CONFIG_HOME=" + (dir_ / "home/.config").string(),
                        "XDG_CACHE_HOME=" + (dir_ / "home/.cache").string(),
                        "XDG_DATA_HOME=" + (dir_ / "home/.local/share").string(),
                        "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string()});
        if (passwordInEnvironment) toolEnv.push_back("TARIFA_DB_PASSWORD=" + *passwordInEnvironment);
        int out = ::open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        int err = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        tool_.started(spawn({TARIFA_EXECUTABLE}, toolEnv, out, err));
        ::close(out);
        ::close(err);
    }
    ~RealTool() {
        stop();
        fs::remove_all(dir_);
    }

    // The tool's windows that are on screen: its main window, and the failure box while shown.
    std::vector<std::string> visibleWindows() {
        std::vector<std::string> ids;
        std::istringstream lines(xdotool({"search", "--onlyvisible", "--name", "^tarifa2022$"}));
        for (std::string id; std::getline(lines, id);)
            if (!id.empty()) ids.push_back(id);
        return ids;
    }
    // Until n of the tool's windows are on screen. A failure says what was seen instead.
    testing::AssertionResult waitForWindows(size_t n) {
        return waitFor([&] { return visibleWindows().size() == n; },
                       std::to_string(n) + " window(s) named tarifa2022 on screen");
    }
    // Gives the window the input focus, as a window manager would, and waits until it has it.
    testing::AssertionResult focus(const std::string& window) {
        return waitFor(
            [&] {
                xdotool({"windowfocus", window});
                return xdotool({"getwindowfocus"}) == window + "\n";
            },
            "the input focus on window " + window);
    }
    // Until cond holds, the tool ends or the X server ends, at most kHangLimit.
    template <typename Cond>
    testing::AssertionResult waitFor(Cond cond, const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        for (;;) {
            if (cond()) return testing::AssertionSuccess();
            if (!tool_.running() || !x_.running() || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(kPoll);
        }
        if (cond()) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "waited for " << what << report();
    }
    std::string xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"xdotool"};
        all.insert(all.end(), args.begin(), args.end());
        return run(all, env_);
    }
    // Holds the process (every thread of it) and lets it go on: what the X server sends it
    // meanwhile waits in its connection and is read in one batch.
    void hold() { tool_.signal(SIGSTOP); }
    void resume() { tool_.signal(SIGCONT); }
    // Without a window manager the window needs the focus given; Tab goes to the edit box,
    // the host is typed, and Tab goes back to the button.
    testing::AssertionResult typeHost(const std::string& window, const std::string& host) {
        if (testing::AssertionResult focused = focus(window); !focused) return focused;
        xdotool({"key", "Tab"});
        xdotool({"type", host});
        xdotool({"key", "Tab"});
        return testing::AssertionSuccess();
    }
    // The visible window that is not the main window: the failure box; empty when none.
    std::string boxBeside(const std::string& window) {
        std::string box;
        for (const std::string& w : visibleWindows())
            if (w != window) box = w;
        return box;
    }
    bool running() { return tool_.running(); }
    // Until the tool ends; it must end with this code.
    testing::AssertionResult endsWith(int code) {
        if (testing::AssertionResult ended = waitFor([&] { return !tool_.running(); }, "the tool to end"); !ended)
            return ended;
        if (tool_.exitCode() == code) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "expected exit code " << code << report();
    }
    // The tool still runs after this long.
    testing::AssertionResult keepsRunningFor(std::chrono::milliseconds span) {
        std::this_thread::sleep_for(span);
        if (tool_.running()) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the tool ended within " << span.count() << " ms" << report();
    }
    // What a failed wait saw: the tool's state and output, the X server's, and the windows.
    std::string report() {
        std::string r = "\n  the tool: " + tool_.state() + tailOf(dir_ / "stderr", "its stderr") +
                        tailOf(dir_ / "stdout", "its stdout") + "\n  the X server " + x_.display() + ": " +
                        x_.state();
        if (x_.running()) r += x_.windows();
        return r;
    }
    void stop() { tool_.stop(); }
    std::string output() { return readFile(dir_ / "stdout") + readFile(dir_ / "stderr"); }
    std::set<std::string> files() const {
        std::set<std::string> found;
        for (const char* d : {"home", "runtime"})
            for (const auto& entry : fs::recursive_directory_iterator(dir_ / d))
                found.insert(fs::relative(entry.path(), dir_).string());
        return found;
    }
    const std::set<std::string>& filesAtStart() const { return before_; }

private:
    static inline int count_ = 0;
    XServer& x_;
    fs::path dir_;
    std::vector<std::string> env_;
    std::set<std::string> before_;
    Child tool_;
};

struct Scenario {
    const char* name;
    bool passwordFromFile;  // else from the environment
    bool needsTestServer;
    bool hostileServer;  // the tool is sent to a scripted server that asks for the clear-text password
    std::string host;    // when neither server
    // The tool is sent to a scripted caching_sha2 server that asks for the full exchange, with
    // its public key in the tool's configuration folder; the server decrypts the password,
    // lets the tool in and refuses its first statement.
    bool pinnedKeyServer = false;
};
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }

class RealExecutable : public testing::TestWithParam<Scenario> {};

TEST_P(RealExecutable, ShowsTheFailureKeepsRunningAndLeaksNothing) {
    const Scenario& s = GetParam();
    if (s.needsTestServer && !testing_support::serverConfigured()) GTEST_SKIP() << "no test server";
    XServer x;
    ASSERT_TRUE(x.started());

    std::optional<HostileServer> hostile;
    // The server is reached through a proxy of this test's own, whose greetings name the
    // sessions of this tool: other tests' refused logins on the same server never count here.
    std::optional<testing_support::FaultProxy> proxy;
    std::string host = s.host;
    std::atomic<bool> decrypted{false};
    if (s.pinnedKeyServer) {
        hostile.emplace([&](Peer& p, int) {
            p.write(0, wiretest::GreetingBuilder{}.withPlugin("caching_sha2_password").build());
            if (!p.read()) return;
            p.write(2, wiretest::moreData({0x04}));  // perform full authentication
            auto block = p.read();
            try {
                decrypted = block && wiretest::RsaTestKey::shared().recoverPassword(*block, wiretest::kNonce) ==
                                         wiretest::bytes(kDistinctivePassword + '\0');
            } catch (const std::exception&) {
            }
            if (!decrypted) return p.write(4, wiretest::errPacket(1045, "28000", "Access denied"));
            p.write(4, wiretest::okPacket());
            if (p.nextQuery()) p.write(1, wiretest::errPacket(1146, "42S02", "Table 'baza.x' doesn't exist"));
            p.drainUntilClosed(5000);
        });
        host = hostile->host();
    } else if (s.hostileServer) {
        hostile.emplace([](Peer& p, int) {
            p.write(0, wiretest::GreetingBuilder{}.build());
            if (p.read()) p.write(2, wiretest::authSwitch("mysql_clear_password", {}));
            p.drainUntilClosed(5000);
        });
        host = hostile->host();
    } else if (s.needsTestServer) {
        proxy.emplace(testing_support::serverHost());
        host = proxy->host();
    }

    const std::string& secret = kDistinctivePassword;
    RealTool tool(x, s.passwordFromFile ? std::nullopt : std::optional(secret),
                  s.passwordFromFile ? std::optional(secret) : std::nullopt,
                  s.pinnedKeyServer ? std::optional(wiretest::RsaTestKey::shared().publicKeyPem()) : std::nullopt);
    ASSERT_TRUE(tool.waitForWindows(1)) << "the window did not appear";
    const std::string window = tool.visibleWindows().front();

    // Without a window manager the window needs the focus given; Tab goes to the edit box,
    // Tab again back to the button, and Enter presses it.
    ASSERT_TRUE(tool.focus(window));
    tool.xdotool({"key", "Tab"});
    tool.xdotool({"type", host});
    tool.xdotool({"key", "Tab", "Return"});
    ASSERT_TRUE(tool.waitForWindows(2)) << "no failure box";
    std::string box;
    for (const std::string& w : tool.visibleWindows())
        if (w != window) box = w;
    ASSERT_TRUE(tool.focus(box));
    tool.xdotool({"key", "Return"});
    ASSERT_TRUE(tool.waitForWindows(1)) << "the box did not go";
    EXPECT_EQ(tool.visibleWindows().front(), window);
    EXPECT_TRUE(tool.running()) << tool.report();
    tool.stop();

    expectAbsent(secret, tool.output(), "the tool's stdout or stderr");
    if (hostile) {
        hostile->stop();
        EXPECT_EQ(hostile->connections(), 1);
        expectAbsent(secret, hostile->received(), "what the scripted server received");
        if (s.pinnedKeyServer) {
            EXPECT_TRUE(decrypted) << "the password did not come under the key in the folder";
        }
    }
    if (s.needsTestServer) {
        // The password did travel, scrambled, from where the scenario put it.
        const auto log = sessionsThrough(*proxy);
        EXPECT_FALSE(log.empty()) << "the server logged no session of this tool";
        for (const auto& request : log) expectAbsent(secret, request.argument, "the server's log");
        EXPECT_TRUE(refusedWithAPassword(log)) << "the server did not refuse a password";
    }
    EXPECT_EQ(tool.files(), tool.filesAtStart()) << "the tool wrote files";
}

INSTANTIATE_TEST_SUITE_P(Failures, RealExecutable,
                         testing::Values(Scenario{"UnresolvableHost", false, false, false, "no-such-host.invalid"},
                                         Scenario{"RefusedLoginPasswordFromTheFile", true, true, false, ""},
                                         Scenario{"RefusedLoginPasswordFromTheEnvironment", false, true, false, ""},
                                         Scenario{"ServerAsksForTheClearTextPassword", false, false, true, ""},
                                         Scenario{"FullExchangeUnderTheKeyInTheConfigurationFolder", false, false,
                                                  false, "", true}),
                         ByName());

// The close request a window manager or task bar sends when the operator closes a window:
// the client message WM_PROTOCOLS carrying WM_DELETE_WINDOW.
void sendCloseRequest(const std::string& display, const std::string& window) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection)) << "cannot reach " << display;
    const auto atom = [&](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    };
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = xcb_window_t(std::stoul(window));
    request.type = atom("WM_PROTOCOLS");
    request.data.data32[0] = atom("WM_DELETE_WINDOW");
    request.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, so that the server has taken the request before this connection goes.
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_send_event_checked(connection, 0, request.window, XCB_EVENT_MASK_NO_EVENT,
                                           reinterpret_cast<const char*>(&request)));
    EXPECT_EQ(error, nullptr) << "the close request was refused";
    free(error);
    xcb_disconnect(connection);
}

// A server whose login takes a while (delayMs) and that then either drops the connection (a
// failing press) or answers a press on an updated baza with no baza1: the probes, then the drops.
HostileServer::Script slowLogin(bool thenSucceed, int delayMs = 1500) {
    return [thenSucceed, delayMs](Peer& p, int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        if (!thenSucceed || !p.login()) return;
        while (const std::optional<std::string> query = p.nextQuery()) {
            if (query->find("information_schema.columns") != std::string::npos)
                p.sendResult({"COLUMN_NAME"}, {{"y2022_1"}});
            else if (query->find("information_schema") != std::string::npos)
                p.sendResult({"NAME"}, {});
            else
                p.sendOk();
        }
    };
}

struct CloseCase {
    const char* name;
    enum When { Idle, DuringAFailingLogin, WhileTheBoxIsOpen, DuringASucceedingPress } when;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class RealExecutableClose : public testing::TestWithParam<CloseCase> {};

// A close request is never lost: while idle the tool ends at once; made during a press, it
// waits until the press has returned and, after a failure, until the box is confirmed; then
// the tool ends through its normal end, with exit code 0.
TEST_P(RealExecutableClose, EndsOnceThePressHasReturned) {
    const CloseCase::When when = GetParam().when;
    XServer x;
    ASSERT_TRUE(x.started());
    std::optional<HostileServer> server;
    std::optional<testing_support::RefusingEndpoint> refusing;
    std::string host;
    if (when == CloseCase::DuringAFailingLogin || when == CloseCase::DuringASucceedingPress) {
        server.emplace(slowLogin(when == CloseCase::DuringASucceedingPress));
        host = server->host();
    } else {
        host = refusing.emplace().host();  // a press that fails at once, without a name lookup
    }
    RealTool tool(x, kDistinctivePassword, std::nullopt);
    ASSERT_TRUE(tool.waitForWindows(1)) << "the window did not appear";
    const std::string window = tool.visibleWindows().front();

    if (when == CloseCase::Idle) {
        sendCloseRequest(x.display(), window);
        EXPECT_TRUE(tool.endsWith(0));
        return;
    }
    ASSERT_TRUE(tool.focus(window));
    tool.xdotool({"key", "Tab"});
    tool.xdotool({"type", host});
    tool.xdotool({"key", "Tab", "Return"});
    if (when != CloseCase::WhileTheBoxIsOpen) {
        // Inside the login wait: the server has taken the tool's connection and holds it.
        ASSERT_TRUE(tool.waitFor([&] { return server->connections() > 0; }, "the press to reach the server"))
            << "the press never reached the server";
        sendCloseRequest(x.display(), window);
    }
    if (when == CloseCase::DuringASucceedingPress) {
        EXPECT_TRUE(tool.endsWith(0));
        server->stop();
        // The press ran to its end: both drops were sent after the probes.
        EXPECT_NE(server->received().find("drop table if exists tarifa2022_2"), std::string::npos);
        return;
    }

    ASSERT_TRUE(tool.waitForWindows(2)) << "no failure box";
    if (when == CloseCase::WhileTheBoxIsOpen) sendCloseRequest(x.display(), window);
    EXPECT_TRUE(tool.keepsRunningFor(std::chrono::milliseconds(700))) << "the tool ended before the box was confirmed";
    ASSERT_EQ(tool.visibleWindows().size(), 2u) << "the box went without being confirmed" << tool.report();
    std::string box;
    for (const std::string& w : tool.visibleWindows())
        if (w != window) box = w;
    ASSERT_TRUE(tool.focus(box));
    tool.xdotool({"key", "Return"});
    EXPECT_TRUE(tool.endsWith(0)) << "the kept close request did not end the tool";
}

// A display where no X server runs: neither its lock file nor its socket is there, and
// nothing answers on it; host "127.0.0.1" names it over TCP.
std::string displayWithNoServer(const std::string& host = "") {
    for (int n = 700; n < 1000; ++n) {
        const std::string number = std::to_string(n);
        if (fs::exists("/tmp/.X" + number + "-lock") || fs::exists("/tmp/.X11-unix/X" + number)) continue;
        xcb_connection_t* connection = xcb_connect((host + ":" + number).c_str(), nullptr);
        const bool reached = !xcb_connection_has_error(connection);
        xcb_disconnect(connection);
        if (!reached) return host + ":" + number;
    }
    return {};
}

struct NoDisplayCase {
    const char* name;
    enum Display { Unset, NoServer, NoServerOverTcp, ScreenThatIsNotThere } display;
    std::vector<std::string> environment;  // besides DISPLAY
};
void PrintTo(const NoDisplayCase& c, std::ostream* os) { *os << c.name; }

class RealExecutableWithoutADisplay : public testing::TestWithParam<NoDisplayCase> {};

// Without a window system to reach, the tool says so in one line and ends with code 1,
// before the toolkit starts (which would end it by SIGABRT).
TEST_P(RealExecutableWithoutADisplay, SaysSoInOneLineAndEndsWith1) {
    const NoDisplayCase& c = GetParam();
    const fs::path dir = fs::temp_directory_path() / ("robust-nodisplay-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<std::string> env = {"HOME=" + dir.string()};
    for (const std::string& e : inheritedEnvironment()) {
        const std::string name = e.substr(0, e.find('='));
        if (name == "PATH" || name == "LANG" || name == "LC_ALL") env.push_back(e);
    }
    env.insert(env.end(), c.environment.begin(), c.environment.end());
    std::optional<XServer> x;
    std::string display;
    switch (c.display) {
    case NoDisplayCase::Unset: break;
    case NoDisplayCase::NoServer: display = displayWithNoServer(); break;
    case NoDisplayCase::NoServerOverTcp: display = displayWithNoServer("127.0.0.1"); break;
    case NoDisplayCase::ScreenThatIsNotThere:
        // The server runs, with one screen: screen 3 is not there.
        x.emplace();
        ASSERT_FALSE(x->display().empty()) << "Xvfb did not start";
        display = x->display() + ".3";
        break;
    }
    if (c.display != NoDisplayCase::Unset) {
        ASSERT_FALSE(display.empty()) << "every display number has a server";
        env.push_back("DISPLAY=" + display);
    }
    const fs::path errPath = dir / "stderr";
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = spawn({TARIFA_EXECUTABLE}, env, err, err);
    ::close(err);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string output = readFile(errPath);
    fs::remove_all(dir);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.find('\n'), output.size() - 1) << "not one line: " << output;
    if (c.display != NoDisplayCase::Unset)
        EXPECT_NE(output.find("'" + display + "'"), std::string::npos) << output;
    else
        EXPECT_NE(output.find("DISPLAY"), std::string::npos) << output;
}

// The tool opens its windows on X in a Wayland session too, and xcb may be named with its
// options.
INSTANTIATE_TEST_SUITE_P(
    Start, RealExecutableWithoutADisplay,
    testing::Values(NoDisplayCase{"DisplayUnset", NoDisplayCase::Unset, {}},
                    NoDisplayCase{"DisplayWithNoServer", NoDisplayCase::NoServer, {}},
                    NoDisplayCase{"TcpDisplayWithNoServer", NoDisplayCase::NoServerOverTcp, {}},
                    NoDisplayCase{"ScreenThatIsNotThere", NoDisplayCase::ScreenThatIsNotThere, {}},
                    NoDisplayCase{"XcbNamed", NoDisplayCase::NoServer, {"QT_QPA_PLATFORM=xcb"}},
                    NoDisplayCase{"XcbWithAnOption", NoDisplayCase::NoServer, {"QT_QPA_PLATFORM=xcb:nograb"}},
                    NoDisplayCase{"WaylandSessionDisplayUnset", NoDisplayCase::Unset, {"XDG_SESSION_TYPE=wayland"}},
                    NoDisplayCase{"WaylandSessionOnGnome", NoDisplayCase::NoServer,
                                  {"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=GNOME"}}),
    ByName());

// The X resource Xft.dpi sets the screen's density, as a desktop's settings do. Kept while
// the connection that set it stays open.
class ScreenDensity {
public:
    ScreenDensity(const std::string& display, int dpi) : connection_(xcb_connect(display.c_str(), nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
        xcb_generic_error_t* error = xcb_request_check(
            connection_, xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, screen->root,
                                                     XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                                                     uint32_t(resources.size()), resources.data()));
        EXPECT_EQ(error, nullptr) << "cannot set Xft.dpi";
        free(error);
    }
    ~ScreenDensity() { xcb_disconnect(connection_); }

private:
    xcb_connection_t* connection_;
};

// At 144 dots per inch the window is built by the tool's own rule (the window font 17
// pixels, whose "0" measures 19 pixels against 12 at 96 dots per inch: 563 x 260 scaled
// by 19 / 12), and Qt's own factor of 1.5 for that density comes on top of nothing.
TEST(RealExecutableScaling, AtXftDpi144TheWindowIsScaledOnce) {
    XServer x;
    ASSERT_TRUE(x.started());
    ScreenDensity density(x.display(), 144);
    RealTool tool(x, kDistinctivePassword, std::nullopt);
    ASSERT_TRUE(tool.waitForWindows(1)) << "the window did not appear";
    const std::string geometry = tool.xdotool({"getwindowgeometry", tool.visibleWindows().front()});
    EXPECT_NE(geometry.find("Position: 514,334"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Geometry: 891x412"), std::string::npos) << geometry;
}

INSTANTIATE_TEST_SUITE_P(CloseRequests, RealExecutableClose,
                         testing::Values(CloseCase{"WhileIdle", CloseCase::Idle},
                                         CloseCase{"DuringAFailingLogin", CloseCase::DuringAFailingLogin},
                                         CloseCase{"WhileTheBoxIsOpen", CloseCase::WhileTheBoxIsOpen},
                                         CloseCase{"DuringASucceedingPress", CloseCase::DuringASucceedingPress}),
                         ByName());

// Events read in one batch, while the tool is held, around a press and its failure box: in
// the orders an operator makes on a loaded machine or over a slow X link, clicks and keys on
// the button, the box confirmed or closed, close requests for the main window or the box. A
// close request read ahead of a click ends the tool and no press runs; one read after a click
// waits until the press it starts is over and its box, if any, is confirmed.
enum class Step { Click, Enter, Space, ConfirmBox, CloseBox, CloseMain };

struct BatchCase {
    const char* name;
    // Idle: the batch starts the press; BoxOpen: a failed press's box has the focus; InAPress:
    // the tool waits for the server's slow login.
    enum Start { Idle, BoxOpen, InAPress } start;
    // What a press meets: a server that drops the connection after the greeting's wait, an
    // address where nothing listens, or a server that answers a press on an updated baza.
    enum Server { Drops, Refuses, Answers } server;
    std::vector<Step> batch;
    enum Outcome { Ends, EndsOnceABoxIsConfirmed, KeepsRunning } outcome;
    int connections;  // the presses that reached the server, the first included (not counted where it refuses)
};
void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class RealExecutableCloseInABatch : public testing::TestWithParam<BatchCase> {};

TEST_P(RealExecutableCloseInABatch, FollowsTheOrderOfTheBatch) {
    const BatchCase& c = GetParam();
    using C = BatchCase;
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    // In a press the test acts on, the server answers after a while, so that the batch
    // queues while the tool waits for it.
    std::optional<HostileServer> server;
    std::optional<testing_support::RefusingEndpoint> refusing;
    std::string host;
    if (c.server == C::Refuses) {
        host = refusing.emplace().host();
    } else {
        server.emplace(slowLogin(c.server == C::Answers, c.start == C::InAPress ? 1500 : 0));
        host = server->host();
    }
    RealTool tool(x, kDistinctivePassword, std::nullopt);
    ASSERT_TRUE(tool.waitForWindows(1)) << "the window did not appear";
    const std::string window = tool.visibleWindows().front();
    ASSERT_TRUE(tool.typeHost(window, host));
    // The pointer rests on the button, clear of the box, which sits lower in the window.
    tool.xdotool({"mousemove", "--window", window, "--sync", "272", "20"});

    std::string box;
    if (c.start == C::BoxOpen) {
        tool.xdotool({"key", "Return"});
        ASSERT_TRUE(tool.waitForWindows(2)) << "no failure box";
        box = tool.boxBeside(window);
        ASSERT_TRUE(tool.focus(box));
    } else if (c.start == C::InAPress) {
        tool.xdotool({"key", "Return"});
        ASSERT_TRUE(tool.waitFor([&] { return server->connections() > 0; }, "the press to reach the server"))
            << "the press never reached the server";
    }

    tool.hold();
    for (const Step step : c.batch) {
        switch (step) {
        case Step::Click: tool.xdotool({"click", "1"}); break;
        case Step::Enter: tool.xdotool({"key", "Return"}); break;  // the button has the focus
        case Step::Space: tool.xdotool({"key", "space"}); break;
        case Step::ConfirmBox: tool.xdotool({"key", "Return"}); break;  // the box has the focus
        case Step::CloseBox: sendCloseRequest(x.display(), box); break;
        case Step::CloseMain: sendCloseRequest(x.display(), window); break;
        }
    }
    tool.resume();

    // The box the batch confirmed or closed goes first; a box that comes then is a new one.
    if (!box.empty()) {
        ASSERT_TRUE(tool.waitFor(
            [&] {
                const std::vector<std::string> shown = tool.visibleWindows();
                return std::find(shown.begin(), shown.end(), box) == shown.end();
            },
            "the box " + box + " to go"));
    }
    switch (c.outcome) {
    case C::Ends:
        EXPECT_TRUE(tool.endsWith(0));
        break;
    case C::EndsOnceABoxIsConfirmed: {
        ASSERT_TRUE(tool.waitForWindows(2)) << "no failure box";
        EXPECT_TRUE(tool.keepsRunningFor(std::chrono::milliseconds(700))) << "the tool ended before the box was confirmed";
        const std::string shown = tool.boxBeside(window);
        ASSERT_FALSE(shown.empty()) << "the box went without being confirmed";
        ASSERT_TRUE(tool.focus(shown));
        tool.xdotool({"key", "Return"});
        EXPECT_TRUE(tool.endsWith(0)) << "the close request was lost";
        break;
    }
    case C::KeepsRunning:
        ASSERT_TRUE(tool.keepsRunningFor(std::chrono::milliseconds(1000)))
            << "the tool ended without a close request for its window";
        EXPECT_EQ(tool.visibleWindows(), std::vector<std::string>{window});
        // A later failing press shows its box and the tool goes on: nothing was kept.
        tool.xdotool({"click", "1"});
        ASSERT_TRUE(tool.waitForWindows(2)) << "no failure box for the next press";
        ASSERT_TRUE(tool.focus(tool.boxBeside(window)));
        tool.xdotool({"key", "Return"});
        EXPECT_TRUE(tool.keepsRunningFor(std::chrono::milliseconds(1500))) << "a stale close request ended the tool";
        break;
    }
    if (!server) return;
    server->stop();
    EXPECT_EQ(server->connections(), c.connections) << "presses that reached the server";
    if (c.server == C::Answers && c.connections > 0) {
        // The whole press ran, with the statements of a press without a close request.
        const std::string received = server->received();
        for (const char* statement : {"information_schema.schemata", "information_schema.columns",
                                      "drop table if exists tarifa2022_1", "drop table if exists tarifa2022_2"})
            EXPECT_NE(received.find(statement), std::string::npos) << statement;
    }
}

INSTANTIATE_TEST_SUITE_P(
    CloseRequests, RealExecutableCloseInABatch,
    testing::Values(
        BatchCase{"ClickThenCloseOnARefusedAddress", BatchCase::Idle, BatchCase::Refuses,
                  {Step::Click, Step::CloseMain}, BatchCase::EndsOnceABoxIsConfirmed, 0},
        BatchCase{"EnterThenCloseOnARefusedAddress", BatchCase::Idle, BatchCase::Refuses,
                  {Step::Enter, Step::CloseMain}, BatchCase::EndsOnceABoxIsConfirmed, 0},
        BatchCase{"CloseThenClick", BatchCase::Idle, BatchCase::Answers, {Step::CloseMain, Step::Click},
                  BatchCase::Ends, 0},
        BatchCase{"CloseThenEnter", BatchCase::Idle, BatchCase::Answers, {Step::CloseMain, Step::Enter},
                  BatchCase::Ends, 0},
        BatchCase{"ClickThenCloseOnAPressThatSucceeds", BatchCase::Idle, BatchCase::Answers,
                  {Step::Click, Step::CloseMain}, BatchCase::Ends, 1},
        BatchCase{"SpaceThenClose", BatchCase::Idle, BatchCase::Drops, {Step::Space, Step::CloseMain},
                  BatchCase::EndsOnceABoxIsConfirmed, 1},
        BatchCase{"ClickThenTwoCloses", BatchCase::Idle, BatchCase::Drops,
                  {Step::Click, Step::CloseMain, Step::CloseMain}, BatchCase::EndsOnceABoxIsConfirmed, 1},
        BatchCase{"TwoClosesThenSpace", BatchCase::Idle, BatchCase::Drops,
                  {Step::CloseMain, Step::CloseMain, Step::Space}, BatchCase::Ends, 0},
        BatchCase{"ConfirmThenClose", BatchCase::BoxOpen, BatchCase::Drops, {Step::ConfirmBox, Step::CloseMain},
                  BatchCase::Ends, 1},
        BatchCase{"ConfirmThenCloseThenClick", BatchCase::BoxOpen, BatchCase::Drops,
                  {Step::ConfirmBox, Step::CloseMain, Step::Click}, BatchCase::Ends, 1},
        BatchCase{"CloseThenConfirmThenClick", BatchCase::BoxOpen, BatchCase::Drops,
                  {Step::CloseMain, Step::ConfirmBox, Step::Click}, BatchCase::Ends, 1},
        BatchCase{"ConfirmThenClickThenClose", BatchCase::BoxOpen, BatchCase::Drops,
                  {Step::ConfirmBox, Step::Click, Step::CloseMain}, BatchCase::EndsOnceABoxIsConfirmed, 2},
        BatchCase{"TwoClosesThenConfirm", BatchCase::BoxOpen, BatchCase::Drops,
                  {Step::CloseMain, Step::CloseMain, Step::ConfirmBox}, BatchCase::Ends, 1},
        BatchCase{"CloseForTheBox", BatchCase::BoxOpen, BatchCase::Drops, {Step::CloseBox},
                  BatchCase::KeepsRunning, 2},
        BatchCase{"CloseForTheBoxThenCloseMain", BatchCase::BoxOpen, BatchCase::Drops,
                  {Step::CloseBox, Step::CloseMain}, BatchCase::Ends, 1},
        BatchCase{"ConfirmOnly", BatchCase::BoxOpen, BatchCase::Drops, {Step::ConfirmBox},
                  BatchCase::KeepsRunning, 2},
        BatchCase{"CloseThenClickDuringAFailingPress", BatchCase::InAPress, BatchCase::Drops,
                  {Step::CloseMain, Step::Click}, BatchCase::EndsOnceABoxIsConfirmed, 1},
        BatchCase{"ClickThenCloseDuringAFailingPress", BatchCase::InAPress, BatchCase::Drops,
                  {Step::Click, Step::CloseMain}, BatchCase::EndsOnceABoxIsConfirmed, 1},
        BatchCase{"CloseThenClickDuringASucceedingPress", BatchCase::InAPress, BatchCase::Answers,
                  {Step::CloseMain, Step::Click}, BatchCase::Ends, 1}),
    ByName());

}  // namespace
