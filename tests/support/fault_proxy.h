#pragma once
// A TCP proxy in front of the test server that cuts the connection at one chosen statement,
// or hands on a greeting that names another collation. It listens on a peer address of its
// own at the tool's fixed port and forwards each client connection to the server; a
// background thread moves the bytes.
//
// The client-to-server direction is read as packets (3-byte length, sequence id). A packet
// with sequence id 0 starts a command: the login's packets never carry 0 (the client answers
// the greeting with 1 and counts on from there), so every such packet comes after a login.
// COM_QUERY and COM_INIT_DB count as statements, COM_QUIT does not. The count runs across
// connections, so a re-login after a cut and its statements are counted on.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class FaultProxy {
public:
    enum class Cut {
        Before,  // the statement never reaches the server
        After,   // the server runs it; its answer never reaches the client
    };

    struct Statement {
        uint8_t command;       // 0x03 COM_QUERY or 0x02 COM_INIT_DB
        std::string argument;  // the statement text or the database name
    };

    // Listens on a free peer address (tests/support/loopback.h) at port.
    explicit FaultProxy(const std::string& upstreamHost, uint16_t port = 3306);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // The address to give the tool.
    const std::string& host() const { return host_; }

    // Which statement to cut at: its ordinal (1 = the first counted since arming) and itself.
    // Called on the proxy's thread for every statement until it picks one.
    using Target = std::function<bool(int ordinal, const Statement&)>;

    // Cut once, at the first statement that target picks. Resets the count.
    void arm(Target target, Cut mode);
    // Cut once, at the k-th statement counted from now.
    void arm(int k, Cut mode);
    // Pass everything through and count from 0.
    void disarm();

    // From the next connection on, the greeting reaches the client naming this collation in
    // place of the server's, as a MySQL 8 server names only the low byte of its own.
    void greetWithCollation(uint8_t number);

    int statementCount() const;
    // The server's ids of the sessions that went through the proxy (from each greeting), so
    // that a test can read the server's log of its own sessions and of no other.
    std::vector<uint32_t> sessionIds() const;
    // The collation number of each greeting as the client got it.
    std::vector<uint8_t> greetedCollations() const;
    std::vector<Statement> statements() const;  // in the order counted
    bool hasCut() const;

private:
    struct Link;
    void run();
    void accept();
    // false: the link is finished (cut or closed by either side).
    bool fromClient(Link& link);
    bool fromServer(Link& link);

    std::string upstreamHost_;
    uint16_t port_;
    std::string host_;
    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;

    mutable std::mutex mutex_;  // guards what follows
    Target target_;             // empty: not armed
    Cut mode_ = Cut::Before;
    bool cut_ = false;
    std::vector<Statement> statements_;
    std::vector<uint32_t> sessionIds_;
    std::vector<uint8_t> greetedCollations_;
    std::optional<uint8_t> greetingCollation_;

    std::vector<std::unique_ptr<Link>> links_;  // the thread's own
    std::thread thread_;
};

}  // namespace testing_support
