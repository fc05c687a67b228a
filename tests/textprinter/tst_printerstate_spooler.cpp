// The spooler monitor: its start, poll and stop rules over a scripted queue reader, and the
// same monitor reading a real CUPS scheduler through state changes made with the CUPS tools.
#include "monitorcore.h"
#include "printerstate_spooler.h"
#include "printertimings.h"
#include "printlogcapture.h"
#include "printerstateinterface.h"
#include "printertype.h"
#include "privatecupsd.h"
#include "testtime.h"

#include "loggedtext.h"

#include <QtTest>

namespace {

// Tests the spooler monitor in two ways: first over a fake queue whose answers the test sets, then
// over a private CUPS scheduler. QueueScript holds both the answers to give and a record of the
// calls, and ScriptedQueue passes open, read and close through to it, so a test can change the
// next reading or count calls while the monitor owns the queue object. The CUPS tests share one
// queue named "Watched" and depend on the state the test before them leaves.
struct QueueScript
{
    bool openResult = true;
    bool readResult = true;
    int openDelayMs = 0; // a spooler slow to answer
    SpoolerReading reading;
    QStringList opened;
    int closes = 0;
    int reads = 0;
};

// The monitor takes ownership of this object, but the script stays with the test and is held by
// plain pointer. The script must therefore be declared before the monitor, so that it outlives it.
class ScriptedQueue : public SpoolerQueue
{
public:
    explicit ScriptedQueue(QueueScript *script) : m_script(script) {}
    bool open(const std::string &name) override
    {
        m_script->opened << QString::fromStdString(name);
        // The delay lies inside open(), so the monitor sees it as time the spooler took to answer.
        QThread::msleep(ulong(m_script->openDelayMs));
        return m_script->openResult;
    }
    bool read(SpoolerReading &reading) override
    {
        ++m_script->reads;
        // The reading is filled in even when the scripted result is a failure, so a test of a
        // failed read shows that the monitor goes by the result and not by the values.
        reading = m_script->reading;
        return m_script->readResult;
    }
    void close() override { ++m_script->closes; }

private:
    QueueScript *m_script;
};

std::unique_ptr<SpoolerQueue> scripted(QueueScript *script)
{
    return std::unique_ptr<SpoolerQueue>(new ScriptedQueue(script));
}

const QString Paused = QStringLiteral("PRINTER_STATUS_PAUSED");
const QString PaperOut = QStringLiteral("PRINTER_STATUS_PAPER_OUT");

} // namespace

// The scripted tests do not touch m_cupsd; it is started once for the class because adding a
// scheduler and a queue for each test would be slow.
class TestPrinterStateWin : public QObject
{
    Q_OBJECT

