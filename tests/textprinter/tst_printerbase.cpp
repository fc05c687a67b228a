// The spooler printer: settings and their change detection, start and state reporting over a
// scripted monitor, the print operations' refusals, image sizes, and the page geometry of
// printed jobs, checked in the PDF files of print-to-file.
#include "pdfcheck.h"
#include "printlogcapture.h"
#include "printerbase.h"
#include "printerkinds.h"
#include "printerstateinterface.h"
#include "printertimings.h"
#include "testimages.h"
#include "testtime.h"
#include "ticketdocument.h"

#include <QDir>
#include <QImage>
#include <QPageSize>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QtTest>

namespace {

// Drives PrinterBase in two ways. Tests of settings, start and state reporting mostly hand it a
// ScriptedMonitor, whose public fields decide what the next start() or updateState() finds, and
// then read the engine, the reported settings or the objectChanged signals. Tests of printed pages
// give it an output folder instead and measure the PDF files left there. A test keeps a raw
// pointer to the monitor it passed in and changes the fields between polls, so it may use that
// pointer only while the printer exists; no test deletes the monitor itself.
class ScriptedMonitor : public PrinterStateInterface
{
public:
    explicit ScriptedMonitor(const QString &name) : m_name(name) {}

    bool startResult = true;
    bool readFails = false;  // the next read fails and stops the monitor, as a vanished queue does
    // Used up by the next successful updateState(), which returns it and sets it back to false, so
    // setting it once announces one change.
    bool changed = false;
    int jobs = 0;         // what the monitor reports
    int queuedJobs = 0;   // what the next read will find
    QStringList names;
    PrinterType type = Typical;
    // Counts attempts, failed ones included, which lets a test see that a missing queue is being
    // retried although nothing is reported.
    int starts = 0;

    bool start() override
    {
        ++starts;
        // An empty name fails even when startResult is true. This covers both a printer without a
        // name and a monitor that stop() has made forget its queue.
        m_started = startResult && !m_name.isEmpty();
        return m_started;
    }
    // As the spooler monitors do, a stopped monitor forgets its queue.
    void stop() override
    {
        m_started = false;
        // After this, start() fails until setPrinterName() is called again. A test in which the
        // queue comes back therefore also shows that the printer hands the name to the monitor
        // anew.
        m_name.clear();
    }
    bool isStarted() override { return m_started; }
    int jobsCount() override { return jobs; }
    bool setPrinterName(QString name) override
    {
        m_name = name;
        return true;
    }
    PrinterType printerType() override { return type; }
    void setPrinterType(PrinterType t) override { type = t; }
    // Returns the scripted names even while stopped and adds no offline flag of its own, so a
    // PRINTER_STATUS_OFFLINE seen by a test that did not script it comes from the printer.
    QStringList statusList() override { return names; }
    bool updateState() override
    {
        if (!m_started)
            return false;
        // The field stays set until the test clears it. The result is false, the same as for a
        // poll without news; only isStarted() tells a lost queue from a quiet one.
        if (readFails) {
            stop();
            return false;
        }
        const bool result = changed;
        changed = false;
        // The job count is taken over even when the result is false, so a new count can arrive
        // without a status change. timerTicksReportChanges relies on this.
        jobs = queuedJobs;
        return result;
    }
    QString printerName() override { return m_name; }

private:
    QString m_name;
    bool m_started = false;
};

// Lines are numbered from 1 to the given count, so finding the first and last number in the PDF
// text shows that neither end of the ticket was cut off.
QString ticketHtml(int lines)
{
    QString html = QStringLiteral("<html><body>");
    for (int i = 1; i <= lines; ++i)
        html += QStringLiteral("<p>Line %1 of the ticket</p>").arg(i);
    return html + QStringLiteral("</body></html>");
}

// The height, in mm, that the content of html takes on a page of the engine's current set-up.
double contentHeightMm(PrintEngine &engine, const QString &html, double leftMm, double rightMm)
{
    TicketDocument document;  // the ticket's own font, as printed
    document.setHtml(html);
    // Only the side margins narrow the text. They are passed in rather than read from the engine
    // because the printer may use a left margin that is not configured yet when the caller works
    // out the expected height.
    const double widthMm = engine.paperSizeMm().width() - leftMm - rightMm;
    const int dpi = engine.resolution();
    // The same rounding as the toolkit's paint rectangle in device pixels.
    document.setTextWidth(qRound(widthMm / 25.4 * dpi));
    // Turns layout pixels back into millimetres, the reverse of the width step above. At 1200 dpi,
    // for example, an 80 mm width becomes 3780 pixels, and a height of 1200 pixels becomes 25.4
    // mm.
    return document.size().height() * 25.4 / dpi;
}

QString onlyPdf(const QString &folder)
{
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    // No file, several files and a missing folder all give an empty string. A test that prints
    // twice into one folder has to remove the first file before asking again.
    return files.size() == 1 ? QDir(folder).filePath(files.first()) : QString();
}

// The PDF file without its creation time, the one part that differs between two prints of one page.
QByteArray pdfWithoutDate(const QString &fileName)
{
    QFile file(fileName);
    // An unreadable file gives an empty array, and two empty arrays compare equal, so the caller
    // has to make sure beforehand that both files exist.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray pdf = file.readAll();
    const int date = pdf.indexOf("/CreationDate");
    // Cuts from the key up to the line break, which stays. The rest is left byte for byte, so any
    // other difference between two files still shows.
    if (date >= 0)
        pdf.remove(date, pdf.indexOf('\n', date) - date);
    return pdf;
}

// The page's height in points, as the PDF file gives it.
double mediaBoxHeight(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray pdf = file.readAll();  // binary streams: no text conversion, which stops at a NUL
    const int box = pdf.indexOf("/MediaBox [");
    if (box < 0)
        return 0;
    // The search text is 11 characters long, so the numbers start at box + 11 and end before the
    // bracket. "/MediaBox [0 0 227 595]" gives "0 0 227 595", whose fourth number, 595, is the
    // height. Only the first box in the file is read.
    const QList<QByteArray> numbers = pdf.mid(box + 11, pdf.indexOf(']', box) - box - 11).split(' ');
    // Anything but four numbers gives 0, the same as an unreadable file or a missing box, so a
    // caller has to refuse 0 before using the result as a height.
    return numbers.size() == 4 ? numbers.at(3).toDouble() : 0;
}

} // namespace

// The tests share one temporary directory for the whole run, and nothing empties it between them.
// Each test or row that prints therefore needs a folder name of its own, or onlyPdf would find the
// files of another one.
class TestPrinterBase : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Returns a printer that is not started yet and belongs to the caller, who puts it in a scoped
    // pointer. The folder is inserted last and so replaces any outputFile in the given settings.
    PrinterBase *fileprinter(PrinterType type, const QString &folder, QVariantMap settings = QVariantMap())
    {
        settings.insert(QStringLiteral("outputFile"), folder);
        auto *printer = new PrinterBase(type, settings);
        // Only the typical kind gets its feed from the table here. A test that needs the feed of
        // another kind has to set it itself, as bareLeftMarginByKind does.
        if (type == Typical)
            printer->setFeedLength(PrinterKinds::of(Typical).feedMm);
        return printer;
    }

