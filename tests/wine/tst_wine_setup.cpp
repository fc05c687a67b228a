// The Windows setup program under wine, in a prefix of its own that starts empty: its pages
// opened and left, wrong and unknown command-line options refused, then used the way a fleet
// script uses it: a silent install of an older version with the connection values on its
// command line (the agent it starts subscribes with them), the agent started as the logon task
// starts it, a silent upgrade while it runs (the operator's INI kept but for the values given,
// the agent started again), /RESETINI, values given over INIs as operators write them, the
// agent started from the Start-menu shortcut, a silent uninstall, and the same into a folder
// given with /D=, uninstalled with /PURGE. Every run is checked in the setup log. The slots
// build on each other in this order.
#include "agentprocess.h"
#include "brokersession.h"
#include "nodepeer.h"
#include "shelllink.h"
#include "testtime.h"
#include "wineagent.h"

#include <QDirIterator>
#include <QMap>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTextCodec>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

namespace {

const QString kDefaultFolder = QStringLiteral("C:\\Program Files\\VortaDevService");
const QString kUninstallKey =
    QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VortaDevService");
// A folder given with /D=: Cyrillic, a space and an ampersand, which XML must escape.
const QString kCustomFolder = QString::fromUtf8("C:\\Киоск & Co\\VortaDevService");

QString setupExe() { return qEnvironmentVariable("VDS_WINE_SETUP"); }
QString oldSetupExe() { return qEnvironmentVariable("VDS_WINE_OLD_SETUP"); }
QString setupVersion(const QString &exe)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("VortaDevService-([0-9.]+)-setup\\.exe$")).match(exe);
    return m.hasMatch() ? m.captured(1) : QString();
}

const QString kStartMenuFolder = QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\VortaDevService");
// The Start-menu entries, named in the setup's language: Russian under the Russian locale.
QString shortcutFile(const QString &name = QStringLiteral("VortaDevService"))
{
    return Wine::unixPath(kStartMenuFolder + QLatin1Char('\\') + name + QStringLiteral(".lnk"));
}
QString logsShortcutFile() { return shortcutFile(QString::fromUtf8("Журналы VortaDevService")); }
QString helpShortcutFile() { return shortcutFile(QString::fromUtf8("Справка VortaDevService")); }
const QString kLogsFolder = QStringLiteral("C:\\ProgramData\\VortaWeb\\VortaDevService\\logs");
QString taskFile() { return Wine::unixPath(QStringLiteral("C:\\windows\\system32\\tasks\\VortaDevService")); }
QString iniFile() { return Wine::programDataFolder() + QStringLiteral("/VortaDevService.ini"); }
QString iniBackupFile() { return iniFile() + QStringLiteral(".bak"); }
QString setupLogFile() { return Wine::programDataFolder() + QStringLiteral("/logs/setup.log"); }

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray windows1251(const QString &text) { return QTextCodec::codecForName("windows-1251")->fromUnicode(text); }

// The setup log (UTF-16 with a byte-order mark), each run's lines without their times.
QStringList setupLogLines(const QString &path = setupLogFile())
{
    const QByteArray data = readAll(path);
    if (!data.startsWith("\xff\xfe"))
        return {};
    const QString text = QString::fromUtf16(reinterpret_cast<const ushort *>(data.constData() + 2), (data.size() - 2) / 2);
    QStringList lines;
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
    for (const QString &line : text.split(QStringLiteral("\r\n"))) {
        if (stamp.match(line).hasMatch())
            lines << line.mid(20);
    }
    return lines;
}

// The lines of the last run in the setup log: from its last start line on.
QStringList lastRun(const QStringList &lines)
{
    for (int i = lines.size() - 1; i >= 0; --i) {
        if (lines.at(i).contains(QLatin1String(" setup started")) || lines.at(i).contains(QLatin1String(" uninstaller")))
            return lines.mid(i);
    }
    return {};
}

// Whether every expected line begins some line of the run, in this order.
QString missingInOrder(const QStringList &run, const QStringList &expected)
{
    int at = 0;
    for (const QString &line : expected) {
        while (at < run.size() && !run.at(at).startsWith(line))
            ++at;
        if (at == run.size())
            return QStringLiteral("no line \"%1\" (in order) in:\n%2").arg(line, run.join(QLatin1Char('\n')));
        ++at;
    }
    return QString();
}

// The configuration folder after a run refused for its command line: only the setup log.
bool onlySetupLogIn(const QString &folder)
{
    return QFileInfo(folder).isDir() && QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) == QStringList{QStringLiteral("logs")}
        && QDir(folder + QStringLiteral("/logs")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) == QStringList{QStringLiteral("setup.log")};
}

// The sample INI as the agent must find it: the source's lines in the ANSI code page
// (windows-1251 under the Russian locale), each ending in CRLF, with the values of [Common]
// that the setup's command line gave in place of the sample's.
QByteArray expectedSampleIni(const QMap<QString, QString> &common = {})
{
    QString text = QString::fromUtf8(readAll(QStringLiteral(VDS_SOURCE_DIR "/tools/windows-setup/VortaDevService.ini")));
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    QStringList lines = text.split(QLatin1Char('\n'));
    QString group;
    int replaced = 0;
    for (QString &line : lines) {
        if (line.startsWith(QLatin1Char('[')))
            group = line;
        const QString key = line.section(QLatin1Char('='), 0, 0);
        if (group == QLatin1String("[Common]") && line.contains(QLatin1Char('=')) && common.contains(key)) {
            line = key + QLatin1Char('=') + common.value(key);
            ++replaced;
        }
    }
    if (replaced != common.size())
        qWarning("the sample's [Common] lacks some of %s", qPrintable(QStringList(common.keys()).join(QLatin1Char(' '))));
    return windows1251(lines.join(QStringLiteral("\r\n")));
}

