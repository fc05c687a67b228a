// What a monitoring tool sees: the real agent binary asked with --status while it runs against
// the real broker and a queue of a private CUPS scheduler, through the states an administrator
// meets (subscribed and ready, a ticket printed, a printer that needs attention or cannot print,
// a hung agent, a broker gone), with no agent at all, and from another account; and the support
// bundle written from the command line with and without a running agent.
#include "agentprocess.h"
#include "e2esupport.h"
#include "instancechannel.h"
#include "nodepeer.h"
#include "privatecupsd.h"
#include "testtime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <csignal>

namespace {
struct StatusAnswer
{
    int exitCode = -1;
    QJsonObject document;
    QByteArray output;
    QByteArray errors;
    qint64 elapsedMs = 0;
};

bool isSubscribe(const QJsonObject &e, const QString &devId)
{
    return e.value(QStringLiteral("event")) == QLatin1String("subscribe")
        && e.value(QStringLiteral("destination")).toString() == QStringLiteral("/device/%1/command").arg(devId);
}

// A second start of the binary in the agent's environment, as an administrator runs it.
QProcess *startCommand(const AgentProcess &agent, const QStringList &arguments)
{
    auto *process = new QProcess;
    process->setProcessEnvironment(AgentProcess::linuxLaunch(agent.privateFolder()).environment());
    process->setWorkingDirectory(agent.privateFolder());
    process->start(AgentProcess::binary(), arguments);
    return process;
}

QString reasonsOf(const StatusAnswer &answer)
{
    QStringList reasons;
    for (const QJsonValue &reason : answer.document.value(QStringLiteral("reasons")).toArray())
        reasons << reason.toString();
    return reasons.join(QLatin1String(" | "));
}

QByteArray unzipped(const QString &zip, const QString &entry, bool *ok)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, entry});
    *ok = unzip.waitForFinished(20000) && unzip.exitStatus() == QProcess::NormalExit && unzip.exitCode() == 0;
    return unzip.readAllStandardOutput();
}

QStringList zipNames(const QString &zip)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip});
    unzip.waitForFinished(20000);
    return QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

class TestE2eMonitoring : public QObject
{
    Q_OBJECT

    E2e::SpoolerAndBroker m_peers;
    QString m_why;

    QString ini(const QString &devId) const
    {
        // A password in the address and a password key: neither may reach the document or the bundle.
        return QStringLiteral("[Common]\nserverUrl=kiosk:s3cretword@127.0.0.1\nserverPort=%1\nDevID=%2\n"
                              "browserstart=false\nping=false\nadminPassword=s3cretword\n"
                              "[Printer]\nprinterType=typical\nprinterName=Kiosk\nupdateInterval=200\n")
            .arg(m_peers.broker.port())
            .arg(devId);
    }

    StatusAnswer askStatus(const AgentProcess &agent)
    {
        StatusAnswer answer;
        QElapsedTimer elapsed;
        elapsed.start();
        std::unique_ptr<QProcess> process(startCommand(agent, {QStringLiteral("--status")}));
        if (!process->waitForFinished(TestTime::scaled(20000))) {
            process->kill();
            process->waitForFinished(5000);
            return answer;
        }
        answer.elapsedMs = elapsed.elapsed();
        answer.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -2;
        answer.output = process->readAllStandardOutput();
        answer.errors = process->readAllStandardError();
        answer.document = QJsonDocument::fromJson(answer.output).object();
        return answer;
    }

