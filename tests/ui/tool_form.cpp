/*
 * Builds a form with the tool's controls directly from settings written out here, without TForm1,
 * and offers the same key, typing and activation helpers for it. The constructor fills one
 * settings object per control through control(), adjusts what differs, and creates the control on
 * the form. pressKey, typeText and reactivate have the same signatures as those in real_form.cpp,
 * so linking both objects into one program gives duplicate definitions.
 */
#include "tests/ui/tool_form.h"

#include <QApplication>
#include <QKeySequence>

namespace uitest {

namespace {

ui::FormSettings formSettings() {
    ui::FormSettings form;
    form.name = "Form1";
    form.caption = "ЦАРИНСКА ТАРИФА 2022";
    form.clientWidth = 563;
    form.clientHeight = 260;
    form.storedLeft = 638;
    form.storedTop = 263;
    form.font = {"MS Sans Serif", 8, false, "clWindowText", "DEFAULT_CHARSET"};
    return form;
}

// Fills only what the controls here have in common; the caller changes visibility, tab stop, font
// or range on the copy before building the control from it.
ui::ControlSettings control(const char* name, ui::ControlKind kind, int left, int top, int width,
                            int height, const char* caption, int tabOrder) {
    ui::ControlSettings c;
    c.name = name;
    c.kind = kind;
    c.left = left;
    c.top = top;
    c.width = width;
    c.height = height;
    c.caption = caption;
    c.tabOrder = tabOrder;
    return c;
}

}  // namespace

ToolForm::ToolForm() : form(std::make_unique<ui::TForm>(formSettings())) {
    using ui::ControlKind;
    auto barSettings = control("bar", ControlKind::ProgressBar, 24, 48, 513, 17, "", 0);
    // With bar out of the tab order and Button1 hidden, Button2 has the lowest tabOrder among the
    // controls left to take the focus.
    barSettings.tabStop = false;
    barSettings.max = 6979;
    bar = new ui::TProgressBar(form.get(), barSettings);

    auto button1 = control("Button1", ControlKind::Button, 440, 80, 75, 25, "Button1", 1);
    button1.visible = false;
    Button1 = new ui::TButton(form.get(), button1);

    auto button2 = control("Button2", ControlKind::Button, 224, 8, 97, 25, "ТАРИФА 2022", 2);
    button2.ownFont = true;
    button2.font = {"Tahoma", 10, true, "clNavy", "RUSSIAN_CHARSET"};
    Button2 = new ui::TButton(form.get(), button2);

    Label1 = new ui::TLabel(form.get(),
                            control("Label1", ControlKind::Label, 456, 8, 32, 13, "Label1", -1));

    auto button3 = control("Button3", ControlKind::Button, 336, 8, 75, 25, "Button3", 3);
    button3.visible = false;
    Button3 = new ui::TButton(form.get(), button3);

    Edit1 = new ui::TEdit(form.get(), control("Edit1", ControlKind::Edit, 24, 88, 121, 21, "", 4));
}

bool ToolForm::showActive() {
    ui::Application()->ShowMainForm(*form);
    return QTest::qWaitForWindowActive(form.get()) && QTest::qWaitForWindowExposed(form.get());
}

void pressKey(QWindow* window, const QString& key) {
    const QKeyCombination combination = QKeySequence::fromString(key)[0];
    QTest::keyClick(window, combination.key(), combination.keyboardModifiers());
}

void typeText(QWidget* widget, const QString& text) {
    for (const QChar ch : text) {
        // The key code comes from the upper-case letter and the text from the original: "a" is
        // sent as Qt::Key_A with text "a".
        const auto key = Qt::Key(ch.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Click, widget, key, QString(ch), Qt::NoModifier);
    }
}

bool reactivate(ui::TForm& form) {
    QWidget other;
    other.setObjectName("other");
    other.resize(50, 50);
    other.show();
    other.activateWindow();
    // Without this wait the form might never have lost activation, and the wait at the end would
    // prove nothing.
    if (!QTest::qWaitForWindowActive(&other))
        return false;
    form.activateWindow();
    return QTest::qWaitForWindowActive(&form);
}

}  // namespace uitest
