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
QStringList g_lines;
QtMessageHandler g_previous = nullptr;
void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_lines << message;
    if (g_previous)
        g_previous(type, context, message);
}

int countLines(const QString &needle)
{
    int n = 0;
    for (const QString &line : qAsConst(g_lines))
        n += line.contains(needle) ? 1 : 0;
    return n;
}
} // namespace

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
    void outputIsDrained_data();
    void outputIsDrained();

private:
    QTemporaryDir m_dir;
    QString script(const QString &name, const QByteArray &body);
};

void TestBrowserSupervisor::initTestCase()
{
    QVERIFY(m_dir.isValid());
    g_previous = qInstallMessageHandler(capture);
}

void TestBrowserSupervisor::init()
{
    g_lines.clear();
    BrowserTimings &t = BrowserTimings::current();
    t.firstRestartMs = 100;
    t.maxRestartMs = 400;
    t.stableRunMs = 600;
}

QString TestBrowserSupervisor::script(const QString &name, const QByteArray &body)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body + "\n") < 0)
        return QString();
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void TestBrowserSupervisor::exitsAreRestartedWithBackOff_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("exitCode");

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
    clock.start();
    supervisor.start(script(QStringLiteral("exits.sh"), body), {});
    QTRY_VERIFY_WITH_TIMEOUT(starts.count() >= 6, TestTime::scaled(5000));
    QVERIFY(exits.count() >= 5);
    QCOMPARE(exits.first().at(0).toInt(), exitCode);
    QCOMPARE(exits.first().at(1).toBool(), false);
    // Gaps between starts: 100, 200, 400, 400, 400 ms plus the run and start time of each.
    const QList<int> delays{100, 200, 400, 400, 400};
    for (int i = 0; i < delays.size(); ++i) {
        const qint64 gap = startedAt.at(i + 1) - startedAt.at(i);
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
    QList<qint64> exitedAt, startedAt;
    connect(&supervisor, &BrowserSupervisor::started, [&] { startedAt << clock.elapsed(); });
    connect(&supervisor, &BrowserSupervisor::exited, [&] { exitedAt << clock.elapsed(); });
    clock.start();
    // Runs longer than stableRunMs each time: every restart comes after the first delay.
    supervisor.start(script(QStringLiteral("runs.sh"), "sleep 0.7"), {});
    QTRY_VERIFY_WITH_TIMEOUT(starts.count() >= 4, TestTime::scaled(8000));
    for (int i = 0; i < 3; ++i) {
        const qint64 wait = startedAt.at(i + 1) - exitedAt.at(i);
        QVERIFY2(wait >= 100 && wait < 190, qPrintable(QStringLiteral("restart %1 after %2 ms").arg(i).arg(wait)));
    }
    supervisor.stop();
}

void TestBrowserSupervisor::killedBrowserIsRestarted()
{
    BrowserSupervisor supervisor;
    QSignalSpy starts(&supervisor, &BrowserSupervisor::started);
    QSignalSpy exits(&supervisor, &BrowserSupervisor::exited);
    supervisor.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    QTRY_COMPARE(starts.count(), 1);
    const qint64 first = supervisor.processId();
    QVERIFY(first > 0);
    QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
    QTRY_COMPARE(exits.count(), 1);
    QCOMPARE(exits.first().at(1).toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(starts.count(), 2, TestTime::scaled(2000));
    QVERIFY(supervisor.processId() != first);
    QCOMPARE(countLines(QStringLiteral("browser crashed or was killed")), 1);
    supervisor.stop();
    QVERIFY(!supervisor.isRunning());
}

void TestBrowserSupervisor::missingProgramIsLoggedAndRetried()
{
    BrowserSupervisor supervisor;
    QSignalSpy starts(&supervisor, &BrowserSupervisor::started);
    supervisor.start(m_dir.filePath(QStringLiteral("no-such-browser")), {});
    QVERIFY(countLines(QStringLiteral("browser failed to start: ") + m_dir.filePath(QStringLiteral("no-such-browser"))) == 1);
    // 100 + 200 + 400 ms: three more attempts within a second, each logged.
    QTRY_VERIFY_WITH_TIMEOUT(countLines(QStringLiteral("browser failed to start: ")) >= 4, TestTime::scaled(2000));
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
    QVERIFY(!stopped.isRunning());
    QCOMPARE(::kill(pid_t(pid), 0), -1); // gone (reaped by the process object)

    // release(): the browser keeps running, but its exit is not followed by a restart.
    BrowserSupervisor released;
    QSignalSpy releasedStarts(&released, &BrowserSupervisor::started);
    QSignalSpy releasedExits(&released, &BrowserSupervisor::exited);
    released.start(script(QStringLiteral("short.sh"), "sleep 0.3"), {});
    QTRY_COMPARE(releasedStarts.count(), 1);
    released.release();
    QVERIFY(released.isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(releasedExits.count(), 1, TestTime::scaled(3000));
    QTest::qWait(300); // longer than the first restart delay: no restart may come
    QCOMPARE(releasedStarts.count(), 1);
    QCOMPARE(countLines(QStringLiteral("starting it again")), 0);
    QCOMPARE(countLines(QStringLiteral("browser ended, exit code 0")), 1);
}

void TestBrowserSupervisor::outputIsDrained_data()
{
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("yes on stdout") << QByteArray("exec yes");
    QTest::newRow("yes on stderr") << QByteArray("exec yes >&2");
    QTest::newRow("both streams") << QByteArray(
        "exec python3 -c 'import sys\nwhile 1: sys.stdout.write(\"o\" * 65536); sys.stderr.write(\"e\" * 65536)'");
}

void TestBrowserSupervisor::outputIsDrained()
{
    QFETCH(QByteArray, body);

    BrowserSupervisor supervisor;
    QSignalSpy starts(&supervisor, &BrowserSupervisor::started);
    const qint64 before = residentKb();
    supervisor.start(script(QStringLiteral("noisy.sh"), body), {});
    QTRY_COMPARE(starts.count(), 1);
    QTest::qWait(1500); // the browser writes hundreds of megabytes meanwhile
    QVERIFY(supervisor.isRunning());
    const qint64 grown = residentKb() - before;
    QVERIFY2(grown < 20 * 1024, qPrintable(QStringLiteral("grew by %1 kB").arg(grown)));
    supervisor.stop();
    QTRY_VERIFY(!supervisor.isRunning());
}

QTEST_GUILESS_MAIN(TestBrowserSupervisor)
#include "tst_browsersupervisor.moc"