// A string of a program's version resource (VS_VERSIONINFO's StringFileInfo): the UTF-16 key,
// its terminator and padding, then the UTF-16 value. Empty when the key is not there.
QString versionString(const QByteArray &program, const QString &key)
{
    const QByteArray keyBytes(reinterpret_cast<const char *>(key.utf16()), key.size() * 2);
    int at = program.indexOf(keyBytes + QByteArray(2, '\0'));
    if (at < 0)
        return QString();
    at += keyBytes.size() + 2;
    while (at + 1 < program.size() && program[at] == '\0' && program[at + 1] == '\0')
        at += 2;
    QString value;
    for (; at + 1 < program.size(); at += 2) {
        const ushort c = ushort(uchar(program[at])) | ushort(uchar(program[at + 1])) << 8;
        if (c == 0)
            break;
        value += QChar(c);
    }
    return value;
}

// Whether an agent process of this prefix runs (one the setup started): wine's tasklist lists
// nothing, so the Linux processes are read, each wine process showing its Windows command line.
bool agentRunning()
{
    const QByteArray prefixEntry = "WINEPREFIX=" + Wine::prefix().toLocal8Bit();
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : pids) {
        const QByteArray commandLine = readAll(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!commandLine.contains("VortaDevService.exe"))
            continue;
        if (readAll(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0').contains(prefixEntry))
            return true;
    }
    return false;
}

// Every file below folder, relative to it.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Every file of a folder with its bytes.
QMap<QString, QByteArray> contents(const QString &folder)
{
    QMap<QString, QByteArray> files;
    for (const QString &file : filesBelow(folder))
        files.insert(file, readAll(folder + QLatin1Char('/') + file));
    return files;
}

// The values of a registry key as reg.exe exports them (UTF-16, so any text survives; its
// console output is in the OEM code page): name to type and data. Empty when there is no key.
struct RegValue
{
    QString type;
    QString data;
};
QMap<QString, RegValue> regValues(const QString &key)
{
    QMap<QString, RegValue> values;
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/key.reg");
    if (!Wine::run({QStringLiteral("reg"), QStringLiteral("export"), key, Wine::windowsPath(file), QStringLiteral("/y")}))
        return values;
    const QByteArray data = readAll(file);
    if (!data.startsWith("\xff\xfe"))
        return values;
    const QString text = QString::fromUtf16(reinterpret_cast<const ushort *>(data.constData() + 2), (data.size() - 2) / 2);
    static const QRegularExpression line(QStringLiteral(
        "^\"((?:[^\"\\\\]|\\\\.)*)\"=(?:\"((?:[^\"\\\\]|\\\\.)*)\"|dword:([0-9a-f]{8}))\\r?$"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression escaped(QStringLiteral("\\\\(.)"));
    for (auto it = line.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString name = m.captured(1);
        name.replace(escaped, QStringLiteral("\\1"));
        if (m.capturedLength(3)) {
            values.insert(name, {QStringLiteral("REG_DWORD"), m.captured(3)});
        } else {
            QString value = m.captured(2);
            value.replace(escaped, QStringLiteral("\\1"));
            values.insert(name, {QStringLiteral("REG_SZ"), value});
        }
    }
    return values;
}
RegValue regValue(const QString &key, const QString &name) { return regValues(key).value(name); }
bool regKeyExists(const QString &key) { return Wine::run({QStringLiteral("reg"), QStringLiteral("query"), key}); }

// The logon task as the setup program defined it (the copy it keeps in the install folder):
// wine's task scheduler stores tasks without their triggers, principals and actions.
struct TaskDefinition
{
    QString command, arguments, workingDirectory, groupId, runLevel, timeLimit;
    bool logonTrigger = false;
    QString error;
};
TaskDefinition readTask(const QString &path)
{
    TaskDefinition task;
    const QByteArray data = readAll(path);
    if (!data.startsWith("\xff\xfe")) {
        task.error = QStringLiteral("%1 is missing or not UTF-16 with a byte order mark").arg(path);
        return task;
    }
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringRef name = xml.name();
        if (name == QLatin1String("LogonTrigger"))
            task.logonTrigger = true;
        else if (name == QLatin1String("Command"))
            task.command = xml.readElementText();
        else if (name == QLatin1String("Arguments"))
            task.arguments = xml.readElementText();
        else if (name == QLatin1String("WorkingDirectory"))
            task.workingDirectory = xml.readElementText();
        else if (name == QLatin1String("GroupId"))
            task.groupId = xml.readElementText();
        else if (name == QLatin1String("RunLevel"))
            task.runLevel = xml.readElementText();
        else if (name == QLatin1String("ExecutionTimeLimit"))
            task.timeLimit = xml.readElementText();
    }
    if (xml.hasError())
        task.error = QStringLiteral("%1: %2 at line %3").arg(path, xml.errorString()).arg(xml.lineNumber());
    return task;
}

// A command line's first part, quoted or not, and the rest.
QStringList splitProgram(const QString &commandLine)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^\\s*(?:\"([^\"]*)\"|(\\S+))\\s*(.*)$")).match(commandLine);
    if (!m.hasMatch())
        return {};
    return {m.captured(1).isEmpty() ? m.captured(2) : m.captured(1), m.captured(3)};
}

// The agent started by wine as a Windows program would start it: program, arguments and
// working folder as Windows paths; ended, like every agent here, by WM_CLOSE.
std::function<AgentProcess::Launch(const QString &)> launchAs(const QString &program, const QString &workingFolder)
{
    return [=](const QString &) {
        AgentProcess::Launch launch = Wine::agentLaunch(QString());
        launch.leadingArguments = QStringList{program};
        launch.binary = Wine::unixPath(program);
        launch.workingDirectory = Wine::unixPath(workingFolder);
        return launch;
    };
}

} // namespace

