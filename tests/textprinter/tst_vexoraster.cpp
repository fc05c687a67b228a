// The raster encoders of the serial printers, without any port: image sizes, dithering and the
// bit and byte order of both wire layouts.
#include "printervexo.h"
#include "testimages.h"
#include "vexoraster.h"

#include <QBuffer>
#include <QtTest>

namespace {

// Renders small HTML tickets and hand-made images, then checks the results dot by dot and byte by
// byte against values worked out independently. The ticket tests cover the size, margins and
// dithering of the one-bit image, the packet tests the 416-dot layout of one packet per row, and
// the block tests the 576-dot layout of one reversed block. Each function ending in _data fills a
// table, and Qt Test runs the slot of the same name once per row. The tests share no state, so
// they can run singly or in another order.
QImage whiteRgb(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

bool rowIsWhite(const QImage &image, int y)
{
    // pixel() looks the colour up through the colour table, so the same check works for one-bit
    // and RGB images whichever index stands for black.
    for (int x = 0; x < image.width(); ++x)
        if (qGray(image.pixel(x, y)) < 128)
            return false;
    return true;
}

int blackDots(const QImage &image, const QRect &area)
{
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside the area, hence <=. The area
    // must lie within the image, as pixel() has no meaningful value outside it.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    return count;
}

} // namespace

class TestVexoRaster : public QObject
{
    Q_OBJECT

private slots:
    void ticketSize_data();
    void ticketSize();
    void ticketPlacesContent_data();
    void ticketPlacesContent();
    void ticketDithersGrey();
    void ticketUsesStyleSheet();

    void packetLayout_data();
    void packetLayout();
    void packetPerRow();

    void blockLayout_data();
    void blockLayout();
    void blockIsImageTurnedHalfRound();
    void blockBlackThreshold_data();
    void blockBlackThreshold();

    void portFormatSetBitIsBlack();

    void serialTicketIsBounded_data();
    void serialTicketIsBounded();
};

void TestVexoRaster::ticketSize_data()
{
    // The printer kind travels through the table as an int and is cast back to PrinterType in the
    // test.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("topMargin");
    QTest::addColumn<int>("bottomMargin");
    QTest::addColumn<QSize>("size");

    // The document below is 200 dots high.
    QTest::newRow("58 mm adds 100 dots") << int(Vexo58) << 0 << 0 << QSize(416, 300);
    // Same expected size as the row above: margins of 10 and 20 must not turn 300 into 330 for
    // this kind.
    QTest::newRow("58 mm ignores the margins") << int(Vexo58) << 10 << 20 << QSize(416, 300);
    QTest::newRow("80 mm without margins") << int(Vexo80) << 0 << 0 << QSize(576, 200);
    QTest::newRow("80 mm with margins 10 and 20") << int(Vexo80) << 10 << 20 << QSize(576, 230);
    // 200 rows of document plus a top margin of 5 give 205, so a kind that is neither Vexo58 nor
    // Vexo80 follows the 80 mm rule, margins included.
    QTest::newRow("other kinds render 80 mm wide") << int(Typical) << 5 << 0 << QSize(576, 205);
}

void TestVexoRaster::ticketSize()
{
    QFETCH(int, kind);
    QFETCH(int, topMargin);
    QFETCH(int, bottomMargin);
    QFETCH(QSize, size);

    const QImage image = VexoRaster::ticketImage(PrinterType(kind), TestImages::boxHtml(50, 192), QString(),
                                                 topMargin, bottomMargin);
    QCOMPARE(image.size(), size);
    // Depth 1 means the dithering to pure black and white has already happened inside ticketImage.
    QCOMPARE(image.depth(), 1);
}

void TestVexoRaster::ticketPlacesContent_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("topMargin");
    QTest::addColumn<int>("bottomMargin");

    QTest::newRow("58 mm") << int(Vexo58) << 10 << 20;
    QTest::newRow("80 mm, no margins") << int(Vexo80) << 0 << 0;
    QTest::newRow("80 mm, margins 10 and 20") << int(Vexo80) << 10 << 20;
}

