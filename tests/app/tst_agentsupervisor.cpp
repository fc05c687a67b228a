// The supervisor's process handling with shell scripts standing in for the agent and for its
// status probe, and short intervals: restarts after a kill, the exits that end the supervisor,
// the hang verdict from unanswered or hanging probes, the end in order, and the record.
#include "agentsupervisor.h"
#include "restartrecord.h"
#include "testtime.h"

#include <QtTest>

#include <csignal>

// Runs a real AgentSupervisor against short shell scripts and compares three views of what
// happened: its signals, the pids the scripts write down, and the restart record on disk. init()
// gives each test, and each data row, a new temporary folder that holds the pid list, the record
// and the end mark, so nothing carries over between rows. options() turns a script into a
// supervisor configuration with delays of a few hundred milliseconds, and recordingAgent() puts
// the pid note in front of a script. The tests depend on the event loop turning inside the QTRY
// macros and qWait(), since the signals and timers arrive there.
class TestAgentSupervisor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void killedAgentIsStartedAgainWithBackOff();
    void exitsThatEndTheSupervisor_data();
    void exitsThatEndTheSupervisor();
    void unansweredProbesEndAHungAgent_data();
    void unansweredProbesEndAHungAgent();
    void endAgentEndsItInOrder();
    void restartRecord_data();
    void restartRecord();

private:
    AgentSupervisor::Options options(const QString &agentScript, const QString &probeScript = QString()) const
    {
        AgentSupervisor::Options o;
        o.program = "/bin/sh";
        o.arguments = QStringList{"-c", agentScript};
        // Without a probe script the probe fields keep their defaults, so only the hang test
        // supplies a probe of its own.
        if (!probeScript.isEmpty()) {
            o.probeProgram = "/bin/sh";
            o.probeArguments = QStringList{"-c", probeScript};
        }
        o.recordFolder = m_dir->path();
        // exitsThatEndTheSupervisor() spells out this same path to plant a stale mark, so the two
        // must change together.
        o.endMarkFile = m_dir->path() + "/ended-in-order";
        o.endInOrderMs = TestTime::scaled(5000);
        // These delays yield the series 100, 200, 400, 400 that the back-off test lists, so a
        // change here needs the same change there.
        o.timings.firstDelayMs = 100;
        o.timings.maxDelayMs = 400;
        o.timings.probeIntervalMs = 100;
        o.timings.probeTimeoutMs = 300;
        // The 3 also appears in the reason text that the hang test expects.
        o.timings.missedProbesForHang = 3;
        return o;
    }
    // Each start of the stand-in agent appends its pid to this file.
    QString startsFile() const { return m_dir->path() + "/starts"; }
    // $$ is the shell's own pid. A script that goes on with "exec sleep 60" keeps that pid, so a
    // signal sent to it hits the sleeping process itself and leaves no child behind.
    QString recordingAgent(const QString &then) const
    {
        // Both values go into one arg() call, which fills the places in a single pass, so a %1
        // inside the script text would not be replaced by the file name.
        return QStringLiteral("echo $$ >> '%1'; %2").arg(startsFile(), then);
    }
    QStringList starts() const
    {
        QFile file(startsFile());
        // No file yet means no start yet, which lets a test poll this from the beginning.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Each echo ends its line with a newline, so "12\n13\n" would split into three parts.
        // Dropping the empty one gives the true count of two.
        return QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestAgentSupervisor::init()
{
    // Replacing the pointer deletes the previous row's folder together with its contents.
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestAgentSupervisor::killedAgentIsStartedAgainWithBackOff()
{
    AgentSupervisor supervisor(options(recordingAgent("exec sleep 60")));
    QSignalSpy started(&supervisor, &AgentSupervisor::agentStarted);
    QSignalSpy finished(&supervisor, &AgentSupervisor::finished);
    supervisor.start();
    QElapsedTimer sinceKill;
    QVector<qint64> gaps;
    // Each round waits for start number n and then kills it. From the second round on, the wait
    // also yields the gap since the previous kill, so four kills and the fifth start below give
    // four gaps.
    for (int kill = 1; kill <= 4; ++kill) {
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), kill, TestTime::scaled(5000));
        if (kill > 1)
            gaps << sinceKill.elapsed();
        ::kill(static_cast<pid_t>(started.last().at(0).toLongLong()), SIGKILL);
        // No events are processed between the kill and this line, so the supervisor cannot learn
        // of the death before the timer runs and the lower bounds hold.
        sinceKill.start();
    }
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 5, TestTime::scaled(5000));
    gaps << sinceKill.elapsed();
    // 100, 200, 400, then 400 at most: never sooner (lower bounds are not scaled).
    const QVector<qint64> delays{100, 200, 400, 400};
    for (int i = 0; i < delays.size(); ++i)
        QVERIFY2(gaps.at(i) >= delays.at(i) && gaps.at(i) < delays.at(i) + TestTime::scaled(2000),
                 qPrintable(QStringLiteral("restart %1 after %2 ms").arg(i + 1).arg(gaps.at(i))));
    QCOMPARE(starts().size(), 5);
    // The first start is not a restart, so five starts count as four.
    QCOMPARE(supervisor.restarts(), 4);
    QCOMPARE(finished.count(), 0);
    const RestartRecord record = readRestartRecord(m_dir->path());
    QVERIFY(record.found);
    QCOMPARE(record.restarts, 4);
    // The 9 is the number of SIGKILL, reported as the exit code of a process that a signal ended.
    QCOMPARE(record.lastReason, QStringLiteral("the agent crashed (exit code 9)"));
    QVERIFY(qAbs(record.lastAt.secsTo(QDateTime::currentDateTimeUtc())) < 60);
}

