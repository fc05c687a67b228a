// The agent's status as a monitoring tool reads it: what the agent knows about its server link,
// its printer and its tickets, the health rules that turn it into ok, degraded or down, and the
// one JSON document "--status" prints. Pure functions: the numbers come from the agent
// (MainWindow::statusSnapshot), time included.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

struct AgentStatus
{
    QString version;
    qint64 pid = 0;
    qint64 uptimeSeconds = 0;

    struct Server
    {
        QString url;    // without user or password
        QString state;  // "subscribed", "connecting" or "disconnected"
        QDateTime subscribedSince;          // invalid while not subscribed
        qint64 secondsWithoutSubscription = 0; // while not subscribed: since it ended, or since the start
        qint64 lastFrameSecondsAgo = -1;    // -1: nothing received yet
        int reconnects = 0;
        QString linkQuality;                // as the window's status line shows it
        bool lowLinkQuality = false;
    } server;

    struct Printer
    {
        bool configured = false;            // a printer was built from the settings file
        QString kind;                       // "typical", "vexo58", ...
        QString name;                       // queue, output folder or port
        QStringList state;                  // the status names last reported
        int backlog = 0;                    // tickets waiting for the printer thread
        bool printsToFile = false;
        bool folderWritable = false;        // of a printer that prints to files
    } printer;

    struct Tickets
    {
        int printed = 0;
        int failed = 0;
        int refused = 0;                    // over a limit
        QDateTime lastAt;                   // invalid: no ticket yet
        QString lastResult;
        qint64 secondsSinceRefused = -1;    // -1: none refused
    } tickets;

    // The supervisor's record of the agents it started again (none: not supervised, or never).
    struct Restarts
    {
        int count = 0;
        QString lastReason;
        QDateTime lastAt;
    } restarts;
};

struct StatusHealth
{
    enum Level { Ok, Degraded, Down };
    Level level = Ok;
    QStringList reasons;

    // The monitoring convention: 0 ok, 1 degraded, 2 down (3, unknown, is the asker's).
    int exitCode() const { return int(level); }
    QString name() const;
};

namespace StatusReport {

// Longer without a subscription than this, the agent is down.
constexpr qint64 notSubscribedDownSeconds = 10;
// A ticket refused more recently than this makes the agent degraded.
constexpr qint64 refusedRecentlySeconds = 3600;
// The answer "--status" reads at most; the document is built to stay below it.
constexpr int documentLimitBytes = 16 * 1024;
// Texts and name lists from outside (settings, printer) are cut to these in the document, and
// control characters become '?', so the document stays below its limit whatever they hold.
constexpr int textLimitChars = 200;
constexpr int nameLimitChars = 48;
constexpr int stateNamesLimit = 32;
// The exit code when no agent answered, or its answer was no status document.
constexpr int unknownExitCode = 3;

StatusHealth evaluate(const AgentStatus &status);

// The document, with the health and its reasons; at most documentLimitBytes.
QByteArray document(const AgentStatus &status);

// What the asker prints when no document came: the same shape, health "unknown".
QByteArray unknownDocument(const QString &reason);

// The exit code a received document stands for: by its health, unknownExitCode for anything else.
int exitCodeOf(const QByteArray &document);

} // namespace StatusReport
