// The tool-shaped form driven headless: start state, keyboard and focus, clicks from code,
// the controls' operations and the progress bar's synchronous paint.

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QScreen>
#include <QTest>
#include <functional>
#include <limits>

#include "tests/ui/real_form.h"

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // The filter is installed without a parent or any explicit removal: Qt takes a destroyed
    // filter off the widget by itself, so a counter on the test's stack may end before the widget
    // it watches.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++count;
        // False passes the event on, so the widget still paints itself; true would swallow the
        // paint and change the very thing being counted.
        return false;
    }
};

// What the window shows in an area, given in the window's coordinates.
QImage onScreen(QWidget* window, const QRect& area) {
    // Given a window id, grabWindow counts x and y from that window's corner. It reads the pixels
    // already on screen, while QWidget::grab would render the widget afresh and so hide a paint
    // that never happened.
    return window->screen()
        ->grabWindow(window->winId(), area.x(), area.y(), area.width(), area.height())
        .toImage();
}

}  // namespace

// Drives one real form per test. QtTest runs init() and cleanup() around every test function and
// around every row of a data table, so no row sees the focus, captions or click count another one
// left behind. The _data functions only fill tables; the function of the same name then runs once
// per row, usually showing the form first, acting on it, and comparing the focus and the records
// that init()'s click handler keeps.
class tst_Form : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startState();
    void storedProperties_data();
    void storedProperties();
    void captionsFitTheirControls();
    void firstKey_data();
    void firstKey();
    void keySequence_data();
    void keySequence();
    void mouseClick_data();
    void mouseClick();
    void afterDisablingFocusedButton_data();
    void afterDisablingFocusedButton();
    void focusOnReactivation_data();
    void focusOnReactivation();
    void clickFromCode_data();
    void clickFromCode();
    void nestedFailurePropagatesToCaller();
    void editText_data();
    void editText();
    void labelCaption_data();
    void labelCaption();
    void barRange();
    void barPaintsAtOnceAndAlone();

private:
    // Owned by the fixture: made in init(), destroyed in cleanup(), and null in between, which
    // includes the time when the _data functions run.
    std::unique_ptr<uitest::RealForm> t;
    int clicks = 0;
    // The edit box's text at the moment Button2's handler ran. The starting text "not clicked"
    // keeps a click with an empty host apart from no click at all.
    std::string hostAtClick;
};

// The form is built here but not shown, so a test can still attach handlers that have to be in
// place before the first activation.
void tst_Form::init() {
    t = std::make_unique<uitest::RealForm>();
    clicks = 0;
    hostAtClick = "not clicked";
    // The handler reads the edit box when it runs, not now, so hostAtClick shows what a request
    // started by that click would have seen.
    t->Button2->OnClick([this] {
        ++clicks;
        hostAtClick = t->Edit1->Text();
    });
    // A failure that reaches the display turns into a test failure instead of a message. QFAIL
    // returns from this lambda only: the test function is marked as failed but runs on.
    ui::Application()->SetFailureDisplay([](const QString& text, const QString&) {
        QFAIL(qPrintable("unexpected failure display: " + text));
    });
}

// The form goes first, while the failing display is still set, so a failure shown during its
// destruction is counted too.
void tst_Form::cleanup() {
    t.reset();
    ui::Application()->SetFailureDisplay(nullptr);
}

// Checks the form as it first appears, before any input: its size, titles, control values,
// visibility and focus.
void tst_Form::startState() {
    int activations = 0;
    // Attached before showActive(), because showing the form is what activates it; a handler set
    // afterwards would miss the event counted at the end.
    t->form->OnActivate([&] { ++activations; });
    QVERIFY(t->showActive());
    ui::TForm& form = *t->form;

    QCOMPARE(form.size(), QSize(563, 260));
    QCOMPARE(form.frameGeometry().size(), QSize(563, 260));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(form.windowOpacity(), 1.0);
    QVERIFY(!form.testAttribute(Qt::WA_TranslucentBackground));
    // Compares two palette roles rather than a fixed colour, so the check holds under whatever
    // palette the platform supplies.
    QCOMPARE(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));

    // Two texts are kept apart here: the window system gets the application's title, while
    // Caption() returns the form's own Cyrillic text.
    QCOMPARE(form.windowTitle(), ui::Application()->Title());
    QCOMPARE(form.windowHandle()->title(), ui::Application()->Title());
    QCOMPARE(form.Caption(), std::string("ЦАРИНСКА ТАРИФА 2022"));
    QVERIFY(!form.CloseRequested());

    QCOMPARE(t->Label1->Caption(), std::string("Label1"));
    QCOMPARE(t->Label1->text(), QString("Label1"));
    QCOMPARE(t->Edit1->Text(), std::string());
    QCOMPARE(t->bar->Position(), 0);
    QCOMPARE(t->bar->Max(), 6979);
    QCOMPARE(t->bar->minimum(), 0);
    QCOMPARE(t->bar->orientation(), Qt::Horizontal);

    QVERIFY(t->Button2->isVisible());
    QVERIFY(!t->Button1->isVisible());
    QVERIFY(!t->Button3->isVisible());
    QCOMPARE(QApplication::focusWidget(), t->Button2);
    QVERIFY(!t->Edit1->hasFocus());
    // At least one, not exactly one: the test does not depend on how often the platform activates
    // the window while showing it.
    QVERIFY(activations >= 1);
}

