// The application object: its title, the display of failures that escape a handler, and
// how Run, Close and a close from the window system end the event loop.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/ui/real_form.h"

namespace {

struct Shown {
    QString text;
    QString title;
};

// Checks that the silent kind is recognised through its base class, not by its exact type.
class DerivedAbort : public ui::EAbort {};

// what() returns the bytes as given, like a server error carrying its own character set.
class RawMessage : public std::exception {
public:
    // Keeps its own copy of the bytes, so the pointer from what() stays valid as long as the
    // exception does.
    explicit RawMessage(QByteArray bytes) : bytes_(std::move(bytes)) {}
    const char* what() const noexcept override { return bytes_.constData(); }

private:
    QByteArray bytes_;
};

struct GuardedRun {
    int exitCode = -1;
    bool timedOut = false;
};

// Runs the event loop as main() does; a loop that never ends fails the test instead of
// hanging it.
GuardedRun runGuarded(ui::TForm& form) {
    GuardedRun run;
    QTimer guard;
    // The timer fires inside the loop that Run starts. Being local, it is destroyed on return and
    // cannot end a later loop.
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        run.timedOut = true;
        // Ends a stuck loop with 1, so callers see both a wrong exit code and timedOut.
        QCoreApplication::exit(1);
    });
    guard.start(5000);
    run.exitCode = ui::Application()->Run(form);
    return run;
}

}  // namespace

// Qt Test calls init and cleanup around each data row, so every row gets a fresh form and an empty
// shown list. The handlers capture a test's locals by reference and are therefore only valid while
// that test's body runs.
class tst_Application : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void titleFromExecutableName();
    void failureDisplay_data();
    void failureDisplay();
    void nestedFailureEndsEveryHandler();
    void messageBox_data();
    void messageBox();
    void endOfLoop_data();
    void endOfLoop();
    void closeRequestKeptThroughAFailure_data();
    void closeRequestKeptThroughAFailure();

private:
    std::unique_ptr<uitest::RealForm> t;
    QList<Shown> shown;
};

void tst_Application::init() {
    t = std::make_unique<uitest::RealForm>();
    shown.clear();
    // Records failures instead of opening the modal box, which would wait for a click. Tests of
    // the real box undo this with nullptr.
    ui::Application()->SetFailureDisplay(
        [this](const QString& text, const QString& title) { shown.append({text, title}); });
}

void tst_Application::cleanup() {
    t.reset();
    // The recording display captures this, so it is taken away before the test object can go.
    ui::Application()->SetFailureDisplay(nullptr);
}

void tst_Application::titleFromExecutableName() {
    // This test program is built as TST_APPLICATION.EXE, the way the tool's own name is
    // cut and lower-cased.
    QVERIFY(QCoreApplication::applicationFilePath().endsWith("/TST_APPLICATION.EXE"));
    // The extension is dropped and only the first letter stays upper-case: TST_APPLICATION.EXE
    // becomes Tst_application.
    QCOMPARE(ui::Application()->Title(), QString("Tst_application"));
    QVERIFY(t->showActive());
    QCOMPARE(t->window()->title(), QString("Tst_application"));
}

