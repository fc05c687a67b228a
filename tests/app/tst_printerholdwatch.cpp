// The hold watch fed as the printer manager feeds it: from another thread, around tickets
// that take a given time, with a short hold limit instead of the minute of the agent.
#include "printerholdwatch.h"
#include "testtime.h"

#include <QtTest>

namespace {

// Stands for the printer thread: each ticket is "started", takes its time, "finished".
class TicketRunner : public QObject
{
    Q_OBJECT

public:
    void print(int durationMs)
    {
        emit ticketStarted();
        QThread::msleep(static_cast<unsigned long>(durationMs));
        emit ticketFinished();
    }

signals:
    void ticketStarted();
    void ticketFinished();
};

} // namespace

class TestPrinterHoldWatch : public QObject
{
    Q_OBJECT

private slots:
    void heldOnlyPastTheLimit_data();
    void heldOnlyPastTheLimit();
    void heldTicketEndsTheAgentWithItsCode_data();
    void heldTicketEndsTheAgentWithItsCode();
    void defaultLimit();
};

void TestPrinterHoldWatch::heldOnlyPastTheLimit_data()
{
    QTest::addColumn<QVector<int>>("ticketsMs"); // one after the other on the printer thread
    QTest::addColumn<int>("held");

    QTest::newRow("quick tickets") << QVector<int>{20, 20, 20} << 0;
    // Many tickets together take longer than the limit; each one alone does not.
    QTest::newRow("a long run of quick tickets") << QVector<int>{100, 100, 100, 100, 100, 100} << 0;
    QTest::newRow("one ticket past the limit") << QVector<int>{20, 1000, 20} << 1;
    QTest::newRow("held once per ticket, however long") << QVector<int>{2500} << 1;
    QTest::newRow("two held tickets") << QVector<int>{1000, 20, 1000} << 2;
}

void TestPrinterHoldWatch::heldOnlyPastTheLimit()
{
    QFETCH(QVector<int>, ticketsMs);
    QFETCH(int, held);

    const int limitMs = 400;
    PrinterHoldWatch watch(limitMs);
    QSignalSpy heldSpy(&watch, &PrinterHoldWatch::held);
    QThread printerThread;
    TicketRunner runner;
    runner.moveToThread(&printerThread);
    connect(&runner, &TicketRunner::ticketStarted, &watch, &PrinterHoldWatch::onTicketStarted);
    connect(&runner, &TicketRunner::ticketFinished, &watch, &PrinterHoldWatch::onTicketFinished);
    printerThread.start();
    QElapsedTimer elapsed;
    elapsed.start();
    for (int ticketMs : ticketsMs)
        QMetaObject::invokeMethod(&runner, [&runner, ticketMs] { runner.print(ticketMs); });
    QMetaObject::invokeMethod(&runner, [&printerThread] { printerThread.quit(); });
    QTRY_VERIFY_WITH_TIMEOUT(printerThread.isFinished(), TestTime::scaled(20000));
    // The last notifications cross to this thread after the printer thread has ended.
    QTRY_VERIFY(!watch.ticketInHand());
    // A busy machine may run the ticket late, never the watch early: no more than the held
    // ones, and each held one only after the limit.
    QCOMPARE(heldSpy.count(), held);
    for (const QList<QVariant> &signal : heldSpy)
        QCOMPARE(signal.at(0).toInt(), limitMs);
    if (held > 0)
        QVERIFY(elapsed.elapsed() >= limitMs);
}

void TestPrinterHoldWatch::heldTicketEndsTheAgentWithItsCode_data()
{
    QTest::addColumn<QString>("ticket"); // "hold": the printer thread never returns from it
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("held");

    QTest::newRow("ticket held") << "hold" << 4 << true;
    QTest::newRow("ticket printed") << "print" << 0 << false;
}

void TestPrinterHoldWatch::heldTicketEndsTheAgentWithItsCode()
{
    QFETCH(QString, ticket);
    QFETCH(int, exitCode);
    QFETCH(bool, held);
    QTemporaryDir dir;
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_DIRS", dir.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    probe.setProcessEnvironment(env);
    // The printed ticket must not count as held on a busy machine: its limit is scaled.
    const int limitMs = held ? 300 : TestTime::scaled(1500);
    probe.start(PRINTERHOLD_PROBE_BIN, {dir.filePath("out"), QString::number(limitMs), ticket});
    QVERIFY(probe.waitForStarted(TestTime::scaled(10000)));
    QVERIFY2(probe.waitForFinished(TestTime::scaled(30000)), "the probe did not end");
    const QString said = QString::fromUtf8(probe.readAll());
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QVERIFY2(probe.exitCode() == exitCode, qPrintable(said.right(3000)));
    QCOMPARE(said.contains("a ticket has held the printer thread for more than 0.3 s: the agent is hung and ends with "
                           "exit code 4, to be started again"),
             held);
    // Held: the end gives the thread up and leaves with the code; printed: it ends in order.
    QCOMPARE(said.contains("printer thread did not end within 300 ms"), held);
    QCOMPARE(QDir(dir.filePath("out")).entryList({"*.pdf"}).size(), held ? 0 : 1);
}

void TestPrinterHoldWatch::defaultLimit()
{
    QCOMPARE(PrinterHoldWatch().holdLimitMs(), 60000);
}

QTEST_GUILESS_MAIN(TestPrinterHoldWatch)
#include "tst_printerholdwatch.moc"
