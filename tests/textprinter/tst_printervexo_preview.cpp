// ticket-preview against the printer itself: the PNG of a raster kind must be exactly the image
// whose bytes PrinterVexo puts on a pseudo-terminal; errors are plain messages.
#include "printervexo.h"
#include "ptypair.h"
#include "vexoraster.h"
#include "xvfbdisplay.h"

#include <QCryptographicHash>
#include <QtTest>

#include <memory>

namespace {

const QString kSampleDir = QStringLiteral(VDS_SOURCE_DIR "/tools/ticket-preview/sample");

struct ToolRun
{
    // Stays -1 when the process times out and is set to -1 after a crash, so a check for 0 fails
    // in both cases.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs ticket-preview to its end and collects the exit code and both output streams. A tool that
// cannot be started, or that is not done after 30 seconds, is reported through err with the exit
// code left at -1. Nothing is asserted here, so callers check exitCode and pass err on as the
// failure message.
ToolRun runTool(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(TICKET_PREVIEW_BIN), args);
    ToolRun run;
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        tool.waitForFinished();
        run.err = QStringLiteral("ticket-preview did not finish: ") + tool.errorString();
        return run;
    }
    run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.out = QString::fromLocal8Bit(tool.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(tool.readAllStandardError());
    return run;
}

// The wire bytes turned back into dots: 58 mm packets row by row, the 80 mm block turned back
// by 180 degrees.
QImage decode(PrinterType kind, const QByteArray &bytes, int rows)
{
    const int width = kind == Vexo58 ? 416 : 576;
    QImage image(width, rows, QImage::Format_RGB32);
    // A new QImage has undefined contents, and the loop below writes black dots only, so the white
    // has to be laid down first.
    image.fill(Qt::white);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
            bool black;
            if (kind == Vexo58) {
                // Each 58 mm row takes a 72-byte packet whose dots start at offset 19 and fill 416
                // / 8 = 52 bytes; the other 20 bytes are not looked at. The lowest bit is the
                // leftmost dot: x = 10 is bit 2 of byte 20 of the packet. The caller must have
                // checked that bytes holds rows * 72 bytes, because nothing here does.
                black = uchar(bytes[y * 72 + 19 + x / 8]) & (1 << (x % 8));
            } else {
                // The half turn mirrors both axes. The top left dot (0, 0) is read from sx = 575
                // in the last row sent, which is bit 7 of byte 71 of that row.
                const int sx = 575 - x;
                const int sy = rows - 1 - y;
                black = uchar(bytes[sy * 72 + sx / 8]) & (1 << (sx % 8));
            }
            if (black)
                image.setPixel(x, y, qRgb(0, 0, 0));
        }
    return image;
}

// Gives the sample as text decoded from UTF-8, or a null string when the file cannot be opened.
QString readSample(const QString &name)
{
    QFile file(kSampleDir + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = file.readAll();
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

} // namespace

// The link between preview and printer is checked from both ends. pngIsTheBitmapSent turns the
// bytes from a pseudo-terminal back into an image and compares dots, while sameBytesOnEveryDisplay
// turns the PNG into port bytes and compares digests with those of a separate probe program. The
// tool itself runs as a child process each time, so its exit code and messages are tested as a
// user would meet them.
class TestTicketPreview : public QObject
{
    Q_OBJECT

private slots:
    void pngIsTheBitmapSent_data();
    void pngIsTheBitmapSent();
    void sameBytesOnEveryDisplay_data();
    void sameBytesOnEveryDisplay();
    void spoolerKindGivesPdf();
    void errors_data();
    void errors();
};

void TestTicketPreview::sameBytesOnEveryDisplay_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("vexo58") << "vexo58";
    QTest::newRow("vexo80") << "vexo80";
}

