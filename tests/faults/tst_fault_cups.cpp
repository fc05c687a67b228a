// The real agent printing to a queue of a private CUPS scheduler that misbehaves: the scheduler
// stopped while a ticket is printing and started again, the queue deleted and added again, a
// queue whose state flips on every poll, and a scheduler hung (SIGSTOP) when the agent starts.
#include "agentprocess.h"
#include "faultsupport.h"
#include "nodepeer.h"
#include "privatecupsd.h"
#include "rawechoclient.h"
#include "testtime.h"

#include <QtTest>

class FaultCupsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Faults::usePrivateNetwork(); }
    void init();
    void cleanup();
    void schedulerRestartedWhilePrinting();
    void queueDeletedAndAddedAgain();
    void stateFlipsEveryPoll();
    void startedWithSchedulerHung();
    void endsWhileSchedulerHung_data();
    void endsWhileSchedulerHung();

private:
    void startAll();
    void startWithSchedulerHung(const QByteArray &printerGroup);
    int activeJobs();
    int completedJobs();
    bool release() { return QFile(m_cupsd->controlFolder(kQueue) + QStringLiteral("/release")).open(QIODevice::WriteOnly); }

    const QString kQueue = QStringLiteral("Kiosk");
    std::unique_ptr<PrivateCupsd> m_cupsd;
    std::unique_ptr<Faults::AgentOnBroker> m_rig;
};

void FaultCupsTest::init()
{
    m_cupsd = std::make_unique<PrivateCupsd>();
    m_rig = std::make_unique<Faults::AgentOnBroker>();
}

void FaultCupsTest::cleanup()
{
    m_rig.reset();
    m_cupsd.reset();
}

void FaultCupsTest::startAll()
{
    QString error;
    QVERIFY2(m_cupsd->start(&error), qPrintable(error));
    QVERIFY2(m_cupsd->addTestBackendQueue(kQueue, &error), qPrintable(error));
    // The agent inherits CUPS_SERVER, which the private scheduler set for this process.
    QVERIFY2((error = m_rig->start("printerType=typical\nupdateInterval=200\nprinterName=" + kQueue.toUtf8() + "\n")).isEmpty(),
             qPrintable(error));
    QVERIFY2(m_rig->agent().waitForLog(QStringLiteral("open printer : ")), qPrintable(m_rig->agent().errorString()));
}

int FaultCupsTest::activeJobs()
{
    QString out;
    m_cupsd->run(QStringLiteral("lpstat"), {QStringLiteral("-o"), kQueue}, &out);
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size();
}

int FaultCupsTest::completedJobs()
{
    QString out;
    m_cupsd->run(QStringLiteral("lpstat"), {QStringLiteral("-W"), QStringLiteral("completed"), QStringLiteral("-o"), kQueue}, &out);
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size();
}

void FaultCupsTest::schedulerRestartedWhilePrinting()
{
    startAll();
    QVERIFY(m_rig->publish(1));
    // The job is with the backend, which holds it until released.
    QTRY_VERIFY_WITH_TIMEOUT(activeJobs() == 1, TestTime::scaled(10000));
    QTest::qWait(300); // long enough for the backend to take the job

    m_cupsd->stop();
    QVERIFY2(m_rig->agent().waitForLog(QStringLiteral("error : get printer failed")), qPrintable(m_rig->agent().errorString()));
    QVERIFY(m_rig->publish(2)); // a ticket while the scheduler is down
    QVERIFY2(m_rig->agent().waitForLog(QStringLiteral("TICKET-2-END")), qPrintable(m_rig->agent().errorString()));
    QTest::qWait(500); // a few polls against a missing scheduler
    QVERIFY(m_rig->agent().isRunning());

    QString error;
    QVERIFY2(m_cupsd->start(&error), qPrintable(error));
    QVERIFY(release());
    QVERIFY(m_rig->publish(3));
    // The held job and the one after the restart. The queue can be empty before the agent has
    // handed the third ticket over (seen under ThreadSanitizer on 2 cores), so both are waited for.
    QTRY_VERIFY_WITH_TIMEOUT(completedJobs() >= 2, TestTime::scaled(30000));
    QVERIFY2(m_cupsd->waitQueueEmpty(kQueue, 20000), "the queue never emptied");
    // The printer's state is watched again: a paused queue is reported.
    QVERIFY(m_cupsd->run(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("test"), kQueue}));
    QVERIFY(m_rig->waitForStatus(QStringLiteral("PRINTER_STATUS_PAUSED"), 5000));
    QVERIFY2(m_rig->agent().terminate(), qPrintable(m_rig->agent().errorString()));
}