using Property = std::function<QVariant(uitest::RealForm&)>;
// Makes the function type known to Qt's meta-type system, so that a test table can have a column
// of it. The macro specialises a Qt template and has to stand at global scope, outside the unnamed
// namespace below.
Q_DECLARE_METATYPE(Property)

namespace {

// Finds a control by its object name and returns it as a plain QWidget. The "kind" rows thus read
// the class the object reports at run time, not the type a member is declared with.
QWidget* named(uitest::RealForm& t, const char* name) {
    return t.form->findChild<QWidget*>(name);
}

// The stand-ins the window layer may take for a stored Windows font: the font itself, or a
// sans serif of the same widths. Never a wider one (DejaVu Sans): the captions would not fit.
bool closeInWidth(const QFont& font, const QString& stored) {
    // QFont::family() gives only the family that was asked for; QFontInfo gives the one the font
    // system really matched, and that one decides the widths.
    const QString family = QFontInfo(font).family();
    return family == stored || family == "Microsoft Sans Serif" || family == "Arial" ||
           family == "Liberation Sans";
}

// Looks at the matched family, as closeInWidth() does. A requested name alone would say nothing
// about whether the font in use has Cyrillic letters.
bool writesCyrillic(const QFont& font) {
    return QFontDatabase::writingSystems(QFontInfo(font).family()).contains(QFontDatabase::Cyrillic);
}

// True only if none of the five hints is set; a single one is enough to make the masked flags
// non-zero.
bool noWindowButtons(const QWidget& form) {
    const Qt::WindowFlags buttons = Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                    Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint |
                                    Qt::WindowContextHelpButtonHint;
    return !(form.windowFlags() & buttons);
}

// The tab order walked with Tab, the never-shown buttons shown for it: the controls the
// focus visits after Button1.
QString tabWalk(uitest::RealForm& t) {
    // Qt skips hidden widgets when Tab moves the focus, so both buttons must be visible to take
    // their places in the walk.
    t.Button1->show();
    t.Button3->show();
    t.Button1->setFocus(Qt::OtherFocusReason);
    QStringList visited;
    // Five steps are one more than the four tab stops: the walk returns to Button1 and goes on to
    // Button2, which shows that the order wraps and that neither the bar nor the label is visited.
    for (int i = 0; i < 5; ++i) {
        uitest::pressKey(t.window(), "Tab");
        // A lost focus is recorded as "none", so it shows up in the compared text instead of a
        // null pointer being followed.
        visited << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "none");
    }
    return visited.join(',');
}

}  // namespace