    // Asks until the exit code is the one expected; false after timeoutMs (scaled), with the last answer.
    bool statusBecomes(const AgentProcess &agent, int exitCode, int timeoutMs, StatusAnswer *last,
                       const std::function<bool(const StatusAnswer &)> &also = nullptr)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            *last = askStatus(agent);
            if (last->exitCode == exitCode && (!also || also(*last)))
                return true;
            if (timer.hasExpired(TestTime::scaled(timeoutMs))) {
                m_why = QStringLiteral("exit code %1, expected %2; output: %3; errors: %4")
                            .arg(last->exitCode)
                            .arg(exitCode)
                            .arg(QString::fromUtf8(last->output), QString::fromUtf8(last->errors));
                return false;
            }
            QTest::qWait(100);
        }
    }

    bool startAgent(AgentProcess &agent, const QString &devId)
    {
        if (!agent.writeIni(ini(devId).toUtf8()) || !agent.start()) {
            m_why = agent.errorString();
            return false;
        }
        if (!m_peers.broker.waitFor([&](const QJsonObject &e) { return isSubscribe(e, devId); }, 15000)) {
            m_why = m_peers.broker.errorString() + agent.errorString();
            return false;
        }
        return true;
    }

    int writeBundle(const AgentProcess &agent, const QString &path, QByteArray *output, QByteArray *errors)
    {
        std::unique_ptr<QProcess> process(startCommand(agent, {QStringLiteral("--support-bundle"), path}));
        if (!process->waitForFinished(TestTime::scaled(30000))) {
            process->kill();
            process->waitForFinished(5000);
            return -1;
        }
        *output = process->readAllStandardOutput();
        *errors = process->readAllStandardError();
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -2;
    }

    QString releaseFile() const { return m_peers.cupsd.controlFolder(QStringLiteral("Kiosk")) + QStringLiteral("/release"); }