    PrivateCupsd m_cupsd;

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_cupsd.start(&error), qPrintable(error));
        QVERIFY2(m_cupsd.addTestBackendQueue(QStringLiteral("Watched"), &error),
                 qPrintable(error));
    }
    void cleanupTestCase() { m_cupsd.stop(); }

    // Three monitors share one script in turn, each with its own ScriptedQueue. An empty name is
    // refused before the queue is opened, which the empty list of opened names shows. A failed
    // open leaves the monitor stopped but keeps its name, so a later start() can try again.
    void startRefusals()
    {
        QueueScript script;
        PrinterState_WIN unnamed(Typical, QString(), nullptr, scripted(&script));
        QTest::ignoreMessage(QtWarningMsg, "error : printer name is empty");
        QVERIFY(!unnamed.start());
        QVERIFY(script.opened.isEmpty());

        script.openResult = false;
        PrinterState_WIN failing(Typical, QStringLiteral("Q"), nullptr, scripted(&script));
        QTest::ignoreMessage(QtWarningMsg, "error : open printer failed");
        QVERIFY(!failing.start());
        QVERIFY(!failing.isStarted());
        QCOMPARE(failing.printerName(), QStringLiteral("Q"));

        script.openResult = true;
        PrinterState_WIN twice(Typical, QStringLiteral("Q"), nullptr, scripted(&script));
        QVERIFY(twice.start());
        QTest::ignoreMessage(QtWarningMsg, "error : printer check state already started");
        QVERIFY(!twice.start());
        QVERIFY(twice.isStarted());
    }

    // The rows cover the different endings of the message: queues listed, name present but not
    // openable, no queues, and a list too long to write out. "kassa" matches "Kassa", so the
    // comparison of names ignores case and the message does not call the queue unknown.
    void queueNotOpenedText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("queues");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unknown among three") << "Talony" << QStringList{"PDF", "Kassa", "Office"}
                                             << "printer queue \"Talony\" is not known to the spooler; its queues (3): "
                                                "\"PDF\", \"Kassa\", \"Office\"";
        QTest::newRow("known in another case") << "kassa" << QStringList{"PDF", "Kassa"}
                                               << "printer queue \"kassa\" is listed by the spooler but cannot be opened";
        QTest::newRow("no queues at all") << "Talony" << QStringList()
                                          << "printer queue \"Talony\" is not known to the spooler; the spooler lists no queues";
        // Of 300 queues, Q0 to Q9 are named and the rest become a count, 300 - 10 = 290. The total
        // in brackets still tells how many there are.
        QStringList many;
        for (int i = 0; i < 300; ++i)
            many << QStringLiteral("Q%1").arg(i);
        QTest::newRow("three hundred queues: ten named and a count")
            << "Talony" << many
            << "printer queue \"Talony\" is not known to the spooler; its queues (300): \"Q0\", \"Q1\", \"Q2\", \"Q3\", "
               "\"Q4\", \"Q5\", \"Q6\", \"Q7\", \"Q8\", \"Q9\" and 290 more";
        // A name of 1000 characters is cut to 64, and quotes inside a name are escaped so that
        // they cannot be taken for the end of it. The expected text uses the same cut() as the
        // logger, so this row fixes the length and not the way a cut is marked.
        const QString longName = QString(1000, QLatin1Char('x'));
        QTest::newRow("long names cut, quotes escaped")
            << QString::fromUtf8("Зал \"2\"") << QStringList{longName}
            << QString::fromUtf8("printer queue \"Зал \\\"2\\\"\" is not known to the spooler; its queues (1): \"")
                   + LoggedText::cut(longName, 64) + "\""; // the 64 characters docs/limits.md states
    }
    void queueNotOpenedText()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, queues);
        QFETCH(QString, expected);
        const QString text = MonitorCore::queueNotOpenedText(name, queues);
        QCOMPARE(text, expected);
        // Bounded whatever the spooler holds.
        QVERIFY(text.size() < 200 + (MonitorCore::MaxQueuesNamed + 1) * (MonitorCore::MaxQueueNameChars + 4));
    }

    // Leaving out the last constructor argument makes the monitor use the real spooler reader. The
    // time limit is raised because a refusal slower than queueListMaxOpenMs would skip the list of
    // queues, and on a loaded machine the test would then look for text that was not logged.
    void unknownQueueNamesTheQueuesThereAre()
    {
        // The real spooler reader on the private scheduler, which has the one queue "Watched".
        // However busy the machine, the scheduler's refusal counts as a quick one here.
        const int saved = PrinterTimings::current().queueListMaxOpenMs;
        PrinterTimings::current().queueListMaxOpenMs = TestTime::scaled(60000);
        PrintLogCapture capture;
        PrinterState_WIN monitor(Typical, QStringLiteral("Talony"), nullptr);
        QVERIFY(!monitor.start());
        QVERIFY(!monitor.start()); // the next poll's retry: the spooler is not asked again
        // The limit is shared by the whole process, so it is put back before the comparisons,
        // which leave the function when they fail.
        PrinterTimings::current().queueListMaxOpenMs = saved;
        const QString named = QStringLiteral("printer queue \"Talony\" is not known to the spooler; its queues (1): \"Watched\"");
        QCOMPARE(capture.messages(QtWarningMsg).count(named), 1);
        QCOMPARE(capture.messages(QtWarningMsg).count(QStringLiteral("error : open printer failed")), 1);
        // The general failure comes first in the log and the list of queues explains it. The
        // counts above have shown that both lines exist, so neither index is -1.
        QVERIFY(capture.messages(QtWarningMsg).indexOf(named) > capture.messages(QtWarningMsg).indexOf("error : open printer failed"));
    }

    // A spooler that took long to refuse the open would probably be slow to list its queues too,
    // and that would block the poll further. The open lasts at least 30 ms against a limit of 5
    // ms, so the slow branch is taken whatever the load. The first line checks the default limit
    // on a fresh object, not on the shared one.
    void slowSpoolerIsNotAskedForItsQueues()
    {
        QCOMPARE(PrinterTimings().queueListMaxOpenMs, 1000);
        const int saved = PrinterTimings::current().queueListMaxOpenMs;
        PrinterTimings::current().queueListMaxOpenMs = 5;
        QueueScript script;
        script.openResult = false;
        script.openDelayMs = 30;
        PrintLogCapture capture;
        PrinterState_WIN monitor(Typical, QStringLiteral("Talony"), nullptr, scripted(&script));
        QVERIFY(!monitor.start());
        PrinterTimings::current().queueListMaxOpenMs = saved;
        const QStringList warnings = capture.messages(QtWarningMsg);
        // The time is matched as any number, since the sleep can last longer than asked.
        QCOMPARE(warnings.filter(QRegularExpression("^printer queue \"Talony\" cannot be opened: the spooler took "
                                                    "[0-9]+ ms to answer, so its queues are not asked for$"))
                     .size(),
                 1);
        QCOMPARE(warnings.filter("is not known to the spooler").size(), 0);
    }

    // updateState() returns true only if a status word differs from the previous poll. Both
    // remembered words begin at 0, so a first reading of 0 is no change. 0x90 is 0x10 + 0x80,
    // paper out and offline, and reading it a second time returns false.
    void pollReportsChangesOnly()
    {
        QueueScript script;
        PrinterState_WIN monitor(Typical, QStringLiteral("Q"), nullptr, scripted(&script));
        QVERIFY(!monitor.updateState());  // not started: nothing is read
        QCOMPARE(script.reads, 0);
        QVERIFY(monitor.start());
        QVERIFY(!monitor.updateState());  // both words still 0
        QVERIFY(monitor.statusList().isEmpty());

        script.reading.level2Status = 0x90;
        QVERIFY(monitor.updateState());
        QCOMPARE(monitor.statusList(), (QStringList{PaperOut, QStringLiteral("PRINTER_STATUS_OFFLINE")}));
        QVERIFY(!monitor.updateState());

        // The count is stored although the poll returns false, so a caller interested in jobs has
        // to compare jobsCount() itself.
        script.reading.jobs = 3;  // the job count alone is no state change
        QVERIFY(!monitor.updateState());
        QCOMPARE(monitor.jobsCount(), 3);

        script.reading.level6Status = 0x400;
        QVERIFY(monitor.updateState());
        QCOMPARE(monitor.statusList().last(), QStringLiteral("PRINTER_STATUS_PRINTING"));
    }

    // The change test looks at the raw words and not at the decoded names. With the Custom type,
    // level 6 going from 0 to 0x400 makes the poll return true while the list stays the same. Bit
    // 0x10 is also named differently here: no paper, where Typical has paper out.
    void customKindDecodesLevelTwoOnly()
    {
        QueueScript script;
        PrinterState_WIN monitor(Custom, QStringLiteral("Q"), nullptr, scripted(&script));
        QVERIFY(monitor.start());
        script.reading.level2Status = 0x10;
        QVERIFY(monitor.updateState());
        const QStringList before = monitor.statusList();
        QCOMPARE(before, QStringList{QStringLiteral("PRINTER_STATUS_NO_PAPER")});
        script.reading.level6Status = 0x400;
        QVERIFY(monitor.updateState());
        QCOMPARE(monitor.statusList(), before);
    }

    // A failed read does not count as a change: the poll returns false and the monitor stops
    // itself, closes the queue once and clears its name, list and job count. Since start() refuses
    // an empty name, the monitor needs a name again before it can be restarted.
    void failedReadStopsTheMonitor()
    {
        QueueScript script;
        PrinterState_WIN monitor(Typical, QStringLiteral("Q"), nullptr, scripted(&script));
        QVERIFY(monitor.start());
        script.reading = {0x10, 0, 2};
        QVERIFY(monitor.updateState());
        script.readResult = false;
        QTest::ignoreMessage(QtWarningMsg, "error : get printer failed");
        QVERIFY(!monitor.updateState());
        QVERIFY(!monitor.isStarted());
        QVERIFY(monitor.printerName().isEmpty());
        QCOMPARE(monitor.jobsCount(), 0);
        QVERIFY(monitor.statusList().isEmpty());
        QCOMPARE(script.closes, 1);
        // The next poll must not reach the queue that has just been closed, so the number of reads
        // has to stay the same.
        const int reads = script.reads;
        QVERIFY(!monitor.updateState());
        QCOMPARE(script.reads, reads);
    }

    // Giving the current name does nothing, whether stopped or running, and a new name on a
    // stopped monitor is only stored. The queue is therefore opened twice in all: for R by start()
    // and for S by the rename, which closes R first.
    void renameReopens()
    {
        QueueScript script;
        PrinterState<PrinterState_WIN> monitor(Typical, QStringLiteral("Q"), nullptr, scripted(&script));
        QVERIFY(monitor.setPrinterName(QStringLiteral("Q")));
        QVERIFY(script.opened.isEmpty());
        QVERIFY(monitor.setPrinterName(QStringLiteral("R")));  // stopped: only stored
        QVERIFY(script.opened.isEmpty());
        QVERIFY(monitor.start());
        QVERIFY(monitor.setPrinterName(QStringLiteral("R")));
        QCOMPARE(script.opened, QStringList{QStringLiteral("R")});
        QVERIFY(monitor.setPrinterName(QStringLiteral("S")));
        QCOMPARE(script.opened, (QStringList{QStringLiteral("R"), QStringLiteral("S")}));
        QCOMPARE(script.closes, 1);
        QCOMPARE(monitor.printerName(), QStringLiteral("S"));
        QVERIFY(monitor.isStarted());
        monitor.setPrinterType(Custom);
        QCOMPARE(monitor.printerType(), int(Custom));
    }

    // Real scheduler from here on.

    void unknownCupsQueueFailsToOpen()
    {
        PrinterState_WIN monitor(Typical, QStringLiteral("NoSuchQueue"));
        QTest::ignoreMessage(QtWarningMsg, "error : open printer failed");
        QVERIFY(!monitor.start());
    }

    // Drives the queue through pause, reasons, held jobs and back to idle, with one poll after
    // each stage. The tools have finished when run() returns, so the new state is compared
    // directly, without a waiting loop.
    void cupsDisableAndReasons()
    {
        PrinterState_WIN monitor(Typical, QStringLiteral("Watched"));
        QVERIFY(monitor.start());
        // The result is not checked, because only what the idle queue decodes to matters here: an
        // empty list to compare the later changes with.
        monitor.updateState();
        QVERIFY(monitor.statusList().isEmpty());

        QVERIFY(m_cupsd.run(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("test"),
                                                            QStringLiteral("Watched")}));
        QVERIFY(monitor.updateState());
        QCOMPARE(monitor.statusList(), QStringList{Paused});

        QVERIFY(m_cupsd.run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), QStringLiteral("Watched"), QStringLiteral("-o"),
                                                        QStringLiteral("printer-state-reasons=media-jam-error,door-open-error")}));
        QVERIFY(monitor.updateState());
        // Paused comes last although it was set first, because the list follows the decoding
        // tables, level 2 before level 6, and not the order of events.
        QCOMPARE(monitor.statusList(), (QStringList{QStringLiteral("PRINTER_STATUS_PAPER_JAM"),
                                                    QStringLiteral("PRINTER_STATUS_DOOR_OPEN"), Paused}));

        // A stopped queue keeps held jobs: they count.
        QVERIFY(m_cupsd.run(QStringLiteral("lp"), {QStringLiteral("-d"), QStringLiteral("Watched"), QStringLiteral("-H"),
                                                   QStringLiteral("hold"), QStringLiteral("/etc/hostname")}));
        QVERIFY(m_cupsd.run(QStringLiteral("lp"), {QStringLiteral("-d"), QStringLiteral("Watched"), QStringLiteral("-H"),
                                                   QStringLiteral("hold"), QStringLiteral("/etc/hostname")}));
        // Two new jobs change the count from 0 to 2 but neither status word, so the poll returns
        // false.
        QVERIFY(!monitor.updateState());
        QCOMPARE(monitor.jobsCount(), 2);

        // Undoes all three changes before the one poll, which reports them together. It also
        // leaves "Watched" enabled, without reasons and without jobs, as the next test needs it.
        QVERIFY(m_cupsd.run(QStringLiteral("cancel"), {QStringLiteral("-a"), QStringLiteral("Watched")}));
        QVERIFY(m_cupsd.run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), QStringLiteral("Watched"), QStringLiteral("-o"),
                                                        QStringLiteral("printer-state-reasons=none")}));
        QVERIFY(m_cupsd.run(QStringLiteral("cupsenable"), {QStringLiteral("Watched")}));
        QVERIFY(monitor.updateState());
        QVERIFY(monitor.statusList().isEmpty());
        QCOMPARE(monitor.jobsCount(), 0);
    }

    // Here the reason comes from the queue's backend during a job and not from an administrator's
    // command. The control files must be in place before the job is sent: "reasons" gives the text
    // to report, and a leftover "release" would let the job finish before it can be observed.
    void backendReportsMediaEmpty()
    {
        const QString ctl = m_cupsd.controlFolder(QStringLiteral("Watched"));
        QFile reasons(ctl + QStringLiteral("/reasons"));
        QVERIFY(reasons.open(QIODevice::WriteOnly));
        reasons.write("+media-empty-error\n");
        reasons.close();
        QFile::remove(ctl + QStringLiteral("/release"));

        PrinterState_WIN monitor(Typical, QStringLiteral("Watched"));
        QVERIFY(monitor.start());
        QVERIFY(m_cupsd.run(QStringLiteral("lp"), {QStringLiteral("-d"), QStringLiteral("Watched"), QStringLiteral("/etc/hostname")}));
        // The comma expression polls again on each attempt and then looks at the list. The job
        // runs on its own in the scheduler, so the number of polls needed is not known. On a
        // timeout the end of the scheduler's log is printed.
        QTRY_VERIFY2_WITH_TIMEOUT((monitor.updateState(), monitor.statusList().contains(PaperOut)),
                                  qPrintable(m_cupsd.errorLog().right(3000)), TestTime::scaled(15000));
        QVERIFY(monitor.statusList().contains(QStringLiteral("PRINTER_STATUS_PRINTING")));
        QCOMPARE(monitor.jobsCount(), 1);

        QFile release(ctl + QStringLiteral("/release"));
        QVERIFY(release.open(QIODevice::WriteOnly));
        release.close();
        QVERIFY(m_cupsd.waitQueueEmpty(QStringLiteral("Watched")));
        // Once the job has ended, printing disappears but paper out remains, because a reason the
        // backend set outlasts its job. The expected list is therefore one name and not empty.
        QTRY_COMPARE_WITH_TIMEOUT((monitor.updateState(), monitor.statusList()), QStringList{PaperOut}, TestTime::scaled(10000));
        QCOMPARE(monitor.jobsCount(), 0);
        QFile::remove(ctl + QStringLiteral("/reasons"));
    }
};

QTEST_GUILESS_MAIN(TestPrinterStateWin)
#include "tst_printerstate_spooler.moc"