// Each row carries a function that reads the property, not the value itself: this table is filled
// before init() has made any form, and the reading is done later on the row's own form.
void tst_Form::storedProperties_data() {
    // Every setting of the window and its six controls, as the window's and the controls'
    // tables give them (96 dots per inch, so nothing is scaled).
    QTest::addColumn<Property>("actual");
    QTest::addColumn<QVariant>("expected");
    // The expected value travels as a QVariant, and a string literal becomes a QString in it.
    // Readings that come as std::string are therefore turned into QString first, so that both
    // sides have the same type.
    const auto row = [](const char* name, Property actual, QVariant expected) {
        QTest::newRow(name) << actual << expected;
    };
    using T = uitest::RealForm;
    const QColor navy(0, 0, 128);

    row("Form1 no caption bar or frame", [](T& t) { return QVariant(t.form->windowFlags().testFlag(Qt::FramelessWindowHint)); }, true);
    row("Form1 no window buttons", [](T& t) { return QVariant(noWindowButtons(*t.form)); }, true);
    row("Form1 client size", [](T& t) { return QVariant(t.form->size()); }, QSize(563, 260));
    row("Form1 outer size", [](T& t) { return QVariant(t.form->frameGeometry().size()); }, QSize(563, 260));
    row("Form1 not resizable", [](T& t) { return QVariant(t.form->minimumSize() == t.form->maximumSize()); }, true);
    // (1920 - 563) / 2 = 678.5, of which the half pixel is dropped, and (1080 - 260) / 2 = 410.
    row("Form1 centred on 1920x1080", [](T& t) { return QVariant(t.form->pos()); }, QPoint(678, 410));
    row("Form1 colour clBtnFace", [](T& t) { return QVariant(t.form->palette().color(QPalette::Window) == t.form->palette().color(QPalette::Button)); }, true);
    row("Form1 background drawn", [](T& t) { return QVariant(t.form->autoFillBackground()); }, true);
    row("Form1 font MS Sans Serif or same widths", [](T& t) { return QVariant(closeInWidth(t.form->font(), "MS Sans Serif")); }, true);
    // pixelSize() is -1 for a font whose size was set in points, so this row checks the unit as
    // well as the number.
    row("Form1 font 11 pixels", [](T& t) { return QVariant(t.form->font().pixelSize()); }, 11);
    row("Form1 font no style", [](T& t) { const QFont f = t.form->font(); return QVariant(f.bold() || f.italic() || f.underline() || f.strikeOut()); }, false);
    row("Form1 font colour clWindowText", [](T& t) { return QVariant(t.form->palette().color(QPalette::WindowText) == QApplication::palette().color(QPalette::WindowText)); }, true);
    row("Form1 caption", [](T& t) { return QVariant(QString::fromStdString(t.form->Caption())); }, QString("ЦАРИНСКА ТАРИФА 2022"));
    row("Form1 opaque", [](T& t) { return QVariant(t.form->windowOpacity()); }, 1.0);
    row("Form1 not translucent", [](T& t) { return QVariant(t.form->testAttribute(Qt::WA_TranslucentBackground)); }, false);

    row("Label1 kind", [](T& t) { return QVariant(named(t, "Label1")->metaObject()->className()); }, "ui::TLabel");
    row("Label1 left, top", [](T& t) { return QVariant(t.Label1->pos()); }, QPoint(456, 8));
    // No fixed numbers here: the size depends on which font was matched, so it is compared with
    // what the label itself asks for.
    row("Label1 size follows the text", [](T& t) { return QVariant(t.Label1->size() == t.Label1->sizeHint()); }, true);
    row("Label1 caption", [](T& t) { return QVariant(QString::fromStdString(t.Label1->Caption()) + "|" + t.Label1->text()); }, "Label1|Label1");
    row("Label1 left-aligned", [](T& t) { return QVariant(t.Label1->alignment().testFlag(Qt::AlignLeft)); }, true);
    row("Label1 shown", [](T& t) { return QVariant(t.Label1->isVisible()); }, true);
    row("Label1 no tab order", [](T& t) { return QVariant(t.Label1->focusPolicy() == Qt::NoFocus); }, true);
    row("Label1 window's font", [](T& t) { return QVariant(t.Label1->font() == t.form->font()); }, true);

    row("bar kind", [](T& t) { return QVariant(named(t, "bar")->metaObject()->className()); }, "ui::TProgressBar");
    row("bar geometry", [](T& t) { return QVariant(t.bar->geometry()); }, QRect(24, 48, 513, 17));
    row("bar horizontal", [](T& t) { return QVariant(t.bar->orientation() == Qt::Horizontal); }, true);
    row("bar minimum", [](T& t) { return QVariant(t.bar->minimum()); }, 0);
    row("bar maximum", [](T& t) { return QVariant(t.bar->Max()); }, 6979);
    row("bar position", [](T& t) { return QVariant(t.bar->Position()); }, 0);
    // Reads Qt's own value() and minimum() beside the control's Position(), since value() is what
    // the bar is drawn from.
    row("bar empty", [](T& t) { return QVariant(t.bar->value() == t.bar->minimum()); }, true);
    row("bar shown", [](T& t) { return QVariant(t.bar->isVisible()); }, true);
    row("bar not a tab stop", [](T& t) { return QVariant(t.bar->focusPolicy() == Qt::NoFocus); }, true);

    row("Button1 kind", [](T& t) { return QVariant(named(t, "Button1")->metaObject()->className()); }, "ui::TButton");
    row("Button1 geometry", [](T& t) { return QVariant(t.Button1->geometry()); }, QRect(440, 80, 75, 25));
    row("Button1 caption", [](T& t) { return QVariant(t.Button1->text()); }, "Button1");
    // isVisible() would also be false if only the form were hidden. isVisibleTo() leaves the
    // form's own state out and tells whether the button itself is hidden.
    row("Button1 never shown", [](T& t) { return QVariant(t.Button1->isVisibleTo(t.form.get())); }, false);
    row("Button1 enabled", [](T& t) { return QVariant(t.Button1->Enabled()); }, true);
    row("Button1 window's font", [](T& t) { return QVariant(t.Button1->font() == t.form->font()); }, true);
    // The two flags are joined with "or", so the expected false means that both are off.
    row("Button1 not default", [](T& t) { return QVariant(t.Button1->isDefault() || t.Button1->autoDefault()); }, false);
    // An ampersand in a caption would make Qt give the button an Alt shortcut; an empty one shows
    // that there is none.
    row("Button1 no access key", [](T& t) { return QVariant(t.Button1->shortcut().isEmpty()); }, true);

    row("Button2 kind", [](T& t) { return QVariant(named(t, "Button2")->metaObject()->className()); }, "ui::TButton");
    row("Button2 geometry", [](T& t) { return QVariant(t.Button2->geometry()); }, QRect(224, 8, 97, 25));
    row("Button2 caption", [](T& t) { return QVariant(t.Button2->text()); }, QString("ТАРИФА 2022"));
    row("Button2 shown", [](T& t) { return QVariant(t.Button2->isVisible()); }, true);
    row("Button2 enabled", [](T& t) { return QVariant(t.Button2->Enabled()); }, true);
    row("Button2 font Tahoma or same widths", [](T& t) { return QVariant(closeInWidth(t.Button2->font(), "Tahoma")); }, true);
    row("Button2 font 13 pixels", [](T& t) { return QVariant(t.Button2->font().pixelSize()); }, 13);
    row("Button2 font bold", [](T& t) { return QVariant(QFontInfo(t.Button2->font()).bold()); }, true);
    row("Button2 font Cyrillic", [](T& t) { return QVariant(writesCyrillic(t.Button2->font())); }, true);
    // A Qt palette holds separate colours for active, inactive and disabled widgets. Navy has to
    // be set in the first two, or the caption would change colour when the window loses
    // activation, and must be absent from the third, or a disabled button would not look greyed.
    row("Button2 font navy", [=](T& t) { return QVariant(t.Button2->palette().color(QPalette::Active, QPalette::ButtonText)); }, navy);
    row("Button2 font navy when inactive", [=](T& t) { return QVariant(t.Button2->palette().color(QPalette::Inactive, QPalette::ButtonText)); }, navy);
    row("Button2 greyed when disabled", [=](T& t) { return QVariant(t.Button2->palette().color(QPalette::Disabled, QPalette::ButtonText) != navy); }, true);
    row("Button2 not default", [](T& t) { return QVariant(t.Button2->isDefault() || t.Button2->autoDefault()); }, false);
    row("Button2 no access key", [](T& t) { return QVariant(t.Button2->shortcut().isEmpty()); }, true);

    row("Button3 kind", [](T& t) { return QVariant(named(t, "Button3")->metaObject()->className()); }, "ui::TButton");
    row("Button3 geometry", [](T& t) { return QVariant(t.Button3->geometry()); }, QRect(336, 8, 75, 25));
    row("Button3 caption", [](T& t) { return QVariant(t.Button3->text()); }, "Button3");
    row("Button3 never shown", [](T& t) { return QVariant(t.Button3->isVisibleTo(t.form.get())); }, false);
    row("Button3 enabled", [](T& t) { return QVariant(t.Button3->Enabled()); }, true);
    row("Button3 window's font", [](T& t) { return QVariant(t.Button3->font() == t.form->font()); }, true);
    row("Button3 not default", [](T& t) { return QVariant(t.Button3->isDefault() || t.Button3->autoDefault()); }, false);
    row("Button3 no access key", [](T& t) { return QVariant(t.Button3->shortcut().isEmpty()); }, true);

    row("Edit1 kind", [](T& t) { return QVariant(named(t, "Edit1")->metaObject()->className()); }, "ui::TEdit");
    row("Edit1 geometry", [](T& t) { return QVariant(t.Edit1->geometry()); }, QRect(24, 88, 121, 21));
    row("Edit1 empty", [](T& t) { return QVariant(QString::fromStdString(t.Edit1->Text())); }, QString(""));
    row("Edit1 shown", [](T& t) { return QVariant(t.Edit1->isVisible()); }, true);
    row("Edit1 enabled", [](T& t) { return QVariant(t.Edit1->isEnabled()); }, true);
    row("Edit1 no input mask", [](T& t) { return QVariant(t.Edit1->inputMask()); }, QString(""));
    row("Edit1 no password hiding", [](T& t) { return QVariant(t.Edit1->echoMode() == QLineEdit::Normal); }, true);
    // QLineEdit stops at 32767 characters unless told otherwise, so the limit has to be raised for
    // this row to hold; editText() goes past the default with real text.
    row("Edit1 no length limit", [](T& t) { return QVariant(t.Edit1->maxLength()); }, std::numeric_limits<int>::max());
    row("Edit1 window's font", [](T& t) { return QVariant(t.Edit1->font() == t.form->font()); }, true);

    // This reading shows Button1 and Button3, which changes the form. It cannot disturb the "never
    // shown" rows, as each row has a form of its own.
    row("tab order Button1, Button2, Button3, Edit1; bar never", [](T& t) { return QVariant(tabWalk(t)); },
        "Button2,Button3,Edit1,Button1,Button2");
}

