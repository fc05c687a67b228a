// The agent as an operator starts it: the real binary, its log file, help-only mode,
// the console options, bad configuration, and an orderly end on a termination request.
#include "testtime.h"
#include "xvfbdisplay.h"

#include <QtTest>

#include <csignal>

class TestAgentProcess : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void runsHiddenAndWritesItsBanner_data();
    void runsHiddenAndWritesItsBanner();
    void unusableLogPathFallsBackToDefault();
    void noWritableLogFolderIsSaidOnTheConsole();
    void helpOnlyStartsNothingElse();
    void consoleOptions_data();
    void consoleOptions();
    void secondGuiStartShowsTheRunningAgent();
    void restartedAgentShowsItsWindowAgain();
    void withoutADisplay_data();
    void withoutADisplay();
    void windowFitsTheScreen_data();
    void windowFitsTheScreen();

private:
    QString configFolder() const { return m_xdg->path() + "/VortaWeb/VortaDevService"; }
    void writeIni(const QByteArray &content)
    {
        QDir().mkpath(configFolder());
        QFile file(configFolder() + "/VortaDevService.ini");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    void start(QProcess &agent, const QStringList &arguments, const QMap<QString, QString> &environment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_DIRS", m_xdg->path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
            if (it.value().isNull())
                env.remove(it.key());
            else
                env.insert(it.key(), it.value());
        }
        agent.setProcessEnvironment(env);
        agent.setWorkingDirectory(m_xdg->path());
        agent.start(VDS_BINARY_DIR "/bin/VortaDevService", arguments);
        QVERIFY2(agent.waitForStarted(), "the agent binary did not start");
    }
    static QString todaysLog(const QString &folder)
    {
        return folder + "/" + QDate::currentDate().toString("yyyy-MM-dd") + "-VortaDevService.log";
    }
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void terminate(QProcess &agent)
    {
        ::kill(static_cast<pid_t>(agent.processId()), SIGTERM);
        QVERIFY(agent.waitForFinished(10000));
    }
    static QString xwininfo(const QString &display, const QStringList &arguments)
    {
        QProcess info;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        info.setProcessEnvironment(env);
        info.start("xwininfo", arguments);
        return info.waitForFinished(5000) ? QString::fromUtf8(info.readAllStandardOutput()) : QString();
    }
    static QString windowTree(const QString &display) { return xwininfo(display, {"-root", "-tree"}); }
    // What a failed wait for a window shows: whether the agent still runs, what it printed and
    // logged, and every window on the display.
    QString whyNoWindow(QProcess &agent, const QString &display, const QString &info) const
    {
        // Peeked, not read: the test still checks the output after a wait that succeeds.
        const auto peek = [&agent](QProcess::ProcessChannel channel) {
            agent.setReadChannel(channel);
            return agent.peek(agent.bytesAvailable());
        };
        const QString output = QString::fromUtf8(peek(QProcess::StandardOutput) + peek(QProcess::StandardError));
        agent.setReadChannel(QProcess::StandardOutput);
        return QStringLiteral("agent %1\n--- xwininfo -name:\n%2\n--- output:\n%3\n--- log:\n%4\n--- window tree:\n%5")
            .arg(agent.state() == QProcess::Running ? QStringLiteral("running")
                                                    : QStringLiteral("ended with %1").arg(agent.exitCode()),
                 info, output.right(3000),
                 QString::fromUtf8(readFile(todaysLog(configFolder() + "/logs")).right(3000)),
                 windowTree(display).left(3000));
    }
    std::unique_ptr<QTemporaryDir> m_xdg;
};

void TestAgentProcess::init()
{
    m_xdg = std::make_unique<QTemporaryDir>();
}

void TestAgentProcess::runsHiddenAndWritesItsBanner_data()
{
    QTest::addColumn<QByteArray>("ini"); // null: no INI file
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("no INI file") << QByteArray() << QStringList{"-noping", "-p", "1"};
    QTest::newRow("garbage INI file") << QByteArray("\x00\xff[[[=\n\x01", 9) << QStringList{"-p", "1"};
    QTest::newRow("window shown") << QByteArray("[Common]\nbrowserstart=false\nserverPort=1\n")
                                  << QStringList{"-gui"};
    QTest::newRow("arguments in any order and case")
        << QByteArray() << QStringList{"-DEVID", "-Url", "-PORT", "abc", "--gui", "-BS", "-b", "/nonexistent/browser"};
}