// The checks of an installed folder, ending the test function at the first failure.
#define VERIFY_INSTALL(folder)                 \
    do {                                       \
        verifyInstalledFiles(folder);          \
        if (QTest::currentTestFailed())        \
            return;                            \
        verifyStarters(folder);                \
        if (QTest::currentTestFailed())        \
            return;                            \
    } while (false)

class TestWineSetup : public QObject
{
    Q_OBJECT

    NodePeer m_broker{QStringLiteral("broker.js")};
    std::unique_ptr<AgentProcess> m_agent;
    std::unique_ptr<BrokerSession> m_session;  // the running agent's
    QByteArray m_operatorIni;  // the INI an operator wrote after the first install

    // Runs a setup program or an uninstaller to its end; its exit code must be 0.
    static bool runSetup(const QStringList &arguments, QString *why)
    {
        QString output;
        if (Wine::run(arguments, &output, 120000))
            return true;
        *why = arguments.join(QLatin1Char(' ')) + QStringLiteral(" failed: ") + output;
        return false;
    }

    // The silent uninstaller as a deployment tool runs it: QuietUninstallString as one command
    // line (here from a batch file, in the OEM code page as cmd reads it). It returns when it
    // has finished: its uninstall entry is gone by then.
    static bool uninstall(const QString &folder, const QString &extraOptions, QString *why)
    {
        const RegValue quiet = regValue(kUninstallKey, QStringLiteral("QuietUninstallString"));
        const QString expected = QStringLiteral("\"%1\\uninstall.exe\" /S _?=%1").arg(folder);
        if (quiet.data != expected) {
            *why = QStringLiteral("QuietUninstallString is \"%1\", expected \"%2\"").arg(quiet.data, expected);
            return false;
        }
        // cmd takes "^&" for "&" outside quotes; extra options go before _?=, which must come last.
        const int options = quiet.data.indexOf(QLatin1String(" /S "));
        QString commandLine = quiet.data.left(options) + extraOptions + quiet.data.mid(options);
        commandLine = commandLine.left(options) + commandLine.mid(options).replace(QLatin1Char('&'), QStringLiteral("^&"));
        QTemporaryDir dir;
        const QString batch = dir.path() + QStringLiteral("/uninstall.bat");
        QFile file(batch);
        if (!file.open(QIODevice::WriteOnly)) {
            *why = file.errorString();
            return false;
        }
        file.write(QTextCodec::codecForName("IBM 866")->fromUnicode(
            QStringLiteral("@%1\r\n@exit /b %errorlevel%\r\n").arg(commandLine)));
        file.close();
        if (!runSetup({QStringLiteral("cmd"), QStringLiteral("/c"), Wine::windowsPath(batch).replace(QLatin1Char('/'), QLatin1Char('\\'))}, why))
            return false;
        if (regKeyExists(kUninstallKey)) {
            *why = QStringLiteral("the uninstaller returned before it had removed its uninstall entry");
            return false;
        }
        return true;
    }

