// The tool's window built on one screen of 1920 x 1080 pixels at the density the offscreen
// configuration gives (96, 120 or 144 dots per inch; one process each): the window font is
// scaled by the density, and when the digit "0" then measures another height than at 96
// dots per inch, the client size, every control and its own font by the ratio of the two
// heights. Qt's own scaling adds nothing: one device pixel per pixel.

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "tests/ui/real_form.h"

namespace {

struct AtDensity {
    int dpi;
    int windowFontPixels;  // 11 pixels scaled by dpi / 96, rounded
    int zeroHeight;        // "0" in Liberation Sans at that size; 12 at 11 pixels
    QSize client;          // 563 x 260 scaled by zeroHeight / 12
    QRect button2;         // 224, 8, 97 x 25 scaled
    int button2FontPixels; // 13 scaled
    QPoint label1;         // 456, 8 scaled
    QPoint position;       // centred on 1920 x 1080
};

// Worked by hand from the rule and the heights of Liberation Sans (12, 16 and 19 pixels at
// 11, 14 and 17 pixels), rounding halves away from zero.
const AtDensity expectations[] = {
    {96, 11, 12, QSize(563, 260), QRect(224, 8, 97, 25), 13, QPoint(456, 8), QPoint(678, 410)},
    {120, 14, 16, QSize(751, 347), QRect(299, 11, 129, 33), 17, QPoint(608, 11), QPoint(584, 366)},
    {144, 17, 19, QSize(891, 412), QRect(355, 13, 154, 40), 21, QPoint(722, 13), QPoint(514, 334)},
};

}  // namespace

class tst_Scaling : public QObject {
    Q_OBJECT
private slots:
    void builtForTheScreen();
};

void tst_Scaling::builtForTheScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int dpi = qRound(screen->logicalDotsPerInchY());
    const AtDensity* e = nullptr;
    for (const AtDensity& candidate : expectations)
        if (candidate.dpi == dpi) e = &candidate;
    QVERIFY2(e, qPrintable(QString("no expectations for %1 dots per inch").arg(dpi)));
    QCOMPARE(screen->geometry(), QRect(0, 0, 1920, 1080));
    QCOMPARE(screen->devicePixelRatio(), 1.0);

    uitest::RealForm t;
    QVERIFY(t.showActive());
    QCOMPARE(t.window()->devicePixelRatio(), 1.0);

    const QFont windowFont = t.form->font();
    QVERIFY2(QFontInfo(windowFont).family() == "Liberation Sans",
             "the figures are those of Liberation Sans, the stand-in scripts/setup.sh installs");
    QCOMPARE(windowFont.pixelSize(), e->windowFontPixels);
    QCOMPARE(QFontMetrics(windowFont).height(), e->zeroHeight);
    QCOMPARE(t.Label1->font(), windowFont);
    QCOMPARE(t.Edit1->font(), windowFont);

    QCOMPARE(t.form->size(), e->client);
    QCOMPARE(t.form->frameGeometry().size(), e->client);
    QCOMPARE(t.window()->size(), e->client);  // device pixels, with the ratio of 1
    QCOMPARE(t.Button2->geometry(), e->button2);
    QCOMPARE(t.Button2->font().pixelSize(), e->button2FontPixels);
    QVERIFY(t.Button2->font().bold());
    QCOMPARE(t.form->pos(), e->position);
    QCOMPARE(t.Label1->pos(), e->label1);

    // The caption still fits the scaled button.
    QVERIFY(QFontMetrics(t.Button2->font()).horizontalAdvance(t.Button2->text()) <=
            uitest::buttonContents(t.Button2).width());
}

UI_TEST_MAIN(tst_Scaling)
#include "tst_scaling.moc"
