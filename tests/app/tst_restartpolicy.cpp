// The supervisor's decisions as a table: a run of events at given times, and what each one
// decides. Times are given to the step, so the back-off of minutes is checked in no time.
#include "restartpolicy.h"

#include <QtTest>

using namespace RestartPolicy;

namespace {

// Each row of the decisions table is one fresh State fed a run of events in order through step(),
// and the words describe() makes of the answers are compared with the expected list, together with
// the restart count. The small builder functions fill a Row with the event, its time and, for an
// exit, how it ended. The reasons table feeds a single exit after a start and compares the text
// given for it. Both use defaultTimings(), which the last test pins, because the delays and times
// written in the rows are worked out from those values.
struct Row
{
    Event event;
    qint64 atMs;
    int exitCode = 0;
    bool crashed = false;
    // True by default, so a row has to say expressly when an exit lacked its orderly end;
    // crashed() leaves it true, and the crash flag alone has to bring the restart.
    bool endedInOrder = true;
};

Row started(qint64 at) { return {Event::AgentStarted, at}; }
Row crashed(qint64 at, int code = 11) { return {Event::AgentExited, at, code, true}; }
Row exited(qint64 at, int code, bool inOrder = true) { return {Event::AgentExited, at, code, false, inOrder}; }
Row missed(qint64 at) { return {Event::ProbeMissed, at}; }
Row answered(qint64 at) { return {Event::ProbeAnswered, at}; }
Row stop(qint64 at) { return {Event::StopRequested, at}; }

// Action and delay of each step, written "start 1000", "end-hung", "quit", "-" (nothing).
QString describe(const Decision &decision)
{
    // The delay is written out for StartAgent alone, so a delay set on another action would go
    // unnoticed here.
    switch (decision.action) {
    case Action::None: return QStringLiteral("-");
    case Action::StartAgent: return QStringLiteral("start %1").arg(decision.delayMs);
    case Action::EndHungAgent: return QStringLiteral("end-hung");
    case Action::EndAgent: return QStringLiteral("end");
    case Action::Quit: return QStringLiteral("quit");
    }
    // Reached by a value outside the cases above; the empty text equals no expected entry, so the
    // comparison fails.
    return QString();
}

} // namespace

// Needed for the columns of this type: addColumn and QFETCH carry their values through the
// meta-type system.
Q_DECLARE_METATYPE(Row)
Q_DECLARE_METATYPE(QVector<Row>)

class TestRestartPolicy : public QObject
{
    Q_OBJECT

private slots:
    void decisions_data();
    void decisions();
    void reasons_data();
    void reasons();
    void defaults();
};

void TestRestartPolicy::decisions_data()
{
    QTest::addColumn<QVector<Row>>("events");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("restarts");

    const qint64 min = 60000;
    // Each start comes at the crash time plus the delay just decided: the crash at 10 gives 1000,
    // so the next start is at 1010. Doubling runs 1000, 2000, 4000 up to 32000; the next would be
    // 64000 and is held at 60000, where it stays.
    QTest::newRow("crash after crash doubles the delay up to 60 s")
        << QVector<Row>{started(0), crashed(10), started(1010), crashed(1020), started(3020), crashed(3030),
                        started(7030), crashed(7040), started(15040), crashed(15050), started(31050), crashed(31060),
                        started(63060), crashed(63070), started(123070), crashed(123080)}
        << QStringList{"-", "start 1000", "-", "start 2000", "-", "start 4000", "-", "start 8000",
                       "-", "start 16000", "-", "start 32000", "-", "start 60000", "-", "start 60000"}
        << 8;
    // The last run lasts from 3020 for exactly 600000 ms, so the limit itself already counts as
    // stable: 1000 follows instead of 4000. The restart count is a total and goes on to 3.
    QTest::newRow("ten minutes up starts the back-off afresh")
        << QVector<Row>{started(0), crashed(10), started(1010), crashed(1020), started(3020), crashed(3020 + 10 * min)}
        << QStringList{"-", "start 1000", "-", "start 2000", "-", "start 1000"} << 3;
    // A run of 599999 ms, one short of the limit, so the second delay is 2000.
    QTest::newRow("just under ten minutes up keeps the back-off")
        << QVector<Row>{started(0), crashed(10), started(1010), crashed(1010 + 10 * min - 1)}
        << QStringList{"-", "start 1000", "-", "start 2000"} << 2;
    QTest::newRow("a non-zero exit is restarted like a crash")
        << QVector<Row>{started(0), exited(50, 1), started(1050), exited(1100, -1)}
        << QStringList{"-", "start 1000", "-", "start 2000"} << 2;
    QTest::newRow("a held printer thread's exit code is restarted")
        << QVector<Row>{started(0), exited(70000, ExitPrinterHeld)} << QStringList{"-", "start 1000"} << 1;
    QTest::newRow("an orderly exit ends the supervisor too")
        << QVector<Row>{started(0), exited(5000, ExitOrderly)} << QStringList{"-", "quit"} << 0;
    // The same exit code as in the row above; the missing orderly end alone turns quitting into a
    // restart.
    QTest::newRow("exit code 0 without the orderly end: killed, restarted")
        << QVector<Row>{started(0), exited(5000, ExitOrderly, false)} << QStringList{"-", "start 1000"} << 1;
    QTest::newRow("another agent holds the lock: no second one is fought for")
        << QVector<Row>{started(0), exited(10000, ExitAnotherAgentRuns)} << QStringList{"-", "quit"} << 0;
    // The crash flag is weighed before the code, so a code that could have a meaning in a normal
    // exit has none here.
    QTest::newRow("exit code 3 from a crash is a crash")
        << QVector<Row>{started(0), crashed(10, 3)} << QStringList{"-", "start 1000"} << 1;
    // Ending the hung agent is not yet a restart: the new start is decided, and counted, when its
    // exit arrives.
    QTest::newRow("three probes missed in a row: hung, ended, started again")
        << QVector<Row>{started(0), missed(10000), missed(20000), missed(30000), crashed(30010, 9)}
        << QStringList{"-", "-", "-", "end-hung", "start 1000"} << 1;
    // Without the reset at 30000 the miss at 40000 would be the third and end a healthy agent.
    QTest::newRow("an answer between misses starts the count again")
        << QVector<Row>{started(0), missed(10000), missed(20000), answered(30000), missed(40000), missed(50000),
                        missed(60000)}
        << QStringList{"-", "-", "-", "-", "-", "-", "end-hung"} << 0;
    QTest::newRow("misses while the hung agent is ending decide nothing more")
        << QVector<Row>{started(0), missed(1), missed(2), missed(3), missed(4), missed(5), crashed(6)}
        << QStringList{"-", "-", "-", "end-hung", "-", "-", "start 1000"} << 1;
    // Two misses come before the crash and three during the back-off. If the start at 1003 did not
    // clear them, the miss at 1004 would already report a hang.
    QTest::newRow("misses before the restarted agent runs count for nothing")
        << QVector<Row>{started(0), missed(1), missed(2), crashed(3), missed(4), missed(5), missed(6), started(1003),
                        missed(1004), missed(1005)}
        << QStringList{"-", "-", "-", "start 1000", "-", "-", "-", "-", "-", "-"} << 1;
    // The same exit, a crash with code 9, brings a start in the row of three missed probes; the
    // earlier stop changes its meaning.
    QTest::newRow("a stop ends the agent, its exit ends the supervisor, not a restart")
        << QVector<Row>{started(0), stop(100), crashed(150, 9)} << QStringList{"-", "end", "quit"} << 0;
    // The count is 1 although the second agent never ran, since a restart is counted when it is
    // decided. With no agent left to end, the stop gives quit directly instead of end.
    QTest::newRow("a stop during the back-off ends the supervisor at once")
        << QVector<Row>{started(0), crashed(10), stop(500)} << QStringList{"-", "start 1000", "quit"} << 1;
    // No AgentStarted comes between the failures, so the back-off has to grow without any run to
    // measure.
    QTest::newRow("a program that cannot start is tried again with back-off")
        << QVector<Row>{{Event::StartFailed, 0}, {Event::StartFailed, 1000}, {Event::StartFailed, 3000}}
        << QStringList{"start 1000", "start 2000", "start 4000"} << 3;
}