void TestVexoRaster::ticketPlacesContent()
{
    QFETCH(int, kind);
    QFETCH(int, topMargin);
    QFETCH(int, bottomMargin);

    const QImage image = VexoRaster::ticketImage(PrinterType(kind), TestImages::boxHtml(50, 192), QString(),
                                                 topMargin, bottomMargin);
    // The 58 mm row passes 10 as top margin, yet its box is expected at row 4. With the same
    // margin the 80 mm box starts at row 14.
    const int top = kind == Vexo58 ? 0 : topMargin;
    // The box sits inside the 4-dot document margin, below the top margin.
    const QRect box(4, top + 4, 50, 192);
    // The two counts work together: the first shows that all 50 x 192 = 9600 dots of the box are
    // black, the second that the image holds no black dot elsewhere.
    QCOMPARE(blackDots(image, box), box.width() * box.height());
    QCOMPARE(blackDots(image, image.rect()), box.width() * box.height());
    for (int y = 0; y < top + 4; ++y)
        QVERIFY2(rowIsWhite(image, y), qPrintable(QStringLiteral("row %1").arg(y)));
    // For 80 mm with margins 10 and 20 the box ends at row 205, so rows 206 to 229 are the 4-dot
    // document margin plus the 20 below. For 58 mm rows 196 to 299 are blank, which places that
    // kind's extra 100 dots under the content.
    for (int y = box.bottom() + 1; y < image.height(); ++y)
        QVERIFY2(rowIsWhite(image, y), qPrintable(QStringLiteral("row %1").arg(y)));
}

void TestVexoRaster::ticketDithersGrey()
{
    // Error diffusion turns mid grey into a mix of dots; a plain threshold would give one colour.
    const QImage image = VexoRaster::ticketImage(Vexo80, TestImages::boxHtml(100, 100, QColor(128, 128, 128)),
                                                 QString(), 0, 0);
    // The box has 10,000 dots and 128 is about half of 255, so roughly 5000 should be black. The
    // wide band leaves room for the exact dither pattern to differ.
    const int black = blackDots(image, QRect(4, 4, 100, 100));
    QVERIFY2(black > 3500 && black < 6500, qPrintable(QString::number(black)));
}

void TestVexoRaster::ticketUsesStyleSheet()
{
    const QString html = QStringLiteral("<p>12</p>");
    const QImage plain = VexoRaster::ticketImage(Vexo58, html, QString(), 0, 0);
    const QImage styled = VexoRaster::ticketImage(Vexo58, html, QStringLiteral("p { font-size: 80px; }"), 0, 0);
    // Both images carry the same fixed 58 mm addition, so the difference in height comes from the
    // text alone.
    QVERIFY2(styled.height() > plain.height() + 40,
             qPrintable(QStringLiteral("%1 vs %2").arg(styled.height()).arg(plain.height())));
    // Text is drawn at all (needs a font on the machine: fonts-dejavu-core).
    QVERIFY(blackDots(plain, plain.rect()) > 20);
}

void TestVexoRaster::packetLayout_data()
{
    // The rule behind the rows is byte = 19 + x / 8 and bit = x % 8, with y choosing the packet.
    // For x = 415 that is 19 + 51 = 70 and bit 7, so the dots fill bytes 19 to 70 of 72.
    QTest::addColumn<QPoint>("dot");
    QTest::addColumn<int>("packet");
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("bit");

    QTest::newRow("top-left dot is bit 0 of byte 19") << QPoint(0, 0) << 0 << 19 << 0;
    QTest::newRow("dot 7 is bit 7 of byte 19") << QPoint(7, 0) << 0 << 19 << 7;
    QTest::newRow("dot 8 starts byte 20") << QPoint(8, 0) << 0 << 20 << 0;
    QTest::newRow("rightmost dot is bit 7 of byte 70") << QPoint(415, 0) << 0 << 70 << 7;
    QTest::newRow("second row goes to the second packet") << QPoint(9, 1) << 1 << 20 << 1;
    QTest::newRow("bottom-right dot") << QPoint(415, 2) << 2 << 70 << 7;
}

void TestVexoRaster::packetLayout()
{
    QFETCH(QPoint, dot);
    QFETCH(int, packet);
    QFETCH(int, byte);
    QFETCH(int, bit);

    QImage image = whiteRgb(416, 3);
    image.setPixel(dot, qRgb(0, 0, 0));
    const QVector<QByteArray> packets = VexoRaster::packets58(image);

    QCOMPARE(packets.size(), 3);
    for (int p = 0; p < packets.size(); ++p) {
        QCOMPARE(packets[p].size(), 72);
        for (int b = 0; b < 72; ++b) {
            // All bytes of all packets are compared, so a stray bit in the unused bytes 0 to 18
            // and 71, or in another row's packet, fails too.
            const int expected = (p == packet && b == byte) ? (1 << bit) : 0;
            QVERIFY2(uchar(packets[p][b]) == expected,
                     qPrintable(QStringLiteral("packet %1 byte %2 is %3").arg(p).arg(b).arg(uchar(packets[p][b]))));
        }
    }
}

