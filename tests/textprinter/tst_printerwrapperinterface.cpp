// Command dispatch, notifications and the update timer of the printer base class.
#include "printlogcapture.h"
#include "printertimings.h"
#include "printerwrapperinterface.h"
#include "testtime.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

// Records which operation a command reached, and with what.
class RecordingPrinter : public PrinterWrapperInterface
{
    Q_OBJECT
public:
    // Fills the base class members directly, as start() reads the settings from there. Custom
    // differs from the initial value of typeSet, so a test can tell that start() really passed the
    // type on.
    explicit RecordingPrinter(const QVariantMap &settings = QVariantMap())
    {
        m_settings = settings;
        m_printerType = Custom;
    }

    // Each operation adds its name, followed by its argument if it has one. Tests compare the
    // whole list, so a second or a wrong call fails as surely as a missing one.
    QStringList calls;
    // Ticks of the timer are counted apart from calls, so polling does not disturb the comparison
    // of that list.
    int updates = 0;
    int settingsApplied = 0;
    PrinterType typeSet = Typical;
    QString nameSet;

    void setPrinterType(PrinterType type) override { typeSet = type; }
    void setPrinterName(QString name) override { nameSet = name; }
    // Null until start() has made the timer and again after stop(), which the tests use to see
    // whether the printer is polling.
    QTimer *timer() const { return m_updateTimer; }

public slots:
    // The fixed answer is what the getprintersettings row expects to find in the notification; the
    // same holds for the 7 jobs and the paused status further down.
    QVariantMap getPrinterSettings() override
    {
        calls << QStringLiteral("getPrinterSettings");
        return {{QStringLiteral("pageSize"), QStringLiteral("A5")}};
    }
    // Only pageSize is noted, exactly as it came in, so "a5" or "a6" in the log shows which map
    // arrived.
    void setPrinterSettings(QVariantMap settings) override
    {
        ++settingsApplied;
        calls << QStringLiteral("setPrinterSettings:%1").arg(settings.value(QStringLiteral("pageSize")).toString());
    }
    void printPlainText(QString text) override { calls << QStringLiteral("printPlainText:") + text; }
    void printPlainTextFile(QString fileName) override { calls << QStringLiteral("printPlainTextFile:") + fileName; }
    void printFormattedHtmlText(QString htmlText, QString styleSheet) override
    {
        calls << QStringLiteral("printFormattedHtmlText:%1|%2").arg(htmlText, styleSheet);
    }
    // Takes htmlText out of the variant itself. A payload that is not a map would be recorded as
    // an empty text.
    void printTemplate(QVariant templateData) override
    {
        calls << QStringLiteral("printTemplate:") + templateData.toMap().value(QStringLiteral("htmlText")).toString();
    }
    int getPrinterJobsCount() override
    {
        calls << QStringLiteral("getPrinterJobsCount");
        return 7;
    }
    QStringList getCurrentStatus() override
    {
        calls << QStringLiteral("getCurrentStatus");
        return {QStringLiteral("PRINTER_STATUS_PAUSED")};
    }

private slots:
    // Private on purpose: the timer must reach it by name.
    void updateState() override { ++updates; }
};

} // namespace