void FaultCupsTest::queueDeletedAndAddedAgain()
{
    startAll();
    QVERIFY(release());
    QVERIFY(m_cupsd->run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), kQueue}));
    QVERIFY2(m_rig->agent().waitForLog(QStringLiteral("error : get printer failed")), qPrintable(m_rig->agent().errorString()));
    QVERIFY(m_rig->publish(1));
    QVERIFY2(m_rig->agent().waitForLog(QStringLiteral("error : printer not found:")),
             qPrintable(m_rig->agent().logLines(QStringLiteral("rint")).join(QLatin1Char('\n')).right(3000)));
    QVERIFY(m_rig->agent().logLines(QStringLiteral("error : printer not found:")).constFirst().contains(kQueue));

    QString error;
    QVERIFY2(m_cupsd->addTestBackendQueue(kQueue, &error), qPrintable(error));
    QVERIFY(m_rig->publish(2));
    QTRY_COMPARE_WITH_TIMEOUT(completedJobs(), 1, TestTime::scaled(20000));
    QVERIFY(m_cupsd->run(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("test"), kQueue}));
    QVERIFY(m_rig->waitForStatus(QStringLiteral("PRINTER_STATUS_PAUSED"), 5000));
    QVERIFY2(m_rig->agent().terminate(), qPrintable(m_rig->agent().errorString()));
}

void FaultCupsTest::stateFlipsEveryPoll()
{
    startAll();
    const double before = Faults::cpuSeconds(m_rig->pid());
    const int flips = 20;
    for (int i = 0; i < flips; ++i) {
        const bool pause = i % 2 == 0;
        QVERIFY(m_cupsd->run(pause ? QStringLiteral("cupsdisable") : QStringLiteral("cupsenable"), {kQueue}));
        QTest::qWait(200); // one poll interval per state
    }
    QVERIFY(m_cupsd->run(QStringLiteral("cupsdisable"), {kQueue}));
    QVERIFY(m_rig->waitForStatus(QStringLiteral("PRINTER_STATUS_PAUSED"), 5000));
    const QStringList statuses = Faults::statusEvents(m_rig->broker().events());
    // One event per change the polls saw, never more than the flips made.
    QVERIFY2(statuses.size() >= flips / 4 && statuses.size() <= flips + 2, qPrintable(statuses.join(QLatin1Char(' '))));
    const double used = Faults::cpuSeconds(m_rig->pid()) - before;
    qInfo("%d status events for %d flips, %.2f s of CPU", int(statuses.size()), flips + 1, used);
    QVERIFY(used < 2.0);
    QVERIFY(release());
    QVERIFY(m_cupsd->run(QStringLiteral("cupsenable"), {kQueue}));
    QVERIFY(m_rig->publish(1));
    QTRY_COMPARE_WITH_TIMEOUT(completedJobs(), 1, TestTime::scaled(20000));
    QVERIFY2(m_rig->agent().terminate(), qPrintable(m_rig->agent().errorString()));
}


