// The printer manager: the kind table, the profile merge, the printer thread with commands
// going in and notifications coming back on the GUI thread, and the status cache.
#include "inifixture.h"
#include "pdfcheck.h"
#include "printerbase.h"
#include "printerkinds.h"
#include "printermanager.h"
#include "printlogcapture.h"
#include "ticketbounds.h"
#include "testtime.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <chrono>
#include <thread>

// Drives PrinterManager through its public calls and checks what comes out: signals, counters, log
// messages and the PDF files written. Most tests that start a manager first write an ini file at
// iniFilePath(), since start() builds the printer from it, then send commands by name and wait for
// the result with the event loop running. The backlog tests hold the printer thread on a
// semaphore, so that the queue stays as it is while it is measured. The tests share the ini path,
// emptied after each one, and a temporary folder in which each gives its output a name of its own.
class TestPrinterManager : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // cleanup() deletes whatever lies at iniFilePath(), so this check of the path has to run
    // before the first test.
    void initTestCase() { IniFixture::requirePrivatePath(); }
    // Qt Test calls this after each data row as well as after each plain test.
    // noIniFileBuildsNothing() relies on it, as it needs the file to be absent.
    void cleanup() { QFile::remove(iniFilePath()); }

    void kindTable_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("type");
        // Case and surrounding blanks must not matter, so "  CUSTOM " has to be read as "custom".
        QTest::newRow("capitals and blanks") << "  CUSTOM " << int(Custom);
        // The bare word without a width stands for the 58 model.
        QTest::newRow("vexo") << "vexo" << int(Vexo58);
        QTest::newRow("vexo58") << "Vexo58" << int(Vexo58);
        QTest::newRow("vexo80") << "vexo80" << int(Vexo80);
        QTest::newRow("posterminal") << "PosTerminal" << int(PosTerminal);
        QTest::newRow("kavrin") << "kavrin" << int(Kavrin);
        QTest::newRow("typical") << "typical" << int(Typical);
        // A word that matches no name gives Typical and no error, and so does an empty value.
        QTest::newRow("unknown word") << "laser" << int(Typical);
        QTest::newRow("empty") << "" << int(Typical);
    }

    void kindTable()
    {
        QFETCH(QString, value);
        QFETCH(int, type);
        // Both sides are compared as int, so the enum needs no registration with the meta type
        // system to serve as a data column.
        QCOMPARE(int(PrinterManager::printerTypeFromString(value)), type);
    }

    void feedLengthByKind_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("rowOf");  // the table row whose feed the printer must get
        // The rows come from the table itself, so a kind added there is tested without an edit
        // here. Each kind needs at least one name, as the first one becomes the row's tag. Serial
        // kinds are left out.
        for (const PrinterKind &kind : PrinterKinds::table())
            if (!kind.serial)
                QTest::newRow(qPrintable(kind.names.first())) << int(kind.type) << int(kind.type);
        // 42 is cast to PrinterType unchecked. The printer must still be built, with the feed of
        // the Typical row, which kindRulesAreTheDocumentedOnes() fixes at 8 mm.
        QTest::newRow("outside the table is typical") << 42 << int(Typical);
    }

    void feedLengthByKind()
    {
        QFETCH(int, type);
        QFETCH(int, rowOf);
        // The printer comes back without a parent, as the last check here demands, so the caller
        // owns it and the scoped pointer deletes it. An object with a parent could not be moved to
        // another thread either.
        QScopedPointer<PrinterWrapperInterface> printer(
            PrinterManager::createPrinter(PrinterType(type), {{QStringLiteral("printerName"), QStringLiteral("Q")}}));
        // The cast gives null for an object of another class, and the check after it ends the test
        // before the pointer is used.
        auto *base = qobject_cast<PrinterBase *>(printer.data());
        QVERIFY(base);
        QCOMPARE(base->engine().feedLength(), PrinterKinds::of(PrinterType(rowOf)).feedMm);
        QVERIFY(!printer->parent());
    }

    void kindRulesAreTheDocumentedOnes()
    {
        // The values operators and the README rely on; a change here is a change of behaviour.
        QCOMPARE(PrinterKinds::of(Typical).feedMm, 8.0);
        QCOMPARE(PrinterKinds::of(Typical).bareLeftMarginMm, 0.0);
        // These three kinds share one rule, the reverse of Typical: no feed and a left margin of 1
        // mm, against a feed of 8 mm and no margin.
        for (PrinterType type : {Custom, PosTerminal, Kavrin}) {
            QCOMPARE(PrinterKinds::of(type).feedMm, 0.0);
            QCOMPARE(PrinterKinds::of(type).bareLeftMarginMm, 1.0);
        }
        QVERIFY(PrinterKinds::of(Vexo58).serial && PrinterKinds::of(Vexo80).serial);
    }

    void classByKind_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("className");
        QTest::newRow("typical") << int(Typical) << "PrinterBase";
        QTest::newRow("custom") << int(Custom) << "PrinterBase";
        QTest::newRow("vexo58") << int(Vexo58) << "PrinterVexo";
        QTest::newRow("vexo80") << int(Vexo80) << "PrinterVexo";
        QTest::newRow("posterminal") << int(PosTerminal) << "PrinterBase";
        QTest::newRow("kavrin") << int(Kavrin) << "PrinterBase";
    }

    void classByKind()
    {
        QFETCH(int, type);
        QFETCH(QString, className);
        QScopedPointer<PrinterWrapperInterface> printer(
            PrinterManager::createPrinter(PrinterType(type), {{QStringLiteral("printerName"), QStringLiteral("Q")}}));
        // metaObject() is virtual and names the class really built, so the test needs no header
        // for PrinterVexo. A subclass without Q_OBJECT would report the name of its base class
        // here.
        QCOMPARE(QString::fromLatin1(printer->metaObject()->className()), className);
    }

    void profileMerge()
    {
        // The Settings key names a second group that is laid over [Printer]. Here pageSize is in
        // both and A5 from [Kiosk] must win over A4, printerName is kept from [Printer], and
        // customWidth is added. [Other] is named by nobody and must leave no trace.
        IniFixture::writeIni("[Printer]\nprinterType=typical\nSettings= Kiosk \npageSize=A4\nprinterName=Q\n"
                             "[Kiosk]\npageSize=A5\nprinterType=Custom\ncustomWidth=80\n"
                             "[Other]\npageSize=A3\n");
        // Starts at a value other than the expected one, so Custom can come only from the call. It
        // also shows that the profile's printerType beats the one in [Printer].
        PrinterType type = Typical;
        const QVariantMap settings = PrinterManager::printerSettings(iniFilePath(), &type);
        QCOMPARE(int(type), int(Custom));
        QCOMPARE(settings.value(QStringLiteral("pageSize")).toString(), QStringLiteral("A5"));
        QCOMPARE(settings.value(QStringLiteral("printerName")).toString(), QStringLiteral("Q"));
        QCOMPARE(settings.value(QStringLiteral("customWidth")).toString(), QStringLiteral("80"));
        // Settings and printerType steer the merge and are not passed on as printer settings. That
        // leaves pageSize, printerName and customWidth, hence the size of 3.
        QVERIFY(!settings.contains(QStringLiteral("Settings")));
        QVERIFY(!settings.contains(QStringLiteral("printerType")));
        QCOMPARE(settings.size(), 3);
    }

    void missingProfileAddsNothing_data()
    {
        QTest::addColumn<QByteArray>("settingsLine");
        QTest::newRow("a group that is not there") << QByteArray("Settings=Nowhere");
        // Not the top-level keys of the file.
        QTest::newRow("blank") << QByteArray("Settings=");
        QTest::newRow("blanks only") << QByteArray("Settings=   ");
    }

    void missingProfileAddsNothing()
    {
        QFETCH(QByteArray, settingsLine);
        // In QSettings an empty group name means the root of the file, so a blank Settings value
        // could pull in topLevel and printerName=FromTop. The comparison with the exact map would
        // show either of them.
        IniFixture::writeIni("topLevel=1\nprinterName=FromTop\n[Printer]\n" + settingsLine + "\npageSize=A4\n[Other]\nx=1\n");
        // Set to Custom beforehand: with no printerType in the file the call must write Typical
        // itself, not leave the variable as it was.
        PrinterType type = Custom;
        const QVariantMap settings = PrinterManager::printerSettings(iniFilePath(), &type);
        QCOMPARE(int(type), int(Typical));
        QCOMPARE(settings, (QVariantMap{{QStringLiteral("pageSize"), QStringLiteral("A4")}}));
    }

    void noIniFileBuildsNothing()
    {
        PrinterManager manager;
        QSignalSpy started(&manager, &PrinterManager::started);
        QSignalSpy changed(&manager, &PrinterManager::objectChanged);
        // Without an ini file start() returns with no printer and no started signal, and the
        // manager must still accept commands and drop them.
        manager.start();
        QVERIFY(!manager.isStarted());
        QVERIFY(!manager.printer());
        QCOMPARE(started.count(), 0);
        manager.startExecuteCommand(QStringLiteral("getstatus"), QVariant());
        QTest::qWait(50);  // a command that went anywhere would answer within this time
        QCOMPARE(changed.count(), 0);
    }

    void stopBeforeStartEmitsNothing()
    {
        PrinterManager manager;
        QSignalSpy finished(&manager, &PrinterManager::finished);
        // Has to be set up before the call. The test also fails if this message does not appear,
        // so it proves that stop() was entered.
        QTest::ignoreMessage(QtDebugMsg, "PrinterManager::stop()");
        manager.stop();
        QCOMPARE(finished.count(), 0);
    }

    void cache()
    {
        PrinterManager manager;
        // The slot is called by name through the meta object. Manager and caller are on the same
        // thread, so the call is direct and the cache can be read on the next line.
        QMetaObject::invokeMethod(&manager, "onObjectChanged", Q_ARG(QString, QStringLiteral("onJobsCountChanged")),
                                  Q_ARG(QVariant, QVariant(3)));
        QCOMPARE(manager.getJobsCount(), 3);
        // onJobsCount is the answer to a getjobscount command, not a change notification. It must
        // not touch the cache, so the count stays 3 and does not become 9.
        QMetaObject::invokeMethod(&manager, "onObjectChanged", Q_ARG(QString, QStringLiteral("onJobsCount")),
                                  Q_ARG(QVariant, QVariant(9)));
        QCOMPARE(manager.getJobsCount(), 3);
        const QStringList status{QStringLiteral("PRINTER_STATUS_PAUSED")};
        QMetaObject::invokeMethod(&manager, "onObjectChanged", Q_ARG(QString, QStringLiteral("onStatusChanged")),
                                  Q_ARG(QVariant, QVariant(status)));
        QCOMPARE(manager.getStatus().toStringList(), status);
        // A notification about something else must leave the cached status alone, even when its
        // value is empty.
        QMetaObject::invokeMethod(&manager, "onObjectChanged", Q_ARG(QString, QStringLiteral("onPrinterSettings")),
                                  Q_ARG(QVariant, QVariant(QVariantMap())));
        QCOMPARE(manager.getStatus().toStringList(), status);
    }

    void commandsCrossToThePrinterThread()
    {
        const QString folder = m_dir.filePath(QStringLiteral("tickets"));
        IniFixture::writeIni(QStringLiteral("[Printer]\nprinterType=custom\noutputFile=%1\npageSize=Custom\n"
                                            "customWidth=72\n").arg(folder).toUtf8());
        PrinterManager manager;
        QSignalSpy started(&manager, &PrinterManager::started);
        QList<QThread *> deliveredOn;
        QStringList names;
        // Connected before start(), so that the status the printer reports at its start is among
        // the names.
        connect(&manager, &PrinterManager::objectChanged, this, [&](const QString &name, const QVariant &) {
            deliveredOn << QThread::currentThread();
            names << name;
        });
        manager.start();
        QVERIFY(manager.isStarted());
        QCOMPARE(started.count(), 1);
        QVERIFY(manager.printer());
        QVERIFY(manager.printerThread());
        // Queued calls run on the thread an object belongs to, so this is what makes commands run
        // away from the GUI thread.
        QCOMPARE(manager.printer()->thread(), manager.printerThread());
        QVERIFY(manager.printerThread() != QThread::currentThread());

        {
            PrintLogCapture log;
            // Starting a running manager gives a warning. The inner block keeps the log capture to
            // this one call.
            manager.start();
            QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Can not start PrinterManager")));
        }

        manager.startExecuteCommand(QStringLiteral("getprintersettings"), QVariant());
        manager.startExecuteCommand(QStringLiteral("getjobscount"), QVariant());
        manager.startExecuteCommand(QStringLiteral("printtemplate"),
                                    QVariantMap{{QStringLiteral("htmlText"), QStringLiteral("<p>Queue ticket A17</p>")}});
        // Three names are expected although three commands and the start make four events: the
        // status from the start, then the answers to getprintersettings and getjobscount. The
        // answers keep the order of the commands.
        QTRY_COMPARE_WITH_TIMEOUT(names.size(), 3, TestTime::scaled(5000));
        // A printer writing files reports itself ready when it starts, before any command.
        QCOMPARE(names, (QStringList{QStringLiteral("onStatusChanged"), QStringLiteral("onPrinterSettings"),
                                     QStringLiteral("onJobsCount")}));
        for (QThread *thread : qAsConst(deliveredOn))
            QCOMPARE(thread, QThread::currentThread());

        QTRY_VERIFY_WITH_TIMEOUT(QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files).size() == 1, TestTime::scaled(5000));
        const QString pdf = QDir(folder).filePath(QDir(folder).entryList({QStringLiteral("*.pdf")}).first());
        // Waits once more, because a file can show up in the folder before its content is
        // complete.
        QTRY_VERIFY_WITH_TIMEOUT(PdfCheck::text(pdf).contains(QStringLiteral("Queue ticket A17")), TestTime::scaled(5000));
        // customWidth=72 in the ini file has to arrive as a page 72 mm wide, with half a
        // millimetre allowed for rounding.
        QVERIFY(qAbs(PdfCheck::pageSizesMm(pdf).first().width() - 72) < 0.5);

        // The cache is filled after the re-emitted notification.
        manager.startExecuteCommand(QStringLiteral("getstatus"), QVariant());
        // Validity is checked first because an invalid QVariant also turns into an empty list. The
        // next comparison would otherwise pass with no status at all.
        QTRY_VERIFY_WITH_TIMEOUT(manager.getStatus().isValid(), TestTime::scaled(5000));
        QCOMPARE(manager.getStatus().toStringList(), QStringList());

        // Taken before stop(), after which the manager's own accessors return null. A QPointer
        // turns null when its object is deleted, which is how the checks below see the deletion.
        QPointer<QThread> thread = manager.printerThread();
        QPointer<PrinterWrapperInterface> printer = manager.printer();
        QSignalSpy finished(&manager, &PrinterManager::finished);
        // Sent immediately before stop(), so it is likely still waiting when the stop begins. It
        // must be printed all the same.
        manager.startExecuteCommand(QStringLiteral("printtemplate"),
                                    QVariantMap{{QStringLiteral("htmlText"), QStringLiteral("<p>Last ticket B42</p>")}});
        manager.stop();
        QCOMPARE(finished.count(), 1);
        QVERIFY(!manager.isStarted());
        QVERIFY(!manager.printer());
        QVERIFY(!manager.printerThread());
        // stop() returns once the printer thread has ended: the command sent before it is done
        // and the printer deleted on its thread, with no event loop run here in between.
        QVERIFY(thread && thread->isFinished());
        QVERIFY(printer.isNull());
        // One file for ticket A17 and one for B42.
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files).size(), 2);
        // The QThread object outlives the thread it ran. It goes away once events are processed
        // here, hence a wait and not a plain check.
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), TestTime::scaled(5000));
    }

    // What became of each ticket, as the status document reports it: counted when the printer
    // thread has handled it, by its outcome.
    void ticketCounts_data()
    {
        QTest::addColumn<QString>("outputFolder");  // relative to the test folder; absolute as it is
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("printed");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("refused");
        QTest::addColumn<QString>("lastResult");
        QTest::newRow("printed") << "counted" << "<p>A-017</p>" << 1 << 0 << 0 << "printed";
        // A folder that cannot be made: beneath a file.
        QTest::newRow("no output file") << "/proc/version/tickets" << "<p>A-018</p>" << 0 << 1 << 0
                                        << "no such queue or file";
        // The cells are opened one level deeper than kMaxTableNesting and not closed, so the
        // nesting alone puts this short ticket over a limit.
        QTest::newRow("over the ticket bounds")
            << "bounded" << QString(QStringLiteral("<table><tr><td>").repeated(TicketBounds::kMaxTableNesting + 1) + "x")
            << 0 << 0 << 1
            << "refused: over a limit";
    }

    void ticketCounts()
    {
        QFETCH(QString, outputFolder);
        QFETCH(QString, html);
        QFETCH(int, printed);
        QFETCH(int, failed);
        QFETCH(int, refused);
        QFETCH(QString, lastResult);
        // The failing row needs its path unchanged: on Linux /proc/version is a file, so no folder
        // can be made beneath it, even by root.
        const QString folder = QDir::isAbsolutePath(outputFolder) ? outputFolder : m_dir.filePath(outputFolder);
        IniFixture::writeIni(QStringLiteral("[Printer]\nprinterType=custom\noutputFile=%1\n").arg(folder).toUtf8());
        PrinterManager manager;
        // Before the first ticket there is no time and no result, so a reader can tell "nothing
        // yet" from an outcome.
        QCOMPARE(manager.ticketCounts().lastAt, QDateTime());
        QVERIFY(manager.ticketCounts().lastResult.isEmpty());
        manager.start();
        // The second of slack lets a time cut to whole seconds pass: a ticket sent at 10:00:00.700
        // and noted as 10:00:00 is still later than 09:59:59.700.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        manager.startExecuteCommand(QStringLiteral("printtemplate"), QVariantMap{{QStringLiteral("htmlText"), html}});
        // The counts are read as soon as the backlog is empty. This needs each outcome to be
        // counted no later than its ticket leaves the backlog.
        QTRY_COMPARE_WITH_TIMEOUT(manager.backlogTickets(), 0, TestTime::scaled(10000));
        const PrinterManager::TicketCounts counts = manager.ticketCounts();
        QCOMPARE(counts.printed, printed);
        QCOMPARE(counts.failed, failed);
        QCOMPARE(counts.refused, refused);
        QCOMPARE(counts.lastResult, lastResult);
        QVERIFY(counts.lastAt >= before && counts.lastAt <= QDateTime::currentDateTime());
        // The time of the last refusal is set by refusals alone; a printed or failed ticket leaves
        // it invalid.
        QCOMPARE(counts.lastRefusedAt.isValid(), refused > 0);
        manager.stop();
    }

    // A ticket the full backlog refuses counts as refused at once, on the main thread.
    void backlogRefusalIsCounted()
    {
        IniFixture::writeIni(QStringLiteral("[Printer]\nprinterType=custom\noutputFile=%1\n")
                                 .arg(m_dir.filePath(QStringLiteral("refusals"))).toUtf8());
        PrinterManager manager;
        PrinterManager::BacklogLimits limits;
        limits.tickets = 1;
        // Set before start(), so the limit holds from the first ticket on. The fields not assigned
        // keep the values they were constructed with.
        manager.setBacklogLimits(limits);
        manager.start();
        QSemaphore gate;
        // The semaphore starts at zero, so this call blocks the printer thread until release(). It
        // is queued to the printer ahead of the tickets, which therefore stay in the backlog while
        // they are counted.
        QMetaObject::invokeMethod(manager.printer(), [&gate] { gate.acquire(); }, Qt::QueuedConnection);
        PrintLogCapture log;
        for (int i = 0; i < 3; ++i)
            manager.startExecuteCommand(QStringLiteral("printtemplate"), QVariantMap{{QStringLiteral("htmlText"), QStringLiteral("<p>T</p>")}});
        PrinterManager::TicketCounts counts = manager.ticketCounts();
        // With room for one ticket, the first of three is accepted and two are refused. The event
        // loop has not run since, so the refusals must have been counted inside
        // startExecuteCommand().
        QCOMPARE(counts.refused, 2);
        QCOMPARE(counts.printed, 0);
        QCOMPARE(counts.lastResult, QStringLiteral("refused: over a limit"));
        QVERIFY(counts.lastRefusedAt.isValid());
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(manager.ticketCounts().printed, 1, TestTime::scaled(10000));
        counts = manager.ticketCounts();
        // The accepted ticket, printed later, replaces the last result but leaves the refused
        // count at 2.
        QCOMPARE(counts.refused, 2);
        QCOMPARE(counts.lastResult, QStringLiteral("printed"));
        manager.stop();
    }

    // The printer thread held busy, as by a printer that has stopped taking data: the backlog
    // fills to its bound and every ticket beyond it is refused with a warning.
    void backlogBounds_data()
    {
        QTest::addColumn<int>("maxTickets");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QList<int>>("lengths");  // characters of each ticket, in order
        QTest::addColumn<int>("accepted");
        // 1 << 30 bytes is far more than five short tickets take, so the count of 3 alone decides.
        QTest::newRow("count bound") << 3 << qint64(1 << 30) << QList<int>{10, 10, 10, 10, 10} << 3;
        // Two bytes a character: 600 + 600 is over 1000, 600 + 200 is not.
        QTest::newRow("byte bound, a smaller ticket still fits") << 100 << qint64(1000) << QList<int>{300, 300, 100} << 2;
        // 600 characters make 1200 bytes, over the bound of 1000 on their own, and 10 make 20. One
        // of the two gets in.
        QTest::newRow("one ticket over the byte bound") << 100 << qint64(1000) << QList<int>{600, 10} << 1;
    }

    void backlogBounds()
    {
        QFETCH(int, maxTickets);
        QFETCH(qint64, maxBytes);
        QFETCH(QList<int>, lengths);
        QFETCH(int, accepted);
        // Each row prints to its own folder, so the number of files at the end is the number this
        // row printed. Blanks in the row's tag become underscores.
        const QString folder = m_dir.filePath(QStringLiteral("backlog-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
        IniFixture::writeIni(QStringLiteral("[Printer]\nprinterType=custom\noutputFile=%1\n").arg(folder).toUtf8());
        PrinterManager manager;
        PrinterManager::BacklogLimits limits;
        limits.tickets = maxTickets;
        limits.bytes = maxBytes;
        manager.setBacklogLimits(limits);
        manager.start();
        QSemaphore gate;
        QMetaObject::invokeMethod(manager.printer(), [&gate] { gate.acquire(); }, Qt::QueuedConnection);

        PrintLogCapture log;
        for (int i = 0; i < lengths.size(); ++i) {
            const QString html = QStringLiteral("<p>T%1</p>").arg(i);
            // Pads each ticket with blanks to the exact length the row asks for. "<p>T0</p>" has 9
            // characters, so a length of 10 adds one. No row may ask for less than 9, or the
            // padding would be negative.
            manager.startExecuteCommand(QStringLiteral("printtemplate"),
                                        QVariantMap{{QStringLiteral("htmlText"), html + QString(lengths.at(i) - html.size(), QLatin1Char(' '))}});
        }
        // Commands other than tickets are never refused.
        manager.startExecuteCommand(QStringLiteral("getjobscount"), QVariant());
        const int refused = lengths.size() - accepted;
        QCOMPARE(manager.backlogTickets(), accepted);
        QCOMPARE(manager.refusedTickets(), refused);
        QCOMPARE(log.messages(QtWarningMsg).filter(QStringLiteral("printer backlog full")).size(), refused);
        // Attached while the gate is still closed, since the answer to getjobscount waits behind
        // it. The status sent at start can arrive here too, so the check below asks for at least
        // one notification.
        QSignalSpy answers(&manager, &PrinterManager::objectChanged);
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(manager.backlogTickets(), 0, TestTime::scaled(10000));
        // The bytes must return to exactly zero. If a ticket gave back less than it had added, the
        // backlog would slowly fill up with nothing in it.
        QCOMPARE(manager.backlogBytes(), qint64(0));
        QTRY_VERIFY_WITH_TIMEOUT(answers.count() >= 1, TestTime::scaled(10000));
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files).size(), accepted);
        manager.stop();
    }

    void backlogDefaults()
    {
        // One check per default, documented in the limits page.
        const PrinterManager::BacklogLimits limits = PrinterManager::defaultBacklogLimits();
        QCOMPARE(limits.tickets, 5000);
        // 64 MiB is 67108864 bytes, or about 33.5 million characters at two bytes each.
        QCOMPARE(limits.bytes, qint64(64 * 1024 * 1024));
        // The two end times follow each other in stop(): first the time to go on printing, then
        // the time for the ticket in hand. With these defaults a stop may take up to 5000 ms.
        QCOMPARE(limits.printOnAtEndMs, 2000);
        QCOMPARE(limits.inHandAtEndMs, 3000);
    }

    // At the end, tickets queued behind a printer that stays busy beyond the grace time are
    // counted in one warning and not printed; the thread still ends before stop() returns.
    void ticketsLeftAtTheEndAreCounted()
    {
        const QString folder = m_dir.filePath(QStringLiteral("left-at-end"));
        IniFixture::writeIni(QStringLiteral("[Printer]\nprinterType=custom\noutputFile=%1\n").arg(folder).toUtf8());
        PrinterManager manager;
        PrinterManager::BacklogLimits limits;
        // The grace time is cut to 50 ms so that it is over long before the gate opens at 300 ms.
        limits.printOnAtEndMs = 50;
        manager.setBacklogLimits(limits);
        manager.start();
        QSemaphore gate;
        QMetaObject::invokeMethod(manager.printer(), [&gate] { gate.acquire(); }, Qt::QueuedConnection);
        for (int i = 0; i < 4; ++i)
            manager.startExecuteCommand(QStringLiteral("printtemplate"),
                                        QVariantMap{{QStringLiteral("htmlText"), QStringLiteral("<p>Late %1</p>").arg(i)}});
        QPointer<QThread> thread = manager.printerThread();
        // The ticket in hand ends after the grace time, while stop() waits.
        std::thread release([&gate] {
            // stop() blocks this thread, so another one has to open the gate. 300 ms falls after
            // the 50 ms of grace but within the time given to the ticket in hand, so the printer
            // thread can still end in an orderly way.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            gate.release();
        });
        PrintLogCapture log;
        QElapsedTimer timer;
        timer.start();
        manager.stop();
        // Joined before the first check, because a failing check returns from the function, and
        // destroying a std::thread that is still joinable ends the whole program.
        release.join();
        QVERIFY(thread && thread->isFinished());
        QVERIFY2(timer.elapsed() < limits.printOnAtEndMs + limits.inHandAtEndMs, qPrintable(QString::number(timer.elapsed())));
        const QStringList lost = log.messages(QtWarningMsg).filter(QStringLiteral("tickets not printed"));
        QCOMPARE(lost.size(), 1);
        // The blocking call is not a ticket and sits ahead of all four, so none of them was begun
        // and all four count as lost.
        QVERIFY2(lost.first().startsWith(QLatin1String("4 tickets not printed")), qPrintable(lost.first()));
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files).size(), 0);
    }

    // A printer thread that never returns (a driver call that hangs): stop() gives it up after
    // the bound, and the process ends instead of tearing the application down under it.
    void hungPrinterThreadEndsTheProcess()
    {
        // The expected outcome is the end of the process, so it has to happen in a separate
        // program and not in the test itself.
        QProcess probe;
        // The messages may go to either output channel, while readAll() reads one. Merging them
        // makes the text checks independent of that.
        probe.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer timer;
        timer.start();
        probe.start(QStringLiteral(HUNG_PRINTER_PROBE_BIN), {m_dir.filePath(QStringLiteral("hung"))});
        QVERIFY(probe.waitForStarted(10000));
        // 100 ms printing on and 200 ms for the ticket in hand in the probe; the rest is start-up.
        QVERIFY2(probe.waitForFinished(30000), "the probe did not end");
        const QString output = QString::fromUtf8(probe.readAll());
        // Checked before the exit code, which has a meaning only if the process did not crash.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QVERIFY2(probe.exitCode() == 0, qPrintable(output));
        // The 300 ms in the message are the probe's two end times added up, 100 + 200.
        QVERIFY2(output.contains(QStringLiteral("printer thread did not end within 300 ms; 2 tickets not printed")),
                 qPrintable(output));
        // The probe would print this text if stop() came back to its caller. Its absence shows
        // that the process ended inside the call.
        QVERIFY2(!output.contains(QStringLiteral("stop() returned")), qPrintable(output));
        // The time is logged for information and not checked, as start-up takes a different time
        // on each machine.
        qInfo("the probe ended %lld ms after its start", timer.elapsed());
    }
};

// Creates the application object before the tests run; queued calls to this thread and the waits
// with an event loop need it. The moc file is included after it because the class with Q_OBJECT is
// defined in a .cpp file.
QTEST_MAIN(TestPrinterManager)
#include "tst_printermanager.moc"