private slots:
    // A failure in initTestCase ends the run at once, so a missing tool is reported one time with
    // the package to install rather than as a failure in many PDF tests.
    void initTestCase() { QVERIFY2(PdfCheck::toolsPresent(), "pdfinfo/pdftotext missing: install poppler-utils"); }
    void cleanup()
    {
        // Some tests shorten the timings through this shared object. Putting the defaults back
        // after each test or row, even a failed one, keeps the short values out of the next.
        PrinterTimings::current() = PrinterTimings();
        // Objects handed to deleteLater() wait for an event loop, and none runs between tests.
        // Sending the events here destroys them before the next test starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Names are matched without regard to case or outer blanks and reported back in one fixed
    // spelling, so "  A5 " comes back as "A5" and "COMM10E" as "Comm10E". The id column holds the
    // numeric value of the QPageSize entry.
    void pageSizeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("reported");
        QTest::newRow("A5 with blanks") << "  A5 " << 9 << "A5";
        QTest::newRow("Letter") << "Letter" << 2 << "Letter";
        QTest::newRow("lower-case b6") << "b6" << 20 << "B6";
        QTest::newRow("Comm10E") << "COMM10E" << 25 << "Comm10E";
        QTest::newRow("unknown name is A4") << "postcard" << 0 << "A4";
        QTest::newRow("custom") << "Custom" << 30 << "Custom";
    }

    void pageSizeNames()
    {
        QFETCH(QString, name);
        QFETCH(int, id);
        QFETCH(QString, reported);
        PrinterBase printer(Typical, {}, new ScriptedMonitor(QStringLiteral("Q")));
        // A3 is set first because no row expects it. Without this step the row with the unknown
        // name could not tell a fallback to A4 from a setting that was simply ignored.
        printer.setPrinterSettings({{QStringLiteral("pageSize"), QStringLiteral("a3")}});
        printer.setPrinterSettings({{QStringLiteral("pageSize"), name}});
        QCOMPARE(int(printer.engine().pageSize()), id);
        QCOMPARE(printer.getPrinterSettings().value(QStringLiteral("pageSize")).toString(), reported);
    }

    void paperOutsideTheTableIsNotReported()
    {
        PrinterBase printer(Typical, {}, new ScriptedMonitor(QStringLiteral("Q")));
        // Set on the engine directly, past the settings. The key is then left out of the report
        // rather than filled with a substitute name, so a reader must expect it to be absent.
        printer.engine().setPageSize(QPageSize::A10);
        QVERIFY(!printer.getPrinterSettings().contains(QStringLiteral("pageSize")));
    }

    void customPaperWidthAfterPageSize()
    {
        PrinterBase printer(Custom, {}, new ScriptedMonitor(QStringLiteral("Q")));
        // Width and height sort before "pageSize", yet the paper is chosen first.
        printer.setPrinterSettings({{QStringLiteral("pageSize"), QStringLiteral("Custom")},
                                    {QStringLiteral("customWidth"), QStringLiteral("80")},
                                    {QStringLiteral("customHeight"), QStringLiteral("0")}});
        QCOMPARE(printer.engine().pageSize(), QPageSize::Custom);
        QCOMPARE(printer.engine().customWidth(), 80.0);
        // A height of 0 means that no height is fixed and the page becomes as long as its content;
        // contentLengthPage prints with the same setting.
        QCOMPARE(printer.engine().configuredCustomHeight(), 0.0);

        printer.setPrinterSettings({{QStringLiteral("pageSize"), QStringLiteral("Custom")},
                                    {QStringLiteral("customWidth"), QStringLiteral("80")},
                                    {QStringLiteral("customHeight"), QStringLiteral("120")}});
        QCOMPARE(printer.engine().customHeight(), 120.0);
        QCOMPARE(printer.engine().customWidth(), 80.0);

        // Not a custom paper: the width is ignored, the height still decides the paging.
        printer.setPrinterSettings({{QStringLiteral("pageSize"), QStringLiteral("A5")},
                                    {QStringLiteral("customWidth"), QStringLiteral("60")},
                                    {QStringLiteral("customHeight"), QStringLiteral("90")}});
        QCOMPARE(printer.engine().pageSize(), QPageSize::A5);
        // customWidth() gives the width of the paper in use, here the 148 mm of A5, and not the 60
        // that was sent.
        QCOMPARE(printer.engine().customWidth(), 148.0);
        // The height is kept although the paper is not a custom one: 90 replaces the 120 of the
        // map before.
        QCOMPARE(printer.engine().configuredCustomHeight(), 90.0);
    }

    void sameMapAppliesOnlyNameAndOrientation()
    {
        PrinterBase printer(Typical, {}, new ScriptedMonitor(QStringLiteral("Q")));
        const QVariantMap map{{QStringLiteral("orientation"), QStringLiteral("portrait")},
                              {QStringLiteral("leftMargin"), 5},
                              {QStringLiteral("pageSize"), QStringLiteral("A5")}};
        printer.setPrinterSettings(map);
        QCOMPARE(printer.engine().leftMargin(), 5.0);

        // These three changes go round the settings, so the engine no longer matches the last map.
        // Sending the same map again must be recognised by comparing maps, not by looking at the
        // engine.
        printer.engine().setLeftMargin(7);
        printer.engine().setPageSize(QPageSize::A6);
        printer.engine().setOrientation(QPageLayout::Landscape);
        QTest::ignoreMessage(QtDebugMsg, "Printer Settings does not changed");
        printer.setPrinterSettings(map);
        // The map still says 5 and A5, but being unchanged it is not applied in full, so 7 and A6
        // stay. The orientation is applied even so and returns to portrait.
        QCOMPARE(printer.engine().leftMargin(), 7.0);
        QCOMPARE(printer.engine().pageSize(), QPageSize::A6);
        QCOMPARE(printer.engine().orientation(), QPageLayout::Portrait);

        // This map differs from the last one, so it is applied in full; the word is accepted in
        // capitals and with blanks around it.
        printer.setPrinterSettings({{QStringLiteral("orientation"), QStringLiteral(" LANDSCAPE ")}});
        QCOMPARE(printer.getPrinterSettings().value(QStringLiteral("orientation")).toString(), QStringLiteral("landscape"));
    }

    void margins()
    {
        PrinterBase printer(Typical, {}, new ScriptedMonitor(QStringLiteral("Q")));
        printer.engine().setMargins(2);
        // A single side changes only itself: the left margin becomes 5 and the other three keep
        // the 2 set on the engine.
        printer.setPrinterSettings({{QStringLiteral("leftMargin"), QStringLiteral("5")}});
        QVariantMap s = printer.getPrinterSettings();
        QCOMPARE(s.value(QStringLiteral("leftMargin")).toDouble(), 5.0);
        QCOMPARE(s.value(QStringLiteral("topMargin")).toDouble(), 2.0);
        QCOMPARE(s.value(QStringLiteral("rightMargin")).toDouble(), 2.0);
        QCOMPARE(s.value(QStringLiteral("bottomMargin")).toDouble(), 2.0);
        // The common key replaces all four sides, including the left one that was set on its own
        // before.
        printer.setPrinterSettings({{QStringLiteral("margins"), 3}});
        s = printer.getPrinterSettings();
        for (const char *side : {"leftMargin", "topMargin", "rightMargin", "bottomMargin"})
            QCOMPARE(s.value(QLatin1String(side)).toDouble(), 3.0);
        QCOMPARE(printer.engine().configuredMargins(), QMarginsF(3, 3, 3, 3));
    }

    // Margins are held to 0..50 mm and the fixed height to 0..2000 mm. A number outside its range
    // moves to the nearer end, text that is not a number becomes 0, and both cases are logged with
    // the value as it was sent.
    void lengthsAreBounded_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<double>("applied");
        QTest::addColumn<QString>("warning");  // empty: none
        QTest::newRow("a margin in range") << "topMargin" << QVariant(QStringLiteral("12.5")) << 12.5 << QString();
        QTest::newRow("two billion mm") << "topMargin" << QVariant(QStringLiteral("2000000000")) << 50.0
                                        << "printer setting topMargin=2000000000 is outside 0..50: 50 used";
        QTest::newRow("negative") << "leftMargin" << QVariant(-5) << 0.0 << "printer setting leftMargin=-5 is outside 0..50: 0 used";
        // A decimal comma is not accepted: "1,5" gives 0 and not 1 or 1.5, whereas "12.5" with a
        // point is taken as it is.
        QTest::newRow("not a number") << "bottomMargin" << QVariant(QStringLiteral("1,5")) << 0.0
                                      << "printer setting bottomMargin=1,5 is not a number: 0 used";
        QTest::newRow("all sides") << "margins" << QVariant(QStringLiteral("1e300")) << 50.0
                                   << "printer setting margins=1e300 is outside 0..50: 50 used";
        // The height has a limit of its own: 1000000 comes down to 2000, not to the 50 of the
        // margins.
        QTest::newRow("a fixed height of a kilometre") << "customHeight" << QVariant(QStringLiteral("1000000")) << 2000.0
                                                       << "printer setting customHeight=1000000 is outside 0..2000: 2000 used";
    }

    void lengthsAreBounded()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(double, applied);
        QFETCH(QString, warning);
        PrinterBase printer(Typical, {}, new ScriptedMonitor(QStringLiteral("Q")));
        // The expected message must be announced before the call that logs it, and QTest also
        // fails the row when the message does not come.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        printer.setPrinterSettings({{key, value}});
        if (key == QLatin1String("customHeight"))
            QCOMPARE(printer.engine().configuredCustomHeight(), applied);
        else if (key == QLatin1String("margins"))
            QCOMPARE(printer.engine().configuredMargins(), QMarginsF(applied, applied, applied, applied));
        else
            QCOMPARE(printer.getPrinterSettings().value(key).toDouble(), applied);
    }

    // Only the custom kind is reported as "custom". The other kinds in these rows all read
    // "typical", so the reported word cannot be used to find out the exact kind.
    void reportedKind_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("reported");
        QTest::newRow("typical") << int(Typical) << "typical";
        QTest::newRow("custom") << int(Custom) << "custom";
        QTest::newRow("posterminal") << int(PosTerminal) << "typical";
        QTest::newRow("kavrin") << int(Kavrin) << "typical";
    }

    void reportedKind()
    {
        QFETCH(int, type);
        QFETCH(QString, reported);
        PrinterBase printer(PrinterType(type), {{QStringLiteral("printerName"), QStringLiteral("Q")}});
        printer.setPrinterType(PrinterType(type));
        QCOMPARE(printer.getPrinterSettings().value(QStringLiteral("printerType")).toString(), reported);
    }

    void updateIntervalThroughSettings()
    {
        PrinterBase printer(Typical, {}, new ScriptedMonitor(QStringLiteral("Q")));
        // No timer before start: the value is kept for it.
        printer.setPrinterSettings({{QStringLiteral("updateInterval"), 300}});
        QCOMPARE(printer.getPrinterSettings().value(QStringLiteral("updateInterval")).toInt(), 300);
        QVERIFY(printer.start());
        // The value of 300 lies above the floor that start() applies, so it survives the start
        // unchanged.
        QCOMPARE(printer.getPrinterSettings().value(QStringLiteral("updateInterval")).toInt(), 300);
        // Through "setprintersettings" the floor is 100, not the 200 of the start.
        printer.executeCommand(QStringLiteral("setprintersettings"), QVariantMap{{QStringLiteral("updateInterval"), 150}});
        QCOMPARE(printer.getPrinterSettings().value(QStringLiteral("updateInterval")).toInt(), 150);
        // A value below the floor is dropped, not raised to it: after 99 the interval is still
        // 150, not 100.
        printer.executeCommand(QStringLiteral("setprintersettings"), QVariantMap{{QStringLiteral("updateInterval"), 99}});
        QCOMPARE(printer.getPrinterSettings().value(QStringLiteral("updateInterval")).toInt(), 150);
    }

    void startRules()
    {
        PrinterBase unnamed(Typical, {}, new ScriptedMonitor(QString()));
        QTest::ignoreMessage(QtWarningMsg, "no find printer: printer name is emty");
        QVERIFY(!unnamed.start());
        // Printing without a successful start only logs and returns, so a caller gets no error
        // back.
        QTest::ignoreMessage(QtWarningMsg, "error print template text : printer not started");
        unnamed.printTemplate(QVariantMap{{QStringLiteral("htmlText"), QStringLiteral("x")}});

        auto *monitor = new ScriptedMonitor(QStringLiteral("Q"));
        PrinterBase printer(Typical, {}, monitor);
        QSignalSpy spy(&printer, &PrinterWrapperInterface::objectChanged);
        QVERIFY(printer.start());
        // The first list goes out even when it is empty.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("onStatusChanged"));
        QCOMPARE(spy.at(0).at(1).toStringList(), QStringList());
        QTest::ignoreMessage(QtWarningMsg, "error : printer already started");
        // A second start logs a warning but still returns true. It must not open the monitor again
        // or send the state a second time, which the counts below check.
        QVERIFY(printer.start());
        QCOMPARE(monitor->starts, 1);
        QCOMPARE(spy.count(), 1);

        auto *failing = new ScriptedMonitor(QStringLiteral("Q"));
        failing->startResult = false;
        PrinterBase unwatched(Typical, {}, failing);
        QSignalSpy offline(&unwatched, &PrinterWrapperInterface::objectChanged);
        // A monitor that fails to open does not make start() fail. Only the missing name above
        // does that; a named but absent queue leaves the printer started and reported as offline,
        // so that later polls can find the queue.
        QVERIFY(unwatched.start());
        // A queue that cannot be watched is reported as unusable.
        QCOMPARE(offline.count(), 1);
        QCOMPARE(offline.at(0).at(0).toString(), QStringLiteral("onStatusChanged"));
        QCOMPARE(offline.at(0).at(1).toStringList(), QStringList{QStringLiteral("PRINTER_STATUS_OFFLINE")});
    }

    // The printer driven through what its monitor finds, poll by poll, and what the server hears.
    // Steps: "start"; "poll" (nothing new); "change X" (the queue's state becomes X); "gone" (a
    // read fails and the queue cannot be opened again); "back X" (it opens again, in state X);
    // "blip" (one read fails, the next open succeeds). Notices are the status lists sent, "-"
    // for an empty one.
    void reachabilityAsReported_data()
    {
        QTest::addColumn<bool>("queueAtStart");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QStringList>("notices");
        QTest::addColumn<QString>("finally");

        // Each word of the text becomes one expected notice, in order. "- PRINTER_STATUS_PAUSED"
        // thus means an empty list first and then a list holding that one name.
        const auto list = [](const QString &s) { return s.split(QLatin1Char(' '), Qt::SkipEmptyParts); };
        QTest::newRow("watched, quiet polls: the state once at start") << true << "start poll poll" << list("-") << "-";
        QTest::newRow("watched, a change: told once") << true << "start change PRINTER_STATUS_PAUSED poll"
                                                      << list("- PRINTER_STATUS_PAUSED") << "PRINTER_STATUS_PAUSED";
        QTest::newRow("queue gone: offline once, then silence") << true << "start gone poll poll"
                                                               << list("- PRINTER_STATUS_OFFLINE") << "PRINTER_STATUS_OFFLINE";
        QTest::newRow("queue back: its state at once") << true << "start gone poll back PRINTER_STATUS_PAUSED poll"
                                                      << list("- PRINTER_STATUS_OFFLINE PRINTER_STATUS_PAUSED")
                                                      << "PRINTER_STATUS_PAUSED";
        // The queue opens again without any scripted change. Since offline went out in between,
        // the empty list has to be sent a second time, or the server would go on believing the
        // printer was offline.
        QTest::newRow("one failed read: offline, then the state again") << true << "start blip poll"
                                                                        << list("- PRINTER_STATUS_OFFLINE -") << "-";
        QTest::newRow("no queue at start: offline, retried silently") << false << "start poll poll"
                                                                      << list("PRINTER_STATUS_OFFLINE") << "PRINTER_STATUS_OFFLINE";
        QTest::newRow("no queue at start, then there") << false << "start poll back PRINTER_STATUS_PAUSED"
                                                       << list("PRINTER_STATUS_OFFLINE PRINTER_STATUS_PAUSED")
                                                       << "PRINTER_STATUS_PAUSED";
    }

    void reachabilityAsReported()
    {
        QFETCH(bool, queueAtStart);
        QFETCH(QString, steps);
        QFETCH(QStringList, notices);
        QFETCH(QString, finally);

        auto *monitor = new ScriptedMonitor(QStringLiteral("Q"));
        monitor->startResult = queueAtStart;
        // Polls come only from this test: the timer's first tick would be a minute away.
        PrinterBase printer(Typical, {{QStringLiteral("updateInterval"), 60000}}, monitor);
        QSignalSpy spy(&printer, &PrinterWrapperInterface::objectChanged);
        // The slot is called by name and directly, so the poll is finished before the next step
        // changes the monitor. A failing check inside the lambda leaves only the lambda, though
        // the test is still marked as failed.
        const auto poll = [&printer] { QVERIFY(QMetaObject::invokeMethod(&printer, "updateState", Qt::DirectConnection)); };

        const QStringList words = steps.split(QLatin1Char(' '));
        for (int i = 0; i < words.size(); ++i) {
            const QString &word = words.at(i);
            if (word == QLatin1String("start")) {
                QVERIFY(printer.start());
            } else if (word == QLatin1String("poll")) {
                poll();
            } else if (word == QLatin1String("change")) {
                // The step takes the following word as its argument and moves the index past it,
                // so "change" and "back" must have a state name after them.
                monitor->names = QStringList{words.at(++i)};
                monitor->changed = true;
                poll();
            } else if (word == QLatin1String("gone")) {
                monitor->readFails = true;
                // Both fields are needed: the failed read loses the queue, and the failed start
                // keeps a retry from bringing it back at once, which would turn this step into a
                // "blip".
                monitor->startResult = false;
                poll();
            } else if (word == QLatin1String("back")) {
                monitor->readFails = false;
                monitor->startResult = true;
                // The changed flag is deliberately left alone here. The state has to go out
                // because the queue was opened again, not because the monitor announced a change.
                monitor->names = QStringList{words.at(++i)};
                poll();
            } else if (word == QLatin1String("blip")) {
                monitor->readFails = true;
                poll();
                // Cleared right after the single poll, with startResult untouched, so only one
                // read fails and the queue can be opened again.
                monitor->readFails = false;
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step ") + word));
            }
        }

        QStringList sent;
        for (const QList<QVariant> &signal : spy) {
            // The signal carries job counts too; only status lists are compared here.
            if (signal.at(0).toString() != QLatin1String("onStatusChanged"))
                continue;
            const QStringList names = signal.at(1).toStringList();
            // Several names in one notice are joined by a comma, which keeps them one entry, while
            // the blanks in the expected text separate notices.
            sent << (names.isEmpty() ? QStringLiteral("-") : names.join(QLatin1Char(',')));
        }
        QCOMPARE(sent, notices);
        // The status that can be asked for must agree with the last notice sent, so someone who
        // asks later learns the same as someone who listened.
        const QStringList now = printer.getCurrentStatus();
        QCOMPARE(now.isEmpty() ? QStringLiteral("-") : now.join(QLatin1Char(',')), finally);
        printer.stop();
    }

    void unusableQueueIsRecheckedOnEveryPoll()
    {
        // Has to be lowered before start(), which would otherwise raise the interval of 20 ms to
        // its usual floor of 200 and make the waits below much longer.
        PrinterTimings::current().minimumStartIntervalMs = 10;
        auto *monitor = new ScriptedMonitor(QStringLiteral("Later"));
        monitor->startResult = false;
        PrinterBase printer(Typical, {{QStringLiteral("updateInterval"), 20}}, monitor);
        QSignalSpy spy(&printer, &PrinterWrapperInterface::objectChanged);
        QVERIFY(printer.start());
        const QStringList offline{QStringLiteral("PRINTER_STATUS_OFFLINE")};
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toStringList(), offline);
        QCOMPARE(printer.getCurrentStatus(), offline);

        // Every poll tries the queue again; the server heard it once.
        QTRY_VERIFY_WITH_TIMEOUT(monitor->starts >= 5, TestTime::scaled(2000));
        // At least five attempts have been made by now, the one in start() included, and still
        // only the first notice has gone out. Sending a notice for each failed attempt would flood
        // the server.
        QCOMPARE(spy.count(), 1);

        // The queue appears: its real state goes out at once.
        monitor->names = QStringList{QStringLiteral("PRINTER_STATUS_PAUSED")};
        monitor->startResult = true;
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, TestTime::scaled(2000));
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("onStatusChanged"));
        QCOMPARE(spy.at(1).at(1).toStringList(), monitor->names);
        QCOMPARE(printer.getCurrentStatus(), monitor->names);

        // It vanishes (a read fails and the monitor stops itself) and cannot be opened again.
        monitor->startResult = false;
        monitor->readFails = true;
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 3, TestTime::scaled(2000));
        QCOMPARE(spy.at(2).at(1).toStringList(), offline);
        // The attempts so far are noted so that the next wait proves new ones: three more must
        // follow after the loss has been reported.
        const int starts = monitor->starts;
        QTRY_VERIFY_WITH_TIMEOUT(monitor->starts >= starts + 3, TestTime::scaled(2000));
        QCOMPARE(spy.count(), 3);
        QCOMPARE(printer.getCurrentStatus(), offline);

        // Back again, empty list: healthy.
        monitor->readFails = false;
        // An empty list means a healthy printer. It differs from the offline list sent last, so it
        // must go out as a notice of its own rather than be skipped for being empty.
        monitor->names.clear();
        monitor->startResult = true;
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 4, TestTime::scaled(2000));
        QCOMPARE(spy.at(3).at(1).toStringList(), QStringList());
        printer.stop();
    }

    void printerNamesAreTrimmed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("settings at start") << "start";
        QTest::newRow("setprintersettings command") << "command";
        QTest::newRow("setPrinterName") << "call";
    }

    void printerNamesAreTrimmed()
    {
        // Monitor and engine must address the very same queue, blanks or not.
        QFETCH(QString, how);
        // Blanks and a tab at both ends are to go, but the blank inside the name belongs to the
        // queue and must stay.
        const QString padded = QStringLiteral("  Kiosk Queue\t ");
        const QString name = QStringLiteral("Kiosk Queue");
        auto *monitor = new ScriptedMonitor(QStringLiteral("First"));
        // The monitor itself is created with the name "First" in all three rows. In the "start"
        // row it can therefore only learn the trimmed name from the settings of the printer.
        QVariantMap settings{{QStringLiteral("printerName"), how == QLatin1String("start") ? padded : QStringLiteral("First")}};
        PrinterBase printer(Typical, settings, monitor);
        QVERIFY(printer.start());
        // The "start" row does nothing more here, as its padded name was already in the settings.
        // The other two rename a printer that is running.
        if (how == QLatin1String("command"))
            printer.executeCommand(QStringLiteral("setprintersettings"), QVariantMap{{QStringLiteral("printerName"), padded}});
        else if (how == QLatin1String("call"))
            printer.setPrinterName(padded);
        // The three places are checked one by one: the queue that is watched, the queue that is
        // printed to and the name that is reported. A blank left in one of them would make them
        // refer to different queues.
        QCOMPARE(monitor->printerName(), name);
        QCOMPARE(printer.engine().printerName(), name);
        QCOMPARE(printer.getPrinterSettings().value(QStringLiteral("printerName")).toString(), name);
        printer.stop();
    }

    void timerTicksReportChanges()
    {
        PrinterTimings::current().minimumStartIntervalMs = 10;
        auto *monitor = new ScriptedMonitor(QStringLiteral("Q"));
        PrinterBase printer(Typical, {{QStringLiteral("updateInterval"), 20}}, monitor);
        QVERIFY(printer.start());
        // Created after start() so that the first status notice, which goes out during the start,
        // is not counted.
        QSignalSpy spy(&printer, &PrinterWrapperInterface::objectChanged);
        // Only the count changes and the changed flag stays false, so the printer must compare job
        // counts itself rather than wait for the monitor to report a change.
        monitor->queuedJobs = 2;
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, TestTime::scaled(2000));
        // At 20 ms per tick this leaves room for about five polls, all of which find the same 2
        // jobs.
        QTest::qWait(100);  // several more ticks: the count is announced once only
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("onJobsCountChanged"));
        // The value must be a real integer; toInt() alone would also accept the text "2".
        QCOMPARE(spy.at(0).at(1).userType(), int(QMetaType::Int));
        QCOMPARE(spy.at(0).at(1).toInt(), 2);

        monitor->names = QStringList{QStringLiteral("PRINTER_STATUS_PAUSED")};
        monitor->changed = true;
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, TestTime::scaled(2000));
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("onStatusChanged"));
        QCOMPARE(spy.at(1).at(1).toStringList(), monitor->names);
        printer.stop();
    }

    void refusalsWhenNotStarted_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QVariant>("data");
        QTest::addColumn<QString>("warning");
        const QVariantMap html{{QStringLiteral("htmlText"), QStringLiteral("<p>x</p>")}};
        QTest::newRow("plain text") << "printplaintext" << QVariant(QStringLiteral("x"))
                                    << "error print plain text : printer not started";
        QTest::newRow("text file") << "printplaintextfile" << QVariant(QStringLiteral("/etc/hostname"))
                                   << "error print plain text file : printer not started";
        QTest::newRow("html") << "printformattedhtmltext" << QVariant(html)
                              << "error print formatted html text : printer not started";
        QTest::newRow("template") << "printtemplate" << QVariant(html) << "error print template text : printer not started";
    }

    void refusalsWhenNotStarted()
    {
        QFETCH(QString, command);
        QFETCH(QVariant, data);
        QFETCH(QString, warning);
        const QString folder = m_dir.filePath(QStringLiteral("refused-") + command);
        QScopedPointer<PrinterBase> printer(fileprinter(Typical, folder));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        printer->executeCommand(command, data);
        // The folder must not even have been created, which shows that the refusal comes before
        // any output is prepared.
        QVERIFY(!QDir(folder).exists());
    }

    void refusalsOfBadInput()
    {
        const QString folder = m_dir.filePath(QStringLiteral("bad-input"));
        QScopedPointer<PrinterBase> printer(fileprinter(Typical, folder));
        // The printer is started first, so the refusals below are about the input and not about a
        // printer that is not running.
        QVERIFY(printer->start());
        QTest::ignoreMessage(QtWarningMsg, "Error command data : missing 'htmlText'");
        printer->printTemplate(QVariantMap{{QStringLiteral("text"), QStringLiteral("x")}});
        const QString missing = m_dir.filePath(QStringLiteral("missing.txt"));
        // The outer quotes are part of the expected text, because QDebug puts a QString in quotes
        // and QTest compares the whole message.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("\"error print file : file '%1' not found\"").arg(missing)));
        printer->printPlainTextFile(missing);
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
    }

    void unknownQueuePrintsNothingAndSaysWhy()
    {
        PrinterBase printer(Typical, {{QStringLiteral("printerName"), QStringLiteral("NoSuchQueue")}},
                            new ScriptedMonitor(QStringLiteral("NoSuchQueue")));
        // The scripted monitor accepts any name, so the start succeeds. That the queue does not
        // exist comes to light only when a ticket is printed.
        QVERIFY(printer.start());
        QTest::ignoreMessage(QtWarningMsg, "error : printer not found:  \"NoSuchQueue\"");
        printer.printPlainText(QStringLiteral("ticket"));
    }

    void fixImageSizes_data()
    {
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QString>("source");  // "file", "data" (a data: URI of the same picture) or "absent"
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // The picture is 40 x 20, so a missing side follows from the ratio 2:1: width 100 gives
        // height 50, and height 10 in the next row gives width 20.
        QTest::newRow("width only") << "width=\"100\"" << "file" << 100 << 50;
        QTest::newRow("height only") << "height=\"10\"" << "file" << 20 << 10;
        QTest::newRow("neither") << "" << "file" << 40 << 20;
        // With both sides given, the ratio of the picture is not enforced, so 7 x 9 stays although
        // it distorts the picture.
        QTest::newRow("both kept") << "width=\"7\" height=\"9\"" << "file" << 7 << 9;
        // Without a readable picture there is no ratio to work with: the given side is kept and
        // the missing one stays 0.
        QTest::newRow("unloadable with width") << "width=\"30\"" << "absent" << 30 << 0;
        QTest::newRow("unloadable with neither") << "" << "absent" << 0 << 0;
        QTest::newRow("data URI, width only") << "width=\"80\"" << "data" << 80 << 40;
        QTest::newRow("data URI, neither") << "" << "data" << 40 << 20;
        // Bounded to a ticket's longest length (7559 pixels, 2 m at 96 dpi), aspect ratio kept.
        QTest::newRow("a million wide") << "width=\"1000000\"" << "file" << 7559 << 3780;
        // Half of 7559 is 3779.5, expected as 3780 in the row above and as 3779 here and in the
        // next row. Changing the order of bounding and scaling can therefore shift the result by
        // one pixel.
        QTest::newRow("a million high") << "height=\"1000000\"" << "data" << 7559 << 3779;
        // The bound works on the given numbers alone, as this picture cannot be loaded: 1000000 x
        // 2000000 keeps its ratio of 1:2 and ends with the height at 7559.
        QTest::newRow("a million both") << "width=\"1000000\" height=\"2000000\"" << "absent" << 3779 << 7559;
    }

    void fixImageSizes()
    {
        QFETCH(QString, attributes);
        QFETCH(QString, source);
        QFETCH(int, width);
        QFETCH(int, height);
        const QString png = m_dir.filePath(QStringLiteral("logo.png"));
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::black);
        QVERIFY(image.save(png));
        QFile file(png);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The data URI is made from the bytes of the very file used in the other rows, so both
        // sources must lead to the same sizes.
        const QString src = source == QLatin1String("file")   ? png
                          : source == QLatin1String("data") ? QStringLiteral("data:image/png;base64,")
                                                                  + QString::fromLatin1(file.readAll().toBase64())
                                                            : m_dir.filePath(QStringLiteral("absent.png"));

        QTextDocument document;
        document.setHtml(QStringLiteral("<p>before <img src=\"%1\" %2> after</p>").arg(src, attributes));
        // Works on a plain text document and needs no printer, neither started nor created.
        PrinterBase::fixImageSizes(&document);
        QVector<QTextImageFormat> images;
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat())
                    images << it.fragment().charFormat().toImageFormat();
        // Exactly one image must be left: the size has to be changed in place, without adding a
        // second copy or losing the picture.
        QCOMPARE(images.size(), 1);
        QCOMPARE(images.first().width(), double(width));
        QCOMPARE(images.first().height(), double(height));
        QVERIFY(document.toPlainText().contains(QStringLiteral("after")));
    }

    void twoImagesInOneParagraphKeepTheirSizes()
    {
        const QString png = m_dir.filePath(QStringLiteral("logo2.png"));
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::black);
        QVERIFY(image.save(png));
        QTextDocument document;
        // Both images have the same source but only the first has a width, so a size remembered by
        // source, or carried over from one image to the next, would show up in the second.
        document.setHtml(QStringLiteral("<p><img src=\"%1\" width=\"80\"> and <img src=\"%1\"></p>").arg(png));
        PrinterBase::fixImageSizes(&document);
        QVector<QSizeF> sizes;
        for (auto it = document.begin().begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) {
                const QTextImageFormat f = it.fragment().charFormat().toImageFormat();
                sizes << QSizeF(f.width(), f.height());
            }
        // The first height follows from the ratio, 80 x 20 / 40 = 40; the second image takes the
        // size of the picture itself.
        QCOMPARE(sizes, (QVector<QSizeF>{QSizeF(80, 40), QSizeF(40, 20)}));
    }

    // The feed column is the length added below the content, and the restored column is the paper
    // the engine must show after printing. A height of 0 there stands for a roll without a fixed
    // length.
    void contentLengthPage_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<double>("feed");
        QTest::addColumn<QSizeF>("restored");
        QTest::newRow("typical on custom 80 mm roll")
            << int(Typical)
            << QVariantMap{{"pageSize", "Custom"}, {"customWidth", "80"}, {"customHeight", "0"}} << PrinterKinds::of(Typical).feedMm << QSizeF(80, 0);
        // Even on A4 the printed page is as long as its content plus margins and feed; 210 x 297
        // is only what the engine shows again afterwards.
        QTest::newRow("typical on A4 with margins")
            << int(Typical) << QVariantMap{{"pageSize", "A4"}, {"topMargin", "5"}, {"bottomMargin", "3"}} << PrinterKinds::of(Typical).feedMm
            << QSizeF(210, 297);
        QTest::newRow("custom kind without feed")
            << int(Custom) << QVariantMap{{"pageSize", "Custom"}, {"customWidth", "58"}} << PrinterKinds::of(Custom).feedMm << QSizeF(58, 0);
        // The length runs along the paper feed: printed portrait, the orientation kept for the next.
        QTest::newRow("typical in landscape")
            << int(Typical) << QVariantMap{{"pageSize", "Custom"}, {"customWidth", "80"}, {"orientation", "landscape"}}
            << PrinterKinds::of(Typical).feedMm << QSizeF(80, 0);
    }

    void contentLengthPage()
    {
        QFETCH(int, type);
        QFETCH(QVariantMap, settings);
        QFETCH(double, feed);
        QFETCH(QSizeF, restored);
        // The row name becomes part of the folder name, with blanks replaced, so the rows do not
        // see the files of one another.
        const QString folder = m_dir.filePath(QStringLiteral("length-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
        QScopedPointer<PrinterBase> printer(fileprinter(PrinterType(type), folder, settings));
        QVERIFY(printer->start());
        const QString html = ticketHtml(40);
        const QMarginsF m = printer->engine().configuredMargins();
        // Without a feed and with both side margins at 0, the printer uses the left margin from
        // the table of kinds. It narrows the text and can change where lines wrap, so the expected
        // height has to be computed with it.
        const double left = (feed == 0 && m.left() == 0 && m.right() == 0) ? PrinterKinds::of(PrinterType(type)).bareLeftMarginMm : m.left();
        // The page is the sum of the content, the feed and the top and bottom margins. In the A4
        // row that is the content height, the feed of the typical kind and 5 + 3 mm.
        const double expected = contentHeightMm(printer->engine(), html, left, m.right()) + feed
                                + printer->engine().topMargin() + printer->engine().bottomMargin();

        const bool landscape = settings.value(QStringLiteral("orientation")) == QLatin1String("landscape");
        if (landscape)
            QTest::ignoreMessage(QtWarningMsg, "Print: landscape does not apply to tickets as long as their content: printed portrait");
        printer->executeCommand(QStringLiteral("printtemplate"), QVariantMap{{QStringLiteral("htmlText"), html}});
        const QString pdf = onlyPdf(folder);
        QVERIFY2(!pdf.isEmpty(), qPrintable(folder));
        if (landscape) {
            QCOMPARE(printer->getPrinterSettings().value(QStringLiteral("orientation")).toString(), QStringLiteral("landscape"));
            // One warning, not one per ticket.
            PrintLogCapture capture;
            printer->executeCommand(QStringLiteral("printtemplate"), QVariantMap{{QStringLiteral("htmlText"), html}});
            QVERIFY(!capture.contains(QtWarningMsg, QStringLiteral("landscape")));
            // The first file is removed so that onlyPdf finds just the one from the second print,
            // which the checks below then measure.
            QFile::remove(pdf);
        }
        const QVector<QSizeF> pages = PdfCheck::pageSizesMm(landscape ? onlyPdf(folder) : pdf);
        QCOMPARE(pages.size(), 1);
        // Whole points in the PDF, whole pixels in the layout: within half a millimetre.
        QVERIFY2(qAbs(pages.first().height() - expected) < 0.5,
                 qPrintable(QStringLiteral("page %1 mm, expected %2 mm").arg(pages.first().height()).arg(expected)));
        QVERIFY(qAbs(pages.first().width() - restored.width()) < 0.5);
        const QString text = PdfCheck::text(landscape ? onlyPdf(folder) : pdf);
        QVERIFY(text.contains(QStringLiteral("Line 1 of the ticket")));
        QVERIFY(text.contains(QStringLiteral("Line 40 of the ticket")));
        // After printing, the engine must show the configured paper again. If the length of this
        // ticket stayed behind, the next one would be printed on a page of fixed height.
        QCOMPARE(printer->engine().paperSizeMm(), restored);
    }

    // However the content's height falls between whole points, a ticket without feed is one
    // page: a page a fraction shorter than its content sent the last line to a second page.
    void contentWithoutFeedIsOnePage_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QVariantMap>("margins");
        const QVariantMap none;
        const QVariantMap odd{{"topMargin", "3.3"}, {"bottomMargin", "2.7"}};
        // One to five lines, each with two sets of margins, make the total height fall at
        // different fractions of a point, since the rounding error shows only at some of them.
        for (int lines = 1; lines <= 5; ++lines) {
            QString html;
            for (int i = 1; i <= lines; ++i)
                html += QStringLiteral("<p>Талон A0%1</p>").arg(i);
            QTest::newRow(qPrintable(QStringLiteral("%1 lines").arg(lines))) << html << none;
            QTest::newRow(qPrintable(QStringLiteral("%1 lines, margins of tenths").arg(lines))) << html << odd;
        }
        QTest::newRow("13 pt text") << QStringLiteral("<p style=\"font-size:13pt\">A017</p><p>Окно 5</p>") << none;
        QTest::newRow("7.5 pt text") << QStringLiteral("<p style=\"font-size:7.5pt\">A017</p>") << odd;
    }

    void contentWithoutFeedIsOnePage()
    {
        QFETCH(QString, html);
        QFETCH(QVariantMap, margins);
        const QString folder = m_dir.filePath(QStringLiteral("one-page-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
        QVariantMap settings{{"pageSize", "Custom"}, {"customWidth", "80"}};
        for (auto it = margins.cbegin(); it != margins.cend(); ++it)
            settings.insert(it.key(), it.value());
        // The custom kind gets no feed from the helper. A feed would add spare length at the
        // bottom and hide a page that is a fraction too short.
        QScopedPointer<PrinterBase> printer(fileprinter(Custom, folder, settings));
        QVERIFY(printer->start());
        printer->printFormattedHtmlText(html, QString());
        const QString pdf = onlyPdf(folder);
        QVERIFY2(!pdf.isEmpty(), qPrintable(folder));
        QCOMPARE(PdfCheck::pageSizesMm(pdf).size(), 1);
    }

    // A content-length ticket is drawn on its page directly, not through the toolkit's printing
    // of the document: the file must be the one that printing gives on a fixed page of the same
    // size, dots, clip and fonts alike.
    void contentLengthPageIsTheToolkitsPage_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QVariantMap>("margins");
        const QVariantMap margins{{"leftMargin", "2"}, {"rightMargin", "3"}, {"topMargin", "4.2"}, {"bottomMargin", "1.5"}};
        QTest::newRow("lines of text") << ticketHtml(30) << margins;
        QTest::newRow("an image and large text")
            << TestImages::boxHtml(200, 60, Qt::darkGray) + QStringLiteral("<p align=\"center\" style=\"font-size:72px\">А-042</p>")
            << margins;
        QTest::newRow("a table with borders")
            << QStringLiteral("<table border=\"1\" cellspacing=\"0\" width=\"100%\">%1</table>")
                   .arg(QStringLiteral("<tr><td>1</td><td>Консультации</td><td>08:15</td></tr>").repeated(25))
            << margins;
        // One millimetre is kept on the left on purpose: with both sides at 0 the left margin from
        // the table of kinds would take the place of the configured one.
        QTest::newRow("no margins") << ticketHtml(3) << QVariantMap{{"leftMargin", "1"}};
    }

    void contentLengthPageIsTheToolkitsPage()
    {
        QFETCH(QString, html);
        QFETCH(QVariantMap, margins);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        QVariantMap settings{{"pageSize", "Custom"}, {"customWidth", "80"}};
        for (auto it = margins.cbegin(); it != margins.cend(); ++it)
            settings.insert(it.key(), it.value());
        const QString lengthFolder = m_dir.filePath(QStringLiteral("drawn-%1").arg(tag));
        QScopedPointer<PrinterBase> length(fileprinter(Custom, lengthFolder, settings));
        QVERIFY(length->start());
        length->printFormattedHtmlText(html, QString());
        const QString drawn = onlyPdf(lengthFolder);
        QVERIFY2(!drawn.isEmpty(), qPrintable(lengthFolder));
        // The height is read from the file in points, its own unit, so the second page can be
        // given exactly the size the first one got.
        const double points = mediaBoxHeight(drawn);
        QVERIFY(points > 0);

        // Converts points to millimetres, 360 points being 127 mm. The 17 digits let the text turn
        // back into the same number; with fewer, the second page could be rounded to another
        // height. A fixed height above 0 is also what switches this printer to fixed pages.
        settings.insert(QStringLiteral("customHeight"), QString::number(points * 25.4 / 72, 'g', 17));
        const QString fixedFolder = m_dir.filePath(QStringLiteral("printed-%1").arg(tag));
        QScopedPointer<PrinterBase> fixed(fileprinter(Custom, fixedFolder, settings));
        QVERIFY(fixed->start());
        fixed->printFormattedHtmlText(html, QString());
        const QString printed = onlyPdf(fixedFolder);
        QVERIFY2(!printed.isEmpty(), qPrintable(fixedFolder));
        QCOMPARE(mediaBoxHeight(printed), points);
        QCOMPARE(PdfCheck::pageSizesMm(printed).size(), 1);
        // Compared only after both files are known to exist, to have the same height and to be one
        // page, so a difference found here lies in the drawing itself.
        QCOMPARE(pdfWithoutDate(drawn), pdfWithoutDate(printed));
    }

    void fixedCustomHeightSplitsPages()
    {
        const QString folder = m_dir.filePath(QStringLiteral("fixed"));
        QScopedPointer<PrinterBase> printer(fileprinter(
            Typical, folder, {{"pageSize", "Custom"}, {"customWidth", "80"}, {"customHeight", "100"}}));
        QVERIFY(printer->start());
        printer->printFormattedHtmlText(ticketHtml(80), QString());
        const QVector<QSizeF> pages = PdfCheck::pageSizesMm(onlyPdf(folder));
        QVERIFY2(pages.size() > 1, qPrintable(QString::number(pages.size())));
        for (const QSizeF &page : pages) {
            QVERIFY(qAbs(page.width() - 80) < 0.5);
            QVERIFY(qAbs(page.height() - 100) < 0.5);
        }
        QCOMPARE(printer->engine().paperSizeMm(), QSizeF(80, 100));
        const QString text = PdfCheck::text(onlyPdf(folder));
        QVERIFY(text.contains(QStringLiteral("Line 80 of the ticket")));
    }

    void bareLeftMarginByKind_data()
    {
        QTest::addColumn<int>("type");
        // The rows come from the table of kinds itself, so a kind added there is tested without a
        // change here. Serial kinds are left out, and so is the typical one, which serves as the
        // reference.
        for (const PrinterKind &kind : PrinterKinds::table())
            if (!kind.serial && kind.type != Typical)
                QTest::newRow(qPrintable(kind.names.first())) << int(kind.type);
    }

    void bareLeftMarginByKind()
    {
        // Against the typical printer, which has a feed and so no extra margin: the kind's
        // left margin from the table moves the text right by exactly that.
        QFETCH(int, type);
        const PrinterKind &kind = PrinterKinds::of(PrinterType(type));
        const QVariantMap roll{{"pageSize", "Custom"}, {"customWidth", "80"}};
        const QString kindFolder = m_dir.filePath(QStringLiteral("bare-") + kind.names.first());
        const QString typicalFolder = m_dir.filePath(QStringLiteral("bare-typical-") + kind.names.first());
        QScopedPointer<PrinterBase> printer(fileprinter(PrinterType(type), kindFolder, roll));
        QScopedPointer<PrinterBase> typical(fileprinter(Typical, typicalFolder, roll));
        // The helper sets a feed only for the typical kind, so the one of this kind is given here,
        // before the start.
        printer->setFeedLength(kind.feedMm);
        QVERIFY(printer->start());
        QVERIFY(typical->start());
        printer->printPlainText(QStringLiteral("Ticket"));
        typical->printPlainText(QStringLiteral("Ticket"));
        // The margin from the table is left in the configured margins after printing, so it can be
        // read here; the typical printer shows its own value from the table in the next check.
        QCOMPARE(printer->engine().configuredMargins().left(), kind.bareLeftMarginMm);
        QCOMPARE(typical->engine().configuredMargins().left(), PrinterKinds::of(Typical).bareLeftMarginMm);
        const double kindLeft = PdfCheck::firstWordLeft(onlyPdf(kindFolder));
        const double typicalLeft = PdfCheck::firstWordLeft(onlyPdf(typicalFolder));
        QVERIFY(kindLeft >= 0 && typicalLeft >= 0);
        // The positions are in points and the table is in millimetres, hence the factor 72 / 25.4:
        // a margin of 2 mm moves the word by about 5.67 points. Half a point is allowed for
        // rounding.
        QVERIFY2(qAbs(kindLeft - typicalLeft - kind.bareLeftMarginMm * 72.0 / 25.4) < 0.5,
                 qPrintable(QStringLiteral("%1 vs %2").arg(kindLeft).arg(typicalLeft)));
    }

    void printToFileNamesSortInPrintingOrder()
    {
        const QString folder = m_dir.filePath(QStringLiteral("order/sub"));  // created when missing
        QScopedPointer<PrinterBase> printer(fileprinter(Custom, folder));
        QVERIFY(printer->start());
        // The three jobs follow one another without a pause, so names built from a coarse time
        // alone could clash or sort wrongly.
        for (int i = 1; i <= 3; ++i)
            printer->printPlainText(QStringLiteral("Job%1").arg(i));
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
        QCOMPARE(files.size(), 3);
        // The files are listed by name, and the first must hold Job1, the second Job2 and the
        // third Job3. Whoever collects the folder can then rely on the names alone for the order.
        for (int i = 0; i < 3; ++i)
            QVERIFY(PdfCheck::text(QDir(folder).filePath(files.at(i))).contains(QStringLiteral("Job%1").arg(i + 1)));
    }
};

// Unlike a test of plain values, this one needs the GUI application object, because laying out
// text and writing PDF pages use fonts.
QTEST_MAIN(TestPrinterBase)
#include "tst_printerbase.moc"
