// The agent as a kiosk runs it for months, end to end: the real binary with a real broker; the
// supervised browser (a program that writes without end, one that exits at once, one that is
// missing, one that is killed, and Debian's chromium); the termination signals; one agent per
// configuration, and the restart that waits for the old one; print files of two agents sharing
// a folder.
#include "agentprocess.h"
#include "e2esupport.h"
#include "nodepeer.h"
#include "peerevents.h"
#include "residentmemory.h"
#include "testtime.h"
#include "x11stacking.h"
#include "xvfbdisplay.h"

#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {
using PeerEvents::isEvent;

// Milliseconds since midnight of each log line's time stamp ("INFO     13:08:41.893 | ...").
QList<qint64> logTimes(const QStringList &lines)
{
    static const QRegularExpression stamp(QStringLiteral("^\\w+\\s+(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d) "));
    QList<qint64> times;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = stamp.match(line);
        if (m.hasMatch())
            times << ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60 + m.captured(3).toLongLong()) * 1000
                    + m.captured(4).toLongLong();
    }
    return times;
}

bool processAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Processes whose command line holds needle (and also, when given, alsoHolding).
int processesWith(const QByteArray &needle, const QByteArray &alsoHolding = QByteArray())
{
    int n = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        entry.toLongLong(&number);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!number || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = cmdline.readAll();
        if (line.contains(needle) && line.contains(alsoHolding))
            ++n;
    }
    return n;
}

// Waits for a browser with its helpers: three processes or more carrying the profile. The wait
// ends at the event; its bound is generous because a first start of Chromium on a busy 2-core
// machine was seen to take more than 30 s. On failure it says what the agent logged of its browser.
bool chromiumRuns(const AgentProcess &agent, const QByteArray &marker, QString *why)
{
    QElapsedTimer waited;
    waited.start();
    const qint64 bound = TestTime::scaled(60000);
    int seen = 0;
    while ((seen = processesWith(marker)) < 3) {
        if (waited.hasExpired(bound)) {
            *why = QStringLiteral("%1 processes with %2 after %3 ms; what the agent logged of its browser:\n%4")
                       .arg(seen)
                       .arg(QString::fromUtf8(marker))
                       .arg(waited.elapsed())
                       .arg(agent.logLines(QStringLiteral("browser")).join(QLatin1Char('\n')));
            return false;
        }
        QTest::qWait(50);
    }
    return true;
}

// The browser parameters of a kiosk's Chromium in a profile of the test's own, quiet on the
// network; mode is --headless or --kiosk.
QByteArray chromiumParameters(const QByteArray &mode, const QString &profile)
{
    QByteArray params = mode + " --disable-gpu --disable-quic --no-first-run --disable-background-networking "
                               "--disable-component-update --disable-sync --user-data-dir="
        + profile.toUtf8();
    if (::geteuid() == 0)
        params += " --no-sandbox";
    return params + " about:blank";
}

// The pid in the newest "browser started: <program>, pid N" line.
qint64 lastBrowserPid(const AgentProcess &agent)
{
    const QStringList lines = agent.logLines(QStringLiteral("browser started: "));
    if (lines.isEmpty())
        return 0;
    static const QRegularExpression pid(QStringLiteral("pid (\\d+)"));
    return pid.match(lines.last()).captured(1).toLongLong();
}
} // namespace

class TestE2eKiosk : public QObject
{
    Q_OBJECT

    NodePeer m_broker{QStringLiteral("broker.js")};
    QTemporaryDir m_dir;
    // The agent starts a browser only where it can be seen: a display of this test's own, which
    // every agent inherits.
    XvfbDisplay m_display;

    QByteArray ini(const QByteArray &devId, const QByteArray &common, const QByteArray &groups = QByteArray()) const
    {
        return "[Common]\nserverUrl=127.0.0.1\nserverPort=" + QByteArray::number(m_broker.port()) + "\nDevID=" + devId
            + "\nping=false\n" + common + "\n" + groups;
    }

    static QString channel(const QByteArray &devId) { return QStringLiteral("/device/%1/command").arg(QLatin1String(devId)); }

    QString script(const QString &name, const QByteArray &body)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body + "\n") < 0)
            return QString();
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        return path;
    }