void TestAgentProcess::runsHiddenAndWritesItsBanner()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, arguments);
    if (!ini.isNull())
        writeIni(ini);

    QProcess agent;
    start(agent, arguments);
    const QString log = todaysLog(configFolder() + "/logs");
    QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("Log started"), TestTime::scaled(10000));
    QVERIFY(readFile(log).contains("Write to file"));
    QCOMPARE(agent.state(), QProcess::Running);
    terminate(agent);
    const QByteArray errors = agent.readAllStandardError();
    QVERIFY2(agent.exitStatus() == QProcess::NormalExit && agent.exitCode() == 0, errors.right(3000).constData());
    // Without an INI the log folder is all the agent made in the configuration folder.
    if (ini.isNull())
        QCOMPARE(QDir(configFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"logs"});
}

void TestAgentProcess::unusableLogPathFallsBackToDefault()
{
    // A regular file stands where the log folder should be created.
    const QString blocker = m_xdg->path() + "/not-a-folder";
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    writeIni(QString("[Common]\nbrowserstart=false\nserverPort=1\n[Log]\nlogPath=%1/sub\n").arg(blocker).toUtf8());

    QProcess agent;
    start(agent, {});
    const QString log = todaysLog(configFolder() + "/logs");
    QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("Log started"), TestTime::scaled(10000));
    terminate(agent);
    const QByteArray errors = agent.readAllStandardError();
    QVERIFY(errors.contains("Warning: incorrect log path. Set system logPath."));
    // The path, the reason and the folder used instead, in the day's file as on the console.
    const QString named = QStringLiteral("logPath \"%1/sub\" cannot be used: it does not exist and cannot be created; "
                                         "the log files go to \"%2/logs\" instead")
                              .arg(blocker, configFolder());
    QVERIFY2(errors.contains(named.toUtf8()), errors.constData());
    QVERIFY(readFile(log).contains(named.toUtf8()));
}

void TestAgentProcess::noWritableLogFolderIsSaidOnTheConsole()
{
    // Neither the configured folder (the kernel's, where nothing can be created) nor the default
    // one (a plain file stands in its place) can take a log file.
    writeIni("[Common]\nbrowserstart=false\nserverPort=1\n[Log]\nlogPath=/sys/kernel\n");
    QFile blocker(configFolder() + "/logs");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QProcess agent;
    start(agent, {});
    // It goes on without a file: its session still tries the server.
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += agent.readAllStandardOutput()).contains("WebSocket error"), TestTime::scaled(10000));
    QVERIFY(agent.state() == QProcess::Running);
    QByteArray errors;
    terminate(agent);
    errors += agent.readAllStandardError();
    QFile::remove(blocker.fileName());
    QVERIFY2(errors.contains(QStringLiteral("logPath \"/sys/kernel\" cannot be used: no file can be created in it: "
                                            "Permission denied; the default log folder \"%1/logs\" cannot be used "
                                            "either: it is a file, not a folder")
                                 .arg(configFolder())
                                 .toUtf8()),
             errors.constData());
    const int critical = errors.indexOf("CRITICAL ");
    QVERIFY2(critical >= 0, errors.constData());
    QVERIFY(errors.mid(critical, errors.indexOf('\n', critical) - critical)
                .contains(QStringLiteral("no log folder can be written (\"%1/logs\": it is a file, not a folder): log "
                                         "lines go only to the console and the system journal")
                              .arg(configFolder())
                              .toUtf8()));
}

void TestAgentProcess::helpOnlyStartsNothingElse()
{
    // With a display the help dialog is the program's only window, and it stays up.
    XvfbDisplay display;
    QString error;
    QVERIFY2(display.start(96, &error), qPrintable(error));
    QProcess agent;
    start(agent, {"-help", "-gui"}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.name()}, {"WAYLAND_DISPLAY", QString()}});
    QTRY_VERIFY_WITH_TIMEOUT(windowTree(display.name()).contains(QString("\"Справка\"")), TestTime::scaled(10000));
    // Time the agent would need to start logging; help-only mode must not.
    QTest::qWait(500);
    QCOMPARE(agent.state(), QProcess::Running);
    QVERIFY(!QFileInfo::exists(configFolder() + "/logs"));
    agent.kill();
    agent.waitForFinished();
}