void tst_Form::storedProperties() {
    QFETCH(Property, actual);
    QFETCH(QVariant, expected);
    // The form is shown before the reading, because visibility, position and the frame only have
    // their final values for a window on screen.
    QVERIFY(t->showActive());
    const QVariant value = actual(*t);
    QCOMPARE(value, expected);
}

// The fonts are matched by the system, so the check measures the captions with the font each
// control really has instead of trusting fixed widths.
void tst_Form::captionsFitTheirControls() {
    QVERIFY(t->showActive());
    const QRect inner = uitest::buttonContents(t->Button2);
    const QFontMetrics button(t->Button2->font());
    const int captionWidth = button.horizontalAdvance(t->Button2->text());
    // The message names the matched family and both widths, so a failure on a machine with other
    // fonts can be understood from the log alone.
    QVERIFY2(captionWidth <= inner.width(),
             qPrintable(QString("\"%1\" is %2 pixels wide in %3; the button's inside is %4")
                            .arg(t->Button2->text()).arg(captionWidth)
                            .arg(QFontInfo(t->Button2->font()).family()).arg(inner.width())));
    QVERIFY(button.height() <= inner.height());

    const QFontMetrics label(t->Label1->font());
    // Each caption is measured right after it is set, with no events in between, so the label has
    // to resize within Caption(). A label left too wide would pass here; labelCaption() compares
    // the exact size.
    for (const char* caption : {"Label1", "1", "2"}) {
        t->Label1->Caption(caption);
        QVERIFY2(label.horizontalAdvance(caption) <= t->Label1->width(), caption);
        QVERIFY2(label.height() <= t->Label1->height(), caption);
    }
}

