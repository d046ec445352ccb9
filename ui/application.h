#pragma once
// The application object: title, event loop, and the display of failures that escape
// an event handler.

#include <QApplication>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct xcb_connection_t;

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

// A failure's message bytes as text: UTF-8 where they are valid UTF-8, otherwise Latin-1,
// so that a server message in a single-byte character set still shows every byte.
QString decodeMessage(std::string_view bytes);

// Top left corner of a window centred on a desktop: integer halves, raised to 0.
QPoint centredPosition(const QSize& desktop, const QSize& window);

// value * numerator / denominator, rounded half away from zero.
int mulDiv(int value, int numerator, int denominator);

// How a layout stored for one density is built on a screen of another. The window font's
// pixel height is scaled by the density ratio; when the font then measures another height
// than it does at the stored density, every stored position, size and own font size is
// scaled by the ratio of the two heights. Measuring against the same font at the stored
// density (not against the stored text height) keeps a stand-in font from scaling anything
// at the stored density.
struct LayoutScale {
    int windowFontPixels = 0;  // the window font's pixel height on this screen
    int numerator = 1, denominator = 1;
    int operator()(int stored) const { return mulDiv(stored, numerator, denominator); }
};
// heightAt(pixels): the height of the digit "0" in the window font at that pixel size.
LayoutScale layoutScale(int dpi, int storedDpi, int storedFontPixels,
                        const std::function<int(int pixels)>& heightAt);

// Before the toolkit starts, whether it can reach its window system: Qt itself would abort
// the process. When Qt is to open its windows on an X display (the xcb platform alone, which
// the check picks where the environment names none) and no X server, or not the screen named,
// can be reached there, Problem() is the one line that says so, naming the display or saying
// that none is set. The connection it made is held until Release(): an X server that resets
// when its last client goes must not do so between this check and the toolkit's start.
class WindowSystemCheck {
public:
    WindowSystemCheck();
    ~WindowSystemCheck();
    WindowSystemCheck(const WindowSystemCheck&) = delete;
    WindowSystemCheck& operator=(const WindowSystemCheck&) = delete;
    const std::string& Problem() const { return problem_; }
    // Once the toolkit holds a connection of its own.
    void Release();

private:
    xcb_connection_t* connection_ = nullptr;
    std::string problem_;
};

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    const QString& Title() const { return title_; }

    // Shows the main form (centred once) and runs the event loop until an end is requested.
    // Returns the process exit code (0). When the form's Close came before, the form is
    // shown and Run returns at once.
    int Run(TForm& mainForm);

    // The showing part of Run: centre once on the desktop, show and activate.
    // Tests that drive a form without an event loop of their own start with this.
    void ShowMainForm(TForm& form);

    // True while Run's event loop runs.
    bool Running() const { return running_; }

    // True while a handler runs, or the failure box it ended in is open.
    bool InHandler() const { return handlerDepth_ > 0; }

    // Runs an event handler as the event loop does: a failure escaping it is shown
    // (HandleException) and the loop goes on. Nothing escapes this call. A close request
    // kept meanwhile takes effect once the handler has returned.
    void Dispatch(const std::function<void()>& handler) noexcept;

    // The main form has received a close request from the window system.
    void CloseRequestDelivered();

    // Shows the failure's message in a modal box (title, stop icon, one OK button);
    // EAbort shows nothing.
    void HandleException(std::exception_ptr failure) noexcept;

    // Tests replace the modal box with a recorder. The text given already has its full stop.
    using FailureDisplay = std::function<void(const QString& text, const QString& title)>;
    void SetFailureDisplay(FailureDisplay display);

private:
    class WindowSystemCloseRequests;
    void showFailureBox(const QString& text);

    QString title_;
    FailureDisplay display_;
    QPointer<TForm> mainForm_;
    bool running_ = false;
    int handlerDepth_ = 0;
    std::unique_ptr<WindowSystemCloseRequests> closeRequests_;
};

// The running application object; null where the process runs a plain QApplication.
TApplication* Application();

// Dispatch through the application object. Without one a failure is only logged, since
// it must not travel through Qt's own code either way.
void dispatch(const std::function<void()>& handler) noexcept;

}  // namespace ui
