// The window layer's pure rules: centring, the full stop of failure messages, the
// application title, how a failure's message bytes become text, and the scaling rule.

#include <QTest>

#include "ui/application.h"

using Heights = QMap<int, int>;

// Checks free functions that take plain values and return plain values, so no form is made and no
// state is shared between rows. Each _data function fills a table and the function of the same
// name compares one row at a time; the row names say which edge of the rule is meant.
class tst_Rules : public QObject {
    Q_OBJECT
private slots:
    void centredPosition_data();
    void centredPosition();
    void withFullStop_data();
    void withFullStop();
    void applicationTitle_data();
    void applicationTitle();
    void decodeMessage_data();
    void decodeMessage();
    void mulDiv_data();
    void mulDiv();
    void layoutScale_data();
    void layoutScale();
};

void tst_Rules::centredPosition_data() {
    QTest::addColumn<QSize>("desktop");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("expected");
    const QSize tool(563, 260);
    // (1920 - 563) / 2 = 678.5 gives 678, and (1080 - 260) / 2 = 410.
    QTest::newRow("1920x1080") << QSize(1920, 1080) << tool << QPoint(678, 410);
    QTest::newRow("1024x768") << QSize(1024, 768) << tool << QPoint(230, 254);
    QTest::newRow("odd differences drop the half pixel") << QSize(1920, 1081) << tool << QPoint(678, 410);
    QTest::newRow("odd both") << QSize(1280, 1023) << tool << QPoint(358, 381);
    QTest::newRow("as large as the window") << tool << tool << QPoint(0, 0);
    QTest::newRow("one pixel larger") << QSize(564, 261) << tool << QPoint(0, 0);
    // (500 - 563) / 2 is negative and would put the left edge off the desktop, so the position
    // stops at 0.
    QTest::newRow("smaller than the window") << QSize(500, 200) << tool << QPoint(0, 0);
    // Both differences are -1. Halving must not round down to -1, or the window would start
    // outside the desktop.
    QTest::newRow("odd and smaller: -1/2 is 0, never -1") << QSize(562, 259) << tool << QPoint(0, 0);
    // Each axis is held at 0 by itself: the width does not fit, yet the height is still centred.
    QTest::newRow("narrower only") << QSize(500, 1080) << tool << QPoint(0, 410);
    QTest::newRow("lower only") << QSize(1920, 200) << tool << QPoint(678, 0);
    QTest::newRow("two screens side by side") << QSize(3840, 1080) << tool << QPoint(1638, 410);
}

void tst_Rules::centredPosition() {
    QFETCH(QSize, desktop);
    QFETCH(QSize, window);
    QFETCH(QPoint, expected);
    QCOMPARE(ui::centredPosition(desktop, window), expected);
}

// The last character alone decides. Letters, digits, the colon and the slash get a full stop;
// other endings stay as they are. The rows for codes 46 and 47 mark the lower edge: "." gets
// nothing, "/" does, and the colon, code 58, stands just above the digits.
void tst_Rules::withFullStop_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Lost connection to MySQL server" << "Lost connection to MySQL server.";
    QTest::newRow("digit") << "Error 2013" << "Error 2013.";
    QTest::newRow("colon") << "Host:" << "Host:.";
    QTest::newRow("slash, code 47") << "/tmp/" << "/tmp/.";
    QTest::newRow("Cyrillic letter") << "Грешка" << "Грешка.";
    QTest::newRow("Latin-1 letter") << "refusé" << "refusé.";
    QTest::newRow("closing parenthesis") << "Can't connect to MySQL server on '10.0.0.1' (111)"
                                         << "Can't connect to MySQL server on '10.0.0.1' (111)";
    QTest::newRow("single quote") << "Unknown database 'baza'" << "Unknown database 'baza'";
    QTest::newRow("full stop, code 46") << "Done." << "Done.";
    QTest::newRow("comma") << "a," << "a,";
    QTest::newRow("hyphen") << "a-" << "a-";
    QTest::newRow("space") << "trailing " << "trailing ";
    QTest::newRow("double quote") << "\"x\"" << "\"x\"";
    // There is no last character to look at, and no lone full stop may appear.
    QTest::newRow("empty") << "" << "";
}

void tst_Rules::withFullStop() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ui::withFullStop(message), shown);
}

// The title is the file name up to its first full stop, with the first character kept as it is and
// the rest in lower case: UPDATE becomes Update, but update stays update.
void tst_Rules::applicationTitle_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("UPDATE.EXE") << "/opt/tool/UPDATE.EXE" << "Update";
    QTest::newRow("update.exe") << "/opt/tool/update.exe" << "update";
    QTest::newRow("cut at the first full stop") << "/opt/tool/update.old.exe" << "update";
    QTest::newRow("no extension") << "/usr/local/bin/tarifa2022" << "tarifa2022";
    QTest::newRow("mixed case, no extension") << "/usr/local/bin/TarifA2022" << "Tarifa2022";
    // The folder is removed before the name is cut; the other way round, the cut would fall inside
    // "v1.2".
    QTest::newRow("dots in folder names") << "/opt/v1.2/UPDATE.EXE" << "Update";
    QTest::newRow("no folder") << "UPDATE.EXE" << "Update";
    QTest::newRow("one character") << "/bin/X.EXE" << "X";
    QTest::newRow("Cyrillic name") << "/opt/ЦАРИНА.bin" << "Царина";
    // The first full stop is the first character, so nothing is left of the name.
    QTest::newRow("name starting with a dot") << "/home/u/.tool" << "";
}