void TestRestartPolicy::decisions()
{
    QFETCH(QVector<Row>, events);
    QFETCH(QStringList, expected);
    QFETCH(int, restarts);

    // step() changes this state from call to call, so each data row needs its own and the events
    // have to go in by time.
    State state;
    QStringList actual;
    for (const Row &row : events) {
        const Decision decision = step(state, {row.event, row.atMs, row.exitCode, row.crashed, row.endedInOrder}, defaultTimings());
        actual << describe(decision);
        // Whatever starts or ends the agent says why, for the log and the record.
        if (decision.action == Action::StartAgent || decision.action == Action::EndHungAgent)
            QVERIFY2(!decision.reason.isEmpty(), qPrintable(describe(decision)));
    }
    QCOMPARE(actual, expected);
    QCOMPARE(state.restarts, restarts);
}

void TestRestartPolicy::reasons_data()
{
    QTest::addColumn<Row>("exit");
    QTest::addColumn<QString>("reason");

    QTest::newRow("segmentation fault") << crashed(10, 11) << "the agent crashed (exit code 11)";
    // As a signed 32-bit int the code is -1073741819; the expected text shows that it is printed
    // as unsigned hexadecimal, while small codes stay decimal.
    QTest::newRow("Windows access violation")
        << crashed(10, static_cast<int>(0xC0000005u)) << "the agent crashed (exit code 0xC0000005)";
    QTest::newRow("exit code 1") << exited(10, 1) << "the agent ended with exit code 1";
    QTest::newRow("exit code 0 without the orderly end")
        << exited(10, 0, false) << "the agent ended without its orderly end (exit code 0)";
    // The code is written as a number, so the text and the value behind it are held together.
    QTest::newRow("printer held")
        << exited(10, 4) << "the agent ended because a ticket held the printer thread too long (exit code 4)";
}

void TestRestartPolicy::reasons()
{
    QFETCH(Row, exit);
    QFETCH(QString, reason);
    State state;
    // The exit needs a run to end, so a start goes in first; its decision is of no interest here.
    step(state, {Event::AgentStarted, 0}, defaultTimings());
    QCOMPARE(step(state, {exit.event, exit.atMs, exit.exitCode, exit.crashed, exit.endedInOrder}, defaultTimings()).reason, reason);
}

void TestRestartPolicy::defaults()
{
    const Timings timings = defaultTimings();
    QCOMPARE(timings.firstDelayMs, 1000);
    QCOMPARE(timings.maxDelayMs, 60000);
    // QCOMPARE wants the same type on both sides, hence the cast for the one 64-bit field.
    QCOMPARE(timings.stableUpMs, qint64(600000));
    QCOMPARE(timings.probeIntervalMs, 10000);
    QCOMPARE(timings.probeTimeoutMs, 15000);
    QCOMPARE(timings.missedProbesForHang, 3);
}

QTEST_GUILESS_MAIN(TestRestartPolicy)
#include "tst_restartpolicy.moc"