private slots:
    void initTestCase()
    {
        const QString started = m_peers.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QString error;
        QVERIFY2(m_peers.cupsd.addTestBackendQueue(QStringLiteral("Kiosk"), &error), qPrintable(error));
        // Jobs end as soon as the backend has them.
        QVERIFY(QFile(releaseFile()).open(QIODevice::WriteOnly));
    }

    void cleanupTestCase()
    {
        m_peers.stop();
    }

    void noAgentIsUnknown()
    {
        AgentProcess agent;
        QVERIFY(agent.writeIni(ini(QStringLiteral("61")).toUtf8()));
        const StatusAnswer answer = askStatus(agent);
        QCOMPARE(answer.exitCode, 3);
        QCOMPARE(answer.document.value(QStringLiteral("health")).toString(), QStringLiteral("unknown"));
        // Nobody listens: said at once, not after the 5 s an agent has to answer.
        QVERIFY2(answer.elapsedMs < TestTime::scaled(4000), qPrintable(QString::number(answer.elapsedMs)));
        // The question started nothing: no log of an agent, no connection to the broker.
        QVERIFY(!QFileInfo::exists(agent.logFolder()));

        // The support bundle needs no agent; it then holds no status.
        const QString zip = agent.privateFolder() + QStringLiteral("/bundle without agent.zip");
        QByteArray output;
        QByteArray errors;
        QCOMPARE(writeBundle(agent, zip, &output, &errors), 0);
        QCOMPARE(QString::fromUtf8(output), zip + QLatin1Char('\n'));
        const QStringList names = zipNames(zip);
        QVERIFY2(names.contains(QStringLiteral("VortaDevService.ini")), qPrintable(names.join(',')));
        QVERIFY2(names.contains(QStringLiteral("printers.txt")), qPrintable(names.join(',')));
        QVERIFY2(!names.contains(QStringLiteral("status.json")), qPrintable(names.join(',')));
        bool ok = false;
        const QByteArray settings = unzipped(zip, QStringLiteral("VortaDevService.ini"), &ok);
        QVERIFY(ok);
        QVERIFY2(!settings.contains("s3cretword"), settings.constData());
        QVERIFY2(settings.contains("DevID=61"), settings.constData());
        const QByteArray printers = unzipped(zip, QStringLiteral("printers.txt"), &ok);
        QVERIFY2(printers.contains("Kiosk"), printers.constData());

        // A file that cannot be written: the reason, and an exit code a script can test.
        const QString nowhere = agent.privateFolder() + QStringLiteral("/no such folder/b.zip");
        QVERIFY(writeBundle(agent, nowhere, &output, &errors) > 0);
        QVERIFY2(errors.contains("support bundle not written to"), errors.constData());
        QVERIFY(output.isEmpty());
    }

    void agentThroughItsStates()
    {
        AgentProcess agent;
        QVERIFY2(startAgent(agent, QStringLiteral("62")), qPrintable(m_why));

        // Subscribed, the queue ready.
        StatusAnswer answer;
        QVERIFY2(statusBecomes(agent, 0, 15000, &answer, [](const StatusAnswer &a) {
                     return a.document.value("printer").toObject().value("state").toArray().contains("PRINTER_STATUS_READY");
                 }),
                 qPrintable(m_why));
        QCOMPARE(answer.document.value("health").toString(), QString("ok"));
        QCOMPARE(answer.document.value("pid").toInt(), int(agent.processId()));
        const QJsonObject server = answer.document.value("server").toObject();
        QCOMPARE(server.value("state").toString(), QString("subscribed"));
        QVERIFY(QDateTime::fromString(server.value("subscribedSince").toString(), Qt::ISODate).isValid());
        QCOMPARE(server.value("url").toString(), QStringLiteral("ws://kiosk:***@127.0.0.1:%1/vorta-dev-service").arg(m_peers.broker.port()));
        QVERIFY2(!answer.output.contains("s3cretword"), answer.output.constData());
        QCOMPARE(answer.document.value("printer").toObject().value("name").toString(), QString("Kiosk"));
        QCOMPARE(answer.document.value("printer").toObject().value("kind").toString(), QString("typical"));
        QCOMPARE(answer.document.value("tickets").toObject().value("printed").toInt(), 0);
        QVERIFY(answer.document.value("tickets").toObject().value("lastAt").isNull());
        // A second start with --status is not a second agent: the running one says nothing of one.
        QVERIFY(agent.logLines(QStringLiteral("another VortaDevService runs")).isEmpty());

        // A ticket from the server: the counter moves.
        QVERIFY(m_peers.client.command({{QStringLiteral("cmd"), QStringLiteral("publish")},
                                  {QStringLiteral("destination"), QStringLiteral("/device/62/command")},
                                  {QStringLiteral("body"), E2e::printBody(QStringLiteral("<p>A-017</p>"))}}));
        QVERIFY2(statusBecomes(agent, 0, 15000, &answer, [](const StatusAnswer &a) {
                     return a.document.value("tickets").toObject().value("printed").toInt() == 1;
                 }),
                 qPrintable(m_why));
        const QJsonObject tickets = answer.document.value("tickets").toObject();
        QCOMPARE(tickets.value("lastResult").toString(), QString("printed"));
        QCOMPARE(tickets.value("failed").toInt(), 0);
        QVERIFY(QDateTime::fromString(tickets.value("lastAt").toString(), Qt::ISODate).isValid());
        QVERIFY(answer.document.value("server").toObject().value("lastFrameSecondsAgo").isDouble());

        // Toner low: printing goes on, a person is needed soon.
        QVERIFY(m_peers.cupsd.run(QStringLiteral("lpadmin"), {"-p", "Kiosk", "-o", "printer-state-reasons=toner-low-report"}));
        QVERIFY2(statusBecomes(agent, 1, 15000, &answer), qPrintable(m_why));
        QCOMPARE(answer.document.value("health").toString(), QString("degraded"));
        QVERIFY2(reasonsOf(answer).contains("PRINTER_STATUS_TONER_LOW"), qPrintable(reasonsOf(answer)));
        // For the record of a run: a whole document as an administrator sees it.
        qInfo().noquote() << "degraded agent's answer:\n" + QString::fromUtf8(answer.output);

        // The queue paused: nothing can print.
        QVERIFY(m_peers.cupsd.run(QStringLiteral("lpadmin"), {"-p", "Kiosk", "-o", "printer-state-reasons=none"}));
        QVERIFY(m_peers.cupsd.run(QStringLiteral("cupsdisable"), {QStringLiteral("Kiosk")}));
        QVERIFY2(statusBecomes(agent, 2, 15000, &answer), qPrintable(m_why));
        QVERIFY2(reasonsOf(answer).contains("PRINTER_STATUS_PAUSED"), qPrintable(reasonsOf(answer)));
        QVERIFY(m_peers.cupsd.run(QStringLiteral("cupsenable"), {QStringLiteral("Kiosk")}));
        QVERIFY2(statusBecomes(agent, 0, 15000, &answer), qPrintable(m_why));

        // The support bundle beside a running agent carries its status, without secrets.
        const QString zip = agent.privateFolder() + QStringLiteral("/bundle.zip");
        QByteArray output;
        QByteArray errors;
        QCOMPARE(writeBundle(agent, zip, &output, &errors), 0);
        QCOMPARE(QString::fromUtf8(output), zip + QLatin1Char('\n'));
        bool ok = false;
        const QJsonObject bundled = QJsonDocument::fromJson(unzipped(zip, QStringLiteral("status.json"), &ok)).object();
        QVERIFY(ok);
        QCOMPARE(bundled.value("pid").toInt(), int(agent.processId()));
        QCOMPARE(bundled.value("tickets").toObject().value("printed").toInt(), 1);
        for (const QString &name : zipNames(zip)) {
            const QByteArray content = unzipped(zip, name, &ok);
            QVERIFY2(!content.contains("s3cretword"), qPrintable(name));
        }

        // A hung agent (its event loop stopped) answers nothing: unknown, after the 5 s it had.
        QVERIFY(::kill(pid_t(agent.processId()), SIGSTOP) == 0);
        answer = askStatus(agent);
        QVERIFY(::kill(pid_t(agent.processId()), SIGCONT) == 0);
        QCOMPARE(answer.exitCode, 3);
        QCOMPARE(answer.document.value("health").toString(), QString("unknown"));
        QVERIFY2(answer.elapsedMs >= 5000, qPrintable(QString::number(answer.elapsedMs)));
        QVERIFY2(answer.elapsedMs < 5000 + TestTime::scaled(4000), qPrintable(QString::number(answer.elapsedMs)));
        QVERIFY2(statusBecomes(agent, 0, 15000, &answer), qPrintable(m_why));

        // The broker gone: down once the agent has been without its subscription for over 10 s.
        m_peers.broker.stop();
        QElapsedTimer gone;
        gone.start();
        QVERIFY2(statusBecomes(agent, 2, 15000, &answer), qPrintable(m_why));
        QVERIFY2(gone.elapsed() > 10000, qPrintable(QString::number(gone.elapsed())));
        QVERIFY2(reasonsOf(answer).contains("Not subscribed to the server for"), qPrintable(reasonsOf(answer)));
        QVERIFY(answer.document.value("server").toObject().value("subscribedSince").isNull());
        QVERIFY(answer.document.value("server").toObject().value("reconnects").toInt() >= 1);
        QVERIFY(m_peers.broker.restart());

        // The counters in the agent's last line.
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
        const QStringList last = agent.logLines(QStringLiteral("printed 1, failed 0, refused 0, reconnects "), "INFO");
        QVERIFY2(last.size() == 1, qPrintable(agent.log().right(2000)));
        QVERIFY2(QRegularExpression(QStringLiteral("reconnects [1-9]\\d*, up \\d+ s\\s*$")).match(last.first()).hasMatch(),
                 qPrintable(last.first()));
    }

    // The channel is the account's own: another account can neither ask it nor reach its socket.
    void anotherAccountCannotRead()
    {
        if (::geteuid() != 0)
            QFAIL("needs root to run a command as the account nobody (run the test command as root)");
        AgentProcess agent;
        QVERIFY2(startAgent(agent, QStringLiteral("63")), qPrintable(m_why));
        StatusAnswer answer;
        QVERIFY2(statusBecomes(agent, 0, 15000, &answer), qPrintable(m_why));

        // The socket's name as the agent computes it, in the same environment as this test.
        const QString socket = InstanceChannel::nameFor(agent.configFolder());
        QVERIFY2(QFileInfo::exists(socket), qPrintable(socket));

        // Straight at the socket, as nobody: refused by its folder, so no document.
        QProcess nobody;
        nobody.start(QStringLiteral("setpriv"), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "socat", "-t", "3",
                                                 "-", QStringLiteral("UNIX-CONNECT:") + socket});
        QVERIFY(nobody.waitForStarted(5000));
        nobody.write("status\n");
        nobody.closeWriteChannel();
        QVERIFY(nobody.waitForFinished(TestTime::scaled(15000)));
        QVERIFY2(!nobody.readAllStandardOutput().contains("health"), "another account read the status");
        QVERIFY2(nobody.exitCode() != 0, nobody.readAllStandardError().constData());

        // The same socket answers this account.
        QProcess self;
        self.start(QStringLiteral("socat"), {"-t", "3", "-", QStringLiteral("UNIX-CONNECT:") + socket});
        QVERIFY(self.waitForStarted(5000));
        self.write("status\n");
        self.closeWriteChannel();
        QVERIFY(self.waitForFinished(TestTime::scaled(15000)));
        QVERIFY2(self.readAllStandardOutput().contains("\"health\": \"ok\""), "the owner's own request was not answered");
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
    }
};

QTEST_GUILESS_MAIN(TestE2eMonitoring)
#include "tst_e2e_monitoring.moc"