    // A setup program's exit code under wine (-1 when it did not end in time).
    static int setupExitCode(const QStringList &arguments, QString *output)
    {
        QProcess process;
        process.setProcessEnvironment(Wine::environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("wine"), arguments);
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        *output = QString::fromLocal8Bit(process.readAll());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // The agent the setup started subscribes for devId; it is then ended in order, as every
    // agent here is, before the next step starts one of its own.
    bool agentStartedBySetup(BrokerSession &session, const QString &devId, QString *why)
    {
        if (!session.waitForSubscribe(devId, 60000)) {
            *why = QStringLiteral("the setup did not start the agent: ") + session.errorString();
            return false;
        }
        if (!Wine::postClose()) {
            *why = QStringLiteral("taskkill found no agent to close");
            return false;
        }
        if (!session.waitForOrderlyEnd(30000)) {
            *why = session.errorString();
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        while (agentRunning()) {
            if (timer.hasExpired(30000)) {
                *why = QStringLiteral("the agent the setup started did not end");
                return false;
            }
            QTest::qWait(200);
        }
        return true;
    }

    QByteArray operatorIni(const QString &devId) const
    {
        // Edited by hand: a Cyrillic comment and queue name in windows-1251, CRLF, no line feed
        // after the last line.
        return windows1251(QString::fromUtf8("; киоск 7, правка в Блокноте\r\n[Common]\r\nserverUrl=127.0.0.1\r\n"
                                             "serverPort=%1\r\nDevID=%2\r\nbrowserstart=false\r\nping=false\r\n"
                                             "[Printer]\r\nprinterType=typical\r\nprinterName=Талоны")
                               .arg(m_broker.port()).arg(devId));
    }

    // Starts the agent and waits until it subscribes at the broker.
    bool startAgent(const QString &program, const QString &arguments, const QString &workingFolder,
                    const QString &devId, QString *why)
    {
        m_agent.reset(new AgentProcess(launchAs(program, workingFolder)));
        m_session.reset(new BrokerSession(m_broker));
        QStringList args = arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!m_agent->start(args)) {
            *why = m_agent->errorString();
            return false;
        }
        if (!m_session->waitForSubscribe(devId)) {
            *why = m_session->errorString() + QLatin1Char('\n') + m_agent->errorString() + m_agent->log().right(3000);
            return false;
        }
        return true;
    }

    static void verifyInstalledFiles(const QString &folder)
    {
        const QString installed = Wine::unixPath(folder);
        const QStringList shipped = filesBelow(Wine::dist());
        QVERIFY(!shipped.isEmpty());
        for (const QString &file : shipped) {
            const QByteArray expected = readAll(Wine::dist() + QLatin1Char('/') + file);
            QVERIFY2(readAll(installed + QLatin1Char('/') + file) == expected, qPrintable(file + QStringLiteral(" differs or is missing")));
        }
        QStringList expected = shipped;
        expected << QStringLiteral("logon-task.xml") << QStringLiteral("uninstall.exe");
        expected.sort();
        QCOMPARE(filesBelow(installed), expected);
    }

    // The shortcut and the task start the installed agent in the install folder, where
    // readme.txt is.
    static void verifyStarters(const QString &folder)
    {
        const QString exe = folder + QStringLiteral("\\VortaDevService.exe");
        const ShellLink link = ShellLink::parse(readAll(shortcutFile()));
        QVERIFY2(link.error.isEmpty(), qPrintable(shortcutFile() + QStringLiteral(": ") + link.error));
        QCOMPARE(link.target, exe);
        QCOMPARE(link.arguments, QStringLiteral("-gui"));
        QCOMPARE(link.workingDirectory, folder);
        // The logs folder (made by the setup, so the entry opens something) and the help text.
        const ShellLink logs = ShellLink::parse(readAll(logsShortcutFile()));
        QVERIFY2(logs.error.isEmpty(), qPrintable(logsShortcutFile() + QStringLiteral(": ") + logs.error));
        QCOMPARE(logs.target, kLogsFolder);
        QVERIFY(QFileInfo(Wine::unixPath(kLogsFolder)).isDir());
        const ShellLink help = ShellLink::parse(readAll(helpShortcutFile()));
        QVERIFY2(help.error.isEmpty(), qPrintable(helpShortcutFile() + QStringLiteral(": ") + help.error));
        QCOMPARE(help.target, folder + QStringLiteral("\\readme.txt"));
        QCOMPARE(filesBelow(Wine::unixPath(kStartMenuFolder)).size(), 3);
        // The single shortcut of earlier versions is gone.
        QVERIFY(!QFileInfo::exists(Wine::unixPath(kStartMenuFolder + QStringLiteral(".lnk"))));

        const TaskDefinition task = readTask(Wine::unixPath(folder + QStringLiteral("\\logon-task.xml")));
        QVERIFY2(task.error.isEmpty(), qPrintable(task.error));
        QCOMPARE(task.command, QStringLiteral("\"%1\"").arg(exe));
        // The supervisor, which starts the agent without a window (no -gui).
        QCOMPARE(task.arguments, QStringLiteral("--supervise"));
        QCOMPARE(task.workingDirectory, folder);
        QVERIFY(task.logonTrigger);
        QCOMPARE(task.groupId, QStringLiteral("S-1-5-32-545"));  // Users: whoever logs on
        QCOMPARE(task.runLevel, QStringLiteral("LeastPrivilege"));
        QCOMPARE(task.timeLimit, QStringLiteral("PT0S"));  // the default would end it after 72 h
        // Registered with the task scheduler under its name.
        QVERIFY2(QFileInfo(taskFile()).isFile(), qPrintable(taskFile()));
    }

private slots:
    void initTestCase()
    {
        const QString missing = Wine::missingComponents();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QVERIFY2(QFileInfo(setupExe()).isFile() && QFileInfo(oldSetupExe()).isFile(),
                 "VDS_WINE_SETUP and VDS_WINE_OLD_SETUP must name the setup programs: run tools/wine-tests");
        QVERIFY2(!setupVersion(oldSetupExe()).isEmpty() && setupVersion(oldSetupExe()) != setupVersion(setupExe()),
                 qPrintable(oldSetupExe() + QStringLiteral(" must be another version than ") + setupExe()));
        const QString node = NodePeer::missingComponents();
        QVERIFY2(node.isEmpty(), qPrintable(node));
        // A prefix where nothing was installed, so every file and entry found comes from here.
        QVERIFY2(!QFileInfo::exists(Wine::unixPath(kDefaultFolder)) && !QFileInfo::exists(Wine::programDataFolder())
                     && !QFileInfo::exists(Wine::unixPath(kCustomFolder)),
                 qPrintable(Wine::prefix() + QStringLiteral(" is not fresh")));
        QVERIFY2(m_broker.start(), qPrintable(m_broker.errorString()));
    }

    void cleanupTestCase()
    {
        m_agent.reset();
        m_broker.stop();
    }

    // The programs and the setup program name the project's version and maker; the programs
    // carry the manifest that runs them without raised rights.
    void programsCarryVersionInformation_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("manifest");
        QTest::newRow("agent") << Wine::dist() + QStringLiteral("/VortaDevService.exe") << VDS_PROJECT_VERSION << true;
        QTest::newRow("ticket-preview") << Wine::dist() + QStringLiteral("/ticket-preview.exe") << VDS_PROJECT_VERSION << true;
        QTest::newRow("setup") << setupExe() << setupVersion(setupExe()) << false;
        QTest::newRow("older setup") << oldSetupExe() << setupVersion(oldSetupExe()) << false;
    }

    void programsCarryVersionInformation()
    {
        QFETCH(QString, file);
        QFETCH(QString, version);
        QFETCH(bool, manifest);
        const QByteArray program = readAll(file);
        QVERIFY2(program.startsWith("MZ"), qPrintable(file));
        QCOMPARE(versionString(program, QStringLiteral("ProductName")), QStringLiteral("VortaDevService"));
        QCOMPARE(versionString(program, QStringLiteral("ProductVersion")), version);
        QCOMPARE(versionString(program, QStringLiteral("FileVersion")), version);
        QCOMPARE(versionString(program, QStringLiteral("CompanyName")), QStringLiteral("VortaWeb"));
        if (manifest) {
            QVERIFY(program.contains("<requestedExecutionLevel level=\"asInvoker\""));
            QVERIFY(program.contains("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitor<"));
        }
    }