void TestVexoRaster::packetPerRow()
{
    // The dots form a diagonal, one per row, so a lost, repeated or swapped row shows up as a bit
    // in the wrong place. Row 299 has its dot at x = 299: byte 19 + 37 = 56, bit 3.
    QImage image = whiteRgb(416, 300);
    for (int y = 0; y < 300; ++y)
        image.setPixel(y % 416, y, qRgb(0, 0, 0));
    const QVector<QByteArray> packets = VexoRaster::packets58(image);
    QCOMPARE(packets.size(), 300);
    for (int y = 0; y < 300; ++y) {
        const int x = y % 416;
        QCOMPARE(uchar(packets[y][19 + x / 8]), uchar(1 << (x % 8)));
        // 71 zero bytes out of 72 leave exactly one byte in use, the one compared above.
        QCOMPARE(packets[y].count('\0'), 71);
    }
}

void TestVexoRaster::blockLayout_data()
{
    // Counted from the end, the byte is y * 72 + x / 8 + 1 and the bit is 7 - x % 8. The dot (575,
    // 2) gives 144 + 71 + 1 = 216, the very first byte of a three-row block, and bit 0.
    QTest::addColumn<QPoint>("dot");
    QTest::addColumn<int>("byte");  // counted from the end of the block
    QTest::addColumn<int>("bit");

    QTest::newRow("top-left dot is bit 7 of the last byte") << QPoint(0, 0) << 1 << 7;
    QTest::newRow("dot 7 is bit 0 of the last byte") << QPoint(7, 0) << 1 << 0;
    QTest::newRow("dot 8 is bit 7 of the byte before") << QPoint(8, 0) << 2 << 7;
    QTest::newRow("top-right dot") << QPoint(575, 0) << 72 << 0;
    QTest::newRow("second row starts 72 bytes earlier") << QPoint(0, 1) << 73 << 7;
    QTest::newRow("bottom-right dot is bit 0 of the first byte") << QPoint(575, 2) << 216 << 0;
}

void TestVexoRaster::blockLayout()
{
    QFETCH(QPoint, dot);
    QFETCH(int, byte);
    QFETCH(int, bit);

    QImage image = whiteRgb(576, 3);
    image.setPixel(dot, qRgb(0, 0, 0));
    const QByteArray block = VexoRaster::block80(image);

    QCOMPARE(block.size(), 576 * 3 / 8);
    for (int b = 0; b < block.size(); ++b) {
        // The table counts from 1 at the end, so 1 means index 215 of the 216 bytes.
        const int expected = b == block.size() - byte ? (1 << bit) : 0;
        QVERIFY2(uchar(block[b]) == expected,
                 qPrintable(QStringLiteral("byte %1 is %2").arg(b).arg(uchar(block[b]))));
    }
}

void TestVexoRaster::blockIsImageTurnedHalfRound()
{
    // A pattern with no symmetry, compared with the toolkit's own 180-degree turn packed
    // row by row with the leftmost dot in the least significant bit.
    QImage image = whiteRgb(576, 37);
    // A fixed seed gives the same pattern on each run, so a failure can be repeated.
    quint32 seed = 12345;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Unsigned arithmetic wraps modulo 2^32 by definition. Bit 16 is taken because the low
            // bits of such a generator repeat after very few steps.
            seed = seed * 1103515245u + 12345u;
            if ((seed >> 16) & 1)
                image.setPixel(x, y, qRgb(0, 0, 0));
        }
    // The image holds pure black and white only, so the conversion to one bit has nothing to
    // dither and keeps each dot.
    const QImage turned = image.transformed(QTransform().rotate(180)).convertToFormat(QImage::Format_MonoLSB);
    QCOMPARE(turned.size(), image.size());

    // Exactly 72 bytes are taken per row: 576 dots / 8. Scan lines can be padded to a multiple of
    // four bytes, and padding must not get into the expected block.
    QByteArray expected;
    for (int y = 0; y < turned.height(); ++y)
        expected.append(reinterpret_cast<const char *>(turned.constScanLine(y)), 72);
    // Format_MonoLSB from RGB: colour 1 is black.
    QCOMPARE(turned.color(1), qRgb(0, 0, 0));

    QCOMPARE(VexoRaster::block80(image), expected);
}

void TestVexoRaster::blockBlackThreshold_data()
{
    // The formula equals qGray() being 0, since qGray() divides the same sum by 32. This is far
    // stricter than the 128 used by the helpers above: a dark grey that they count as black is
    // white to block80.
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("black");

    // 11 R + 16 G + 5 B < 32 is black.
    QTest::newRow("black") << QColor(0, 0, 0) << true;
    QTest::newRow("red 2 gives 22") << QColor(2, 0, 0) << true;
    QTest::newRow("green 1 gives 16") << QColor(0, 1, 0) << true;
    QTest::newRow("green 2 gives 32") << QColor(0, 2, 0) << false;
    QTest::newRow("blue 6 gives 30") << QColor(0, 0, 6) << true;
    QTest::newRow("blue 7 gives 35") << QColor(0, 0, 7) << false;
    QTest::newRow("red 1 green 1 gives 27") << QColor(1, 1, 0) << true;
    QTest::newRow("red 3 gives 33") << QColor(3, 0, 0) << false;
}

