#pragma once
// The tool's own window, TForm1, built as main() builds it from the stored description, for
// tests that drive it headless; and the main() the window tests share. Its buttons' handlers
// are replaced by each test: the window tests open no connection.

#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <memory>

#include "ui/application.h"
#include "ui/controls.h"
#include "updater/main_window.h"

namespace uitest {

struct RealForm {
    RealForm();

    std::unique_ptr<updater::TForm1> form;
    // In the tool's declaration order.
    ui::TProgressBar* bar = nullptr;
    ui::TButton* Button1 = nullptr;
    ui::TButton* Button2 = nullptr;
    ui::TLabel* Label1 = nullptr;
    ui::TButton* Button3 = nullptr;
    ui::TEdit* Edit1 = nullptr;

    // Shown as Run shows it, and active. Fails the calling test when the window does not
    // become active.
    [[nodiscard]] bool showActive();
    QWindow* window() const { return form->windowHandle(); }
};

// A key as the window system delivers it: to the window, which routes it to the focus.
void pressKey(QWindow* window, const QString& key);

// Types text key by key into a widget, characters beyond Latin-1 included (QTest::keyClicks
// takes Latin-1 only).
void typeText(QWidget* widget, const QString& text);

// Where a push button draws its caption: the part within its frame and margins.
QRect buttonContents(QPushButton* button);

// Makes another window active and then the form again, as a switch of windows by the
// operator would.
[[nodiscard]] bool reactivate(ui::TForm& form);

}  // namespace uitest

// Qt Test's own main builds a QApplication; the window layer needs its own application object.
#define UI_TEST_MAIN(TestObject)                  \
    int main(int argc, char** argv) {             \
        ui::TApplication app(argc, argv);         \
        TestObject tc;                            \
        QTEST_SET_MAIN_SOURCE_PATH                \
        return QTest::qExec(&tc, argc, argv);     \
    }