// Qt has two codes for Enter, Return on the main block and Enter on the keypad, and both must run
// the request. With Shift, Ctrl or Alt held, Enter must not.
void tst_Form::firstKey_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("expectedClicks");
    QTest::newRow("Enter") << "Return" << 1;
    QTest::newRow("keypad Enter") << "Enter" << 1;
    QTest::newRow("Space") << "Space" << 1;
    QTest::newRow("Escape") << "Esc" << 0;
    QTest::newRow("Shift+Enter") << "Shift+Return" << 0;
    QTest::newRow("Ctrl+Enter") << "Ctrl+Return" << 0;
    QTest::newRow("Alt+Enter") << "Alt+Return" << 0;
}

// No control is clicked or focused first: the key goes to the window as it comes up, with the
// focus on Button2.
void tst_Form::firstKey() {
    QFETCH(QString, key);
    QFETCH(int, expectedClicks);
    QVERIFY(t->showActive());
    uitest::pressKey(t->window(), key);
    QCOMPARE(clicks, expectedClicks);
    if (expectedClicks)
        QCOMPARE(hostAtClick, std::string());  // the request starts with an empty host
    // Checked for every row, so a key that runs nothing must not move the focus either.
    QCOMPARE(QApplication::focusWidget(), t->Button2);
}