void TestAgentSupervisor::exitsThatEndTheSupervisor_data()
{
    QTest::addColumn<QString>("then");
    QTest::addColumn<bool>("restarted");

    // The script finds the mark's path in its environment. Exit code 0 ends the supervisor only
    // together with that mark, as the next row shows.
    QTest::newRow("ended in order") << "echo 0 > \"$VDS_ORDERLY_END_FILE\"; exit 0" << false;
    // A process killed under wine reports exit code 0.
    QTest::newRow("exit code 0 without the orderly end") << "exit 0" << true;
    QTest::newRow("another agent runs") << "exit 3" << false;
    QTest::newRow("failed") << "exit 1" << true;
    QTest::newRow("printer thread held") << "exit 4" << true;
    // The shell sends itself the signal, so this is a real death by signal and not just another
    // exit code.
    QTest::newRow("crashed") << "kill -SEGV $$" << true;
}

void TestAgentSupervisor::exitsThatEndTheSupervisor()
{
    QFETCH(QString, then);
    QFETCH(bool, restarted);

    // A mark left by an earlier run says nothing about this one.
    QFile staleMark(m_dir->path() + "/ended-in-order");
    // Opening for writing is enough to create the empty file. If it counted for this run, the row
    // with exit code 0 and no orderly end would finish instead of restarting.
    QVERIFY(staleMark.open(QIODevice::WriteOnly));
    staleMark.close();
    AgentSupervisor supervisor(options(recordingAgent(then)));
    QSignalSpy finished(&supervisor, &AgentSupervisor::finished);
    supervisor.start();
    if (restarted) {
        // At least two, not exactly two: these scripts end at once, so further starts may come
        // before the next poll.
        QTRY_VERIFY_WITH_TIMEOUT(starts().size() >= 2, TestTime::scaled(5000));
        QCOMPARE(finished.count(), 0);
        supervisor.endAgent();
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, TestTime::scaled(5000));
    // Absence is what is checked: several back-off delays pass without a second start.
    QTest::qWait(500);
    QCOMPARE(starts().size(), 1);
    QCOMPARE(readRestartRecord(m_dir->path()).restarts, 0);
}

void TestAgentSupervisor::unansweredProbesEndAHungAgent_data()
{
    // The %1 stays open in the rows because the data function runs once, before init() has made
    // the folder for each row. The test fills it in.
    QTest::addColumn<QString>("probe");

    // The probe answers while the file "answer" exists.
    QTest::newRow("no agent answers (exit code 3)") << "test -f '%1/answer' || exit 3";
    // The sleep far outlasts the 300 ms probe timeout, so this row reaches the verdict by timeouts
    // and not by an exit code.
    QTest::newRow("the probe itself hangs") << "test -f '%1/answer' || exec sleep 60";
}