    // Without /S the setup program opens its pages, in Russian under the Russian locale; ended
    // there, it has installed nothing.
    void interactiveSetupOpensInRussian()
    {
        QProcess setup;
        setup.setProcessEnvironment(Wine::environment());
        setup.setProcessChannelMode(QProcess::MergedChannels);
        setup.start(QStringLiteral("wine"), {setupExe()});
        QVERIFY(setup.waitForStarted());
        const QString title = QString::fromUtf8("Установка VortaDevService %1").arg(setupVersion(setupExe()));
        auto shown = [&] {
            for (const QString &t : Wine::topLevelWindowTitles()) {
                if (t.trimmed() == title)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(shown(), qPrintable(Wine::topLevelWindowTitles().join(QLatin1String(", "))), TestTime::scaled(30000));
        QVERIFY(Wine::run({QStringLiteral("taskkill"), QStringLiteral("/F"), QStringLiteral("/IM"),
                           QFileInfo(setupExe()).fileName()}));
        QVERIFY(setup.waitForFinished(10000));
        QVERIFY(!QFileInfo::exists(Wine::unixPath(kDefaultFolder)));
        QVERIFY(onlySetupLogIn(Wine::programDataFolder()));
        const QString missing = missingInOrder(lastRun(setupLogLines()), {QStringLiteral("command line: "), QStringLiteral("interactive run")});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QVERIFY(!regKeyExists(kUninstallKey));
    }

    // A value a fleet script got wrong, or an option the setup does not know, ends the setup at
    // once with exit code 2 before it installs anything, rather than leaving a kiosk that never
    // connects or a wizard waiting for clicks; the reason is on standard error and in the log.
    void rejectsBadOption_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("unknown option") << "/SILENT";
        QTest::newRow("unknown option in lower case") << "/verysilent";
        QTest::newRow("a switch given a value") << "/NOSTART=1";
        QTest::newRow("a dash instead of a slash") << "-S";
        QTest::newRow("port zero") << "/PORT=0";
        QTest::newRow("port above 65535") << "/PORT=65536";
        QTest::newRow("port not a number") << "/PORT=80a";
        QTest::newRow("ssl neither 0 nor 1") << "/SSL=yes";
        QTest::newRow("empty server") << "/SERVER=";
        QTest::newRow("empty device") << "/DEVID=";
    }

    void rejectsBadOption()
    {
        QFETCH(QString, option);
        QString output;
        // In lower case as well: /s must not open the wizard, which would wait here for clicks.
        QCOMPARE(setupExitCode({oldSetupExe(), QStringLiteral("/s"), option}, &output), 2);
        QVERIFY2(output.contains(option), qPrintable(output));
        QVERIFY(!QFileInfo::exists(Wine::unixPath(kDefaultFolder)));
        QVERIFY(onlySetupLogIn(Wine::programDataFolder()));
        const QStringList run = lastRun(setupLogLines());
        const QString missing = missingInOrder(run, {QStringLiteral("command line: /s ") + option, QString::fromUtf8("Неверный параметр командной строки ") + option,
                                                     QStringLiteral("finished with exit code 2")});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QVERIFY(!regKeyExists(kUninstallKey));
    }

    // The connection values from the command line go into the new INI, in the ANSI code page
    // (a Cyrillic device name included), and the setup starts the agent, which connects with them.
    void silentInstallWithParameters()
    {
        BrokerSession session(m_broker);
        const QString devId = QString::fromUtf8("Киоск-7");
        QString why;
        // Option names in any case, as docs/admin.md promises.
        QVERIFY2(runSetup({oldSetupExe(), QStringLiteral("/s"), QStringLiteral("/server=127.0.0.1"),
                           QStringLiteral("/Port=%1").arg(m_broker.port()), QStringLiteral("/DevId=") + devId,
                           QStringLiteral("/ssl=0")}, &why), qPrintable(why));
        VERIFY_INSTALL(kDefaultFolder);
        const QByteArray expected = expectedSampleIni({{QStringLiteral("serverUrl"), QStringLiteral("127.0.0.1")},
                                                       {QStringLiteral("serverPort"), QString::number(m_broker.port())},
                                                       {QStringLiteral("DevID"), devId},
                                                       {QStringLiteral("useSSL"), QStringLiteral("false")}});
        QCOMPARE(QTextCodec::codecForName("windows-1251")->toUnicode(readAll(iniFile())),
                 QTextCodec::codecForName("windows-1251")->toUnicode(expected));
        QVERIFY(readAll(iniFile()) == expected);
        QVERIFY2(agentStartedBySetup(session, devId, &why), qPrintable(why));
    }

    // The run in the setup log: its options and every step, in order, and its exit code.
    void setupLogRecordsTheRun()
    {
        const QString devId = QString::fromUtf8("Киоск-7");
        const QString port = QString::number(m_broker.port());
        const QString missing = missingInOrder(lastRun(setupLogLines()), {
            QStringLiteral("VortaDevService %1 setup started").arg(setupVersion(oldSetupExe())),
            QStringLiteral("command line: /s /server=127.0.0.1 /Port=%1 /DevId=%2 /ssl=0").arg(port, devId),
            QStringLiteral("options: server=127.0.0.1 port=%1 devid=%2 ssl=0 resetini= nostart=").arg(port, devId),
            QStringLiteral("silent run"),
            QStringLiteral("installing VortaDevService %1 into %2").arg(setupVersion(oldSetupExe()), kDefaultFolder),
            QStringLiteral("no agent running"),
            QStringLiteral("files installed"),
            QStringLiteral("the sample INI written to C:\\ProgramData\\VortaWeb\\VortaDevService\\VortaDevService.ini"),
            QStringLiteral("vortadevservice-config --server \"127.0.0.1\" --port %1 --devid \"%2\" --ssl 0: exit code 0").arg(port, devId),
            QStringLiteral("icacls, modify rights for Users: exit code 0"),
            QStringLiteral("Start-menu entries created"),
            QStringLiteral("schtasks /Create, the logon task: exit code 0"),
            QStringLiteral("Add/Remove Programs entry written"),
            QStringLiteral("the agent started"),
            QStringLiteral("finished with exit code 0")});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }

    // Add/Remove Programs' entry, in the 64-bit view of the registry.
    void uninstallEntry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("data");
        const QString uninstaller = kDefaultFolder + QStringLiteral("\\uninstall.exe");
        QTest::newRow("display name") << "DisplayName" << "REG_SZ" << "VortaDevService";
        QTest::newRow("version") << "DisplayVersion" << "REG_SZ" << setupVersion(oldSetupExe());
        QTest::newRow("publisher") << "Publisher" << "REG_SZ" << "VortaWeb";
        QTest::newRow("uninstall string") << "UninstallString" << "REG_SZ" << QStringLiteral("\"%1\"").arg(uninstaller);
        QTest::newRow("quiet uninstall") << "QuietUninstallString" << "REG_SZ" << QStringLiteral("\"%1\" /S _?=%2").arg(uninstaller, kDefaultFolder);
        QTest::newRow("install location") << "InstallLocation" << "REG_SZ" << kDefaultFolder;
        QTest::newRow("icon") << "DisplayIcon" << "REG_SZ" << kDefaultFolder + QStringLiteral("\\VortaDevService.exe");
    }