void tst_Form::keySequence_data() {
    // Keys as the window system delivers them; "type:" types text into whatever has the
    // focus, "click:" clicks a control with the mouse.
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("expectedClicks");
    QTest::addColumn<QString>("focused");
    // With Button1 and Button3 hidden, only Button2 and Edit1 are tab stops. The focus starts on
    // Button2, so one Tab in either direction ends on Edit1 and two end on Button2 again.
    QTest::newRow("Tab goes to the edit box") << QStringList{"Tab"} << 0 << "Edit1";
    QTest::newRow("Enter in the edit box runs nothing")
        << QStringList{"click:Edit1", "type:10.0.0.5", "Return"} << 0 << "Edit1";
    QTest::newRow("Escape in the edit box runs nothing")
        << QStringList{"click:Edit1", "Esc"} << 0 << "Edit1";
    QTest::newRow("Tab then Enter runs the request")
        << QStringList{"click:Edit1", "type:10.0.0.5", "Tab", "Return"} << 1 << "Button2";
    QTest::newRow("Tab wraps past the last control") << QStringList{"Tab", "Tab"} << 0 << "Button2";
    QTest::newRow("Shift+Tab wraps past the first control")
        << QStringList{"Shift+Tab"} << 0 << "Edit1";
    QTest::newRow("Shift+Tab twice then Space")
        << QStringList{"Shift+Tab", "Shift+Tab", "Space"} << 1 << "Button2";
    // Qt usually reports Shift+Tab as a key of its own, Backtab; this row sends that key without
    // the modifier.
    QTest::newRow("Backtab key") << QStringList{"Backtab"} << 0 << "Edit1";
}

void tst_Form::keySequence() {
    QFETCH(QStringList, keys);
    QFETCH(int, expectedClicks);
    QFETCH(QString, focused);
    QVERIFY(t->showActive());
    for (const QString& key : keys) {
        // mid(5) cuts off "type:" and mid(6) cuts off "click:"; what follows is the text to type
        // or the object name of the control. Anything without a prefix is a key name.
        if (key.startsWith("type:"))
            uitest::typeText(QApplication::focusWidget(), key.mid(5));
        else if (key.startsWith("click:"))
            QTest::mouseClick(t->form->findChild<QWidget*>(key.mid(6)), Qt::LeftButton);
        else
            uitest::pressKey(t->window(), key);
    }
    QCOMPARE(clicks, expectedClicks);
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), focused);
    if (clicks)
        QCOMPARE(hostAtClick, std::string(keys.contains("type:10.0.0.5") ? "10.0.0.5" : ""));
}

void tst_Form::mouseClick_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("expectedClicks");
    QTest::newRow("enabled") << true << 1;
    QTest::newRow("disabled") << false << 0;
}

// A disabled button ignores the mouse. This is the counterpart of clickFromCode(), where Click()
// runs the handler even on a disabled button.
void tst_Form::mouseClick() {
    QFETCH(bool, enabled);
    QFETCH(int, expectedClicks);
    QVERIFY(t->showActive());
    t->Button2->Enabled(enabled);
    QTest::mouseClick(t->Button2, Qt::LeftButton);
    QCOMPARE(clicks, expectedClicks);
}

void tst_Form::afterDisablingFocusedButton_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("focused");  // empty: the form itself
    QTest::newRow("nothing") << "" << "";
    // Edit1 is the only tab stop left once Button2 is disabled, so both directions lead there.
    QTest::newRow("Tab") << "Tab" << "Edit1";
    QTest::newRow("Shift+Tab") << "Shift+Tab" << "Edit1";
    QTest::newRow("Enter") << "Return" << "";
    QTest::newRow("Space") << "Space" << "";
}

// Disabling the focused button must leave the focus on the form, so that Enter and Space reach no
// control.
void tst_Form::afterDisablingFocusedButton() {
    QFETCH(QString, key);
    QFETCH(QString, focused);
    QVERIFY(t->showActive());
    QCOMPARE(QApplication::focusWidget(), t->Button2);
    t->Button2->Enabled(false);
    QVERIFY(!t->Button2->Enabled());
    // Qt on its own would pass the focus to the next control in the tab order when the focused one
    // is disabled; here the form has to hold it.
    QCOMPARE(QApplication::focusWidget(), t->form.get());
    if (!key.isEmpty())
        uitest::pressKey(t->window(), key);
    QCOMPARE(clicks, 0);
    // An empty name in the table stands for the form; any other is looked up among its children.
    QWidget* expected = focused.isEmpty() ? t->form.get() : t->form->findChild<QWidget*>(focused);
    QCOMPARE(QApplication::focusWidget(), expected);
}

void tst_Form::focusOnReactivation_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("focused");
    QTest::newRow("untouched") << "" << "Button2";
    QTest::newRow("edit box focused") << "focus Edit1" << "Edit1";
    // Unlike in afterDisablingFocusedButton(), where the form keeps the focus, activating the
    // window again must move it on to the next usable control.
    QTest::newRow("focused button disabled") << "disable Button2" << "Edit1";
    QTest::newRow("button disabled while the edit box had the focus")
        << "focus Edit1, disable Button2" << "Edit1";
}

