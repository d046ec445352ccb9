/*
 * Presses the real window while file descriptors 1 and 2 are diverted to a temporary file, and
 * searches what came out for secrets. OutputCapture swaps the descriptors when built and restores
 * them in finish(), which also echoes the text with its passwords blanked. Tool::press and
 * pressOnce each hold a capture of their own, so in pressOnce the two nest.
 */
#include "tests/robustness/tool_press.h"

#include "tests/updater/press_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ui/application.h"
#include "updater/main_window.h"

namespace robustness {
namespace {

// Buffered text goes wherever the descriptor points when it is flushed, so this has to run before
// each switch.
void flushAll() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

// The captured text, shown again with every password blanked out, so that a test's own
// messages written during a capture are not lost.
void echoRedacted(const std::string& captured) {
    const std::string text = redacted(captured);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

std::string redacted(std::string text) {
    std::vector<std::string> secrets = {kDistinctivePassword};
    // An empty variable is left out because an empty string is found at position 0 of any text,
    // and the replacing loop would never end.
    if (const char* p = std::getenv("TARIFA_TEST_PASSWORD"); p && *p) secrets.emplace_back(p);
    for (const std::string& s : secrets)
        for (size_t at; (at = text.find(s)) != std::string::npos;) text.replace(at, s.size(), "<password>");
    return text;
}

OutputCapture::OutputCapture() {
    // mkstemp writes the final name into this array. The name is unlinked straight away, so the
    // file lasts only as long as descriptors to it are open.
    char path[] = "/tmp/robust-output-XXXXXX";
    file_ = ::mkstemp(path);
    if (file_ < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(path);
    // Text written before the capture still goes to the old targets.
    flushAll();
    savedOut_ = ::dup(1);
    savedErr_ = ::dup(2);
    ::dup2(file_, 1);
    ::dup2(file_, 2);
}

std::string OutputCapture::finish() {
    // file_ is -1 once finished, so the destructor does nothing after an explicit finish().
    if (file_ < 0) return {};
    flushAll();
    ::dup2(savedOut_, 1);
    ::dup2(savedErr_, 2);
    ::close(savedOut_);
    ::close(savedErr_);
    std::string text;
    char buffer[65536];
    ::lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(file_, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(file_);
    file_ = -1;
    // The descriptors are already restored here, so inside another capture the echo lands in the
    // outer one.
    echoRedacted(text);
    return text;
}

OutputCapture::~OutputCapture() { finish(); }

Tool::Tool(const std::string& password) : form_(std::make_unique<updater::TForm1>(password)) {
    form_->show();
    (void)QTest::qWaitForWindowExposed(form_.get());
}

// Defined here because unique_ptr needs the complete TForm1 to delete it, and the header only
// declares the class.
Tool::~Tool() = default;

PressOutcome Tool::press(const std::string& host) {
    PressOutcome r;
    OutputCapture capture;
    const press_fixture::PressResult pressed = press_fixture::pressWindow(*form_, host);
    r.output = capture.finish();
    r.failure = pressed.failure;
    r.closeRequested = pressed.closeRequested;
    r.label = pressed.label;
    r.button2Enabled = pressed.button2Enabled;
    return r;
}

PressOutcome pressOnce(const std::string& host, const std::string& password) {
    // The outer capture covers opening and closing the window; the one in Tool::press covers the
    // press.
    OutputCapture capture;
    PressOutcome r;
    {
        Tool tool(password);
        r = tool.press(host);
    }
    // The outer text includes the redacted echo of the press, so the press's output appears twice:
    // first as written, then blanked.
    r.output += capture.finish();
    return r;
}

// Entries are grouped by session in the order of the greetings, not merged by time.
std::vector<testing_support::LoggedRequest> sessionsThrough(const testing_support::FaultProxy& proxy) {
    std::vector<testing_support::LoggedRequest> log;
    for (uint32_t id : proxy.sessionIds()) {
        const auto session = testing_support::generalLog(id);
        log.insert(log.end(), session.begin(), session.end());
    }
    return log;
}

bool refusedWithAPassword(const std::vector<testing_support::LoggedRequest>& log) {
    return std::any_of(log.begin(), log.end(), [](const testing_support::LoggedRequest& r) {
        return r.command == "Connect" && r.argument.find("(using password: YES)") != std::string::npos;
    });
}

void expectAbsent(const std::string& secret, const std::string& text, const std::string& where) {
    // An empty secret would be found in every text.
    if (secret.empty()) return;
    EXPECT_EQ(text.find(secret), std::string::npos) << "the password appears in " << where;
}

void expectNoSecretIn(const PressOutcome& outcome, const std::string& secret) {
    expectAbsent(secret, outcome.failure.value_or(""), "the failure text");
    expectAbsent(secret, outcome.output, "the process output");
}

}  // namespace robustness