private slots:
    void initTestCase();
    void terminationRequestLeavesInOrder_data();
    void terminationRequestLeavesInOrder();
    void secondAgentWithTheSameConfigurationExits();
    void restartedAgentWaitsForTheOldOne();
    void twoAgentsPrintingIntoOneFolder();
    void noisyBrowserLeavesTheAgentFlat();
    void browserFailuresBackOff_data();
    void browserFailuresBackOff();
    void killedBrowserIsStartedAgainAndEndsWithTheAgent();
    void realChromiumIsSupervised();
    void withoutADisplayNoBrowserIsStarted();
    void operatorWindowStaysAboveTheKioskBrowser();
};

void TestE2eKiosk::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_broker.start(), qPrintable(m_broker.errorString()));
    QString error;
    QVERIFY2(m_display.start(96, &error), qPrintable(error));
    qputenv("DISPLAY", m_display.name().toLocal8Bit());
    qunsetenv("WAYLAND_DISPLAY");
}

void TestE2eKiosk::terminationRequestLeavesInOrder_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QByteArray>("devId");

    QTest::newRow("SIGTERM") << int(SIGTERM) << QByteArray("51");
    QTest::newRow("SIGINT") << int(SIGINT) << QByteArray("52");
    QTest::newRow("SIGHUP (terminal closed, session ended)") << int(SIGHUP) << QByteArray("53");
}

void TestE2eKiosk::terminationRequestLeavesInOrder()
{
    QFETCH(int, signalNumber);
    QFETCH(QByteArray, devId);

    AgentProcess agent;
    QVERIFY(agent.writeIni(ini(devId, "browserstart=false\n")));
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    QJsonObject subscribe;
    QVERIFY2(m_broker.waitFor(isEvent(QStringLiteral("subscribe"), channel(devId)), 15000, &subscribe),
             qPrintable(m_broker.errorString() + agent.errorString()));
    const QJsonValue session = subscribe.value(QStringLiteral("session"));

    QCOMPARE(::kill(pid_t(agent.processId()), signalNumber), 0);
    QCOMPARE(agent.waitForExitCode(15000), 0);
    // The leave sequence: UNSUBSCRIBE, then the close handshake with code 1000.
    QVERIFY2(m_broker.waitFor(isEvent(QStringLiteral("unsubscribe"), channel(devId)), 5000), qPrintable(m_broker.errorString()));
    QJsonObject closed;
    QVERIFY2(m_broker.waitFor([&](const QJsonObject &e) {
                 return e.value(QStringLiteral("event")) == QLatin1String("closed") && e.value(QStringLiteral("session")) == session;
             }, 5000, &closed),
             qPrintable(m_broker.errorString()));
    QCOMPARE(closed.value(QStringLiteral("code")).toInt(), 1000);
}

void TestE2eKiosk::secondAgentWithTheSameConfigurationExits()
{
    AgentProcess first;
    QVERIFY(first.writeIni(ini("60", "browserstart=false\n")));
    QVERIFY2(first.start(), qPrintable(first.errorString()));
    QVERIFY2(m_broker.waitFor(isEvent(QStringLiteral("subscribe"), channel("60")), 15000),
             qPrintable(m_broker.errorString() + first.errorString()));

    const QString shared = first.privateFolder();
    AgentProcess second([shared](const QString &) { return AgentProcess::linuxLaunch(shared); });
    QElapsedTimer waited;
    waited.start();
    QVERIFY2(second.start(), qPrintable(second.errorString()));
    const int code = second.waitForExitCode(20000);
    QVERIFY2(code > 0, qPrintable(QString::number(code)));
    // It waited for the lock as long as a restart may take, then gave up.
    QVERIFY2(waited.elapsed() >= 9500, qPrintable(QString::number(waited.elapsed())));
    const QStringList told = first.logLines(QStringLiteral("another VortaDevService runs with this configuration"));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QStringLiteral("(pid %1 on host ").arg(first.processId())), qPrintable(told.first()));
    QVERIFY2(told.first().startsWith(QLatin1String("CRITICAL ")), qPrintable(told.first()));

    // The first one was left alone: still running, subscribed once.
    QVERIFY(first.isRunning());
    int subscribes = 0;
    for (const QJsonObject &e : m_broker.events())
        subscribes += isEvent(QStringLiteral("subscribe"), channel("60"))(e) ? 1 : 0;
    QCOMPARE(subscribes, 1);
    QVERIFY2(first.terminate(), qPrintable(first.errorString()));
}