void tst_Form::focusOnReactivation() {
    QFETCH(QString, before);
    QFETCH(QString, focused);
    QVERIFY(t->showActive());
    // The text is searched for both steps, so a row may ask for either or both. The click has to
    // come first: disabling Button2 before it would take the focus from the button, which is the
    // case of another row.
    if (before.contains("focus Edit1"))
        QTest::mouseClick(t->Edit1, Qt::LeftButton);
    if (before.contains("disable Button2"))
        t->Button2->Enabled(false);
    QVERIFY(uitest::reactivate(*t->form));
    QCOMPARE(QApplication::focusWidget(), t->form->findChild<QWidget*>(focused));
}

void tst_Form::clickFromCode_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("disabled");
    QTest::newRow("Button1, never shown") << "Button1" << false;
    QTest::newRow("Button3, never shown") << "Button3" << false;
    QTest::newRow("Button2, disabled") << "Button2" << true;
}

void tst_Form::clickFromCode() {
    QFETCH(QString, button);
    QFETCH(bool, disabled);
    QVERIFY(t->showActive());
    auto* target = t->form->findChild<ui::TButton*>(button);
    QVERIFY(target);
    if (disabled)
        target->Enabled(false);
    int runs = 0;
    // The handler refers to a local variable while the form lives on until cleanup(), so nothing
    // may click this button after the function has returned.
    target->OnClick([&] { ++runs; });
    target->Click();
    // Read straight after Click() with no events processed: the handler runs inside the call, not
    // from a queue.
    QCOMPARE(runs, 1);
    // Of the three buttons in the table only Button2 is ever visible, so Click() must not have
    // shown a hidden one.
    QCOMPARE(target->isVisible(), button == "Button2");
}

// An exception thrown in a handler must come out of Click() to the code that called it, so that an
// outer handler can catch the failure of an inner one.
void tst_Form::nestedFailurePropagatesToCaller() {
    QVERIFY(t->showActive());
    t->Button1->OnClick([] { throw std::runtime_error("inner"); });
    QStringList steps;
    t->Button2->OnClick([&] {
        steps << "outer";
        try {
            t->Button1->Click();
            steps << "after the nested click";
        } catch (const std::runtime_error& e) {
            steps << QString("caught ") + e.what();
        }
    });
    t->Button2->Click();
    // "after the nested click" must be missing: the exception leaves the outer handler's try block
    // at the inner Click().
    QCOMPARE(steps, QStringList({"outer", "caught inner"}));
    // With no handler around it, the exception reaches the test itself. Had it gone to the failure
    // display instead, the one set in init() would have failed the test.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, t->Button1->Click());
}

void tst_Form::editText_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("paste");  // too long to type key by key
    QTest::newRow("host") << "10.0.0.5" << false;
    QTest::newRow("spaces kept") << "  db.local  " << false;
    QTest::newRow("Cyrillic") << "сервер" << false;
    // 40000 characters against QLineEdit's default of 32767, so a limit left in place would cut
    // the text and fail the comparison.
    QTest::newRow("beyond Qt's default limit") << QString(40000, u'x') << true;
}

void tst_Form::editText() {
    QFETCH(QString, typed);
    QFETCH(bool, paste);
    QVERIFY(t->showActive());
    QTest::mouseClick(t->Edit1, Qt::LeftButton);
    // insert() puts the text in with one call and still obeys the length limit, so the long row
    // tests the limit without 40000 key presses.
    if (paste)
        t->Edit1->insert(typed);
    else
        uitest::typeText(t->Edit1, typed);
    // toStdString() gives UTF-8, so the Cyrillic row also checks that Text() returns UTF-8 bytes.
    QCOMPARE(t->Edit1->Text(), typed.toStdString());
    QCOMPARE(t->Edit1->echoMode(), QLineEdit::Normal);
}

void tst_Form::labelCaption_data() {
    QTest::addColumn<QString>("caption");
    QTest::newRow("marker 1") << "1";
    QTest::newRow("marker 2") << "2";
    QTest::newRow("longer") << "Label1 and more";
    // A QLabel left to guess the format would take this as markup and draw a bold 2; as plain text
    // all eight characters show.
    QTest::newRow("markup stays text") << "<b>2</b>";
    QTest::newRow("Cyrillic") << "Ж";
}

