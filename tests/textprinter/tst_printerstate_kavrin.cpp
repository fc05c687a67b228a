// The status-module monitor: status word names, and start, poll, stop and restart against the
// real status module and KvrDC, on a private cupsd and a writer process publishing the block.
#include "inifixture.h"
#include "kvr_bidiwriter.h"
#include "kvr_queues.h"
#include "kvrstatusback.h"
#include "printerbase.h"
#include "printermanager.h"
#include "printerstate_kavrin.h"
#include "printerstateinterface.h"
#include "printertimings.h"
#include "printertype.h"
#include "printlogcapture.h"
#include "testtime.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Runs the Kavrin printer monitor against status blocks that two helper processes publish, one for
// each of two queues on a private cupsd. A test sets the block through a writer, polls with
// updateState() and compares statusList(); later tests put the same monitor under a PrinterBase
// and a PrinterManager and watch their signals instead. The spooler, the writers and the blocks
// are shared by the whole run, so init() resets both blocks before a test, and the test that stops
// the spooler has to stay last.
const QString kTag = QString::number(QCoreApplication::applicationPid());
// The process id in the name keeps two runs on one machine apart, because the queue name is also
// part of the name of the published block. kTag has to be defined above these two constants, as
// constants in one source file are initialised in order of definition.
const QString kQueue = QStringLiteral("kvr-pos-") + kTag;
const QString kOtherQueue = QStringLiteral("kvr-pos2-") + kTag;

const QString Offline = QStringLiteral("PRINTER_STATUS_OFFLINE");
const QString DoorOpen = QStringLiteral("PRINTER_STATUS_DOOR_OPEN");
const QString Drawer = QStringLiteral("PRINTER_STATUS_CASHDRAWER_OPEN");
const QString Battery = QStringLiteral("PRINTER_STATUS_BATTERY_LOW");
const QString Error = QStringLiteral("PRINTER_STATUS_ERROR");
const QString LowPaper = QStringLiteral("PRINTER_STATUS_LOW_PAPER");
const QString PaperOut = QStringLiteral("PRINTER_STATUS_PAPER_OUT");