void TestE2eKiosk::restartedAgentWaitsForTheOldOne()
{
    AgentProcess old;
    QVERIFY(old.writeIni(ini("61", "browserstart=false\n")));
    QVERIFY2(old.start(), qPrintable(old.errorString()));
    QVERIFY2(m_broker.waitFor(isEvent(QStringLiteral("subscribe"), channel("61")), 15000),
             qPrintable(m_broker.errorString() + old.errorString()));

    // As the window's restart does: the new process starts while the old one still runs.
    const QString shared = old.privateFolder();
    AgentProcess renewed([shared](const QString &) { return AgentProcess::linuxLaunch(shared); });
    QVERIFY2(renewed.start(), qPrintable(renewed.errorString()));
    QTest::qWait(1500); // the old one takes its time to leave
    QVERIFY(renewed.isRunning());
    QVERIFY2(old.terminate(), qPrintable(old.errorString()));
    QVERIFY2(m_broker.waitFor(isEvent(QStringLiteral("unsubscribe"), channel("61")), 5000), qPrintable(m_broker.errorString()));
    // The next SUBSCRIBE for the channel is the new agent's.
    QVERIFY2(m_broker.waitFor(isEvent(QStringLiteral("subscribe"), channel("61")), 15000),
             qPrintable(m_broker.errorString() + renewed.errorString()));
    QVERIFY(renewed.isRunning());
    QVERIFY2(renewed.terminate(), qPrintable(renewed.errorString()));
}

void TestE2eKiosk::twoAgentsPrintingIntoOneFolder()
{
    const QString missing = E2e::missingPdfTools();
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    QTemporaryDir out;
    QVERIFY(out.isValid());
    // Two configurations (two folders) for one device, printing into one folder.
    const QByteArray printer = "[Printer]\nprinterType=typical\noutputFile=" + out.path().toUtf8() + "\n";
    AgentProcess a, b;
    for (AgentProcess *agent : {&a, &b}) {
        QVERIFY(agent->writeIni(ini("62", "browserstart=false\n", printer)));
        QVERIFY2(agent->start(), qPrintable(agent->errorString()));
        QVERIFY2(m_broker.waitFor(isEvent(QStringLiteral("subscribe"), channel("62")), 15000),
                 qPrintable(m_broker.errorString() + agent->errorString()));
    }
    const int tickets = 12;
    for (int i = 1; i <= tickets; ++i) {
        QVERIFY(m_broker.command({{QStringLiteral("cmd"), QStringLiteral("publish")},
                                  {QStringLiteral("destination"), channel("62")},
                                  {QStringLiteral("body"), E2e::printBody(QStringLiteral("<p>TICKET-%1-END</p>").arg(i))}}));
    }
    QTRY_COMPARE_WITH_TIMEOUT(E2e::pdfFiles(out.path()).size(), 2 * tickets, TestTime::scaled(60000));
    QTest::qWait(300); // nothing else may follow
    QMap<int, int> printed;
    int ofA = 0, ofB = 0;
    static const QRegularExpression number(QStringLiteral("TICKET-(\\d+)-END"));
    for (const QString &pdf : E2e::pdfFiles(out.path())) {
        QString text;
        QTRY_VERIFY_WITH_TIMEOUT(!(text = E2e::pdfText(pdf)).isEmpty(), TestTime::scaled(10000));
        printed[number.match(text).captured(1).toInt()] += 1;
        const QString name = QFileInfo(pdf).fileName();
        ofA += name.contains(QStringLiteral("-%1-").arg(a.processId())) ? 1 : 0;
        ofB += name.contains(QStringLiteral("-%1-").arg(b.processId())) ? 1 : 0;
    }
    for (int i = 1; i <= tickets; ++i)
        QVERIFY2(printed.value(i) == 2, qPrintable(QStringLiteral("ticket %1 printed %2 times").arg(i).arg(printed.value(i))));
    QCOMPARE(ofA, tickets);
    QCOMPARE(ofB, tickets);
    QVERIFY2(a.terminate(), qPrintable(a.errorString()));
    QVERIFY2(b.terminate(), qPrintable(b.errorString()));
}