void tst_Form::labelCaption() {
    QFETCH(QString, caption);
    QVERIFY(t->showActive());
    const int widthBefore = t->Label1->width();
    t->Label1->Caption(caption.toStdString());
    QCOMPARE(t->Label1->Caption(), caption.toStdString());
    QCOMPARE(t->Label1->text(), caption);
    // Resizing must keep the left top corner where it is; only the right and lower edges may move.
    QCOMPARE(t->Label1->pos(), QPoint(456, 8));
    QCOMPARE(t->Label1->size(), t->Label1->sizeHint());
    // "Label1" has 6 characters. "Label1 and more" has 15 and must widen the label, "1" must not.
    // Counting characters works for the captions in this table but is no general rule, as letters
    // differ in width.
    QCOMPARE(t->Label1->width() > widthBefore, caption.size() > 6);
    QCOMPARE(t->Label1->textFormat(), Qt::PlainText);
    QVERIFY(t->Label1->alignment().testFlag(Qt::AlignLeft));
}

// Runs the bar through a full range, then through the range of an empty table, with the same bar
// serving both.
void tst_Form::barRange() {
    QVERIFY(t->showActive());
    t->bar->Max(120);
    QCOMPARE(t->bar->Max(), 120);
    QCOMPARE(t->bar->minimum(), 0);
    t->bar->Position(0);
    for (int p = 1; p <= 120; ++p)
        t->bar->Position(p);
    QCOMPARE(t->bar->Position(), 120);
    t->bar->Position(0);
    // Qt draws a bar with the range 0..0 as a moving busy indicator. Max() must still report the 0
    // it was given, while Qt's own maximum() stays above the minimum; the two may therefore
    // differ.
    t->bar->Max(0);  // an empty first work table
    QCOMPARE(t->bar->Max(), 0);
    QCOMPARE(t->bar->minimum(), 0);
    QVERIFY2(t->bar->maximum() > t->bar->minimum(), "a 0..0 range would draw a busy bar");
    QCOMPARE(t->bar->Position(), 0);
}

// Shows that setting the bar's position paints at once without painting the rest of the form, as a
// handler that blocks the event loop needs.
void tst_Form::barPaintsAtOnceAndAlone() {
    QVERIFY(t->showActive());
    PaintCounter barPaints(t->bar);
    PaintCounter labelPaints(t->Label1);
    // update() only queues a repaint; the wait below runs the event loop until both controls have
    // painted, so no earlier request can disturb the counts.
    t->form->update();
    QTRY_VERIFY(barPaints.count > 0 && labelPaints.count > 0);  // nothing left to paint
    QWidget* form = t->form.get();
    const QRect barArea = t->bar->geometry();
    // Both areas are taken before the caption changes: the label shrinks with its new text, and a
    // later geometry would not cover the old one.
    const QRect labelArea = t->Label1->geometry();  // the new text is narrower
    const QImage emptyBar = onScreen(form, barArea);
    const QImage labelBefore = onScreen(form, labelArea);

    // As inside a handler: no event is processed from here on.
    t->Label1->Caption("2");
    // A second change that waits for a repaint, so that the bar is painted while other parts of
    // the form are out of date.
    t->Button2->Enabled(false);
    // Counted after the caption was set, so a paint done inside Caption() itself would not show in
    // the count; the comparison of the label's picture below catches that case.
    const int labelCount = labelPaints.count;
    // Four steps over a bar 513 pixels wide move it by some 128 pixels each. With the starting
    // maximum of 6979 a step would be less than a tenth of a pixel, and the picture would not
    // change.
    t->bar->Max(4);
    QImage shown = emptyBar;
    for (int p = 1; p <= 4; ++p) {
        t->bar->Position(p);
        const QImage now = onScreen(form, barArea);
        // Compared with the picture of the step before, not with the empty bar, so every single
        // position has to reach the screen.
        QVERIFY2(now != shown, qPrintable(QString("position %1 is not on screen").arg(p)));
        shown = now;
    }
    QCOMPARE(labelPaints.count, labelCount);
    QVERIFY(onScreen(form, barArea) != emptyBar);        // the full bar is on screen already
    QCOMPARE(onScreen(form, labelArea), labelBefore);  // the label still shows its old text

    // Once events are taken again, the label shows its new text.
    QTRY_VERIFY(labelPaints.count > labelCount);
    QTRY_VERIFY(onScreen(form, labelArea) != labelBefore);
}

UI_TEST_MAIN(tst_Form)
#include "tst_form.moc"