void FaultCupsTest::startWithSchedulerHung(const QByteArray &printerGroup)
{
    QString error;
    QVERIFY2(m_cupsd->start(&error), qPrintable(error));
    QVERIFY2(m_cupsd->addTestBackendQueue(kQueue, &error), qPrintable(error));
    // No queue named: the printer takes the default, which only the scheduler can tell.
    QVERIFY(m_cupsd->run(QStringLiteral("lpadmin"), {QStringLiteral("-d"), kQueue}));
    QVERIFY2((error = m_rig->prepare(printerGroup)).isEmpty(), qPrintable(error));
    QVERIFY(m_cupsd->pause());
    QElapsedTimer sinceStart;
    sinceStart.start();
    // The session and the echo endpoint do not wait for the spooler.
    QVERIFY2((error = m_rig->launch(3000)).isEmpty(), qPrintable(error));
    const qint64 subscribedMs = sinceStart.elapsed();
    RawEchoClient echo;
    QVERIFY2(echo.open(45454), qPrintable(echo.errorString()));
    qInfo("scheduler stopped: subscribed after %lld ms, echo handshake answered after %lld ms", subscribedMs,
          sinceStart.elapsed());
    QVERIFY2(sinceStart.elapsed() < TestTime::scaled(4000), qPrintable(QString::number(sinceStart.elapsed())));
    QVERIFY(m_rig->agent().waitForLog(QStringLiteral("Echoserver listening")));
}

void FaultCupsTest::startedWithSchedulerHung()
{
    startWithSchedulerHung("printerType=typical\nupdateInterval=200\n");
    if (QTest::currentTestFailed())
        return;
    const QString warning = QStringLiteral("the print spooler has not answered the list of print queues within 5000 ms");
    QVERIFY2(m_rig->agent().waitForLog(warning), qPrintable(m_rig->agent().errorString()));
    // A ticket while the scheduler hangs waits on the printer thread, which the scheduler holds.
    QVERIFY(m_rig->publish(1));

    QVERIFY(m_cupsd->resume());
    QElapsedTimer sinceContinued;
    sinceContinued.start();
    QVERIFY2(m_rig->agent().waitForLog(QStringLiteral("the print spooler answered the list of print queues after")),
             qPrintable(m_rig->agent().errorString()));
    QCOMPARE(m_rig->agent().logLines(warning).size(), 1);
    QVERIFY2(m_rig->agent().waitForLog(QStringLiteral("default printer name  \"") + kQueue), qPrintable(m_rig->agent().errorString()));
    QVERIFY(release());
    QVERIFY(m_rig->publish(2));
    QTRY_COMPARE_WITH_TIMEOUT(completedJobs(), 2, TestTime::scaled(30000));
    qInfo("both tickets printed %lld ms after SIGCONT", sinceContinued.elapsed());
    QVERIFY2(m_cupsd->waitQueueEmpty(kQueue, 20000), "the queue never emptied");
    QVERIFY(m_cupsd->run(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("test"), kQueue}));
    QVERIFY(m_rig->waitForStatus(QStringLiteral("PRINTER_STATUS_PAUSED"), 5000));
    QCOMPARE(m_rig->agent().logLines(warning).size(), 1);
    QVERIFY2(m_rig->agent().terminate(), qPrintable(m_rig->agent().errorString()));
}

void FaultCupsTest::endsWhileSchedulerHung_data()
{
    QTest::addColumn<QByteArray>("printerGroup");
    // The printer thread and the question for the queues both held by the scheduler.
    QTest::newRow("spooler printer") << QByteArray("printerType=typical\nupdateInterval=200\n");
    // Only the question for the queues held: the agent ends at once, the question left behind.
    QTest::newRow("serial printer") << QByteArray("printerType=vexo58\nportName=/nonexistent/ttyKiosk\n");
}

void FaultCupsTest::endsWhileSchedulerHung()
{
    QFETCH(QByteArray, printerGroup);
    startWithSchedulerHung(printerGroup);
    if (QTest::currentTestFailed())
        return;
    QElapsedTimer ending;
    ending.start();
    QVERIFY2(m_rig->agent().terminate(), qPrintable(m_rig->agent().errorString()));
    qInfo("ended %lld ms after the request, the scheduler still stopped", ending.elapsed());
    QVERIFY(m_cupsd->isPaused());
}

QTEST_GUILESS_MAIN(FaultCupsTest)
#include "tst_fault_cups.moc"
