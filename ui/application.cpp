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
// read during the handler, or in one batch with the click that started it. So the requests
// that are read are counted here, and those that reach the window too.
//
// This leans on how Qt 6 takes X events: a batch read from the connection passes this filter
// whole before any of it is delivered, and is then delivered in order, the whole queue in one
// go. So every request that had passed here when the box went is taken in that same go:
// ahead of the box's going it was dropped, after it it reaches the window. The requests that
// had passed when the box went, less those that reached the window since, are the dropped ones.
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
        ++deliveredSinceTheBoxWent_;
    }
    void BoxWent() {
        boxWent_ = true;
        undeliveredWhenTheBoxWent_ = undelivered_;
        deliveredSinceTheBoxWent_ = 0;
    }
    // Once the box's loop has ended: whether a request was dropped while the box was open.
    // Without a record of the box's going (the loop was ended from outside), every request
    // that did not reach the window counts.
    bool TakeDropped() {
        const int dropped = boxWent_ ? undeliveredWhenTheBoxWent_ - deliveredSinceTheBoxWent_ : undelivered_;
        boxWent_ = false;
        if (dropped <= 0)
            return false;
        undelivered_ -= std::min(dropped, undelivered_);
        return true;
    }

private:
    xcb_atom_t protocols_, deleteWindow_;
    int undelivered_ = 0;  // read and not yet delivered
    bool boxWent_ = false;
    int undeliveredWhenTheBoxWent_ = 0;
    int deliveredSinceTheBoxWent_ = 0;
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

WindowSystemCheck::WindowSystemCheck() {
    // The window layer is built for X11 (its close requests come through xcb), in a Wayland
    // session too, where the X server of the session serves it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // xcb alone, with or without its options; a list of platforms lets Qt fall back on the next.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM").split(':').front().trimmed().toLower();
    if (platform != "xcb")
        return;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        problem_ = "no X display is set (DISPLAY is empty or unset)";
        return;
    }
    int screen = 0;
    connection_ = xcb_connect(display.constData(), &screen);
    if (xcb_connection_has_error(connection_))
        problem_ = "cannot reach the X display '" + display.toStdString() + "'";
    else if (screen < 0 || screen >= xcb_setup_roots_length(xcb_get_setup(connection_)))
        problem_ = "the X display '" + display.toStdString() + "' has no screen " + std::to_string(screen);
}

WindowSystemCheck::~WindowSystemCheck() {
    Release();
}

void WindowSystemCheck::Release() {
    if (connection_)
        xcb_disconnect(connection_);
    connection_ = nullptr;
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
    if (closeRequests_)
        QObject::connect(&box, &QDialog::finished, [this] { closeRequests_->BoxWent(); });
    box.exec();
    if (closeRequests_ && closeRequests_->TakeDropped() && mainForm_)
        mainForm_->CloseRequestDroppedUnderTheBox();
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
