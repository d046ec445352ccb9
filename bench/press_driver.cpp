// The tool as its main() builds it, with a scripted operator who types the host and clicks
// the button through the event path once the window is on screen: one press, timed.
//
//   tarifa_press <host> <report file>
//
// The password comes from the tool's own setting (TARIFA_DB_PASSWORD). The report file gets
// one line of key=value pairs: the monotonic clock at the click and when the handler returned,
// the CPU time (user, system) of the process during the press, its peak resident size, the
// server's session id and the failure text, if any. Exit code 0 after a press that ended with
// the window's Close.

#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>

#include "ui/application.h"
#include "updater/main_window.h"
#include "updater/password_setting.h"

namespace {

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The process's own peak resident size. getrusage's figure would include the size of the
// process that started it, taken over at exec.
long peakResidentKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(status);
    return kib;
}

struct Cpu {
    double user = 0, system = 0;
};

// The process's, all threads included.
Cpu cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {s(usage.ru_utime), s(usage.ru_stime)};
}

struct Press {
    double clickAt = 0, doneAt = 0;
    Cpu cpu;
    uint32_t threadId = 0;
    std::string failure;
};

// Replaces what could not go into one line of the report.
std::string oneLine(std::string text) {
    for (char& ch : text)
        if (ch == '\n' || ch == '\r') ch = ' ';
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <host> <report file>\n", argv[0]);
        return 2;
    }
    const QString host = QString::fromLocal8Bit(argv[1]);
    const std::string reportPath = argv[2];

    ui::TApplication application(argc, argv);
    updater::TForm1 form(updater::readPasswordSetting());
    Press press;
    // A modal box would wait for an operator who is not there.
    application.SetFailureDisplay([&](const QString& text, const QString&) {
        press.failure = oneLine(text.toStdString());
        form.Close();
    });

    // The operator acts once the window is on screen, as the progress bar paints only then.
    QTimer operatorTimer;
    operatorTimer.setInterval(1);
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        QWindow* handle = form.windowHandle();
        if (!handle || !handle->isExposed()) return;
        operatorTimer.stop();
        form.Edit1->setText(host);
        const Cpu before = cpuSeconds();
        press.clickAt = monotonicSeconds();
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        press.doneAt = monotonicSeconds();
        const Cpu after = cpuSeconds();
        press.cpu = {after.user - before.user, after.system - before.system};
        press.threadId = form.MyConnection1->ThreadId();
    });
    operatorTimer.start();

    const int code = application.Run(form);

    if (FILE* report = std::fopen(reportPath.c_str(), "w")) {
        std::fprintf(report,
                     "click=%.6f done=%.6f press_user=%.6f press_sys=%.6f peak_rss_kib=%ld thread_id=%u failure=%s\n",
                     press.clickAt, press.doneAt, press.cpu.user, press.cpu.system, peakResidentKiB(), press.threadId,
                     press.failure.c_str());
        std::fclose(report);
    }
    if (press.clickAt == 0 || !press.failure.empty()) return 1;
    return code;
}