void TestE2eKiosk::noisyBrowserLeavesTheAgentFlat()
{
    // Writes to both streams as fast as the pipes take it, far beyond a real browser's chatter.
    const QString noisy = script(QStringLiteral("noisy.sh"),
                                 "exec python3 -c 'import sys\nwhile 1: sys.stdout.write(\"o\" * 65536); "
                                 "sys.stderr.write(\"e\" * 65536)'");
    AgentProcess agent;
    QVERIFY(agent.writeIni(ini("63", "browserstart=true\nbrowser=" + noisy.toUtf8() + "\nbrowserparam=--kiosk\n")));
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    QVERIFY2(agent.waitForLog(QStringLiteral("browser started: ") + noisy), qPrintable(agent.errorString()));
    QTest::qWait(1000); // start-up allocations settle
    const qint64 before = residentKb(QString::number(agent.processId()));
    QTest::qWait(5000); // gigabytes written meanwhile
    const qint64 after = residentKb(QString::number(agent.processId()));
    qInfo("agent resident memory %lld kB, then %lld kB", before, after);
    QVERIFY2(after - before < 10 * 1024, qPrintable(QStringLiteral("grew by %1 kB").arg(after - before)));
    const qint64 browser = lastBrowserPid(agent);
    QVERIFY(processAlive(browser));
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
    QTRY_VERIFY(!processAlive(browser));
}

void TestE2eKiosk::browserFailuresBackOff_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("logged"); // the line each failed run leaves

    QTest::newRow("exits at once") << QStringLiteral("/bin/false")
                                   << QStringLiteral("browser exited, exit code 1; starting it again in");
    QTest::newRow("missing program") << QStringLiteral("/nonexistent/browser")
                                     << QStringLiteral("browser failed to start: /nonexistent/browser");
}

void TestE2eKiosk::browserFailuresBackOff()
{
    QFETCH(QString, program);
    QFETCH(QString, logged);

    AgentProcess agent;
    QVERIFY(agent.writeIni(ini("64", "browserstart=true\nbrowser=" + program.toUtf8() + "\nbrowserparam=\n")));
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    // The production back-off: attempts 1 s, 2 s and 4 s apart.
    QVERIFY2(agent.waitForLog(logged, 4, 15000), qPrintable(agent.errorString()));
    const QList<qint64> times = logTimes(agent.logLines(logged));
    QVERIFY(times.size() >= 4);
    const QList<int> delays{1000, 2000, 4000};
    for (int i = 0; i < delays.size(); ++i) {
        const qint64 gap = times.at(i + 1) - times.at(i);
        QVERIFY2(gap >= delays.at(i) && gap < delays.at(i) + 400, qPrintable(QStringLiteral("gap %1: %2 ms").arg(i).arg(gap)));
    }
    if (program == QLatin1String("/bin/false")) {
        for (int delay : {1000, 2000, 4000})
            QCOMPARE(agent.logLines(QStringLiteral("starting it again in %1 ms").arg(delay)).size(), 1);
    }
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
}

void TestE2eKiosk::killedBrowserIsStartedAgainAndEndsWithTheAgent()
{
    AgentProcess agent;
    QVERIFY(agent.writeIni(ini("65", "browserstart=true\nbrowser=/bin/sleep\nbrowserparam=600\n")));
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    QVERIFY2(agent.waitForLog(QStringLiteral("browser started: /bin/sleep")), qPrintable(agent.errorString()));
    const qint64 first = lastBrowserPid(agent);
    QVERIFY(processAlive(first));
    QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
    QVERIFY2(agent.waitForLog(QStringLiteral("browser started: /bin/sleep"), 2, 5000), qPrintable(agent.errorString()));
    const QList<qint64> killed = logTimes(agent.logLines(QStringLiteral("browser crashed or was killed, exit code")));
    const QList<qint64> started = logTimes(agent.logLines(QStringLiteral("browser started: ")));
    QCOMPARE(killed.size(), 1);
    const qint64 gap = started.last() - killed.first();
    QVERIFY2(gap >= 1000 && gap < 1400, qPrintable(QString::number(gap)));
    const qint64 second = lastBrowserPid(agent);
    QVERIFY(second != first && processAlive(second));
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
    QTRY_VERIFY(!processAlive(second));
    QVERIFY(agent.logLines(QStringLiteral("starting it again")).size() == 1);
}

