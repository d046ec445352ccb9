/*
 * Builds the tool's real TForm1 for window tests and simulates the operator's keys, typing and
 * window switches on it. A test sets its own button handlers after construction and calls
 * showActive before sending keys, since they go to the form's native window.
 */
#include "tests/ui/real_form.h"

#include <QApplication>
#include <QKeySequence>
#include <QStyle>
#include <QStyleOptionButton>

namespace uitest {

// The control pointers are read from the form just built, so form must stay declared before them.
RealForm::RealForm()
    : form(std::make_unique<updater::TForm1>(std::string())),
      bar(form->bar),
      Button1(form->Button1),
      Button2(form->Button2),
      Label1(form->Label1),
      Button3(form->Button3),
      Edit1(form->Edit1) {
    // The real handlers talk to a server; a window test that presses a button sets its own.
    for (ui::TButton* button : {Button1, Button2, Button3})
        button->OnClick([name = button->objectName()] {
            QFAIL(qPrintable("the test set no handler for " + name));
        });
}

bool RealForm::showActive() {
    ui::Application()->ShowMainForm(*form);
    return QTest::qWaitForWindowActive(form.get()) && QTest::qWaitForWindowExposed(form.get());
}

void pressKey(QWindow* window, const QString& key) {
    // Only the first chord of the sequence is sent.
    const QKeyCombination combination = QKeySequence::fromString(key)[0];
    QTest::keyClick(window, combination.key(), combination.keyboardModifiers());
}

void typeText(QWidget* widget, const QString& text) {
    for (const QChar ch : text) {
        const auto key = Qt::Key(ch.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Click, widget, key, QString(ch), Qt::NoModifier);
    }
}

QRect buttonContents(QPushButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.rect = button->rect();
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
}

// other lives until the return, so it is still there while the form takes the activation back.
bool reactivate(ui::TForm& form) {
    QWidget other;
    other.setObjectName("other");
    other.resize(50, 50);
    other.show();
    other.activateWindow();
    if (!QTest::qWaitForWindowActive(&other))
        return false;
    form.activateWindow();
    return QTest::qWaitForWindowActive(&form);
}

}  // namespace uitest