// The rows fix when a period is added: after a final letter, Latin or Cyrillic, but not after a
// parenthesis or a quote, and not to an empty message. For rows with visible false, text is never
// compared.
void tst_Application::failureDisplay_data() {
    QTest::addColumn<std::function<void()>>("fail");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("text");
    using Fail = std::function<void()>;
    QTest::newRow("ends in a letter")
        << Fail([] { throw std::runtime_error("Lost connection to MySQL server during query"); })
        << true << "Lost connection to MySQL server during query.";
    QTest::newRow("ends in a parenthesis")
        << Fail([] { throw std::runtime_error("Can't connect to MySQL server on 'db' (111)"); })
        << true << "Can't connect to MySQL server on 'db' (111)";
    QTest::newRow("ends in a quote")
        << Fail([] { throw std::runtime_error("Unknown database 'baza'"); }) << true
        << "Unknown database 'baza'";
    QTest::newRow("empty message") << Fail([] { throw std::runtime_error(""); }) << true << "";
    QTest::newRow("UTF-8 Cyrillic")
        << Fail([] { throw std::runtime_error("Грешка"); }) << true << "Грешка.";
    // 0xE8 followed by "s" is not valid UTF-8, so the bytes are expected to be read as Latin-1,
    // where 0xE8 is è and 0xE9 is é. The final r then gets its period.
    QTest::newRow("Latin-1 bytes")
        << Fail([] { throw RawMessage("Acc\xe8s refus\xe9 pour l'utilisateur"); }) << true
        << QString::fromUtf8("Accès refusé pour l'utilisateur.");
    QTest::newRow("silent abort") << Fail([] { throw ui::EAbort(); }) << false << "";
    QTest::newRow("kind derived from the silent abort")
        << Fail([] { throw DerivedAbort(); }) << false << "";
    QTest::newRow("not a std::exception") << Fail([] { throw 42; }) << true << "Unknown failure.";
}

void tst_Application::failureDisplay() {
    QFETCH(std::function<void()>, fail);
    QFETCH(bool, visible);
    QFETCH(QString, text);
    QVERIFY(t->showActive());
    int runs = 0;
    // The label records how far the handler came: "2" must survive the failure, and "not reached"
    // would show that the handler went on after it.
    t->Button2->OnClick([&] {
        ++runs;
        t->Label1->Caption("2");
        fail();
        t->Label1->Caption("not reached");
    });

    uitest::pressKey(t->window(), "Return");
    QCOMPARE(runs, 1);
    // An exact count also catches a failure shown twice, and it guards the shown[0] accesses
    // below.
    QCOMPARE(shown.size(), visible ? 1 : 0);
    if (visible) {
        QCOMPARE(shown[0].text, text);
        QCOMPARE(shown[0].title, ui::Application()->Title());
    }
    // Idle again in the state the handler reached, and the button still answers.
    QCOMPARE(t->Label1->Caption(), std::string("2"));
    QCOMPARE(QApplication::focusWidget(), t->Button2);
    QTest::mouseClick(t->Button2, Qt::LeftButton);
    QCOMPARE(runs, 2);
}

// The exception starts in Button3's handler and has to pass through both Click() calls. Had either
// call swallowed it, an "after" step would be in the list; had each level reported it, shown would
// hold more than one entry.
void tst_Application::nestedFailureEndsEveryHandler() {
    QVERIFY(t->showActive());
    QStringList steps;
    t->Button3->OnClick([&] {
        steps << "Button3";
        throw std::runtime_error("Table 'baza.tarifi' doesn't exist");
    });
    t->Button1->OnClick([&] {
        steps << "Button1";
        t->Button3->Click();
        steps << "Button1 after Button3";
    });
    t->Button2->OnClick([&] {
        steps << "Button2";
        t->Button1->Click();
        steps << "Button2 after Button1";
    });
    uitest::pressKey(t->window(), "Space");
    QCOMPARE(steps, QStringList({"Button2", "Button1", "Button3"}));
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QString("Table 'baza.tarifi' doesn't exist."));
}

void tst_Application::messageBox_data() {
    QTest::addColumn<bool>("disableFirst");
    QTest::addColumn<QString>("focusedAfter");
    QTest::newRow("failure before the button is disabled") << false << "Button2";
    // A disabled button cannot take the focus back when the box closes, so Edit1 is expected to
    // have it.
    QTest::newRow("failure after the button is disabled") << true << "Edit1";
}