void TestE2eKiosk::realChromiumIsSupervised()
{
    const QString chromium = QStringLiteral("/usr/bin/chromium");
    QVERIFY2(QFileInfo(chromium).isExecutable(), "no Chromium at /usr/bin/chromium: run tools/install-deps test");
    QTemporaryDir profile(QDir::tempPath() + QStringLiteral("/vds-kiosk-profile-XXXXXX"));
    QVERIFY(profile.isValid());
    const QByteArray params = chromiumParameters("--headless", profile.path());
    AgentProcess agent;
    QVERIFY(agent.writeIni(ini("66", "browserstart=true\nbrowser=" + chromium.toUtf8() + "\nbrowserparam=" + params + "\n")));
    // Chromium's temporary folders go where TMPDIR says: into one of this test's own.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    const bool started = agent.start();
    qputenv("TMPDIR", oldTmp);
    QVERIFY2(started, qPrintable(agent.errorString()));
    auto chromiumFolders = [&tmp] { return QDir(tmp.path()).entryList({QStringLiteral("org.chromium.Chromium.*")}, QDir::Dirs); };
    QVERIFY2(agent.waitForLog(QStringLiteral("browser started: ") + chromium), qPrintable(agent.errorString()));
    const QByteArray marker = "--user-data-dir=" + profile.path().toUtf8();
    QString why;
    QVERIFY2(chromiumRuns(agent, marker, &why), qPrintable(why));
    const qint64 first = lastBrowserPid(agent);

    // Killed as a crash would end it: the kiosk gets its browser back. What it leaves behind
    // stays.
    QCOMPARE(::kill(pid_t(first), SIGKILL), 0);
    // Before the next one starts (1 s later).
    const QStringList leftByTheKill = chromiumFolders();
    QVERIFY2(agent.waitForLog(QStringLiteral("browser started: ") + chromium, 2, 10000), qPrintable(agent.errorString()));
    const qint64 second = lastBrowserPid(agent);
    QVERIFY(second != first);
    QVERIFY2(chromiumRuns(agent, marker, &why), qPrintable(why));
    QVERIFY(processAlive(second));
    // Settled as a kiosk's browser is, past its start-up: it shows its page.
    QTRY_VERIFY_WITH_TIMEOUT(processesWith(marker, "--type=renderer") >= 1, TestTime::scaled(60000));
    // The second one has folders of its own.
    QTRY_VERIFY2_WITH_TIMEOUT(chromiumFolders().size() > leftByTheKill.size(), qPrintable(chromiumFolders().join(' ')),
                              TestTime::scaled(10000));

    // The agent ends it when it leaves, helpers included, with a close request it answers by
    // cleaning up after itself.
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(processesWith(marker), 0, TestTime::scaled(10000));
    QVERIFY2(agent.logLines(QStringLiteral("of the request to close, killed")).isEmpty(),
             qPrintable(agent.logLines(QStringLiteral("browser")).join('\n')));
    QVERIFY2(chromiumFolders() == leftByTheKill,
             qPrintable(chromiumFolders().join(' ') + " after the end; left by the kill: " + leftByTheKill.join(' ')
                       + "\n" + agent.logLines(QStringLiteral("browser")).join('\n')));
}

void TestE2eKiosk::withoutADisplayNoBrowserIsStarted()
{
    AgentProcess agent;
    QVERIFY(agent.writeIni(ini("67", "browserstart=true\nbrowser=/bin/sleep\nbrowserparam=600\n")));
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    const bool started = agent.start();
    qputenv("DISPLAY", display);
    QVERIFY2(started, qPrintable(agent.errorString()));
    const QString why = QStringLiteral("no display (DISPLAY and WAYLAND_DISPLAY are not set): the browser is not started");
    QVERIFY2(agent.waitForLog(why), qPrintable(agent.errorString()));
    QVERIFY2(m_broker.waitFor(isEvent(QStringLiteral("subscribe"), channel("67")), 15000), qPrintable(m_broker.errorString()));
    QTest::qWait(1500); // longer than the first restart of a browser that exits
    QCOMPARE(agent.logLines(QStringLiteral("browser started")).size(), 0);
    QCOMPARE(agent.logLines(QStringLiteral("browser failed to start")).size(), 0);
    QCOMPARE(agent.logLines(why).size(), 1);
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
}


