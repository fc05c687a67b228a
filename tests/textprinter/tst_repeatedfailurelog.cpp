// The log of failures that repeat on every poll: once when a failure begins, a reminder with the
// count of repeats after the reminder interval, at once again after a success.
#include "printlogcapture.h"
#include "printertimings.h"
#include "repeatedfailurelog.h"

#include <QtTest>

// RepeatedFailureLog is fed failures and successes by hand while PrintLogCapture collects what
// really reaches the log. The table in lines_data covers which messages get through, and the other
// tests cover the state flag and the reminder, for which the interval is shortened.
class TestRepeatedFailureLog : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { PrinterTimings::current() = PrinterTimings(); }

    // Looks at a freshly built PrinterTimings and not at current(), so it checks the default of
    // 600000 ms even if a test has altered the shared one.
    void reminderIntervalIsTenMinutes() { QCOMPARE(PrinterTimings().failureReminderMs, 10 * 60 * 1000); }

    void lines_data()
    {
        // Each step: "w:<text>" a failing warning, "d:<text>" a failing debug line, "ok" a success.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QStringList>("debugLines");

        QStringList hundred;
        for (int i = 0; i < 100; ++i)
            hundred << QStringLiteral("w:open failed");
        QTest::newRow("a hundred polls of one failure: one line")
            << hundred << QStringList{QStringLiteral("open failed")} << QStringList();
        // Shows that a message is held back if its text has been seen since the last success, not
        // just if it equals the previous one. Comparing with the previous text alone would log all
        // four.
        QTest::newRow("two failures taking turns: each once")
            << QStringList{QStringLiteral("w:open failed"), QStringLiteral("w:read failed"), QStringLiteral("w:open failed"),
                           QStringLiteral("w:read failed")}
            << QStringList{QStringLiteral("open failed"), QStringLiteral("read failed")} << QStringList();
        QTest::newRow("a success in between: logged again")
            << QStringList{QStringLiteral("w:open failed"), QStringLiteral("w:open failed"), QStringLiteral("ok"),
                           QStringLiteral("w:open failed")}
            << QStringList{QStringLiteral("open failed"), QStringLiteral("open failed")} << QStringList();
        QTest::newRow("debug lines keep their level")
            << QStringList{QStringLiteral("d:module closed"), QStringLiteral("d:module closed")} << QStringList()
            << QStringList{QStringLiteral("module closed")};
    }

    void lines()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, warnings);
        QFETCH(QStringList, debugLines);
        RepeatedFailureLog log;
        // Must exist before the first step, or the line that matters most, the first report, would
        // be missed.
        PrintLogCapture capture;
        for (const QString &step : steps) {
            if (step == QLatin1String("ok"))
                log.clear();
            else if (step.startsWith(QLatin1String("w:")))
                log.warning(step.mid(2));
            else
                log.debug(step.mid(2));
        }
        QCOMPARE(capture.messages(QtWarningMsg), warnings);
        QCOMPARE(capture.messages(QtDebugMsg), debugLines);
    }

    // clear() returns true only when there was a failure to forget, so a caller can tell a
    // recovery from an ordinary success. failing() gives the same answer without resetting
    // anything.
    void clearSaysWhetherAFailureWasLogged()
    {
        RepeatedFailureLog log;
        PrintLogCapture capture;
        QVERIFY(!log.failing());
        QVERIFY(!log.clear());
        log.warning(QStringLiteral("open failed"));
        QVERIFY(log.failing());
        QVERIFY(log.clear());
        QVERIFY(!log.failing());
    }

    void reminderAfterTheInterval()
    {
        // The five calls before the wait have to fit into these 100 ms, and the wait of 150 ms has
        // to exceed them.
        PrinterTimings::current().failureReminderMs = 100;
        RepeatedFailureLog log;
        PrintLogCapture capture;
        log.warning(QStringLiteral("port cannot be opened"));
        for (int i = 0; i < 4; ++i)
            log.warning(QStringLiteral("port cannot be opened"));
        QCOMPARE(capture.messages(QtWarningMsg).size(), 1);
        QTest::qWait(150); // past the (shortened) reminder interval
        log.warning(QStringLiteral("port cannot be opened"));
        log.warning(QStringLiteral("port cannot be opened"));
        const QStringList lines = capture.messages(QtWarningMsg);
        QCOMPARE(lines.size(), 2);
        // The count covers the four silent repeats and the call that triggers the reminder: 4 + 1
        // = 5. The seventh call starts a new interval and stays silent, so there are two lines in
        // all.
        QCOMPARE(lines.at(1), QStringLiteral("port cannot be opened (still failing: 5 more times since the last report)"));
    }
};

QTEST_GUILESS_MAIN(TestRepeatedFailureLog)
#include "tst_repeatedfailurelog.moc"