void tst_Rules::applicationTitle() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ui::applicationTitle(path), title);
}

// Bytes that are valid UTF-8 are read as such; otherwise the whole message is read as Latin-1,
// where every byte is a character and nothing is lost.
void tst_Rules::decodeMessage_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << QByteArray("Access denied") << "Access denied";
    QTest::newRow("UTF-8 Cyrillic") << QByteArray("Грешка") << "Грешка";
    QTest::newRow("Latin-1 server message")
        << QByteArray("Acc\xe8s refus\xe9") << QString::fromUtf8("Accès refusé");
    QTest::newRow("cp1251 bytes show as Latin-1")
        << QByteArray("\xc3\xf0\xe5\xf8\xea\xe0") << QString::fromUtf8("Ãðåøêà");
    // The lone byte D0 starts a two-byte character that never ends, so the message as a whole
    // falls back to Latin-1, in which D0 is Ð.
    QTest::newRow("UTF-8 cut inside a character")
        << QByteArray("ab\xd0") << QString::fromUtf8("abÐ");
    QTest::newRow("empty") << QByteArray() << "";
}

void tst_Rules::decodeMessage() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // The length is passed along with the pointer, so the view does not depend on a closing zero
    // byte.
    QCOMPARE(ui::decodeMessage(std::string_view(bytes.constData(), size_t(bytes.size()))), text);
}

void tst_Rules::mulDiv_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("numerator");
    QTest::addColumn<int>("denominator");
    QTest::addColumn<int>("expected");
    QTest::newRow("exact") << 563 << 3 << 2 << 845;  // 844.5 rounds up
    // 97 * 16 / 12 = 129.33 goes down, while 8 * 16 / 12 = 10.67 in the next row goes up.
    QTest::newRow("below a half") << 97 << 16 << 12 << 129;
    QTest::newRow("above a half") << 8 << 16 << 12 << 11;
    QTest::newRow("8 points at 96 dpi") << 8 << 96 << 72 << 11;
    QTest::newRow("10 points at 96 dpi") << 10 << 96 << 72 << 13;
    // -3 / 2 = -1.5 becomes -2: halves round away from zero on both sides.
    QTest::newRow("a half, negative") << -3 << 1 << 2 << -2;
    // 2000000000 * 3 does not fit in 32 bits although the result does, so the product has to be
    // formed in a wider type.
    QTest::newRow("no overflow") << 2000000000 << 3 << 4 << 1500000000;
}

void tst_Rules::mulDiv() {
    QFETCH(int, value);
    QFETCH(int, numerator);
    QFETCH(int, denominator);
    QFETCH(int, expected);
    QCOMPARE(ui::mulDiv(value, numerator, denominator), expected);
}

void tst_Rules::layoutScale_data() {
    // A font of 11 pixels at 96 dots per inch; "0" measures as the table says.
    QTest::addColumn<int>("dpi");
    QTest::addColumn<Heights>("heights");  // pixel size -> height of "0"
    QTest::addColumn<int>("fontPixels");
    QTest::addColumn<int>("clientWidth");  // 563 scaled
    // The scale comes from the measured heights of "0", not from the dpi ratio, so each table
    // stands for a different font.
    const Heights standIn{{11, 12}, {14, 16}, {17, 19}};
    const Heights storedFont{{11, 13}, {14, 16}, {17, 20}};
    const Heights everySizeAlike{{11, 12}, {14, 12}, {17, 12}};
    QTest::newRow("96 dpi: nothing scaled") << 96 << standIn << 11 << 563;
    QTest::newRow("96 dpi, a font of another height: nothing scaled") << 96 << storedFont << 11 << 563;
    // The font becomes 11 * 120 / 96 = 13.75, so 14 pixels; the layout follows the heights: 563 *
    // 16 / 12 = 750.67, so 751.
    QTest::newRow("120 dpi, stand-in: 16 / 12") << 120 << standIn << 14 << 751;
    QTest::newRow("144 dpi, stand-in: 19 / 12") << 144 << standIn << 17 << 891;
    // 563 * 20 / 13 = 866.15 gives 866, against 891 for the other font at the same density.
    QTest::newRow("144 dpi, the stored font: 20 / 13") << 144 << storedFont << 17 << 866;
    QTest::newRow("the font keeps its height: only the font scaled") << 144 << everySizeAlike << 17 << 563;
    QTest::newRow("no density known: nothing scaled") << 0 << standIn << 11 << 563;
}

void tst_Rules::layoutScale() {
    QFETCH(int, dpi);
    // QFETCH is a macro, and the comma in QMap<int, int> would split its arguments; the alias
    // avoids that.
    QFETCH(Heights, heights);
    QFETCH(int, fontPixels);
    QFETCH(int, clientWidth);
    // 96 and 11 are the density and font size the layout was made for. A pixel size missing from
    // the table measures -1, so asking for an unexpected size would spoil the expected width.
    const ui::LayoutScale scale =
        ui::layoutScale(dpi, 96, 11, [&](int pixels) { return heights.value(pixels, -1); });
    QCOMPARE(scale.windowFontPixels, fontPixels);
    QCOMPARE(scale(563), clientWidth);
}

// Runs the tests without creating an application object, which these rules do not need.
QTEST_APPLESS_MAIN(tst_Rules)
#include "tst_rules.moc"
