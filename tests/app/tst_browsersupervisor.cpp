// The browser supervisor with real programs: one that exits at once, one that is killed, one
// that does not exist, one that writes without end; the back-off with shortened intervals.
#include "browsersupervisor.h"
#include "residentmemory.h"
#include "testtime.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {
// Holds the messages logged since init() last cleared it. capture() fills it and countLines()
// searches it, so a count covers the whole of the current test row, including all supervisors used
// in it.
QStringList g_lines;
// The handler that was active before capture(). Messages are passed on to it, so they still show
// up in the test output.
QtMessageHandler g_previous = nullptr;
void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_lines << message;
    if (g_previous)
        g_previous(type, context, message);
}

// Counts lines, not occurrences: a line that contains the text twice adds one. Matching is by part
// of a line, so a short text such as "killed" also finds longer messages.
int countLines(const QString &needle)
{
    int n = 0;
    for (const QString &line : qAsConst(g_lines))
        n += line.contains(needle) ? 1 : 0;
    return n;
}
} // namespace

// Starts BrowserSupervisor on small programs and checks it by its signals, by the state of the
// real process and by the log lines caught in g_lines. init() clears those lines and shortens the
// shared BrowserTimings before each row, and the numbers in the tests are derived from the values
// set there. script() writes the shell programs into one folder that lasts for the whole class.
// Timing is measured with a clock started before the supervisor, and most tests call stop() at
// their end so that the restarts cease.
class TestBrowserSupervisor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void exitsAreRestartedWithBackOff_data();
    void exitsAreRestartedWithBackOff();
    void longRunResetsTheBackOff();
    void killedBrowserIsRestarted();
    void missingProgramIsLoggedAndRetried();
    void stopAndReleaseEndSupervision();
    void endedPolitelyThenKilled_data();
    void endedPolitelyThenKilled();
    void newStartWaitsForTheEndingBrowser();
    void outputIsDrained_data();
    void outputIsDrained();

private:
    // Shared by all tests and rows, so a script of the same name is overwritten by the next row,
    // while a file that is appended to needs a name of its own per row.
    QTemporaryDir m_dir;
    QString script(const QString &name, const QByteArray &body);
};

void TestBrowserSupervisor::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Installed once for the whole run. The return value is the handler to forward to, and
    // capture() allows for it being null.
    g_previous = qInstallMessageHandler(capture);
}

void TestBrowserSupervisor::init()
{
    g_lines.clear();
    // A reference to shared settings, not a copy, so the values apply to the supervisors the tests
    // create afterwards.
    BrowserTimings &t = BrowserTimings::current();
    t.firstRestartMs = 100;
    t.maxRestartMs = 400;
    // longRunResetsTheBackOff() runs its program for 0.7 s to pass this limit, and the scripts
    // that exit at once stay below it.
    t.stableRunMs = 600;
    // The log text expected in endedPolitelyThenKilled() names these 400 ms.
    t.endGraceMs = 400;
}

// Returns the path of an executable script, or an empty string if the file could not be opened or
// written.
QString TestBrowserSupervisor::script(const QString &name, const QByteArray &body)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body + "\n") < 0)
        return QString();
    // Closed before use so that the text is on disk, and because Linux can refuse to run a file
    // that is still open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void TestBrowserSupervisor::exitsAreRestartedWithBackOff_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("exitCode");

    // A browser that leaves with success is restarted just like one that fails. The crash flag
    // must be false for both rows.
    QTest::newRow("exit code 0") << QByteArray("exit 0") << 0;
    QTest::newRow("exit code 3") << QByteArray("exit 3") << 3;
}