// For each resolution a fresh virtual display is started, the probe renders the ticket there and
// prints the digest of its bytes, and ticket-preview renders the same file on the same display.
// The PNG must lead to that digest, and at the end the three digests must be equal.
void TestTicketPreview::sameBytesOnEveryDisplay()
{
    // A kiosk screen scaled to 120 or 144 dpi prints the very ticket a 96 dpi desktop does, and
    // ticket-preview shows it: point sizes, the default font and wrapping included.
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString ticket = dir.filePath(QStringLiteral("ticket.html"));
    {
        // The inner block ends the life of the file object, which closes it and flushes the text
        // before the child processes read the ticket.
        QFile file(ticket);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<p align=\"center\" style=\"font-size:28pt\"><b>А-042</b></p>"
                                  "<p style=\"font-size:11pt\">Окно 5: консультации по вопросам пенсий, льгот и "
                                  "социальных выплат; перед вами в очереди 3 человека</p>"
                                  "<p>31.12.2026 10:15, приятного дня</p>").toUtf8());
    }
    QStringList digests;
    for (const int dpi : {96, 120, 144}) {
        XvfbDisplay display;
        QString error;
        QVERIFY2(display.start(dpi, &error), qPrintable(error));

        QProcess probe;
        probe.setProcessEnvironment(display.environment());
        probe.start(QStringLiteral(RENDER_PROBE_BIN), {kind, ticket});
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 0);
        // The probe answers in lines: first the resolution as "dpi 96", then the row count behind
        // a five-character prefix, then the digest behind a six-character one. With fewer than
        // three lines the reads below would run past the list, hence the size check.
        const QStringList lines = QString::fromLatin1(probe.readAllStandardOutput()).split(QLatin1Char('\n'));
        QVERIFY2(lines.size() >= 3, qPrintable(lines.join(QLatin1Char('|')) + probe.readAllStandardError()));
        // The display really had that resolution.
        QCOMPARE(lines.at(0), QStringLiteral("dpi %1").arg(dpi));
        const int rows = lines.at(1).mid(5).toInt();
        digests << lines.at(2).mid(6);

        // ticket-preview on the same display gives the image whose bytes those are.
        const QString png = dir.filePath(QStringLiteral("preview-%1.png").arg(dpi));
        const ToolRun run = runTool({QStringLiteral("--printer"), kind, ticket, png}, display.environment());
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // The PNG is brought back to one bit per dot and then to the bit order of the port, so
        // that the encoders used below can work on it.
        const QImage lsb = VexoRaster::toPortFormat(QImage(png).convertToFormat(QImage::Format_Mono));
        QCOMPARE(lsb.height(), rows);
        QByteArray bytes;
        // The 58 mm encoder returns one packet after another and the 80 mm one a single block.
        // Joined up, both are a plain run of bytes that can be hashed in the same way.
        if (kind == QLatin1String("vexo58")) {
            for (const QByteArray &packet : VexoRaster::packets58(lsb))
                bytes += packet;
        } else {
            bytes = VexoRaster::block80(lsb);
        }
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()), digests.last());
    }
    // The check inside the loop would still pass if preview and printer changed together with the
    // resolution. Comparing the 120 and 144 dpi digests with the 96 dpi one rules that out.
    QCOMPARE(digests.at(1), digests.at(0));
    QCOMPARE(digests.at(2), digests.at(0));
}

void TestTicketPreview::pngIsTheBitmapSent_data()
{
    // Options go to ticket-preview and settings to PrinterVexo. Each row states the same margins
    // twice, once for each side, and the two must be changed together.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVariantMap>("settings");

    QTest::newRow("vexo58") << QStringList{"--printer", "vexo58"} << int(Vexo58) << QVariantMap();
    // No --printer is given here, so the kind has to come from the profile as well. The 10 and 20
    // must match the margins in the sample printer.ini.
    QTest::newRow("vexo80 with margins from the INI profile")
        << QStringList{"--ini", kSampleDir + "/printer.ini"} << int(Vexo80)
        << QVariantMap{{"topMargin", 10}, {"bottomMargin", 20}};
    // Unequal margins matter: if top and bottom were swapped, the total height would stay the same
    // but the dots would move by 38 rows.
    QTest::newRow("vexo80 with margins from --set")
        << QStringList{"--printer", "vexo80", "--set", "topMargin=3", "--set", "bottomMargin=41"} << int(Vexo80)
        << QVariantMap{{"topMargin", 3}, {"bottomMargin", 41}};
}