    void uninstallEntry()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, data);
        const RegValue value = regValue(kUninstallKey, name);
        QCOMPARE(value.type, type);
        QCOMPARE(value.data, data);
    }

    void uninstallEntrySize()
    {
        const RegValue size = regValue(kUninstallKey, QStringLiteral("EstimatedSize"));
        QCOMPARE(size.type, QStringLiteral("REG_DWORD"));
        qint64 bytes = 0;
        for (const QString &file : filesBelow(Wine::unixPath(kDefaultFolder)))
            bytes += QFileInfo(Wine::unixPath(kDefaultFolder) + QLatin1Char('/') + file).size();
        bool ok = false;
        const qint64 kib = size.data.toLongLong(&ok, 16);
        QVERIFY2(ok, qPrintable(size.data));
        QVERIFY2(qAbs(kib - bytes / 1024) <= bytes / 1024 / 20, qPrintable(QStringLiteral("%1 KiB for %2 bytes").arg(kib).arg(bytes)));
        // Nothing in the 32-bit view.
        QVERIFY(!Wine::run({QStringLiteral("reg"), QStringLiteral("query"), kUninstallKey, QStringLiteral("/reg:32")}));
    }

    // The agent as the logon task starts it (its command in its working folder), against the
    // INI an operator has since written.
    void startsAsLogonTask()
    {
        m_operatorIni = operatorIni(QStringLiteral("71"));
        QFile ini(iniFile());
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(ini.write(m_operatorIni), qint64(m_operatorIni.size()));
        ini.close();

        const TaskDefinition task = readTask(Wine::unixPath(kDefaultFolder + QStringLiteral("\\logon-task.xml")));
        QVERIFY2(task.error.isEmpty(), qPrintable(task.error));
        QString why;
        QVERIFY2(startAgent(splitProgram(task.command).value(0), task.arguments, task.workingDirectory,
                            QStringLiteral("71"), &why), qPrintable(why));
        QVERIFY2(m_agent->waitForLog(QStringLiteral("open printer :  \"%1\"").arg(QString::fromUtf8("Талоны"))),
                 qPrintable(m_agent->errorString()));
    }

    // The Start-menu shortcut while the logon task's agent runs: that agent shows its window and
    // the shortcut's process ends with 0; no second agent runs.
    void shortcutShowsTheRunningAgent()
    {
        QVERIFY(m_agent && m_agent->isRunning());
        const ShellLink link = ShellLink::parse(readAll(shortcutFile()));
        QVERIFY2(link.error.isEmpty(), qPrintable(link.error));
        QString output;
        QVERIFY2(Wine::run({link.target, link.arguments}, &output, 60000), qPrintable(output));
        QVERIFY2(m_agent->waitForLog(QStringLiteral("a second start with -gui asked this agent to show its window")),
                 qPrintable(m_agent->errorString()));
        QVERIFY(m_agent->isRunning());
    }

    // The newer version over the running agent: it ends the agent in order, replaces the
    // program, and keeps the operator's INI and the logs as they were.
    void silentUpgradeStopsAgentKeepsConfiguration()
    {
        QVERIFY(m_agent && m_agent->isRunning());
        const QMap<QString, QByteArray> logs = contents(m_agent->logFolder());
        QVERIFY(!logs.isEmpty());

        // A value on the command line changes just its key in the existing INI.
        QString why;
        BrokerSession restarted(m_broker);
        QVERIFY2(runSetup({setupExe(), QStringLiteral("/S"), QStringLiteral("/DEVID=72")}, &why), qPrintable(why));
        // The setup program waits for the agent's end before it replaces the program.
        QVERIFY2(m_agent->waitForOrderlyExit(5000), qPrintable(m_agent->errorString()));
        QVERIFY2(m_session->waitForOrderlyEnd(), qPrintable(m_session->errorString()));

        m_operatorIni = operatorIni(QStringLiteral("72"));
        QCOMPARE(readAll(iniFile()), m_operatorIni);
        QVERIFY(!QFileInfo::exists(iniBackupFile()));
        // Started again, with the operator's INI.
        QVERIFY2(agentStartedBySetup(restarted, QStringLiteral("72"), &why), qPrintable(why));
        // The agent wrote its last lines after they were read: each log has grown, if at all.
        for (auto it = logs.cbegin(); it != logs.cend(); ++it)
            QVERIFY2(readAll(m_agent->logFolder() + QLatin1Char('/') + it.key()).startsWith(it.value()), qPrintable(it.key()));
        QCOMPARE(regValue(kUninstallKey, QStringLiteral("DisplayVersion")).data, setupVersion(setupExe()));
        VERIFY_INSTALL(kDefaultFolder);
    }

    // /RESETINI: the existing INI is kept as a backup and a new one written with the values
    // given; /NOSTART leaves the agent stopped.
    void resetIni()
    {
        QString why;
        QVERIFY2(runSetup({setupExe(), QStringLiteral("/S"), QStringLiteral("/RESETINI"), QStringLiteral("/NOSTART"),
                           QStringLiteral("/PORT=%1").arg(m_broker.port()), QStringLiteral("/DEVID=55")}, &why),
                 qPrintable(why));
        QCOMPARE(readAll(iniBackupFile()), m_operatorIni);
        QCOMPARE(readAll(iniFile()), expectedSampleIni({{QStringLiteral("serverPort"), QString::number(m_broker.port())},
                                                        {QStringLiteral("DevID"), QStringLiteral("55")}}));
        // The setup returns after it started the agent, so the process would be there now.
        QVERIFY(!agentRunning());
        VERIFY_INSTALL(kDefaultFolder);

        // The operator's INI back for what follows.
        QVERIFY(QFile::remove(iniFile()));
        QVERIFY(QFile::rename(iniBackupFile(), iniFile()));
    }

    // Values given over an existing INI as operators write it: only their keys change (a key
    // missing from [Common] is added at its end), in the file's encoding and line ends; every
    // other byte, the printer settings included, stays.
    void optionsSetKeysOfAnExistingIni_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("devId");
        QTest::addColumn<QByteArray>("after");
        const QString text = QString::fromUtf8("; киоск 7\r\n[Common]\r\nserverUrl=127.0.0.1\r\nDevID=7\r\nping=false\r\n"
                                               "[Printer]\r\nprinterName=Талоны");
        const QString changed = QString::fromUtf8("; киоск 7\r\n[Common]\r\nserverUrl=10.0.0.9\r\nDevID=Киоск-9\r\nping=false\r\n"
                                                  "useSSL=true\r\n[Printer]\r\nprinterName=Талоны");
        QTest::newRow("windows-1251, CRLF, no line end at the end") << windows1251(text) << QString::fromUtf8("Киоск-9") << windows1251(changed);
        QTest::newRow("UTF-8 as Notepad saves it") << text.toUtf8() << QString::fromUtf8("Киоск-9") << changed.toUtf8();
        QTest::newRow("LF line ends, a key in another case, blanks around =")
            << QByteArray("[common]\nServerUrl = 127.0.0.1\nDevID=7\n[Printer]\nprinterType=vexo58\n") << QStringLiteral("k-9")
            << QByteArray("[common]\nServerUrl = 10.0.0.9\nDevID=k-9\nuseSSL=true\n[Printer]\nprinterType=vexo58\n");
    }

    void optionsSetKeysOfAnExistingIni()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, devId);
        QFETCH(QByteArray, after);
        QFile ini(iniFile());
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(ini.write(before), qint64(before.size()));
        ini.close();
        QString why;
        const bool ran = runSetup({setupExe(), QStringLiteral("/S"), QStringLiteral("/NOSTART"), QStringLiteral("/SERVER=10.0.0.9"),
                                   QStringLiteral("/DEVID=") + devId, QStringLiteral("/SSL=1")}, &why);
        const QByteArray result = readAll(iniFile());
        // The operator's INI back for what follows.
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(m_operatorIni);
        ini.close();
        QVERIFY2(ran, qPrintable(why));
        QCOMPARE(result, after);
        QVERIFY(!QFileInfo::exists(iniBackupFile()));
        QVERIFY(!agentRunning());
    }

    // The help text opens in Notepad of every Windows version: CRLF line ends throughout.
    void readmeHasCrlfLineEnds()
    {
        const QByteArray readme = readAll(Wine::unixPath(kDefaultFolder + QStringLiteral("\\readme.txt")));
        QVERIFY(readme.contains("VortaDevService"));
        QCOMPARE(readme.count('\n'), readme.count("\r\n"));
    }

    // vortadevservice-config.exe as an administrator runs it: a wrong value or command line
    // changes nothing and says why, with exit code 1 for a value and 2 for the command line.
    void configToolRefusesWrongInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing to set") << QStringList{} << 2 << "nothing to set";
        QTest::newRow("unknown option") << QStringList{"--verbose"} << 2 << "verbose";
        QTest::newRow("port zero") << QStringList{"--port", "0"} << 1 << "--port must be a number from 1 to 65535";
        QTest::newRow("port with a leading zero") << QStringList{"--port", "080"} << 1 << "--port must be a number from 1 to 65535";
        QTest::newRow("ssl yes") << QStringList{"--ssl", "yes"} << 1 << "--ssl must be 0 or 1";
        QTest::newRow("empty server") << QStringList{"--server", ""} << 1 << "--server must not be empty";
        QTest::newRow("no such file") << QStringList{"--devid", "5", "--file", "C:\\nowhere\\x.ini"} << 1 << "no INI file";
    }

    void configToolRefusesWrongInput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const QByteArray before = readAll(iniFile());
        QString output;
        QCOMPARE(setupExitCode(QStringList{kDefaultFolder + QStringLiteral("\\vortadevservice-config.exe")} + arguments, &output), exitCode);
        QVERIFY2(output.contains(message), qPrintable(output));
        QCOMPARE(readAll(iniFile()), before);
    }

    // The Start-menu shortcut's command line opens the operator window of the upgraded agent.
    void startsFromShortcut()
    {
        const ShellLink link = ShellLink::parse(readAll(shortcutFile()));
        QVERIFY2(link.error.isEmpty(), qPrintable(link.error));
        QString why;
        QVERIFY2(startAgent(link.target, link.arguments, link.workingDirectory, QStringLiteral("72"), &why),
                 qPrintable(why));
        QVERIFY2(m_agent->waitForLog(QStringLiteral("open printer :  \"%1\"").arg(QString::fromUtf8("Талоны"))),
                 qPrintable(m_agent->errorString()));
        QVERIFY2(m_agent->terminate(), qPrintable(m_agent->errorString()));
        QVERIFY2(m_session->waitForOrderlyEnd(), qPrintable(m_session->errorString()));
    }

    void silentUninstallKeepsConfiguration()
    {
        const QString logFolder = Wine::programDataFolder() + QStringLiteral("/logs");
        QMap<QString, QByteArray> logs = contents(logFolder);
        QVERIFY(logs.remove(QStringLiteral("setup.log")));
        QVERIFY(!logs.isEmpty());
        QString why;
        QVERIFY2(uninstall(kDefaultFolder, QString(), &why), qPrintable(why));
        // Returned: all is gone but its own file, which a copy of it removes as it ends.
        QVERIFY2(filesBelow(Wine::unixPath(kDefaultFolder)).size() <= 1, qPrintable(filesBelow(Wine::unixPath(kDefaultFolder)).join(QLatin1Char(' '))));
        QVERIFY(!QFileInfo::exists(Wine::unixPath(kStartMenuFolder)));
        QVERIFY(!QFileInfo::exists(taskFile()));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(Wine::unixPath(kDefaultFolder)), TestTime::scaled(10000));
        QCOMPARE(readAll(iniFile()), m_operatorIni);
        QMap<QString, QByteArray> after = contents(logFolder);
        after.remove(QStringLiteral("setup.log"));
        QVERIFY(after == logs);
        const QString missing = missingInOrder(lastRun(setupLogLines()), {
            QStringLiteral("VortaDevService %1 uninstaller started in %2").arg(setupVersion(setupExe()), kDefaultFolder),
            QStringLiteral("command line: /S"), QStringLiteral("uninstalling from ") + kDefaultFolder,
            QStringLiteral("files removed"), QStringLiteral("Add/Remove Programs entry removed"),
            QStringLiteral("finished with exit code 0")});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }

    // /D= names the folder; an upgrade without it stays there; the uninstaller removes only
    // what it installed.
    void customFolder()
    {
        // /D= must come last and unquoted, as a batch file gives it; cmd takes "^&" for "&".
        QString why;
        const QString folder = QString(kCustomFolder).replace(QLatin1Char('&'), QStringLiteral("^&"));
        QVERIFY2(runSetup({QStringLiteral("cmd"), QStringLiteral("/c"),
                           QStringLiteral("%1 /S /NOSTART /D=%2").arg(Wine::windowsPath(setupExe()), folder)}, &why),
                 qPrintable(why));
        // The INI left by the first install is kept, not replaced by the sample.
        QCOMPARE(readAll(iniFile()), m_operatorIni);
        VERIFY_INSTALL(kCustomFolder);
        QCOMPARE(regValue(kUninstallKey, QStringLiteral("InstallLocation")).data, kCustomFolder);
        QVERIFY(!agentRunning());

        // The upgrade starts the agent from the custom folder, whose path XML and the command
        // line must both carry.
        BrokerSession session(m_broker);
        QVERIFY2(runSetup({setupExe(), QStringLiteral("/S")}, &why), qPrintable(why));
        QVERIFY(!QFileInfo::exists(Wine::unixPath(kDefaultFolder)));
        VERIFY_INSTALL(kCustomFolder);
        QVERIFY2(agentStartedBySetup(session, QStringLiteral("72"), &why), qPrintable(why));

        const QString notes = Wine::unixPath(kCustomFolder + QStringLiteral("\\operator-notes.txt"));
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kiosk 7\r\n");
        file.close();
        // /PURGE (in lower case): the configuration folder goes too, the INI and the logs with it.
        QVERIFY(QFileInfo::exists(setupLogFile()));
        QVERIFY2(uninstall(kCustomFolder, QStringLiteral(" /purge"), &why), qPrintable(why));
        QVERIFY(!QFileInfo::exists(Wine::programDataFolder()));
        QVERIFY(!QFileInfo::exists(QFileInfo(Wine::programDataFolder()).path()));
        QTRY_COMPARE_WITH_TIMEOUT(filesBelow(Wine::unixPath(kCustomFolder)), QStringList{QStringLiteral("operator-notes.txt")}, TestTime::scaled(10000));
        QVERIFY(!QFileInfo::exists(Wine::unixPath(kStartMenuFolder)));
        QVERIFY(!QFileInfo::exists(taskFile()));
        // That run's log is in the temporary folder.
        QString purgeLog;
        QDirIterator it(Wine::prefix() + QStringLiteral("/drive_c/users"), {QStringLiteral("VortaDevService-uninstall.log")}, QDir::Files,
                        QDirIterator::Subdirectories);
        if (it.hasNext())
            purgeLog = it.next();
        QVERIFY2(!purgeLog.isEmpty(), "no VortaDevService-uninstall.log in the temporary folder");
        const QString missing = missingInOrder(lastRun(setupLogLines(purgeLog)), {
            QStringLiteral("uninstalling from ") + kCustomFolder,
            QStringLiteral("/PURGE: C:\\ProgramData\\VortaWeb\\VortaDevService removed"),
            QStringLiteral("finished with exit code 0")});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }
};

QTEST_GUILESS_MAIN(TestWineSetup)
#include "tst_wine_setup.moc"