// No window manager, as on a kiosk: the full-screen browser maps its window after the operator
// window was shown, and again each time it is started anew; the operator window stays on top.
void TestE2eKiosk::operatorWindowStaysAboveTheKioskBrowser()
{
    const QString chromium = QStringLiteral("/usr/bin/chromium");
    QVERIFY2(QFileInfo(chromium).isExecutable(), "no Chromium at /usr/bin/chromium: run tools/install-deps test");
    QTemporaryDir profile(QDir::tempPath() + QStringLiteral("/vds-kiosk-profile-XXXXXX"));
    QVERIFY(profile.isValid());
    const QByteArray params = chromiumParameters("--kiosk", profile.path());
    // The window on the test's display, not offscreen.
    AgentProcess agent([](const QString &folder) {
        AgentProcess::Launch launch = AgentProcess::linuxLaunch(folder);
        const auto environment = launch.environment;
        launch.environment = [environment] {
            QProcessEnvironment env = environment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            // No OpenGL: Mesa's driver, loaded for the window and unloaded before the leak
            // check of the instrumented build, leaves a buffer that no suppression can name.
            env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
            return env;
        };
        return launch;
    });
    QVERIFY(agent.writeIni(ini("67", "browserstart=true\nbrowser=" + chromium.toUtf8() + "\nbrowserparam=" + params + "\n")));
    QVERIFY2(agent.start({QStringLiteral("-noping"), QStringLiteral("-gui")}), qPrintable(agent.errorString()));
    const QString window = QStringLiteral("Vorta DevService");
    const auto browserShown = [this] {
        for (const QString &title : viewableTopLevels(m_display.name())) {
            if (title.contains(QLatin1String("Chromium")))
                return true;
        }
        return false;
    };
    const auto stacking = [this, &agent] {
        return viewableTopLevels(m_display.name()).join(QStringLiteral(" | ")) + QStringLiteral("; the agent's lines on its window:\n")
            + agent.logLines(QStringLiteral("operator window")).join(QLatin1Char('\n'));
    };

    for (int start = 1; start <= 2; ++start) {
        QVERIFY2(agent.waitForLog(QStringLiteral("browser started: ") + chromium, start, 30000),
                 qPrintable(agent.errorString()));
        // Both mapped (an instrumented agent may show its window long after its browser), then
        // the window on top at once.
        QTRY_VERIFY2_WITH_TIMEOUT(browserShown() && viewableTopLevels(m_display.name()).contains(window),
                                  qPrintable(stacking()), TestTime::scaled(60000));
        QTRY_VERIFY2_WITH_TIMEOUT(viewableTopLevels(m_display.name()).value(0) == window, qPrintable(stacking()),
                                  TestTime::scaled(5000));
        // And it stays there once the browser has settled on its page.
        const QByteArray marker = "--user-data-dir=" + profile.path().toUtf8();
        QTRY_VERIFY_WITH_TIMEOUT(processesWith(marker, "--type=renderer") >= 1, TestTime::scaled(60000));
        QTest::qWait(500);
        QVERIFY2(viewableTopLevels(m_display.name()).value(0) == window, qPrintable(stacking()));
        if (start == 1) {
            // Killed as a crash would end it: the next browser maps a window of its own.
            QCOMPARE(::kill(pid_t(lastBrowserPid(agent)), SIGKILL), 0);
            QTRY_VERIFY_WITH_TIMEOUT(!browserShown(), TestTime::scaled(10000));
        }
    }
    QCOMPARE(agent.logLines(QStringLiteral("no window manager: the operator window is raised")).size(), 1);
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
}

QTEST_GUILESS_MAIN(TestE2eKiosk)
#include "tst_e2e_kiosk.moc"