void TestBrowserSupervisor::exitsAreRestartedWithBackOff()
{
    QFETCH(QByteArray, body);
    QFETCH(int, exitCode);

    BrowserSupervisor supervisor;
    QSignalSpy starts(&supervisor, &BrowserSupervisor::started);
    QSignalSpy exits(&supervisor, &BrowserSupervisor::exited);
    QElapsedTimer clock;
    QList<qint64> startedAt;
    connect(&supervisor, &BrowserSupervisor::started, [&] { startedAt << clock.elapsed(); });
    // The clock has to run before start(), since the lambda above reads it at the first start.
    clock.start();
    supervisor.start(script(QStringLiteral("exits.sh"), body), {});
    QTRY_VERIFY_WITH_TIMEOUT(starts.count() >= 6, TestTime::scaled(5000));
    // The sixth start can only follow a fifth exit. More may have happened by now, hence lower
    // bounds here and in the log counts.
    QVERIFY(exits.count() >= 5);
    QCOMPARE(exits.first().at(0).toInt(), exitCode);
    QCOMPARE(exits.first().at(1).toBool(), false);
    // Gaps between starts: 100, 200, 400, 400, 400 ms plus the run and start time of each.
    const QList<int> delays{100, 200, 400, 400, 400};
    for (int i = 0; i < delays.size(); ++i) {
        const qint64 gap = startedAt.at(i + 1) - startedAt.at(i);
        // The lower bound proves the growth: a third gap of 200 ms would fail against 400. The 250
        // ms above it leave room for starting and running the script.
        QVERIFY2(gap >= delays.at(i) && gap < delays.at(i) + 250,
                 qPrintable(QStringLiteral("gap %1: %2 ms").arg(i).arg(gap)));
    }
    QVERIFY(countLines(QStringLiteral("browser started: ")) >= 6);
    QVERIFY(countLines(QStringLiteral("browser exited, exit code %1; starting it again in").arg(exitCode)) >= 5);
    supervisor.stop();
}

void TestBrowserSupervisor::longRunResetsTheBackOff()
{
    BrowserSupervisor supervisor;
    QSignalSpy starts(&supervisor, &BrowserSupervisor::started);
    QElapsedTimer clock;
    // Waits are taken from exit to the next start, not from start to start, so the length of the
    // run does not enter into them.
    QList<qint64> exitedAt, startedAt;
    connect(&supervisor, &BrowserSupervisor::started, [&] { startedAt << clock.elapsed(); });
    connect(&supervisor, &BrowserSupervisor::exited, [&] { exitedAt << clock.elapsed(); });
    clock.start();
    // Runs longer than stableRunMs each time: every restart comes after the first delay.
    supervisor.start(script(QStringLiteral("runs.sh"), "sleep 0.7"), {});
    QTRY_VERIFY_WITH_TIMEOUT(starts.count() >= 4, TestTime::scaled(8000));
    for (int i = 0; i < 3; ++i) {
        const qint64 wait = startedAt.at(i + 1) - exitedAt.at(i);
        // The upper bound lies below the second delay of 200 ms, so a back-off that had not been
        // reset would fail at the second restart.
        QVERIFY2(wait >= 100 && wait < 190, qPrintable(QStringLiteral("restart %1 after %2 ms").arg(i).arg(wait)));
    }
    supervisor.stop();
}