// Hands the monitor out through its interface, so the tests use the same calls as code that does
// not know the concrete kind. Nothing is opened here: a new monitor is stopped until start().
std::unique_ptr<PrinterStateInterface> monitorFor(const QString &name)
{
    return std::unique_ptr<PrinterStateInterface>(new PrinterState<PrinterState_Kavrin>(name, nullptr));
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and the tests depend on that: the
// queues and writers made in initTestCase() serve them all, and the final test takes the spooler
// away.
class TestPrinterStateKavrin : public QObject
{
    Q_OBJECT

    PrivateCupsd m_cupsd;
    // There is one writer for each queue, so that after a rename the status list itself shows
    // which block the monitor is reading.
    KvrBidiWriter m_writer;
    KvrBidiWriter m_otherWriter;

private slots:
    // Sets up in dependency order: the scheduler first, then its queues, then the writers and
    // their blocks. A block is found by its queue, so its name is "/BIDI_" followed by exactly the
    // queue name. The socket address is there to give the queues a device; no test in this class
    // sends a job to it.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_cupsd.start(&error), qPrintable(error));
        QVERIFY2(addQueue(m_cupsd, kQueue, QStringLiteral("socket://127.0.0.1:9"), &error), qPrintable(error));
        QVERIFY2(addQueue(m_cupsd, kOtherQueue, QStringLiteral("socket://127.0.0.1:9"), &error), qPrintable(error));
        QVERIFY2(m_writer.start(QStringLiteral(KVR_BIDI_WRITER)), KVR_BIDI_WRITER);
        QVERIFY(m_writer.create(QStringLiteral("/BIDI_") + kQueue));
        QVERIFY(m_otherWriter.start(QStringLiteral(KVR_BIDI_WRITER)));
        QVERIFY(m_otherWriter.create(QStringLiteral("/BIDI_") + kOtherQueue));
    }

    // Runs before each test function and each data row. The values written decode to an empty
    // list, as everyPollReadsTheModuleAnew() shows, so a test that leaves a door open or paper
    // missing does not affect the next one.
    void init()
    {
        QVERIFY(m_writer.setStatus(0x10, 0, 0, 0x0F, 0));
        QVERIFY(m_otherWriter.setStatus(0x10, 0, 0, 0x0F, 0));
    }

    // The rows fix both the bits and the rules between them. 0x154 is 0x100 + 0x40 + 0x10 + 0x4:
    // 0x100 has no name, and the rest give error, drawer and low paper, listed in the decoder's
    // own order and not by bit value. 0x260 is 0x200 + 0x40 + 0x20, where the battery bit
    // suppresses both error bits.
    void namesStatusWords_data()
    {
        QTest::addColumn<quint32>("word");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("0 is normal") << 0x0u << QStringList();
        QTest::newRow("1 is offline") << 0x1u << QStringList{Offline};
        QTest::newRow("0x154") << 0x154u << QStringList{Drawer, Error, LowPaper};
        QTest::newRow("0x260: battery hides the errors") << 0x260u << QStringList{Battery};
        QTest::newRow("0x6: low paper hides paper out") << 0x6u << QStringList{LowPaper};
        QTest::newRow("0x2 alone is paper out") << 0x2u << QStringList{PaperOut};
        QTest::newRow("0x18") << 0x18u << QStringList{DoorOpen, Drawer};
        QTest::newRow("three error bits give one name") << 0xE0u << QStringList{Error};
        QTest::newRow("0x80 alone is an error") << 0x80u << QStringList{Error};
        QTest::newRow("1024, the failed read, has no name") << 1024u << QStringList();
        QTest::newRow("0x100 has no name") << 0x100u << QStringList();
        // All eleven bits together apply both hiding rules at once: battery removes the error
        // name, low paper removes paper out, and five names are left.
        QTest::newRow("every bit") << 0x7FFu << QStringList{Offline, DoorOpen, Drawer, Battery, LowPaper};
    }
    void namesStatusWords()
    {
        QFETCH(quint32, word);
        QFETCH(QStringList, names);
        QCOMPARE(PrinterState_Kavrin::statusNames(word), names);
    }

    // Before start() a poll returns false and leaves the list and the job count empty. The type is
    // a plain stored value that can be replaced while the monitor is stopped.
    void freshMonitor()
    {
        auto monitor = monitorFor(kQueue);
        QCOMPARE(monitor->printerType(), Kavrin);
        QCOMPARE(monitor->printerName(), kQueue);
        QVERIFY(!monitor->isStarted());
        QCOMPARE(monitor->jobsCount(), 0);
        QCOMPARE(monitor->statusList(), QStringList());
        QVERIFY(!monitor->updateState());
        monitor->setPrinterType(Typical);
        QCOMPARE(monitor->printerType(), Typical);
    }

    // An empty warning column means that the row expects success. The unknown and the empty name
    // fail with different warnings.
    void startNeedsAKnownQueue_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("warning");
        QTest::newRow("known queue") << kQueue << true << QString();
        QTest::newRow("unknown queue") << QStringLiteral("kvr-absent") << false
                                       << QStringLiteral("error : open printer failed");
        QTest::newRow("empty name") << QString() << false << QStringLiteral("error : printer name is empty");
    }
    // ignoreMessage() also makes a test fail if the announced message does not arrive, so these
    // calls check the log text as well as silence it. They must come before the start() that logs.
    // A second start() on a running monitor returns false but leaves it running.
    void startNeedsAKnownQueue()
    {
        QFETCH(QString, name);
        QFETCH(bool, started);
        QFETCH(QString, warning);
        auto monitor = monitorFor(name);
        if (!name.isEmpty())
            QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("open printer :  \"%1\"").arg(name)));
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QCOMPARE(monitor->start(), started);
        QCOMPARE(monitor->isStarted(), started);
        if (started) {
            QTest::ignoreMessage(QtWarningMsg, "error : printer check state already started");
            QVERIFY(!monitor->start());
            QVERIFY(monitor->isStarted());
        }
    }

    // The update interval of 20 ms gives about twenty polls in 400 ms. The minimum start interval
    // is lowered to 10 ms first, so that it does not hold back the retries, and the timings, which
    // are shared by the process, go back to their defaults at the end.
    void unknownQueueIsOfflineAndLoggedOnce()
    {
        // The printer retries the connection on every poll; the log and the server hear it once.
        PrinterTimings::current().minimumStartIntervalMs = 10;
        PrintLogCapture capture;
        PrinterBase printer(Kavrin, {{QStringLiteral("printerName"), QStringLiteral("kvr-absent")},
                                     {QStringLiteral("updateInterval"), 20}});
        QSignalSpy spy(&printer, &PrinterWrapperInterface::objectChanged);
        QVERIFY(printer.start());
        QTest::qWait(400); // some twenty polls, each trying to connect
        QCOMPARE(capture.messages(QtWarningMsg).count(QStringLiteral("error : open printer failed")), 1);
        QCOMPARE(capture.messages(QtDebugMsg).count(QStringLiteral("open printer :  \"kvr-absent\"")), 1);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toStringList(), QStringList{QStringLiteral("PRINTER_STATUS_OFFLINE")});
        printer.stop();
        PrinterTimings::current() = PrinterTimings();
    }

    // Any successful poll returns true, even when the word is the same as before, unlike the
    // spooler monitor, which reports changes only. The direct BidiGetStatus() call between polls
    // gets 1024, the failed-read value, because the monitor does not keep the module open.
    void everyPollReadsTheModuleAnew()
    {
        auto monitor = monitorFor(kQueue);
        QVERIFY(monitor->start());
        QVERIFY(m_writer.setStatus(0x14, 0x04, 0x03, 0, 0));
        QVERIFY(monitor->updateState());
        QCOMPARE(monitor->statusList(), (QStringList{Drawer, Error, LowPaper}));
        // The same word again still counts as a change.
        QVERIFY(monitor->updateState());
        QCOMPARE(monitor->statusList(), (QStringList{Drawer, Error, LowPaper}));
        // Between polls the status module is closed.
        QCOMPARE(BidiGetStatus(), 1024);

        // The last argument alone turns the list into offline; setting it back to 0 clears the
        // name on the next poll, without a restart.
        QVERIFY(m_writer.setStatus(0, 0, 0, 0, 1));
        QVERIFY(monitor->updateState());
        QCOMPARE(monitor->statusList(), QStringList{Offline});
        QVERIFY(m_writer.setStatus(0x10, 0, 0, 0x0F, 0));
        QVERIFY(monitor->updateState());
        QCOMPARE(monitor->statusList(), QStringList());
        QCOMPARE(monitor->jobsCount(), 0);
    }

    // A failed read yields the word 1024, which has no name. The poll therefore still returns
    // true, and the four names of the previous reading are replaced by an empty list and not kept.
    void failedBlockReadGivesAnEmptyList()
    {
        auto monitor = monitorFor(kQueue);
        QVERIFY(monitor->start());
        QVERIFY(m_writer.setStatus(0x3C, 0x20, 0x0C, 0, 0));
        QVERIFY(monitor->updateState());
        QCOMPARE(monitor->statusList(), (QStringList{DoorOpen, Drawer, Error, PaperOut}));
        QVERIFY(m_writer.truncate(8));  // the block is there but too short to be read
        QVERIFY(monitor->updateState());
        QCOMPARE(monitor->statusList(), QStringList());
        // The later tests publish through this same writer, so the block has to be given its
        // length back before the test ends.
        QVERIFY(m_writer.truncate(332));
    }

    // stop() ends the polling but keeps both the name and the last list: the drawer name read
    // before the stop is still there afterwards, and the refused poll does not clear it. Because
    // the name is kept, start() works again without setPrinterName().
    void stopKeepsTheName()
    {
        auto monitor = monitorFor(kQueue);
        monitor->stop();  // not started: nothing to do
        QVERIFY(!monitor->isStarted());
        QVERIFY(monitor->start());
        QVERIFY(m_writer.setStatus(0x1C, 0, 0, 0, 0));
        QVERIFY(monitor->updateState());
        monitor->stop();
        QVERIFY(!monitor->isStarted());
        QCOMPARE(monitor->printerName(), kQueue);
        QVERIFY(!monitor->updateState());
        QCOMPARE(monitor->statusList(), QStringList{Drawer});
        QVERIFY(monitor->start());
    }

    // On a stopped monitor setPrinterName() stores the name and returns true without checking it.
    // On a running one it restarts, and the return value then tells whether the new queue could be
    // opened.
    void newNameRestartsAStartedMonitor()
    {
        auto monitor = monitorFor(kQueue);
        QVERIFY(monitor->setPrinterName(kQueue));
        QVERIFY(!monitor->isStarted());
        QVERIFY(monitor->setPrinterName(kOtherQueue));  // stopped: only stored
        QVERIFY(!monitor->isStarted());
        QCOMPARE(monitor->printerName(), kOtherQueue);

        QVERIFY(monitor->setPrinterName(kQueue));
        QVERIFY(monitor->start());
        // The two blocks hold different conditions, door open and paper out, so a monitor still
        // attached to the old queue would give the wrong list after the rename.
        QVERIFY(m_writer.setStatus(0x20, 0, 0, 0, 0));
        QVERIFY(m_otherWriter.setStatus(0x10, 0, 0x0C, 0, 0));
        QVERIFY(monitor->updateState());
        QCOMPARE(monitor->statusList(), QStringList{DoorOpen});

        QVERIFY(monitor->setPrinterName(kOtherQueue));
        QVERIFY(monitor->isStarted());
        QVERIFY(monitor->updateState());
        QCOMPARE(monitor->statusList(), QStringList{PaperOut});

        QTest::ignoreMessage(QtWarningMsg, "error : open printer failed");
        // A failed restart does not fall back to the earlier queue: the monitor ends up stopped
        // and holds the new name.
        QVERIFY(!monitor->setPrinterName(QStringLiteral("kvr-absent")));
        QVERIFY(!monitor->isStarted());
        QCOMPARE(monitor->printerName(), QStringLiteral("kvr-absent"));
    }

    // The printer object sends the list after every successful poll and never a jobs count.
    void printerSendsTheListOnEveryPoll()
    {
        QVERIFY(m_writer.setStatus(0x5C, 0x01, 0x0F, 0, 0));
        PrinterBase printer(Kavrin,
                            {{QStringLiteral("printerName"), kQueue}, {QStringLiteral("updateInterval"), 200}},
                            new PrinterState<PrinterState_Kavrin>(kQueue, nullptr));
        QSignalSpy spy(&printer, &PrinterWrapperInterface::objectChanged);
        QVERIFY(printer.start());
        // Waits for four reports of an unchanged block, which shows that repeats are passed on. At
        // 200 ms a poll this takes under a second, and the longer limit is for slow machines.
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 4, TestTime::scaled(5000));
        printer.stop();
        const QStringList expected{Drawer, Battery, PaperOut};
        // Checks the name of each signal, so a report of any other kind, such as a jobs count,
        // would fail here.
        for (const QList<QVariant> &args : qAsConst(spy)) {
            QCOMPARE(args.at(0).toString(), QStringLiteral("onStatusChanged"));
            QCOMPARE(args.at(1).toStringList(), expected);
        }
        QCOMPARE(printer.stateMonitor()->printerType(), Kavrin);
    }

    // The agent's own path: the printer manager builds a Kavrin printer from the INI file, runs
    // it on the printer thread, and every change of the shared block reaches the GUI thread.
    void managerReportsTheBlockAfterEachChange()
    {
        QVERIFY(m_writer.setStatus(0x5C, 0x01, 0x0F, 0, 0));
        IniFixture::writeIni(QString("[Printer]\nprinterType=kavrin\nprinterName=%1\nupdateInterval=200\n")
                                 .arg(kQueue)
                                 .toUtf8());
        PrinterManager manager;
        QStringList lastNames;
        bool onGuiThread = true;
        connect(&manager, &PrinterManager::objectChanged, this, [&](const QString &name, const QVariant &data) {
            // Once false this stays false, so a single delivery on another thread is enough to
            // fail the check at the end.
            onGuiThread = onGuiThread && QThread::currentThread() == thread();
            if (name == QStringLiteral("onStatusChanged"))
                lastNames = data.toStringList();
        });
        manager.start();
        // The list starts empty, so this comparison can pass only after a report has arrived. The
        // waiting macro also runs the event loop, which is needed for signals queued from the
        // printer thread to be delivered.
        QTRY_COMPARE_WITH_TIMEOUT(lastNames, (QStringList{Drawer, Battery, PaperOut}), TestTime::scaled(5000));
        QVERIFY(m_writer.setStatus(0x38, 0x08, 0, 0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(lastNames, (QStringList{DoorOpen, Error}), TestTime::scaled(5000));
        QVERIFY(onGuiThread);
        manager.stop();
        IniFixture::removeIni();
    }

    // Last: the spooler goes away, so the status module cannot be opened.
    void pollWithoutSpoolerReportsOfflineOnce()
    {
        // The monitor is started and polled once while the spooler still runs, so the failure that
        // follows is a change from a good reading and not a failed start. Six polls then fail, but
        // one returns true and one line is logged.
        auto monitor = monitorFor(kQueue);
        QVERIFY(monitor->start());
        QVERIFY(m_writer.setStatus(0x38, 0x08, 0, 0, 0));
        QVERIFY(monitor->updateState());
        stopSpooler(m_cupsd);
        PrintLogCapture capture;
        // The first failed read is a change to "unusable"; the following ones are not.
        QVERIFY(monitor->updateState());
        QCOMPARE(monitor->statusList(), QStringList{QStringLiteral("PRINTER_STATUS_OFFLINE")});
        for (int i = 0; i < 5; ++i)
            QVERIFY(!monitor->updateState());
        QCOMPARE(monitor->statusList(), QStringList{QStringLiteral("PRINTER_STATUS_OFFLINE")});
        QCOMPARE(capture.messages(QtDebugMsg).count(QStringLiteral("BidiOpenMonPrinterW failed")), 1);
    }
};

QTEST_GUILESS_MAIN(TestPrinterStateKavrin)
#include "tst_printerstate_kavrin.moc"
