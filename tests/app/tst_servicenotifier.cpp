// The real agent under a stand-in service manager: a datagram socket named by NOTIFY_SOCKET
// that hears "READY=1" once the agent runs and "WATCHDOG=1" at half of WATCHDOG_USEC, and no
// heartbeat while the agent's event loop is stopped (SIGSTOP), as systemd's watchdog needs.
#include "testtime.h"

#include <QtTest>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The service manager's end: every datagram with the time it came.
class NotifySocket : public QObject
{
public:
    explicit NotifySocket(const QByteArray &path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        if (address.sun_path[0] == '@')
            address.sun_path[0] = '\0';
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr *>(&address),
                         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size())) == 0;
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            char buffer[512];
            ssize_t got;
            while ((got = ::recv(m_fd, buffer, sizeof(buffer), 0)) >= 0)
                messages.append({QByteArray(buffer, static_cast<int>(got)), clock.elapsed()});
        });
        clock.start();
    }
    ~NotifySocket() override { ::close(m_fd); }
    bool bound() const { return m_bound; }
    int count(const QByteArray &message) const
    {
        return static_cast<int>(std::count_if(messages.cbegin(), messages.cend(),
                                              [&](const auto &m) { return m.first == message; }));
    }
    QVector<qint64> times(const QByteArray &message) const
    {
        QVector<qint64> result;
        for (const auto &m : messages)
            if (m.first == message)
                result << m.second;
        return result;
    }

    QVector<QPair<QByteArray, qint64>> messages;
    QElapsedTimer clock;

private:
    QByteArray m_path;
    int m_fd = -1;
    bool m_bound = false;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace

class TestServiceNotifier : public QObject
{
    Q_OBJECT

private slots:
    void heartbeat_data();
    void heartbeat();
    void noHeartbeatWhileTheEventLoopIsStopped();

private:
    void startAgent(QProcess &agent, const QTemporaryDir &xdg, const QMap<QString, QString> &environment,
                    bool throughShell = false);
};

// throughShell: started by sh, which sets WATCHDOG_PID to its own pid and execs the agent,
// which keeps it: the agent's pid is known before it starts, as the service manager knows it.
void TestServiceNotifier::startAgent(QProcess &agent, const QTemporaryDir &xdg, const QMap<QString, QString> &environment,
                                     bool throughShell)
{
    QDir().mkpath(xdg.path() + "/VortaWeb/VortaDevService");
    QFile ini(xdg.path() + "/VortaWeb/VortaDevService/VortaDevService.ini");
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Common]\nserverUrl=127.0.0.1\nserverPort=1\nbrowserstart=false\nping=false\n");
    ini.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_DIRS", xdg.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("NOTIFY_SOCKET");
    env.remove("WATCHDOG_USEC");
    env.remove("WATCHDOG_PID");
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    agent.setProcessEnvironment(env);
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.setStandardOutputFile(QProcess::nullDevice());
    env.insert("VDS_NOTIFY_TEST_BINARY", VDS_BINARY_DIR "/bin/VortaDevService");
    agent.setProcessEnvironment(env);
    if (throughShell)
        agent.start("/bin/sh", {"-c", "WATCHDOG_PID=$$ exec \"$VDS_NOTIFY_TEST_BINARY\""});
    else
        agent.start(VDS_BINARY_DIR "/bin/VortaDevService", QStringList());
    QVERIFY2(agent.waitForStarted(), "the agent binary did not start");
}

void TestServiceNotifier::heartbeat_data()
{
    QTest::addColumn<QString>("socketName"); // in the temporary folder; "@" first: abstract
    QTest::addColumn<QString>("watchdogUsec"); // null: not set
    QTest::addColumn<QString>("watchdogPid");  // null: not set; "self", "other"
    QTest::addColumn<bool>("heartbeat");

    QTest::newRow("watchdog of 400 ms: a heartbeat every 200 ms") << "notify" << "400000" << QString() << true;
    QTest::newRow("abstract socket") << "@abstract" << "400000" << QString() << true;
    QTest::newRow("the watchdog meant for this process") << "notify" << "400000" << "self" << true;
    QTest::newRow("no WATCHDOG_USEC: ready, no heartbeat") << "notify" << QString() << QString() << false;
    QTest::newRow("WATCHDOG_PID of another process: no heartbeat") << "notify" << "400000" << "other" << false;
    QTest::newRow("WATCHDOG_USEC not a number: no heartbeat") << "notify" << "soon" << QString() << false;
}

