// The real agent with the INI files operators and accidents produce: one written by hand in
// Notepad (UTF-8 without a byte-order mark, CRLF, typos and values the agent cannot use), one of
// 100 MB, and the journal's priorities on every console line, those before the log file included.
#include "agentprocess.h"
#include "privatenetwork.h"
#include "residentmemory.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QtTest>

#include <sys/stat.h>

namespace {

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

} // namespace

class TestAgentConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestNetwork::usePrivateNetwork(); }
    void handWrittenIniIsReadAndItsMistakesLoggedOnce();
    void hugeIniIsRefusedAndNeverWrittenOver();
    void consoleLinesCarryJournalPriorities();
    void noSecretReachesALogLine();
};

void TestAgentConfig::handWrittenIniIsReadAndItsMistakesLoggedOnce()
{
    AgentProcess agent;
    // As Notepad saves it: UTF-8 without a byte-order mark, CRLF, no line end at the very end.
    QVERIFY(agent.writeIni(QString::fromUtf8("; Киоск у входа, зал 2\r\n"
                                             "[Common]\r\n"
                                             "serverPort=abc\r\n"
                                             "DevID=Киоск-1\r\n"
                                             "browserstart=false\r\n"
                                             "[Log]\r\n"
                                             "LogDebug=true\r\n"
                                             "[Printr]\r\n"
                                             "printerName=Талоны\r\n"
                                             "[Printer]\r\n"
                                             "printerType=nonsense\r\n"
                                             "printerName=Талоны\r\n"
                                             "pageSize=A77")
                               .toUtf8()));
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    QVERIFY2(agent.waitForLog("reading printer settings from file"), qPrintable(agent.errorString()));

    // The Cyrillic device ID arrives as written.
    QCOMPARE(agent.logLines(QString::fromUtf8("WebSocket device ID: \"Киоск-1\"")).size(), 2);
    const QStringList once{
        "read as UTF-8 (no byte-order mark)",
        "serverPort in [Common] is \"abc\", not a number",
        "group [Printr] holds printer settings, but they are not used",
        "printerType \"nonsense\" in [Printer] is not a printer kind the agent knows",
        "pageSize \"A77\" in [Printer] is not a paper size the agent knows",
        // Logged before the log file was open: kept for it.
        "group \"Log\" key \"LogDebug\" read as \"logDebug\"",
        "Error read log path from settings: logPath is not found!",
    };
    for (const QString &text : once)
        QVERIFY2(agent.logLines(text).size() == 1, qPrintable(text + "\n" + agent.log().right(6000)));
    // The early lines follow the banner, so they are in this start's part of the log.
    const QString log = agent.log();
    QVERIFY(log.indexOf("lines logged before the log file was opened follow") > log.indexOf("Log started"));
    QVERIFY(log.indexOf("serverPort in [Common]") > log.indexOf("lines logged before the log file was opened"));
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
}

void TestAgentConfig::hugeIniIsRefusedAndNeverWrittenOver()
{
    AgentProcess agent;
    // A log appended to the INI by mistake: 100 MB of lines the agent would each warn about.
    {
        QByteArray bytes("[Common]\nbrowserstart=false\nserverPort=1\n");
        bytes.reserve(100 * 1000 * 1000 + 100);
        for (int i = 0; bytes.size() < 100 * 1000 * 1000; ++i)
            bytes += "DEBUG    12:00:00.000 | line" + QByteArray::number(i) + " = a log line written into the INI\n";
        QVERIFY(agent.writeIni(bytes));
    }
    const QString ini = agent.configFolder() + "/VortaDevService.ini";
    const qint64 size = QFileInfo(ini).size();
    const QByteArray hash = fileHash(ini);

    QElapsedTimer started;
    started.start();
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    // Ready (printer started, session opened) in seconds; it took minutes when every line was read.
    QVERIFY2(agent.waitForLog("reading printer settings from file", 1, 20000), qPrintable(agent.errorString()));
    const qint64 readyMs = started.elapsed();
    const qint64 peakKb = peakResidentKb(agent.processId());
    qInfo("ready after %lld ms, peak resident memory %lld kB", readyMs, peakKb);
    QVERIFY2(readyMs < 20000, qPrintable(QString::number(readyMs)));
    // Less than the file itself (34 MB measured, 62 MB under AddressSanitizer): its text was
    // never held whole, not even for a moment.
    QVERIFY2(peakKb > 0 && peakKb < size / 1024, qPrintable(QString::number(peakKb)));

    // One error, at critical level, with the size and the limit; no line of the file warned about.
    const QStringList errors = agent.logLines("is not read: it is", "CRITICAL");
    QVERIFY2(errors.size() == 1, qPrintable(agent.log().right(4000)));
    QVERIFY(errors.first().contains(QStringLiteral("it is %1 bytes, more than the limit of 1048576 bytes; the built-in "
                                                   "defaults are used, and the agent does not save over it")
                                        .arg(size)));
    QCOMPARE(agent.logLines("unknown key").size(), 0);
    QCOMPARE(agent.logLines("WARNING").size() + agent.logLines("CRITICAL").size() < 20, true);
    // The defaults: no port from the file, the default one.
    QCOMPARE(agent.logLines("WebSocket port: 8080").size(), 1);

    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
    QCOMPARE(QFileInfo(ini).size(), size);
    QCOMPARE(fileHash(ini), hash);
}

