#pragma once
// The application object: title, event loop, and the display of failures that escape
// an event handler.

#include <QApplication>
#include <QPoint>
#include <QSize>
#include <QString>
#include <exception>
#include <functional>

namespace ui {

class TForm;

// The silent abort: escapes a handler and shows nothing.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

// The title from the executable's path: the file name after the last '/', cut before its
// first full stop, every character after the first in lower case.
QString applicationTitle(const QString& executablePath);

// A full stop appended when the message is not empty and its last character's code is above 46.
QString withFullStop(const QString& message);

// Top left corner of a window centred on a desktop: integer halves, raised to 0.
QPoint centredPosition(const QSize& desktop, const QSize& window);

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    const QString& Title() const { return title_; }

    // Shows the main form (centred once) and runs the event loop until an end is requested.
    // Returns the process exit code (0).
    int Run(TForm& mainForm);

    // Runs an event handler as the event loop does: a failure escaping it is shown
    // (HandleException) and the loop goes on.
    void Dispatch(const std::function<void()>& handler);

    // Shows the failure's message in a modal box (title, stop icon, one OK button);
    // EAbort shows nothing.
    void HandleException(std::exception_ptr failure);

    // Tests replace the modal box with a recorder. The text given already has its full stop.
    using FailureDisplay = std::function<void(const QString& text, const QString& title)>;
    void SetFailureDisplay(FailureDisplay display);

private:
    QString title_;
    FailureDisplay display_;
};

TApplication* Application();

}  // namespace ui
