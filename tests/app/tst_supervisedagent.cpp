// The real program as its own supervisor ("--supervise"): an agent killed with SIGKILL is back
// within 10 s, the restart is in the supervisor's log with its exit code and in the restart
// record; a second supervisor leaves at once; ending the supervisor ends the agent in order.
#include "restartrecord.h"
#include "testtime.h"

#include <QtTest>

#include <csignal>

class TestSupervisedAgent : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void killedAgentComesBack();
    void agentEndedInOrderEndsTheSupervisor();

private:
    QString configFolder() const { return m_xdg->path() + "/VortaWeb/VortaDevService"; }
    QString logFolder() const { return configFolder() + "/logs"; }
    QString supervisorLog() const
    {
        return logFolder() + "/" + QDate::currentDate().toString("yyyy-MM-dd") + "-VortaDevService-supervisor.log";
    }
    QString agentLog() const
    {
        return logFolder() + "/" + QDate::currentDate().toString("yyyy-MM-dd") + "-VortaDevService.log";
    }
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The agents' pids in the order the supervisor's log says it started them.
    QList<qint64> agentPids() const
    {
        QList<qint64> pids;
        const QRegularExpression started("supervisor: agent started, pid (\\d+)");
        auto it = started.globalMatch(QString::fromUtf8(readFile(supervisorLog())));
        while (it.hasNext())
            pids << it.next().captured(1).toLongLong();
        return pids;
    }
    static bool alive(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }
    void start(QProcess &process, const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_DIRS", m_xdg->path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("NOTIFY_SOCKET");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_xdg->path());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(VDS_BINARY_DIR "/bin/VortaDevService", arguments);
        QVERIFY2(process.waitForStarted(), "the agent binary did not start");
    }
    // The running agent's status document, as `--status` prints it (empty when none answers).
    QJsonObject askStatus()
    {
        QProcess ask;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_DIRS", m_xdg->path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        ask.setProcessEnvironment(env);
        ask.start(VDS_BINARY_DIR "/bin/VortaDevService", {"--status"});
        if (!ask.waitForFinished(TestTime::scaled(10000)))
            return {};
        return QJsonDocument::fromJson(ask.readAllStandardOutput()).object();
    }
    std::unique_ptr<QTemporaryDir> m_xdg;
};

void TestSupervisedAgent::init()
{
    m_xdg = std::make_unique<QTemporaryDir>();
    QDir().mkpath(configFolder());
    QFile ini(configFolder() + "/VortaDevService.ini");
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Common]\r\nserverUrl=127.0.0.1\r\nserverPort=1\r\nbrowserstart=false\r\n");
}

// A failed check leaves the supervisor killed by its QProcess and its agent behind: ended here.
void TestSupervisedAgent::cleanup()
{
    for (qint64 pid : agentPids()) {
        if (alive(pid))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

void TestSupervisedAgent::killedAgentComesBack()
{
    QProcess supervisor;
    start(supervisor, {"--supervise", "-noping"});
    QTRY_COMPARE_WITH_TIMEOUT(agentPids().size(), 1, TestTime::scaled(10000));
    const qint64 first = agentPids().first();
    QVERIFY(first != supervisor.processId());
    QTRY_VERIFY_WITH_TIMEOUT(readFile(agentLog()).contains("Log started"), TestTime::scaled(10000));

    ::kill(static_cast<pid_t>(first), SIGKILL);
    QElapsedTimer sinceKill;
    sinceKill.start();
    QTRY_COMPARE_WITH_TIMEOUT(agentPids().size(), 2, TestTime::scaled(10000));
    QVERIFY2(sinceKill.elapsed() < 10000, qPrintable(QString::number(sinceKill.elapsed())));
    const qint64 second = agentPids().at(1);
    QVERIFY(alive(second));
    QVERIFY(readFile(supervisorLog())
                .contains("supervisor: the agent crashed (exit code 9); starting it again in 1 s (restart 1)"));
    const RestartRecord record = readRestartRecord(logFolder());
    QCOMPARE(record.restarts, 1);
    QCOMPARE(record.lastReason, QStringLiteral("the agent crashed (exit code 9)"));
    // The restarted agent took the instance lock the killed one left: it logs, not refuses.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(agentLog()).count("Log started") >= 2, TestTime::scaled(15000));
    // Its status tells a monitoring check about the restart.
    QJsonObject status;
    QTRY_VERIFY_WITH_TIMEOUT((status = askStatus()).contains("restarts"), TestTime::scaled(15000));
    QCOMPARE(status.value("restarts").toInt(), 1);
    QCOMPARE(status.value("lastRestart").toObject().value("reason").toString(), QStringLiteral("the agent crashed (exit code 9)"));

    // A second supervisor of the same configuration starts no agent.
    QProcess secondSupervisor;
    start(secondSupervisor, {"--supervise"});
    QVERIFY(secondSupervisor.waitForFinished(TestTime::scaled(10000)));
    QCOMPARE(secondSupervisor.exitCode(), 3);
    QVERIFY(readFile(supervisorLog()).contains("supervisor: another supervisor runs with this configuration"));
    QCOMPARE(agentPids().size(), 2);

    // Ending the supervisor ends its agent in order first.
    ::kill(static_cast<pid_t>(supervisor.processId()), SIGTERM);
    QVERIFY(supervisor.waitForFinished(TestTime::scaled(20000)));
    QCOMPARE(supervisor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(supervisor.exitCode(), 0);
    QVERIFY(!alive(second));
    QVERIFY(readFile(supervisorLog()).contains("supervisor: the supervisor was asked to end; asking the agent to end"));
    QVERIFY(!readFile(supervisorLog()).contains("ending it by force"));
    QCOMPARE(agentPids().size(), 2);
}

// taskkill or SIGTERM to the agent alone: it ends in order, marks it, and the supervisor, which
// must not fight an end someone asked for, ends too.
void TestSupervisedAgent::agentEndedInOrderEndsTheSupervisor()
{
    QProcess supervisor;
    start(supervisor, {"--supervise", "-noping"});
    QTRY_COMPARE_WITH_TIMEOUT(agentPids().size(), 1, TestTime::scaled(10000));
    QTRY_VERIFY_WITH_TIMEOUT(readFile(agentLog()).contains("Log started"), TestTime::scaled(10000));
    ::kill(static_cast<pid_t>(agentPids().first()), SIGTERM);
    QVERIFY(supervisor.waitForFinished(TestTime::scaled(15000)));
    QCOMPARE(supervisor.exitCode(), 0);
    QVERIFY2(readFile(supervisorLog()).contains("supervisor: the agent ended in order (exit code 0); the supervisor ends"),
             readFile(supervisorLog()).right(2000).constData());
    QCOMPARE(agentPids().size(), 1);
    QCOMPARE(readRestartRecord(logFolder()).restarts, 0);
}

QTEST_GUILESS_MAIN(TestSupervisedAgent)
#include "tst_supervisedagent.moc"