// The preview is made first because its height tells how many bytes to expect from the printer.
// PrinterVexo then prints the same ticket to a pseudo-terminal, and the bytes are decoded and
// compared dot by dot.
void TestTicketPreview::pngIsTheBitmapSent()
{
    QFETCH(QStringList, options);
    QFETCH(int, kind);
    QFETCH(QVariantMap, settings);

    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("preview.png"));
    const ToolRun run = runTool(options + QStringList{kSampleDir + "/ticket.html", png});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QImage preview(png);
    QVERIFY(!preview.isNull());
    QCOMPARE(preview.width(), kind == Vexo58 ? 416 : 576);

    PtyPair pty;
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    // The path of the port is taken after the pair has been started, and it has to be in the
    // settings before the printer is constructed with them.
    settings.insert(QStringLiteral("portName"), pty.agentPath());
    PrinterVexo printer(PrinterType(kind), settings);
    QVERIFY(printer.start());

    // The agent resolves the ticket's relative logo against its working folder.
    const QString savedDir = QDir::currentPath();
    QDir::setCurrent(kSampleDir);
    printer.executeCommand(QStringLiteral("printtemplate"),
                           QVariantMap{{QStringLiteral("htmlText"), readSample(QStringLiteral("ticket.html"))}});
    // The working folder belongs to the whole process. It is put back right after the command,
    // with no check in between that could return early and leave later tests in the sample folder.
    QDir::setCurrent(savedDir);

    // Both kinds come to 72 bytes a row, since 576 / 8 is 72 as well. A preview 100 rows high must
    // therefore match 7200 bytes.
    const int expectedBytes = kind == Vexo58 ? preview.height() * 72 : preview.height() * 576 / 8;
    QByteArray sent = pty.read(expectedBytes, 10000);
    // Waits another 100 ms for one byte too many. If the printer sends more than the image, the
    // size becomes expectedBytes + 1 and the comparison below fails instead of passing over the
    // surplus.
    sent.append(pty.read(1, 100));
    QCOMPARE(sent.size(), expectedBytes);

    const QImage printed = decode(PrinterType(kind), sent, preview.height());
    // Differences are counted rather than stopping at the first, so a failure shows whether a few
    // dots or the whole picture are off.
    int differing = 0;
    for (int y = 0; y < preview.height(); ++y)
        for (int x = 0; x < preview.width(); ++x)
            differing += (qGray(preview.pixel(x, y)) < 128) != (qGray(printed.pixel(x, y)) < 128) ? 1 : 0;
    QCOMPARE(differing, 0);
    // Not a blank ticket: the logo and the text are there.
    int black = 0;
    for (int y = 0; y < printed.height(); ++y)
        for (int x = 0; x < printed.width(); ++x)
            black += qGray(printed.pixel(x, y)) < 128 ? 1 : 0;
    QVERIFY2(black > 5000, qPrintable(QString::number(black)));
}

void TestTicketPreview::spoolerKindGivesPdf()
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("preview.pdf"));
    // Under the sanitizers, LeakSanitizer's final thread scan crashes in this child (a garbage
    // dynamic-TLS range after the print and image plugins have been loaded; GCC 12 runtime,
    // glibc 2.36). AddressSanitizer still checks it; only the leak scan at exit is left out.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The option is added behind a colon so that those already set stay in force. Without
    // ASAN_OPTIONS in the environment nothing is changed.
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    const ToolRun run = runTool({"--printer", "typical", "--ini", kSampleDir + "/printer.ini",
                                 kSampleDir + "/ticket.html", pdf}, env);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(5), QByteArray("%PDF-"));

    const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
    QVERIFY2(!pdfinfo.isEmpty(), "pdfinfo not found: install the Debian package poppler-utils");
    QProcess info;
    info.start(pdfinfo, {pdf});
    QVERIFY(info.waitForFinished(10000));
    const QString text = QString::fromLocal8Bit(info.readAllStandardOutput());
    // One page, 80 mm (227 pt) wide, as the profile's custom width says.
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))), qPrintable(text));
    // 80 mm is 80 / 25.4 * 72 = 226.8 pt, so the pattern takes 226 or 227 with any decimals, in
    // case the width was rounded either way.
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("Page size:\\s+22[67](\\.\\d+)? x"))), qPrintable(text));
}

void TestTicketPreview::errors_data()
{
    // The output names are relative, so a file written by mistake would land in the temporary
    // working folder that errors() inspects. The message column holds a part of the expected text,
    // not the whole line.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    const QString ticket = kSampleDir + "/ticket.html";
    QTest::newRow("unknown kind") << QStringList{"--printer", "laser", ticket, "out.png"}
                                  << "unknown printer kind 'laser'";
    QTest::newRow("unreadable ticket") << QStringList{"--printer", "vexo58", "/nonexistent/ticket.html", "out.png"}
                                       << "cannot read ticket file '/nonexistent/ticket.html'";
    QTest::newRow("unreadable INI") << QStringList{"--ini", "/nonexistent/printer.ini", ticket, "out.png"}
                                    << "cannot read INI file";
    QTest::newRow("PDF asked of a raster kind") << QStringList{"--printer", "vexo80", ticket, "out.pdf"}
                                                << "name the output *.png";
    QTest::newRow("no kind at all") << QStringList{ticket, "out.png"} << "no printer kind";
    QTest::newRow("one file only") << QStringList{"--printer", "vexo58", ticket} << "expected a ticket file and an output file";
}

// Starts the tool directly instead of through runTool because the working folder has to be set.
void TestTicketPreview::errors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QProcess tool;
    tool.setWorkingDirectory(dir.path());
    tool.start(QStringLiteral(TICKET_PREVIEW_BIN), args);
    QVERIFY(tool.waitForFinished(30000));
    QVERIFY(tool.exitCode() != 0);
    const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
    // A refused call must not leave an output file behind, not even an empty one.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

QTEST_MAIN(TestTicketPreview)
#include "tst_printervexo_preview.moc"