void TestAgentProcess::consoleOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform");    // QT_QPA_PLATFORM; null: unset
    QTest::addColumn<QByteArray>("localReadme"); // readme.txt in the working folder; null: none
    QTest::addColumn<QString>("expected");    // standard output; null: the readme.txt beside the program

    QTest::newRow("--version") << QStringList{"--version"} << QString("offscreen") << QByteArray() << QString("VortaDevService 1.0\n");
    QTest::newRow("-h without any display") << QStringList{"-h"} << QString() << QByteArray() << QString();
    QTest::newRow("-help drawn off screen") << QStringList{"-help", "-gui"} << QString("offscreen") << QByteArray() << QString();
    QTest::newRow("--help") << QStringList{"--help"} << QString() << QByteArray() << QString();
    QTest::newRow("the working folder's readme.txt comes first")
        << QStringList{"-h"} << QString() << QByteArray("Своя справка\n") << QString("Своя справка\n");
}

void TestAgentProcess::consoleOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(QByteArray, localReadme);
    QFETCH(QString, expected);
    if (!localReadme.isNull()) {
        QFile file(m_xdg->path() + "/readme.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(localReadme);
    }
    if (expected.isNull()) {
        // Started from another folder, the agent still finds the text beside itself.
        expected = QString::fromUtf8(readFile(VDS_BINARY_DIR "/bin/readme.txt"));
        QVERIFY(expected.contains("VortaDevService"));
    }

    QProcess agent;
    start(agent, arguments, {{"QT_QPA_PLATFORM", platform}, {"DISPLAY", QString()}, {"WAYLAND_DISPLAY", QString()}});
    QVERIFY2(agent.waitForFinished(10000), "the agent kept running instead of printing and ending");
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(agent.readAllStandardOutput()), expected);
    QVERIFY(!QFileInfo::exists(configFolder() + "/logs"));
}

void TestAgentProcess::secondGuiStartShowsTheRunningAgent()
{
    // The kiosk: the agent started at logon runs without a window; the operator uses the
    // Start-menu entry, which runs the program again with -gui.
    XvfbDisplay display;
    QString error;
    QVERIFY2(display.start(96, &error), qPrintable(error));
    const QMap<QString, QString> onDisplay{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.name()}, {"WAYLAND_DISPLAY", QString()}};
    writeIni("[Common]\nbrowserstart=false\nserverPort=1\n");
    QProcess running;
    // Under the leak checker: the graphics driver that creating the window loads and unloads
    // leaves a buffer; only the full stack, not the fast one, shows the suppressed library.
    QMap<QString, QString> runningEnv = onDisplay;
    if (!qEnvironmentVariableIsEmpty("ASAN_OPTIONS"))
        runningEnv.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":fast_unwind_on_malloc=0");
    start(running, {}, runningEnv);
    const QString log = todaysLog(configFolder() + "/logs");
    QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("Log started"), TestTime::scaled(10000));
    QVERIFY(!windowTree(display.name()).contains("\"Vorta DevService\""));

    QProcess second;
    QElapsedTimer took;
    took.start();
    start(second, {"-gui"}, onDisplay);
    QVERIFY2(second.waitForFinished(10000), "the second start waited instead of asking the running agent");
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // Not the 10 s a refused second start waits for the lock.
    QVERIFY2(took.elapsed() < 8000, qPrintable(QString::number(took.elapsed())));
    qInfo("the second start ended after %lld ms", took.elapsed());
    // Its last line; start-up lines logged before the log file opens may come first.
    const QString said = QString::fromUtf8(second.readAllStandardOutput());
    const QString shown("VortaDevService: the running agent shows its window\n");
    QVERIFY2(said == shown || said.endsWith("\n" + shown), qPrintable(said));
    QTRY_VERIFY_WITH_TIMEOUT(windowTree(display.name()).contains("\"Vorta DevService\""), TestTime::scaled(10000));
    QCOMPARE(readFile(log).count("a second start with -gui asked this agent to show its window"), 1);
    QCOMPARE(running.state(), QProcess::Running);
    terminate(running);
    QCOMPARE(running.exitCode(), 0);
}

