// Centring on a desktop of two screens (two_screens.json): the primary screen, 1280 x 1024,
// stands right of a 1920 x 1080 one, so the desktop spans 3200 x 1080 from the left screen's
// corner while positions count from the primary screen's corner. (Qt's offscreen platform
// adds the screens in the order of their names; the first one added is the primary.)

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "tests/ui/real_form.h"

class tst_Desktop : public QObject {
    Q_OBJECT
private slots:
    void centredOnceOverAllScreens();
};

void tst_Desktop::centredOnceOverAllScreens() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    QCOMPARE(QGuiApplication::screens().size(), 2);
    QCOMPARE(primary->geometry(), QRect(1920, 0, 1280, 1024));
    QCOMPARE(primary->virtualGeometry(), QRect(0, 0, 3200, 1080));

    uitest::RealForm t;
    QVERIFY(t.showActive());
    // (3200 - 563) / 2 = 1318 and (1080 - 260) / 2 = 410, from the primary screen's corner.
    const QPoint centred(1920 + 1318, 410);
    QCOMPARE(t.form->pos(), centred);
    QCOMPARE(t.form->frameGeometry().topLeft(), centred);

    // Shown again, the form stays where it is: it is centred once only.
    t.form->hide();
    t.form->move(100, 100);
    ui::Application()->ShowMainForm(*t.form);
    QVERIFY(QTest::qWaitForWindowExposed(t.form.get()));
    QCOMPARE(t.form->pos(), QPoint(100, 100));
}

UI_TEST_MAIN(tst_Desktop)
#include "tst_desktop.moc"