void tst_Application::messageBox() {
    QFETCH(bool, disableFirst);
    QFETCH(QString, focusedAfter);
    ui::Application()->SetFailureDisplay(nullptr);  // the real box
    QVERIFY(t->showActive());
    int runs = 0;
    t->Button2->OnClick([&] {
        ++runs;
        if (disableFirst)
            t->Button2->Enabled(false);
        throw std::runtime_error("Host 'x' is not allowed to connect");
    });

    // The box's properties are copied out and checked after it has closed. A failed QCOMPARE
    // inside the timer's lambda would return from the lambda alone and leave the box open.
    struct Seen {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        bool okButton = false, modal = false, formBlocked = false;
    } seen;
    bool closed = false;
    // The key press below blocks in the box's own event loop, so a timer running in that loop has
    // to inspect and confirm the box.
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || closed)
            return;
        // Set before the key and the click below, so that a tick arriving while they are handled
        // returns at once.
        closed = true;
        seen = {box->windowTitle(), box->text(), box->icon(), int(box->buttons().size()),
                box->button(QMessageBox::Ok) != nullptr,
                box->windowModality() == Qt::ApplicationModal, false};
        // Keys meant for the main window go nowhere while the box is open.
        const int runsBefore = runs;
        uitest::pressKey(t->window(), "Return");
        // The handler counts its runs, so an unchanged count means the Return sent to the form did
        // not reach Button2.
        seen.formBlocked = runs == runsBefore;
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    poll.start();
    uitest::pressKey(t->window(), "Return");  // returns once the box is confirmed
    poll.stop();

    QVERIFY(closed);
    QCOMPARE(seen.title, ui::Application()->Title());
    QCOMPARE(seen.text, QString("Host 'x' is not allowed to connect."));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.buttons, 1);
    QVERIFY(seen.okButton);
    QVERIFY(seen.modal);
    QVERIFY(seen.formBlocked);
    QCOMPARE(runs, 1);

    // Activation and focus come back through window events after the box closes, so both are
    // polled for rather than checked once.
    QTRY_VERIFY(t->form->isActiveWindow());
    QTRY_COMPARE(QApplication::focusWidget(), t->form->findChild<QWidget*>(focusedAfter));
    if (!disableFirst) {  // Enter presses the button again
        // The new handler does not throw: the poll timer is stopped, and nothing would confirm a
        // second box.
        t->Button2->OnClick([&] { ++runs; });
        uitest::pressKey(t->window(), "Return");
        QCOMPARE(runs, 2);
    }
}

// steps lists what the handlers must log, in order. It is empty for the rows in which no button is
// pressed.
void tst_Application::endOfLoop_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("Close in the handler")
        << "Close" << QStringList{"start", "still shown after Close", "end"};
    QTest::newRow("Close in a handler clicked from code")
        << "nested Close" << QStringList{"start", "nested Close", "nested end", "end"};
    QTest::newRow("window-system close during the handler waits for it")
        << "window close during handler" << QStringList{"start", "still shown after close request", "end"};
    QTest::newRow("window-system close while idle") << "window close while idle" << QStringList{};
    QTest::newRow("Close before the loop runs") << "Close before Run" << QStringList{};
}

void tst_Application::endOfLoop() {
    QFETCH(QString, how);
    QFETCH(QStringList, steps);
    ui::TForm& form = *t->form;
    QStringList done;
    // Runs only in the "nested Close" row, where Button2's handler clicks it. "nested end" and
    // "end" show that Close returns to its caller and both handlers finish.
    t->Button1->OnClick([&] {
        done << "nested Close";
        form.Close();
        done << "nested end";
    });
    t->Button2->OnClick([&] {
        done << "start";
        if (how == "Close") {
            form.Close();
            // Close only records the request while a handler runs. The step is logged only if the
            // form is still visible with the request already noted.
            if (form.isVisible() && form.CloseRequested())
                done << "still shown after Close";
        } else if (how == "nested Close") {
            t->Button1->Click();
        } else {
            // The window system's request is queued; no event is taken while the handler runs.
            QTimer::singleShot(0, t->window(), [this] { t->window()->close(); });
            // qSleep blocks without processing events, so the zero timer is overdue but
            // undelivered, and CloseRequested must still be false.
            QTest::qSleep(20);
            if (form.isVisible() && !form.CloseRequested())
                done << "still shown after close request";
        }
        done << "end";
    });

    if (how == "Close before Run")
        form.Close();
    else if (how == "window close while idle")
        QTimer::singleShot(0, t->window(), [&] { t->window()->close(); });
    else
        QTimer::singleShot(0, t->window(), [&] {
            QVERIFY(QTest::qWaitForWindowActive(&form));
            uitest::pressKey(t->window(), "Return");
        });
    const GuardedRun run = runGuarded(form);
    // All five ways of closing must end Run with 0; the guard's exit would give 1.
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!run.timedOut);
    QCOMPARE(done, steps);
    QVERIFY(form.CloseRequested());
    QVERIFY(!form.isVisible());
    QVERIFY(!ui::Application()->Running());
}