void TestServiceNotifier::heartbeat()
{
    QFETCH(QString, socketName);
    QFETCH(QString, watchdogUsec);
    QFETCH(QString, watchdogPid);
    QFETCH(bool, heartbeat);

    QTemporaryDir xdg;
    const QByteArray path = socketName.startsWith('@')
        ? (socketName + QString::number(QCoreApplication::applicationPid())).toUtf8()
        : (xdg.path() + "/" + socketName).toUtf8();
    NotifySocket manager(path);
    QVERIFY(manager.bound());

    QMap<QString, QString> environment{{"NOTIFY_SOCKET", QString::fromUtf8(path)}};
    if (!watchdogUsec.isNull())
        environment.insert("WATCHDOG_USEC", watchdogUsec);
    if (watchdogPid == "other")
        environment.insert("WATCHDOG_PID", QString::number(QCoreApplication::applicationPid()));
    QProcess agent;
    startAgent(agent, xdg, environment, watchdogPid == "self");

    QTRY_COMPARE_WITH_TIMEOUT(manager.count("READY=1"), 1, TestTime::scaled(15000));
    if (heartbeat) {
        QTRY_VERIFY_WITH_TIMEOUT(manager.count("WATCHDOG=1") >= 8, TestTime::scaled(5000));
        const QVector<qint64> times = manager.times("WATCHDOG=1");
        const double meanGap = double(times.last() - times.first()) / (times.size() - 1);
        // Never faster than half the interval (the coarse timer may fire 5 % early); later
        // only as far as the machine is busy.
        QVERIFY2(meanGap >= 185 && meanGap <= 200 + 100 * TestTime::scale(), qPrintable(QString::number(meanGap)));
    } else {
        // Absence is what is checked: two watchdog intervals pass without a heartbeat.
        QTest::qWait(800);
        QCOMPARE(manager.count("WATCHDOG=1"), 0);
    }
    QCOMPARE(manager.count("READY=1"), 1);
    ::kill(static_cast<pid_t>(agent.processId()), SIGTERM);
    QVERIFY(agent.waitForFinished(TestTime::scaled(10000)));
    QCOMPARE(agent.exitCode(), 0);
}

void TestServiceNotifier::noHeartbeatWhileTheEventLoopIsStopped()
{
    QTemporaryDir xdg;
    const QByteArray path = (xdg.path() + "/notify").toUtf8();
    NotifySocket manager(path);
    QVERIFY(manager.bound());
    QProcess agent;
    startAgent(agent, xdg, {{"NOTIFY_SOCKET", QString::fromUtf8(path)}, {"WATCHDOG_USEC", "200000"}});
    QTRY_VERIFY_WITH_TIMEOUT(manager.count("WATCHDOG=1") >= 3, TestTime::scaled(15000));

    const pid_t pid = static_cast<pid_t>(agent.processId());
    ::kill(pid, SIGSTOP);
    // A datagram sent just before the stop may still be on its way.
    QTest::qWait(200);
    const int beforeStop = manager.count("WATCHDOG=1");
    // Absence is what is checked: ten heartbeat intervals without one.
    QTest::qWait(1000);
    QCOMPARE(manager.count("WATCHDOG=1"), beforeStop);
    ::kill(pid, SIGCONT);
    QTRY_VERIFY_WITH_TIMEOUT(manager.count("WATCHDOG=1") > beforeStop + 2, TestTime::scaled(3000));
    QCOMPARE(manager.count("READY=1"), 1);
    ::kill(pid, SIGTERM);
    QVERIFY(agent.waitForFinished(TestTime::scaled(10000)));
}

QTEST_GUILESS_MAIN(TestServiceNotifier)
#include "tst_servicenotifier.moc"