void TestBrowserSupervisor::killedBrowserIsRestarted()
{
    BrowserSupervisor supervisor;
    QSignalSpy starts(&supervisor, &BrowserSupervisor::started);
    QSignalSpy exits(&supervisor, &BrowserSupervisor::exited);
    // The program is run directly, without a shell, so processId() is the sleeping process that
    // receives the signal.
    supervisor.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    QTRY_COMPARE(starts.count(), 1);
    const qint64 first = supervisor.processId();
    QVERIFY(first > 0);
    QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
    QTRY_COMPARE(exits.count(), 1);
    // The second argument tells a death by signal from an exit, which the tests with exit codes
    // expect to be false.
    QCOMPARE(exits.first().at(1).toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(starts.count(), 2, TestTime::scaled(2000));
    QVERIFY(supervisor.processId() != first);
    QCOMPARE(countLines(QStringLiteral("browser crashed or was killed")), 1);
    supervisor.stop();
    // stop() only begins the end, so the test polls until the process is gone before the
    // supervisor is destroyed.
    QTRY_VERIFY(!supervisor.isRunning());
}

void TestBrowserSupervisor::missingProgramIsLoggedAndRetried()
{
    BrowserSupervisor supervisor;
    QSignalSpy starts(&supervisor, &BrowserSupervisor::started);
    supervisor.start(m_dir.filePath(QStringLiteral("no-such-browser")), {});
    // Counted straight after start(), with no event loop turn between, so the first failure has to
    // be logged within that call.
    QVERIFY(countLines(QStringLiteral("browser failed to start: ") + m_dir.filePath(QStringLiteral("no-such-browser"))) == 1);
    // 100 + 200 + 400 ms: three more attempts within a second, each logged.
    QTRY_VERIFY_WITH_TIMEOUT(countLines(QStringLiteral("browser failed to start: ")) >= 4, TestTime::scaled(2000));
    // A failed attempt must not be announced as a start, however often it is repeated.
    QCOMPARE(starts.count(), 0);
    supervisor.stop();
}

void TestBrowserSupervisor::stopAndReleaseEndSupervision()
{
    // stop(): the browser ends and stays ended.
    BrowserSupervisor stopped;
    QSignalSpy stoppedStarts(&stopped, &BrowserSupervisor::started);
    stopped.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    QTRY_COMPARE(stoppedStarts.count(), 1);
    const qint64 pid = stopped.processId();
    stopped.stop();
    QTRY_VERIFY(!stopped.isRunning());
    QCOMPARE(::kill(pid_t(pid), 0), -1); // gone (reaped by the process object)

    // release(): the browser keeps running, but its exit is not followed by a restart.
    BrowserSupervisor released;
    QSignalSpy releasedStarts(&released, &BrowserSupervisor::started);
    QSignalSpy releasedExits(&released, &BrowserSupervisor::exited);
    released.start(script(QStringLiteral("short.sh"), "sleep 0.3"), {});
    QTRY_COMPARE(releasedStarts.count(), 1);
    released.release();
    QVERIFY(released.isRunning());
    // The exit is still reported after release(). Only the restart that would follow it is
    // dropped.
    QTRY_COMPARE_WITH_TIMEOUT(releasedExits.count(), 1, TestTime::scaled(3000));
    QTest::qWait(300); // longer than the first restart delay: no restart may come
    QCOMPARE(releasedStarts.count(), 1);
    // The log has not been cleared since init(), so this covers the stopped browser as well as the
    // released one.
    QCOMPARE(countLines(QStringLiteral("starting it again")), 0);
    QCOMPARE(countLines(QStringLiteral("browser ended, exit code 0")), 1);
}

void TestBrowserSupervisor::endedPolitelyThenKilled_data()
{
    QTest::addColumn<QByteArray>("onTerm");    // the browser's answer to the close request
    QTest::addColumn<bool>("byDestructor");    // the agent's end rather than a save
    QTest::addColumn<bool>("killed");

    QTest::newRow("save, the browser ends") << QByteArray("exit 0") << false << false;
    // With an empty answer the trap only writes its note and the loop goes on, so the browser
    // outlives the request.
    QTest::newRow("save, the browser ignores the request") << QByteArray("") << false << true;
    QTest::newRow("agent's end, the browser ends") << QByteArray("exit 0") << true << false;
    QTest::newRow("agent's end, the browser ignores the request") << QByteArray("") << true << true;
}

void TestBrowserSupervisor::endedPolitelyThenKilled()
{
    QFETCH(QByteArray, onTerm);
    QFETCH(bool, byDestructor);
    QFETCH(bool, killed);
    // A newly made BrowserTimings shows the default of 3000 ms. The 400 ms from init() are set
    // only in the shared object.
    QCOMPARE(BrowserTimings().endGraceMs, 3000);

    // The browser notes the request, as a real one would clean up its temporary folders.
    const QString asked = m_dir.filePath(QStringLiteral("asked-%1").arg(QString::fromLatin1(QTest::currentDataTag()).remove(QRegularExpression("[^a-z]"))));
    // A shell runs a trap only after its current command has ended, so the loop sleeps in steps of
    // 0.05 s to answer quickly.
    const QString browser = script(QStringLiteral("polite.sh"),
                                   "trap 'echo asked >> \"" + asked.toUtf8() + "\"; " + onTerm + "' INT\n"
                                   "while :; do sleep 0.05; done");
    // Held by pointer so that half of the rows can destroy the supervisor in the middle of the
    // test.
    auto supervisor = std::make_unique<BrowserSupervisor>();
    QSignalSpy starts(supervisor.get(), &BrowserSupervisor::started);
    supervisor->start(browser, {});
    QTRY_COMPARE(starts.count(), 1);
    // Kept now because the supervisor may no longer exist when the process is looked up.
    const pid_t pid = pid_t(supervisor->processId());
    QTest::qWait(100); // the shell has set its trap

    QElapsedTimer clock;
    clock.start();
    if (byDestructor) {
        // The destructor has to wait for the browser to end, even through the grace period,
        // because the pid is checked right afterwards with no polling.
        supervisor.reset();
    } else {
        supervisor->stop();
        // The GUI thread is not held for the grace period.
        QVERIFY2(clock.elapsed() < 200, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(!supervisor->isRunning(), TestTime::scaled(3000));
    }
    const qint64 ended = clock.elapsed();
    QCOMPARE(::kill(pid, 0), -1);
    // The note's name is made from the letters of the row name, for example "savethebrowserends",
    // so a note from another row cannot be mistaken for this one.
    QFile note(asked);
    QVERIFY2(note.open(QIODevice::ReadOnly) && note.readAll().startsWith("asked"), "no close request reached it");
    QCOMPARE(countLines(QStringLiteral("of the request to close, killed")), killed ? 1 : 0);
    if (killed) {
        // The kill may come only once the whole grace period has passed. An end before 400 ms, as
        // in the other branch, means the browser left by itself.
        QVERIFY2(ended >= 400, qPrintable(QString::number(ended)));
        QVERIFY(countLines(QStringLiteral("browser did not end within 400 ms of the request to close, killed")) == 1);
    } else {
        QVERIFY2(ended < 400, qPrintable(QString::number(ended)));
        QCOMPARE(countLines(QStringLiteral("browser ended, exit code 0")), 1);
    }
    QCOMPARE(countLines(QStringLiteral("starting it again")), 0);
}

void TestBrowserSupervisor::newStartWaitsForTheEndingBrowser()
{
    // As a save does: stop, then start at once, while the old browser takes its time to end.
    const QString slow = script(QStringLiteral("slow.sh"), "trap 'sleep 0.2; exit 0' INT\nwhile :; do sleep 0.05; done");
    BrowserSupervisor supervisor;
    QSignalSpy starts(&supervisor, &BrowserSupervisor::started);
    QSignalSpy exits(&supervisor, &BrowserSupervisor::exited);
    supervisor.start(slow, {});
    QTRY_COMPARE(starts.count(), 1);
    const pid_t first = pid_t(supervisor.processId());
    QTest::qWait(100); // the shell has set its trap
    supervisor.stop();
    supervisor.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    // The second start() is accepted while the old process is still there, but held back: the
    // count of starts stays at 1 until the exit.
    QVERIFY(supervisor.isEnding());
    QCOMPARE(starts.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(starts.count(), 2, TestTime::scaled(2000));
    // The old one had ended, in its own time, before the new one started.
    QCOMPARE(exits.count(), 1);
    QCOMPARE(::kill(first, 0), -1);
    QCOMPARE(countLines(QStringLiteral("killed")), 0);
    QVERIFY(supervisor.processId() != first);
    supervisor.stop();
    QTRY_VERIFY(!supervisor.isRunning());
}

void TestBrowserSupervisor::outputIsDrained_data()
{
    QTest::addColumn<QByteArray>("body");

    // With exec the writer takes the shell's place, so the supervised process is the one that
    // stop() has to end.
    QTest::newRow("yes on stdout") << QByteArray("exec yes");
    QTest::newRow("yes on stderr") << QByteArray("exec yes >&2");
    // The line break inside the quotes is needed, since Python does not allow a while statement
    // after another statement on the same line.
    QTest::newRow("both streams") << QByteArray(
        "exec python3 -c 'import sys\nwhile 1: sys.stdout.write(\"o\" * 65536); sys.stderr.write(\"e\" * 65536)'");
}

void TestBrowserSupervisor::outputIsDrained()
{
    QFETCH(QByteArray, body);

    BrowserSupervisor supervisor;
    QSignalSpy starts(&supervisor, &BrowserSupervisor::started);
    // Measured before the start so that only growth during the run counts.
    const qint64 before = residentKb();
    supervisor.start(script(QStringLiteral("noisy.sh"), body), {});
    QTRY_COMPARE(starts.count(), 1);
    QTest::qWait(1500); // the browser writes hundreds of megabytes meanwhile
    QVERIFY(supervisor.isRunning());
    const qint64 grown = residentKb() - before;
    // The limit is 20 MB. Output that was collected instead of thrown away would pass it many
    // times over in the 1.5 s.
    QVERIFY2(grown < 20 * 1024, qPrintable(QStringLiteral("grew by %1 kB").arg(grown)));
    supervisor.stop();
    QTRY_VERIFY(!supervisor.isRunning());
}

QTEST_GUILESS_MAIN(TestBrowserSupervisor)
#include "tst_browsersupervisor.moc"