void TestAgentConfig::consoleLinesCarryJournalPriorities()
{
    // As systemd starts a unit: the standard error is the journal's stream, and JOURNAL_STREAM
    // names it.
    AgentProcess agent([](const QString &folder) {
        AgentProcess::Launch launch = AgentProcess::linuxLaunch(folder);
        const auto base = launch.environment;
        launch.environment = [base, folder] {
            QProcessEnvironment env = base();
            // The file AgentProcess sends the standard error to: made now, truncated, not replaced, at the start.
            const QString path = folder + "/stderr.txt";
            QFile(path).open(QIODevice::WriteOnly);
            struct stat info;
            if (::stat(QFile::encodeName(path).constData(), &info) == 0)
                env.insert("JOURNAL_STREAM", QStringLiteral("%1:%2").arg(qulonglong(info.st_dev)).arg(qulonglong(info.st_ino)));
            return env;
        };
        return launch;
    });
    QVERIFY(agent.writeIni("[Common]\nserverPort=99999\nbrowserstart=false\n[Log]\nlogpath=\n[Printer]\nprinterName=Q\n"));
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    QVERIFY2(agent.waitForLog("reading printer settings from file"), qPrintable(agent.errorString()));
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));

    QFile err(agent.privateFolder() + "/stderr.txt");
    QVERIFY(err.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = err.readAll().split('\n');
    QByteArrayList nonEmpty;
    for (const QByteArray &line : lines) {
        if (!line.trimmed().isEmpty())
            nonEmpty << line;
    }
    // The warnings before the log file (the port, the key in another case) among them.
    QVERIFY2(nonEmpty.size() >= 3, nonEmpty.join('\n').constData());
    bool sawPort = false;
    for (const QByteArray &line : qAsConst(nonEmpty)) {
        QVERIFY2(QRegularExpression("^<[2-7]>(WARNING|CRITICAL|FATAL) ").match(QString::fromUtf8(line)).hasMatch(),
                 line.constData());
        if (line.contains("serverPort in [Common] is 99999, out of range")) {
            QVERIFY(line.startsWith("<4>WARNING "));
            sawPort = true;
        }
    }
    QVERIFY(sawPort);
    // Standard output is not the journal's stream here: no prefixes there.
    QFile out(agent.privateFolder() + "/stdout.txt");
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray outText = out.readAll();
    QVERIFY2(QRegularExpression("^(DEBUG|INFO) ").match(QString::fromUtf8(outText)).hasMatch(), outText.left(300).constData());
    QVERIFY(!outText.contains("\n<"));
}

void TestAgentConfig::noSecretReachesALogLine()
{
    AgentProcess agent;
    QVERIFY(agent.writeIni("[Common]\n"
                           "serverUrl=kiosk:Sekret1@127.0.0.1\n"
                           "browserstart=false\n"
                           "browserparam=--kiosk --app=https://front:Sekret2@127.0.0.1/ "
                           "--proxy-server=http://px:Sekret3@127.0.0.1:3128\n"
                           "proxyPassword=Sekret4\n"
                           "[Printer]\n"
                           "printerName=Q\n"
                           "spoolerPassword=Sekret5\n"));
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    QVERIFY2(agent.waitForLog("New setting"), qPrintable(agent.errorString()));
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));

    // The lines that carried them are there, masked.
    QVERIFY2(agent.logLines("kiosk:***@127.0.0.1").size() >= 2, qPrintable(agent.log().right(6000)));
    QCOMPARE(agent.logLines("settings  QMap(").size(), 1);
    QVERIFY(agent.logLines("settings  QMap(").first().contains("https://front:***@127.0.0.1/"));
    QVERIFY(agent.logLines("settings  QMap(").first().contains("http://px:***@127.0.0.1:3128"));
    QVERIFY(agent.logLines("settings  QMap(").first().contains("(\"proxyPassword\", QVariant(QString, \"***\"))"));
    QCOMPARE(agent.logLines("printerSettings  QMap(").size(), 1);
    QVERIFY(agent.logLines("New setting  \"spoolerPassword\" QVariant(QString, \"***\")").size() == 1);
    // Nowhere in clear: the day's file, the console (the journal's stream) and its other half.
    QFile out(agent.privateFolder() + "/stdout.txt");
    QFile err(agent.privateFolder() + "/stderr.txt");
    QVERIFY(out.open(QIODevice::ReadOnly) && err.open(QIODevice::ReadOnly));
    const QByteArray everything = agent.log().toUtf8() + out.readAll() + err.readAll();
    for (const char *secret : {"Sekret1", "Sekret2", "Sekret3", "Sekret4", "Sekret5"})
        QVERIFY2(!everything.contains(secret), secret);
}

QTEST_GUILESS_MAIN(TestAgentConfig)
#include "tst_agentconfig.moc"