void TestAgentSupervisor::unansweredProbesEndAHungAgent()
{
    QFETCH(QString, probe);
    QFile answer(m_dir->path() + "/answer");
    QVERIFY(answer.open(QIODevice::WriteOnly));
    answer.close();

    AgentSupervisor supervisor(options(recordingAgent("exec sleep 60"), probe.arg(m_dir->path())));
    QSignalSpy started(&supervisor, &AgentSupervisor::agentStarted);
    supervisor.start();
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, TestTime::scaled(5000));
    // Answered probes keep it running: ten probe intervals.
    QTest::qWait(1000);
    QCOMPARE(started.count(), 1);

    // Only the probe's result changes here. The agent process keeps sleeping as before, so the
    // restart can come only from the missed probes.
    QVERIFY(answer.remove());
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, TestTime::scaled(10000));
    const RestartRecord record = readRestartRecord(m_dir->path());
    QCOMPARE(record.restarts, 1);
    QCOMPARE(record.lastReason,
             QStringLiteral("the agent was hung: it did not answer 3 status probes in a row and was ended"));
    // The first agent is gone, not left beside the second.
    const qint64 first = started.first().at(0).toLongLong();
    // Signal 0 delivers nothing and only tests whether the pid exists. It is polled because a dead
    // process keeps its pid until its parent has collected it.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(static_cast<pid_t>(first), 0) != 0, TestTime::scaled(3000));
    supervisor.endAgent();
}

void TestAgentSupervisor::endAgentEndsItInOrder()
{
    const QString ended = m_dir->path() + "/ended";
    // The stand-in leaves on SIGTERM as the agent does, saying so.
    AgentSupervisor supervisor(options(recordingAgent(
        QStringLiteral("trap 'echo in-order > \"%1\"; exit 0' TERM; while :; do sleep 0.1; done").arg(ended))));
    QSignalSpy started(&supervisor, &AgentSupervisor::agentStarted);
    QSignalSpy finished(&supervisor, &AgentSupervisor::finished);
    supervisor.start();
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, TestTime::scaled(5000));
    supervisor.endAgent();
    // Checked without waiting, as is the signal below: endAgent() has to return only after the
    // agent has ended and finished() has been emitted.
    QVERIFY(QFile::exists(ended));
    QCOMPARE(finished.count(), 1);
    // Absence is what is checked: no restart after the end.
    QTest::qWait(500);
    QCOMPARE(starts().size(), 1);
}

void TestAgentSupervisor::restartRecord_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("restarts");

    QTest::newRow("no file") << QByteArray() << false << 0;
    QTest::newRow("written by the supervisor")
        << QByteArray(R"j({"restarts":2,"lastReason":"the agent crashed (exit code 11)","lastAt":"2027-01-04T04:00:00Z"})j")
        << true << 2;
    QTest::newRow("not JSON") << QByteArray("restarts=2") << false << 0;
    QTest::newRow("negative count") << QByteArray(R"({"restarts":-1})") << false << 0;
    QTest::newRow("count as text") << QByteArray(R"({"restarts":"2"})") << false << 0;
    // Apart from its length this is valid JSON with a valid count, so only the size can be the
    // reason for refusing it. The count of 1 is dropped too, not kept in part.
    QTest::newRow("larger than the bound")
        << QByteArray(R"({"restarts":1,"lastReason":")") + QByteArray(5000, 'x') + QByteArray("\"}") << false << 0;
}

void TestAgentSupervisor::restartRecord()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, found);
    QFETCH(int, restarts);
    // A null array leaves the file out altogether, while other content is written byte for byte.
    // The file closes at the end of this block, which flushes it before the read below.
    if (!content.isNull()) {
        QFile file(RestartRecordFile::fileName(m_dir->path()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const RestartRecord record = readRestartRecord(m_dir->path());
    QCOMPARE(record.found, found);
    QCOMPARE(record.restarts, restarts);
    // Only the row written by the supervisor gets here, so its reason and time can be compared as
    // literals.
    if (found && restarts > 0) {
        QCOMPARE(record.lastReason, QStringLiteral("the agent crashed (exit code 11)"));
        QCOMPARE(record.lastAt, QDateTime(QDate(2027, 1, 4), QTime(4, 0), Qt::UTC));
        // What the supervisor writes reads back the same.
        QVERIFY(writeRestartRecord(m_dir->path(), record));
        const RestartRecord again = readRestartRecord(m_dir->path());
        QCOMPARE(again.restarts, record.restarts);
        QCOMPARE(again.lastReason, record.lastReason);
        QCOMPARE(again.lastAt, record.lastAt);
    }
}

QTEST_GUILESS_MAIN(TestAgentSupervisor)
#include "tst_agentsupervisor.moc"