void TestVexoRaster::blockBlackThreshold()
{
    QFETCH(QColor, colour);
    QFETCH(bool, black);

    // A one-bit image whose dark colour sits right at the threshold: only the formula decides.
    QImage image(576, 1, QImage::Format_MonoLSB);
    // Index 0 is white and index 1 the colour under test, so filling with 0 and setting one pixel
    // to 1 leaves a single dot to judge.
    image.setColorTable({qRgb(255, 255, 255), colour.rgb()});
    image.fill(0u);
    image.setPixel(0, 0, 1);

    const QByteArray block = VexoRaster::block80(image);
    QCOMPARE(block.size(), 72);
    // Dot (0, 0) lands in bit 7 of the last byte, hence 0x80. A colour judged white leaves the
    // whole block zero.
    QCOMPARE(uchar(block.back()), uchar(black ? 0x80 : 0x00));
    QCOMPARE(block.count('\0'), black ? 71 : 72);
}

void TestVexoRaster::portFormatSetBitIsBlack()
{
    // A one-bit image whose colour table has black first still sends its black dots as set bits.
    QImage image(416, 1, QImage::Format_Mono);
    // Index 0 is black here, so the raw bits are the reverse of what the port needs: the white
    // dots are set and the black dot at x = 3 is clear.
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    image.fill(1u);
    image.setPixel(3, 0, 0);

    const QImage lsb = VexoRaster::toPortFormat(image);
    QCOMPARE(lsb.format(), QImage::Format_MonoLSB);
    QCOMPARE(lsb.pixel(3, 0), qRgb(0, 0, 0));
    QCOMPARE(lsb.pixel(4, 0), qRgb(255, 255, 255));
    // The unconverted image is passed on purpose: packets58 has to handle the reversed colour
    // table itself. Copying raw bits would set every dot but the third index.
    const QVector<QByteArray> packets = VexoRaster::packets58(image);
    QCOMPARE(uchar(packets[0][19]), uchar(1 << 3));
    QCOMPARE(packets[0].count('\0'), 71);
}

void TestVexoRaster::serialTicketIsBounded_data()
{
    // Margins come from the INI file or a command, the ticket from the server: neither may ask
    // for gigabytes or metres of paper. A 100-dot box is 108 rows of document.
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("warnings");  // patterns, each logged once
    const QString box = TestImages::boxHtml(100, 100);
    // One margin is a number and the other a string, and both must count: 108 + 10 + 20 = 138.
    QTest::newRow("margins in range") << QVariantMap{{"topMargin", 10}, {"bottomMargin", "20"}} << box << 138 << QStringList();
    // The margin is clamped to 800, giving 800 + 108 = 908 rows.
    QTest::newRow("two billion dots above") << QVariantMap{{"topMargin", "2000000000"}} << box << 908
                                            << QStringList{"^printer setting topMargin=2000000000 is outside 0..800: 800 used$"};
    QTest::newRow("negative below") << QVariantMap{{"bottomMargin", -50}} << box << 108
                                    << QStringList{"^printer setting bottomMargin=-50 is outside 0..800: 0 used$"};
    QTest::newRow("not a number") << QVariantMap{{"topMargin", "ten"}} << box << 108
                                  << QStringList{"^printer setting topMargin=ten is not a number: 0 used$"};
    // Two limits act in turn. The image is first scaled to 16000 dots, then the two 4-dot document
    // margins make 16008, and the ticket is cut back to 16000.
    QTest::newRow("an image a million dots high: scaled to 2 m, cut at 2 m")
        << QVariantMap() << TestImages::boxHtml(2, 2).replace(QLatin1String("height=\"2\""), QLatin1String("height=\"1000000\""))
        << 16000
        << QStringList{"^ticket image larger than 16000 dots: scaled down to it$",
                       "^ticket of 16008 dots is longer than 16000 dots .* cut there$"};
}

void TestVexoRaster::serialTicketIsBounded()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QString, html);
    QFETCH(int, rows);
    QFETCH(QStringList, warnings);
    // The patterns must be registered before the call that logs. Qt Test fails the test if an
    // expected message does not arrive, so this also proves that the warnings are given.
    for (const QString &pattern : warnings)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(pattern));
    const QImage image = PrinterVexo::renderTicket(Vexo80, settings, html, QString());
    QCOMPARE(image.height(), rows);
    QCOMPARE(image.width(), 576);
}

// Drawing text needs a GUI application object, which this macro creates when the test is built
// with Qt GUI.
QTEST_MAIN(TestVexoRaster)
#include "tst_vexoraster.moc"
