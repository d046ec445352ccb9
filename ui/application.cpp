#include "ui/application.h"

#include <QAbstractNativeEventFilter>
#include <QMessageBox>
#include <QStringDecoder>
#include <QWindow>
#include <QtDebug>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ui/controls.h"

namespace ui {

namespace {
TApplication* theApplication = nullptr;

// The window is built with its own scaling rule (TForm); Qt's automatic scaling would apply
// a second factor on top of it, so it is switched off before the toolkit starts.
int& withoutToolkitScaling(int& argc) {
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    return argc;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

}  // namespace

// On X11 a close request (WM_DELETE_WINDOW) for the main window is queued by Qt among the
// other events and judged when its turn comes (TForm::closeEvent). But when that turn comes
// while the modal failure box is open, Qt drops it unseen, as it blocks the window: a request
// read during the handler, or in one batch with the click that started it. So every request
// that is read is counted here, and one that has not reached the window when the box goes
// was read while it was open: it is kept, as a request during a handler is.
class TApplication::WindowSystemCloseRequests : public QAbstractNativeEventFilter {
public:
    explicit WindowSystemCloseRequests(xcb_connection_t* connection)
        : protocols_(internAtom(connection, "WM_PROTOCOLS")),
          deleteWindow_(internAtom(connection, "WM_DELETE_WINDOW")) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* request = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (request->format != 32 || request->type != protocols_ ||
            request->data.data32[0] != deleteWindow_ || deleteWindow_ == XCB_ATOM_NONE)
            return false;
        TApplication* app = Application();
        const TForm* form = app ? app->mainForm_.data() : nullptr;
        const QWindow* window = form ? form->windowHandle() : nullptr;
        if (window && request->window == xcb_window_t(window->winId()))
            ++undelivered_;
        return false;  // Qt queues it in its turn
    }

    void Delivered() {
        if (undelivered_ > 0)
            --undelivered_;
    }
    // True when a request was read that did not reach the window; forgets them.
    bool TakeUndelivered() { return std::exchange(undelivered_, 0) > 0; }

private:
    xcb_atom_t protocols_, deleteWindow_;
    int undelivered_ = 0;
};

QString applicationTitle(const QString& executablePath) {
    QString name = executablePath.mid(executablePath.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString withFullStop(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

QString decodeMessage(std::string_view bytes) {
    const QByteArrayView view(bytes.data(), qsizetype(bytes.size()));
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(view);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(view);
}

QPoint centredPosition(const QSize& desktop, const QSize& window) {
    // C++ division truncates towards zero, as the rule asks; a window larger than the
    // desktop goes to the edge rather than off it.
    return QPoint(std::max(0, (desktop.width() - window.width()) / 2),
                  std::max(0, (desktop.height() - window.height()) / 2));
}

int mulDiv(int value, int numerator, int denominator) {
    const long long product = (long long)value * numerator;
    const long long half = denominator / 2;
    return int(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

LayoutScale layoutScale(int dpi, int storedDpi, int storedFontPixels,
                        const std::function<int(int pixels)>& heightAt) {
    LayoutScale scale;
    scale.windowFontPixels = storedFontPixels;
    if (dpi <= 0 || dpi == storedDpi)
        return scale;
    scale.windowFontPixels = mulDiv(storedFontPixels, dpi, storedDpi);
    const int height = heightAt(scale.windowFontPixels);
    const int storedHeight = heightAt(storedFontPixels);
    if (height > 0 && storedHeight > 0 && height != storedHeight) {
        scale.numerator = height;
        scale.denominator = storedHeight;
    }
    return scale;
}

std::string unreachableDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool xcb = platform.isEmpty() ? qgetenv("XDG_SESSION_TYPE") != "wayland" : platform == "xcb";
    if (!xcb)
        return {};
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return "no X display is set (DISPLAY is empty or unset)";
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    const bool reached = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (reached)
        return {};
    return "cannot reach the X display '" + display.toStdString() + "'";
}

TApplication::TApplication(int& argc, char** argv)
    : QApplication(withoutToolkitScaling(argc), argv), title_(applicationTitle(applicationFilePath())) {
    theApplication = this;
    // The end of the program is requested by the main form's Close only.
    setQuitOnLastWindowClosed(false);
    auto* x11 = nativeInterface<QNativeInterface::QX11Application>();
    if (platformName() == u"xcb" && x11 && x11->connection()) {
        closeRequests_ = std::make_unique<WindowSystemCloseRequests>(x11->connection());
        installNativeEventFilter(closeRequests_.get());
    }
}

TApplication::~TApplication() {
    if (closeRequests_)
        removeNativeEventFilter(closeRequests_.get());
    theApplication = nullptr;
}

void TApplication::ShowMainForm(TForm& form) {
    mainForm_ = &form;
    form.CentreOnce();
    form.show();
    form.activateWindow();
}

int TApplication::Run(TForm& mainForm) {
    ShowMainForm(mainForm);
    if (!mainForm.CloseRequested()) {
        running_ = true;
        exec();
        running_ = false;
    }
    mainForm.hide();
    return 0;
}

void TApplication::Dispatch(const std::function<void()>& handler) noexcept {
    if (!handler)
        return;
    ++handlerDepth_;
    try {
        handler();
    } catch (...) {
        HandleException(std::current_exception());
    }
    if (--handlerDepth_ == 0 && mainForm_)
        mainForm_->HandlerReturned();
}

void TApplication::CloseRequestDelivered() {
    if (closeRequests_)
        closeRequests_->Delivered();
}

void TApplication::HandleException(std::exception_ptr failure) noexcept {
    if (!failure)
        return;
    QString message;
    try {
        std::rethrow_exception(failure);
    } catch (const EAbort&) {
        return;
    } catch (const std::exception& e) {
        message = decodeMessage(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown failure");
    }
    const QString text = withFullStop(message);
    try {
        if (display_)
            display_(text, title_);
        else
            showFailureBox(text);
    } catch (...) {
        // Nothing may leave the dispatch; the failure at least reaches the log.
        qCritical().noquote() << text;
    }
}

void TApplication::SetFailureDisplay(FailureDisplay display) {
    display_ = std::move(display);
}

void TApplication::showFailureBox(const QString& text) {
    const QPointer<QWidget> previous = activeWindow();
    QWidget* owner = mainForm_ ? static_cast<QWidget*>(mainForm_.data()) : previous.data();
    QMessageBox box(QMessageBox::Critical, title_, text, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    // A close request read while the box was open was dropped unseen, or is still queued: it
    // came during the handler either way, so it is kept.
    if (closeRequests_ && closeRequests_->TakeUndelivered() && mainForm_)
        mainForm_->CloseRequest();
    // Window managers differ in what they activate once a modal box goes; the window the
    // operator worked in gets it back, and with it the focus rule.
    if (previous)
        previous->activateWindow();
}

TApplication* Application() {
    return theApplication;
}

void dispatch(const std::function<void()>& handler) noexcept {
    if (TApplication* app = Application()) {
        app->Dispatch(handler);
        return;
    }
    if (!handler)
        return;
    try {
        handler();
    } catch (const std::exception& e) {
        qCritical().noquote() << decodeMessage(e.what());
    } catch (...) {
        qCritical("Unknown failure");
    }
}

}  // namespace ui
