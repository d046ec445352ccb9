#pragma once
// The real window pressed the way the event loop does, with a password of the test's choice,
// while everything the process writes to stdout and stderr is caught; and the checks that a
// secret went nowhere.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fault_proxy.h"
#include "tests/support/test_server.h"

namespace updater {
class TForm1;
}

namespace robustness {

// Shaped like the shipped password (four groups of seven upper-case letters and digits), and
// found nowhere else, so that any trace of it is a leak. The servers refuse it.
inline const std::string kDistinctivePassword = "K7QW2ZP-M4XN8RT-B9CV3LJ-H6YF5DS";

struct PressOutcome {
    std::optional<std::string> failure;  // the text of the failure box
    bool closeRequested = false;
    std::string label;
    bool button2Enabled = true;
    std::string output;  // what the process wrote to stdout and stderr meanwhile
};

// Fds 1 and 2 go to a temporary file while it lives.
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    // Puts the fds back and returns what was written.
    std::string finish();

private:
    int file_ = -1;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

// One start of the tool: a fresh window that can be pressed more than once.
class Tool {
public:
    explicit Tool(const std::string& password);
    ~Tool();
    // Types host into the edit box and presses the button once.
    PressOutcome press(const std::string& host);
    updater::TForm1& form() { return *form_; }

private:
    std::unique_ptr<updater::TForm1> form_;
};

// A fresh window, one press, and the window gone again (its connection closed) before the
// output is taken.
PressOutcome pressOnce(const std::string& host, const std::string& password = kDistinctivePassword);

// What the server logged of the sessions that went through the proxy: this test's own, never
// those of tests running beside it on the same server.
std::vector<testing_support::LoggedRequest> sessionsThrough(const testing_support::FaultProxy& proxy);
// Whether the log holds a login the server refused although a password came with it.
bool refusedWithAPassword(const std::vector<testing_support::LoggedRequest>& log);

// The text with every test password in it blanked out, fit to show in a failure message.
std::string redacted(std::string text);

// The secret is nowhere in the text; what the text holds is never printed.
void expectAbsent(const std::string& secret, const std::string& text, const std::string& where);
// ... in the failure text and the output of a press.
void expectNoSecretIn(const PressOutcome& outcome, const std::string& secret);

// Names parameterised cases by their `name`; a PrintTo of the same shows it for a failing one.
struct ByName {
    template <typename P>
    std::string operator()(const testing::TestParamInfo<P>& info) const {
        return info.param.name;
    }
};

}  // namespace robustness
