// The spooler's queues asked for off the main thread, against a private CUPS scheduler: the
// answer as the spooler gives it, and a scheduler stopped with SIGSTOP that holds neither the
// main thread nor more than one question, warned about once, answered after SIGCONT.
#include "printqueuelister.h"
#include "privatecupsd.h"
#include "testtime.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>

class TestPrintQueueLister : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { m_cupsd.stop(); }
    void cleanup();
    void productionTimeout();
    void answers_data();
    void answers();
    void stoppedSpoolerHoldsNothing();
    void listerGoneBeforeItsAnswer();

private:
    void setQueues(const QStringList &queues, const QString &defaultQueue);

    PrivateCupsd m_cupsd;
    QStringList m_queues;
};

void TestPrintQueueLister::initTestCase()
{
    QString error;
    QVERIFY2(m_cupsd.start(&error), qPrintable(error));
}

void TestPrintQueueLister::cleanup()
{
    // A failed check must not leave the scheduler stopped for the next one.
    QVERIFY(m_cupsd.resume());
    PrintQueueLister::timeoutMs() = PrintQueueLister::DefaultTimeoutMs;
}

void TestPrintQueueLister::setQueues(const QStringList &queues, const QString &defaultQueue)
{
    for (const QString &queue : qAsConst(m_queues))
        QVERIFY(m_cupsd.run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue}));
    m_queues.clear();
    for (const QString &queue : queues) {
        QString error;
        QVERIFY2(m_cupsd.addTestBackendQueue(queue, &error), qPrintable(error));
        m_queues << queue;
    }
    if (!defaultQueue.isEmpty())
        QVERIFY(m_cupsd.run(QStringLiteral("lpadmin"), {QStringLiteral("-d"), defaultQueue}));
}

void TestPrintQueueLister::productionTimeout()
{
    QCOMPARE(PrintQueueLister::timeoutMs(), 5000);
}

void TestPrintQueueLister::answers_data()
{
    QTest::addColumn<QStringList>("queues");
    QTest::addColumn<QString>("defaultQueue");
    QTest::newRow("no queue at all") << QStringList{} << QString();
    QTest::newRow("two queues, no default") << QStringList{"Kiosk", "Talony"} << QString();
    QTest::newRow("the default among them") << QStringList{"Kiosk", "Talony"} << QString("Talony");
}

void TestPrintQueueLister::answers()
{
    QFETCH(QStringList, queues);
    QFETCH(QString, defaultQueue);
    setQueues(queues, defaultQueue);

    PrintQueueLister lister;
    QSignalSpy listed(&lister, &PrintQueueLister::listed);
    QVERIFY(!lister.hasAnswer());
    lister.list();
    QVERIFY(lister.isWaiting());
    QVERIFY(listed.wait(TestTime::scaled(10000)));
    const PrintQueues answer = listed.first().first().value<PrintQueues>();
    QStringList names = answer.names;
    names.sort();
    queues.sort();
    QCOMPARE(names, queues);
    QCOMPARE(answer.defaultName, defaultQueue);
    QVERIFY(!lister.isWaiting());
    QVERIFY(lister.hasAnswer());
    QCOMPARE(lister.queues().names, answer.names);
}

void TestPrintQueueLister::stoppedSpoolerHoldsNothing()
{
    setQueues({"Kiosk"}, "Kiosk");
    PrintQueueLister::timeoutMs() = 300;
    PrintQueueLister lister;
    QSignalSpy listed(&lister, &PrintQueueLister::listed);
    QSignalSpy notAnswered(&lister, &PrintQueueLister::notAnswered);

    // The main thread's heartbeat: its longest gap says whether anything held it.
    QElapsedTimer sinceBeat;
    qint64 longestGap = 0;
    QTimer beat;
    beat.setInterval(20);
    connect(&beat, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceBeat.restart());
    });

    QVERIFY(m_cupsd.pause());
    QElapsedTimer asked;
    asked.start();
    lister.list();
    const qint64 listTook = asked.elapsed();
    sinceBeat.start();
    beat.start();
    QTRY_COMPARE_WITH_TIMEOUT(notAnswered.count(), 1, TestTime::scaled(5000));
    QVERIFY2(asked.elapsed() >= 300, "warned before the time-out");
    QCOMPARE(notAnswered.first().first().toInt(), 300);
    // Asked again while the spooler still hangs: no second question, no second warning.
    lister.list();
    lister.list();
    QVERIFY(lister.isWaiting());
    QTest::qWait(3 * 300); // three time-outs long, for a second warning that must not come
    QCOMPARE(notAnswered.count(), 1);
    QCOMPARE(listed.count(), 0);
    QVERIFY2(listTook < TestTime::scaled(200), qPrintable(QString::number(listTook)));
    QVERIFY2(longestGap < TestTime::scaled(500), qPrintable(QString::number(longestGap)));

    QVERIFY(m_cupsd.resume());
    // The held question is answered, then the one asked meanwhile.
    QTRY_COMPARE_WITH_TIMEOUT(listed.count(), 2, TestTime::scaled(20000));
    for (const QList<QVariant> &answer : qAsConst(listed)) {
        QCOMPARE(answer.first().value<PrintQueues>().names, QStringList{"Kiosk"});
        QCOMPARE(answer.first().value<PrintQueues>().defaultName, QString("Kiosk"));
    }
    QVERIFY(!lister.isWaiting());
    QCOMPARE(notAnswered.count(), 1);
}

void TestPrintQueueLister::listerGoneBeforeItsAnswer()
{
    setQueues({"Kiosk"}, QString());
    QVERIFY(m_cupsd.pause());
    {
        PrintQueueLister gone(60000, nullptr);
        gone.list();
    }
    QVERIFY(m_cupsd.resume());
    // The abandoned question is answered to nobody; a new lister is answered as usual and the
    // abandoned worker's answer finds nothing destroyed to post to.
    PrintQueueLister lister;
    QSignalSpy listed(&lister, &PrintQueueLister::listed);
    lister.list();
    QVERIFY(listed.wait(TestTime::scaled(20000)));
    QCOMPARE(listed.count(), 1);
    QCOMPARE(listed.first().first().value<PrintQueues>().names, QStringList{"Kiosk"});
}

QTEST_GUILESS_MAIN(TestPrintQueueLister)
#include "tst_printqueuelister.moc"