void tst_Application::closeRequestKeptThroughAFailure_data() {
    QTest::addColumn<QString>("when");
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("request during the failing handler")
        << "during the handler" << QStringList{"handler", "box shown, tool running", "box confirmed", "ended"};
    QTest::newRow("request while the box is open")
        << "while the box is open"
        << QStringList{"handler", "box shown, tool running", "request made", "box still open", "box confirmed", "ended"};
    // With no request the loop must go on after the box. The test then closes the window itself,
    // or the guard would end the run.
    QTest::newRow("no request: the tool stays")
        << "none" << QStringList{"handler", "box shown, tool running", "box confirmed", "idle after the box", "ended"};
}

void tst_Application::closeRequestKeptThroughAFailure() {
    QFETCH(QString, when);
    QFETCH(QStringList, steps);
    ui::Application()->SetFailureDisplay(nullptr);  // the real, modal box
    ui::TForm& form = *t->form;
    QStringList done;
    const auto closeFromTheWindowSystem = [this] { t->window()->close(); };
    // The handler fails in every row; only in "during the handler" does it first queue a close,
    // which stays undelivered through the sleep.
    t->Button2->OnClick([&] {
        done << "handler";
        if (when == "during the handler") {
            // Queued like the window system's request: taken by the box's own loop.
            QTimer::singleShot(0, t->window(), closeFromTheWindowSystem);
            QTest::qSleep(20);
        }
        throw std::runtime_error("Lost connection to MySQL server during query");
    });

    // Counts the timer ticks that find the box visible. Tick 1 checks the state and may make the
    // request, tick 2 only lets time pass, and tick 3 confirms the box.
    int boxTicks = 0;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            // Ticks before the box appears do nothing. Once the idle step is logged, later ticks
            // do nothing either, so the closing request is made once.
            if (!done.contains("box confirmed") || done.contains("idle after the box"))
                return;
            // Limited to the "none" row: in the others the earlier request should end the loop,
            // and an idle step would break the expected list.
            if (when == "none" && ui::Application()->Running() && form.isVisible()) {
                done << "idle after the box";
                closeFromTheWindowSystem();
            }
            return;
        }
        ++boxTicks;
        if (boxTicks == 1) {
            if (ui::Application()->Running() && form.isVisible() && !form.CloseRequested())
                done << "box shown, tool running";
            if (when == "while the box is open") {
                closeFromTheWindowSystem();
                done << "request made";
            }
            return;  // the box stays a while with the request pending
        }
        // Two ticks after the request the box is still there, so a pending close does not dismiss
        // it; only the OK click does.
        if (when == "while the box is open" && boxTicks == 3)
            done << "box still open";
        if (boxTicks < 3)
            return;
        done << "box confirmed";
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    poll.start();
    QTimer::singleShot(0, t->window(), [&] {
        QVERIFY(QTest::qWaitForWindowActive(&form));
        uitest::pressKey(t->window(), "Return");
    });
    const GuardedRun run = runGuarded(form);
    // Logged after Run returns, so as the last step it proves that the loop did not end before the
    // box was confirmed.
    done << "ended";
    poll.stop();
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!run.timedOut);
    QCOMPARE(done, steps);
    QVERIFY(form.CloseRequested());
    QVERIFY(!form.isVisible());
}

// The test class is declared in a source file with Q_OBJECT, so its .moc output has to be included
// here as well.
UI_TEST_MAIN(tst_Application)
#include "tst_application.moc"