// Each test builds its own RecordingPrinter, drives it through the public entry points of the base
// class, and then reads what was recorded and which objectChanged signals a spy caught. The
// timings are the one thing shared between tests, which is why cleanup() resets them.
class TestPrinterWrapperInterface : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function and data row, also after a failed one, so a
    // shortened timing cannot leak into the next test.
    void cleanup() { PrinterTimings::current() = PrinterTimings(); }

    // One row for each command, with the operation it must reach. An empty dataName means that no
    // notification may be sent; otherwise notified is the exact payload.
    void commandDispatch_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QVariant>("data");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("dataName");
        QTest::addColumn<QVariant>("notified");

        const QVariantMap html{{QStringLiteral("htmlText"), QStringLiteral("<b>x</b>")},
                               {QStringLiteral("styleSheet"), QStringLiteral("b{}")}};
        const QVariantMap htmlOnly{{QStringLiteral("htmlText"), QStringLiteral("<i>y</i>")}};
        QTest::newRow("printplaintext") << "printplaintext" << QVariant(QStringLiteral("hello"))
                                        << "printPlainText:hello" << QString() << QVariant();
        // A map has no string form, so QVariant turns it into an empty string. The row expects the
        // command to be carried out with that text and not to be rejected.
        QTest::newRow("printplaintext with a map prints an empty text")
            << "printplaintext" << QVariant(htmlOnly) << "printPlainText:" << QString() << QVariant();
        QTest::newRow("printplaintextfile") << "printplaintextfile" << QVariant(QStringLiteral("/tmp/a.txt"))
                                            << "printPlainTextFile:/tmp/a.txt" << QString() << QVariant();
        QTest::newRow("printformattedhtmltext with style sheet")
            << "printformattedhtmltext" << QVariant(html) << "printFormattedHtmlText:<b>x</b>|b{}" << QString()
            << QVariant();
        // The missing style sheet becomes an empty argument, seen as nothing after the bar. A
        // missing htmlText, by contrast, is an error, as rejectedCommands_data shows.
        QTest::newRow("printformattedhtmltext without style sheet")
            << "printformattedhtmltext" << QVariant(htmlOnly) << "printFormattedHtmlText:<i>y</i>|" << QString()
            << QVariant();
        QTest::newRow("printtemplate passes the variant on")
            << "printtemplate" << QVariant(htmlOnly) << "printTemplate:<i>y</i>" << QString() << QVariant();
        QTest::newRow("getprintersettings answers onPrinterSettings")
            << "getprintersettings" << QVariant() << "getPrinterSettings" << "onPrinterSettings"
            << QVariant(QVariantMap{{QStringLiteral("pageSize"), QStringLiteral("A5")}});
        QTest::newRow("setprintersettings") << "setprintersettings"
                                            << QVariant(QVariantMap{{QStringLiteral("pageSize"), QStringLiteral("a6")}})
                                            << "setPrinterSettings:a6" << QString() << QVariant();
        QTest::newRow("getjobscount answers onJobsCount") << "getjobscount" << QVariant() << "getPrinterJobsCount"
                                                          << "onJobsCount" << QVariant(7);
        QTest::newRow("getstatus answers onStatusChanged")
            << "getstatus" << QVariant() << "getCurrentStatus" << "onStatusChanged"
            << QVariant(QStringList{QStringLiteral("PRINTER_STATUS_PAUSED")});
    }

    void commandDispatch()
    {
        QFETCH(QString, command);
        QFETCH(QVariant, data);
        QFETCH(QString, call);
        QFETCH(QString, dataName);
        QFETCH(QVariant, notified);

        RecordingPrinter printer;
        QSignalSpy spy(&printer, &PrinterWrapperInterface::objectChanged);
        printer.executeCommand(command, data);
        QCOMPARE(printer.calls, QStringList{call});
        if (dataName.isEmpty()) {
            QCOMPARE(spy.count(), 0);
        } else {
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.at(0).at(0).toString(), dataName);
            // Equality of two QVariants may convert between number types, so an int 7 equals a
            // double 7.0. The type is therefore compared separately on the next line.
            QCOMPARE(spy.at(0).at(1), notified);
            QCOMPARE(spy.at(0).at(1).userType(), notified.userType());
        }
    }

    void rejectedCommands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QVariant>("data");
        // Holds the complete log line, because ignoreMessage compares the full text. The escaped
        // quotes belong to it: QDebug puts a QString in quotation marks.
        QTest::addColumn<QString>("warning");

        QTest::newRow("capitals are not the command")
            << "PrintPlainText" << QVariant(QStringLiteral("x")) << "\" : unknown command : PrintPlainText\"";
        QTest::newRow("unknown name") << "cut" << QVariant() << "\" : unknown command : cut\"";
        // A string converts to an empty map, so this payload ends in the same message as a map
        // without the key in the next row.
        QTest::newRow("html command with a text payload")
            << "printformattedhtmltext" << QVariant(QStringLiteral("<b>x</b>"))
            << "\"Error command data : missing 'htmlText'printformattedhtmltext\"";
        QTest::newRow("html command with a map lacking htmlText")
            << "printformattedhtmltext" << QVariant(QVariantMap{{QStringLiteral("text"), QStringLiteral("x")}})
            << "\"Error command data : missing 'htmlText'printformattedhtmltext\"";
    }

    void rejectedCommands()
    {
        QFETCH(QString, command);
        QFETCH(QVariant, data);
        QFETCH(QString, warning);

        RecordingPrinter printer;
        QSignalSpy spy(&printer, &PrinterWrapperInterface::objectChanged);
        // Has to be announced before the command runs. Qt Test also fails the test if the message
        // never comes, so this line checks the warning as well as keeping it out of the output.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        printer.executeCommand(command, data);
        // A rejected command must reach no operation and send no notification, so the warning is
        // its only trace.
        QVERIFY(printer.calls.isEmpty());
        QCOMPARE(spy.count(), 0);
    }

    // Intervals from 200 ms up are used as they are, whether given as text or as a number.
    // Anything lower, missing or not numeric gives 500 ms: a value of 199 is not raised to 200 but
    // replaced by the default.
    void startInterval_data()
    {
        QTest::addColumn<QVariant>("configured");
        QTest::addColumn<int>("interval");
        QTest::newRow("missing key") << QVariant() << 500;
        QTest::newRow("150 is below the start threshold") << QVariant(QStringLiteral("150")) << 500;
        QTest::newRow("199 is below the start threshold") << QVariant(199) << 500;
        QTest::newRow("200 is accepted") << QVariant(QStringLiteral("200")) << 200;
        QTest::newRow("1500 is accepted") << QVariant(1500) << 1500;
        QTest::newRow("non-numeric text") << QVariant(QStringLiteral("fast")) << 500;
    }

    void startInterval()
    {
        QFETCH(QVariant, configured);
        QFETCH(int, interval);
        QVariantMap settings;
        // An invalid variant stands for a missing key. Inserting it would test a key with an empty
        // value instead.
        if (configured.isValid())
            settings.insert(QStringLiteral("updateInterval"), configured);
        RecordingPrinter printer(settings);
        QVERIFY(printer.start());
        QVERIFY(printer.timer());
        QCOMPARE(printer.timer()->interval(), interval);
        QVERIFY(printer.timer()->isActive());
        QVERIFY(!printer.timer()->isSingleShot());
    }

    // A second start() must still report success, but it keeps the same timer object and does not
    // apply the settings again. The name reaches setPrinterName without the blanks around it: "
    // Queue 1  " becomes "Queue 1".
    void startAppliesSettingsOnce()
    {
        RecordingPrinter printer({{QStringLiteral("printerName"), QStringLiteral("  Queue 1  ")},
                                  {QStringLiteral("pageSize"), QStringLiteral("a5")}});
        QVERIFY(printer.start());
        QTimer *timer = printer.timer();
        QVERIFY(printer.start());
        QCOMPARE(printer.timer(), timer);
        QCOMPARE(printer.settingsApplied, 1);
        QCOMPARE(printer.typeSet, Custom);
        QCOMPARE(printer.nameSet, QStringLiteral("Queue 1"));
        QCOMPARE(printer.calls, QStringList{QStringLiteral("setPrinterSettings:a5")});
    }

    void emptyPrinterNameIsNotApplied()
    {
        RecordingPrinter printer({{QStringLiteral("printerName"), QString()}});
        // nameSet is empty from the start, so a call with an empty name would go unnoticed. The
        // marker text makes such a call visible.
        printer.nameSet = QStringLiteral("untouched");
        QVERIFY(printer.start());
        QCOMPARE(printer.nameSet, QStringLiteral("untouched"));
    }

    void timerReachesPrivateUpdateState()
    {
        // A shortened floor, so the test ticks quickly.
        PrinterTimings::current().minimumStartIntervalMs = 10;
        RecordingPrinter printer({{QStringLiteral("updateInterval"), 20}});
        printer.start();
        QCOMPARE(printer.timer()->interval(), 20);
        // Two ticks show that the timer repeats; one could also come from a single shot.
        QTRY_VERIFY_WITH_TIMEOUT(printer.updates >= 2, TestTime::scaled(2000));
        printer.stop();
        QVERIFY(!printer.timer());
        // Read after stop(), so that ticks from before it are not taken for late ones.
        const int updates = printer.updates;
        QTest::qWait(60);  // three intervals: a stopped printer must not be polled any more
        QCOMPARE(printer.updates, updates);
    }

    // Stopping a printer that was never started has to be silent as well as harmless. The capture
    // begins after construction, so only what stop() logs is counted.
    void stopBeforeStartDoesNothing()
    {
        RecordingPrinter printer;
        PrintLogCapture log;
        printer.stop();
        QVERIFY(!printer.timer());
        QVERIFY2(log.all().isEmpty(), qPrintable(log.all().join(QLatin1Char('\n'))));
    }
};

// Timers and signals need no more than a core application, so this test runs without a display.
QTEST_GUILESS_MAIN(TestPrinterWrapperInterface)
#include "tst_printerwrapperinterface.moc"
