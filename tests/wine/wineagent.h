// The Windows build of the agent (the folder dist/ of the cross build) under wine, for the
// end-to-end tests on Linux. tools/wine-tests makes the wine prefix, starts its wineserver and a
// virtual display, and passes them here by environment:
//   VDS_WINE_DIST       the dist/ folder: VortaDevService.exe with every DLL it needs
//   VDS_WINE_BIN        the cross build's bin/ (bidi_writer.exe) and tests/bin/ (browser_recorder.exe)
//   WINEPREFIX, DISPLAY the prefix (its wineserver running) and the display wine shows windows on
// The agent runs with the Russian locale, so wine's ANSI code page is windows-1251.
#pragma once

#include "agentprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace Wine {

inline QString dist() { return qEnvironmentVariable("VDS_WINE_DIST"); }
inline QString prefix() { return qEnvironmentVariable("WINEPREFIX"); }
inline QString crossBin() { return qEnvironmentVariable("VDS_WINE_BIN"); }
inline QString agentExe() { return dist() + QStringLiteral("/VortaDevService.exe"); }

// The agent's configuration folder, C:/ProgramData/VortaWeb/VortaDevService, as seen from Linux.
inline QString programDataFolder()
{
    return prefix() + QStringLiteral("/drive_c/ProgramData/VortaWeb/VortaDevService");
}

// A Linux path as the Windows programs see it (wine maps Z: to the root).
inline QString windowsPath(const QString &path) { return QStringLiteral("Z:") + path; }

// A path on the prefix's drive C: ("C:\\Program Files\\...") as seen from Linux.
inline QString unixPath(const QString &windowsPath)
{
    if (!windowsPath.startsWith(QLatin1String("C:\\"), Qt::CaseInsensitive))
        return QString();
    QString rest = windowsPath.mid(2);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return prefix() + QStringLiteral("/drive_c") + rest;
}

// Empty when everything the tests need is there; otherwise what is missing.
inline QString missingComponents()
{
    if (dist().isEmpty() || prefix().isEmpty() || crossBin().isEmpty())
        return QStringLiteral("VDS_WINE_DIST, VDS_WINE_BIN and WINEPREFIX must be set: run tools/wine-tests");
    if (!QFileInfo::exists(agentExe()))
        return QStringLiteral("no %1: build the cross build's target windist").arg(agentExe());
    if (!QFileInfo(prefix() + QStringLiteral("/system.reg")).isFile())
        return QStringLiteral("no wine prefix at %1 (tools/wine-tests makes one)").arg(prefix());
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("DISPLAY is not set (tools/wine-tests starts Xvfb)");
    return QString();
}

inline QProcessEnvironment environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No Mono or Gecko prompts; a crash ends the program instead of waiting for a debugger; a
    // shortcut a program saves makes no menu entry in the Linux user's home.
    env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8"));
    env.remove(QStringLiteral("LC_ALL"));
    return env;
}

// Runs a Windows program (or a wine tool such as taskkill) to its end; true when it exits with 0.
inline bool run(const QStringList &arguments, QString *output = nullptr, int timeoutMs = 30000)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("wine"), arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The titles of the top-level windows on the virtual display.
inline QStringList topLevelWindowTitles()
{
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    if (!xwininfo.waitForFinished(5000))
        return {};
    QStringList titles;
    const QRegularExpression named(QStringLiteral("0x[0-9a-f]+ \"([^\"]*)\""));
    auto it = named.globalMatch(QString::fromUtf8(xwininfo.readAllStandardOutput()));
    while (it.hasNext())
        titles << it.next().captured(1);
    return titles;
}

// WM_CLOSE to the top-level windows of the agent's process, as `taskkill` without /F sends it.
inline bool postClose()
{
    return run({QStringLiteral("taskkill"), QStringLiteral("/IM"), QStringLiteral("VortaDevService.exe")});
}

// The agent from dist/, started in its folder (where readme.txt is) and ended by WM_CLOSE.
inline AgentProcess::Launch agentLaunch(const QString &)
{
    AgentProcess::Launch launch;
    launch.program = QStringLiteral("wine");
    launch.leadingArguments = QStringList{agentExe()};
    launch.binary = agentExe();
    launch.configFolder = programDataFolder();
    launch.workingDirectory = dist();
    launch.environment = environment;
    launch.requestEnd = [](QProcess &) { return postClose(); };
    return launch;
}

} // namespace Wine