void TestAgentProcess::restartedAgentShowsItsWindowAgain()
{
    // The window's restart of an agent whose window was shown on request adds -showwindow.
    XvfbDisplay display;
    QString error;
    QVERIFY2(display.start(96, &error), qPrintable(error));
    writeIni("[Common]\nbrowserstart=false\nserverPort=1\n");
    QProcess agent;
    QMap<QString, QString> env{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.name()}, {"WAYLAND_DISPLAY", QString()}};
    if (!qEnvironmentVariableIsEmpty("ASAN_OPTIONS"))
        env.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":fast_unwind_on_malloc=0");
    start(agent, {"-showwindow"}, env);
    QTRY_VERIFY_WITH_TIMEOUT(windowTree(display.name()).contains("\"Vorta DevService\""), TestTime::scaled(10000));
    // Shown as on request: a later -gui start finds this agent and leaves it shown.
    QProcess second;
    start(second, {"-gui"}, env);
    QVERIFY2(second.waitForFinished(10000), "the second start waited instead of asking the running agent");
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(agent.state(), QProcess::Running);
    terminate(agent);
    QCOMPARE(agent.exitCode(), 0);
}

void TestAgentProcess::withoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");   // -1: keeps running until asked to end
    QTest::addColumn<QString>("said");   // in the log when it runs, on standard error when it exits

    QTest::newRow("hidden agent picks the offscreen platform")
        << QStringList{} << -1 << QString("no display (DISPLAY and WAYLAND_DISPLAY are not set): running without a window on the offscreen platform");
    QTest::newRow("-gui is an error")
        << QStringList{"-gui"} << 2 << QString("VortaDevService: -gui needs a display, and this session has none");
}

void TestAgentProcess::withoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    writeIni("[Common]\nbrowserstart=false\nserverPort=1\n");
    QProcess agent;
    // A service or an ssh login: nothing says which platform, and there is no display.
    start(agent, arguments, {{"QT_QPA_PLATFORM", QString()}, {"DISPLAY", QString()}, {"WAYLAND_DISPLAY", QString()}});
    if (exitCode >= 0) {
        QVERIFY2(agent.waitForFinished(10000), "kept running");
        QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
        QCOMPARE(agent.exitCode(), exitCode);
        QVERIFY2(agent.readAllStandardError().contains(said.toUtf8()), qPrintable(said));
        QVERIFY(!QFileInfo::exists(configFolder() + "/logs"));
        return;
    }
    const QString log = todaysLog(configFolder() + "/logs");
    QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains(said.toUtf8()), TestTime::scaled(10000));
    QCOMPARE(agent.state(), QProcess::Running);
    terminate(agent);
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 0);
}

// The window with its printer panel, shown by the real program on an X display of 1280 x 1024
// at 96 and at 144 dpi: it fits the screen, and the toolkit's Russian texts are loaded.
void TestAgentProcess::windowFitsTheScreen_data()
{
    QTest::addColumn<int>("dpi");
    QTest::newRow("96 dpi") << 96;
    QTest::newRow("144 dpi") << 144;
}

void TestAgentProcess::windowFitsTheScreen()
{
    QFETCH(int, dpi);
    XvfbDisplay display;
    QString error;
    QVERIFY2(display.start(dpi, &error), qPrintable(error));
    writeIni("[Common]\nbrowserstart=false\nserverPort=1\n[Printer]\nprinterType=custom\nprinterName=Kiosk\n");
    const QProcessEnvironment env = display.environment();
    QMap<QString, QString> vars;
    for (const QString &key : {QString("DISPLAY"), QString("QT_QPA_PLATFORM")})
        vars.insert(key, env.value(key));
    vars.insert("WAYLAND_DISPLAY", QString());
    QProcess agent;
    start(agent, {"-gui", "-noping"}, vars);

    const auto windowInfo = [&display] { return xwininfo(display.name(), {"-name", "Vorta DevService"}); };
    QTRY_VERIFY2_WITH_TIMEOUT(windowInfo().contains("Map State: IsViewable"),
                              qPrintable(whyNoWindow(agent, display.name(), windowInfo())), TestTime::scaled(20000));
    const QString info = windowInfo();
    const auto number = [&info](const QString &label) {
        const QRegularExpressionMatch match = QRegularExpression(label + ":\\s+(-?\\d+)").match(info);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    QVERIFY2(number("Width") > 0 && number("Width") <= 1280, qPrintable(info));
    QVERIFY2(number("Height") > 0 && number("Height") <= 1024, qPrintable(info));
    terminate(agent);
    // Logged before the log file opens: on the console (standard output for info lines).
    const QString output = QString::fromUtf8(agent.readAllStandardOutput() + agent.readAllStandardError());
    QVERIFY2(output.contains("toolkit translations:") && output.contains("qtbase_ru.qm"), qPrintable(output.left(3000)));
}

QTEST_GUILESS_MAIN(TestAgentProcess)
#include "tst_agentprocess.moc"
