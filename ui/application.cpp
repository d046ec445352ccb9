#include "ui/application.h"

#include <QMessageBox>
#include <QStringDecoder>
#include <QtDebug>
#include <algorithm>

#include "ui/controls.h"

namespace ui {

namespace {
TApplication* theApplication = nullptr;
}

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

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv), title_(applicationTitle(applicationFilePath())) {
    theApplication = this;
    // The end of the program is requested by the main form's Close only.
    setQuitOnLastWindowClosed(false);
}

TApplication::~TApplication() {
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
    try {
        handler();
    } catch (...) {
        HandleException(std::current_exception());
    }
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
