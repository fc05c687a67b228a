/*
 * Runs the supervising process: it takes the supervisor's lock, works out how to start the same
 * program as agent and as status probe, and stays in the event loop until asked to end or the
 * supervisor has finished. The application object comes first because the paths and the
 * termination hook depend on it. Whichever way the loop ends, endAgent() runs before the return.
 */
#include "supervisormain.h"

#include "agentsupervisor.h"
#include "config.h"
#include "instancelock.h"
#include "logmanager.h"
#include "shutdownsignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QDebug>
#include <QTimer>

// Matches the whole argument in any letter case, with one or two dashes.
bool isSuperviseOption(const QString &argument)
{
    const QString lower = argument.toLower();
    return lower == QLatin1String("--supervise") || lower == QLatin1String("-supervise");
}

int runSupervisor(int argc, char *argv[], const QStringList &arguments)
{
    QCoreApplication app(argc, argv);
    // Its own daily file beside the agent's: two processes never write one file.
    LogManager log(configurationFolder(), readIniGroup(iniFilePath(), QStringLiteral("Log")), nullptr);
    log.setLogFileName(QStringLiteral("VortaDevService-supervisor"));
    log.startLogging();
    // A second supervisor (the logon task run twice, a start by hand) leaves at once: its
    // agent would only be refused by the first one's.
    InstanceLock lock(configurationFolder(), QStringLiteral("VortaDevService-supervisor"));
    if (!lock.acquire(0)) {
        qCritical().noquote() << QStringLiteral("supervisor: another supervisor runs with this configuration (%1); "
                                                "this one exits")
                                     .arg(lock.holder());
        return RestartPolicy::ExitAnotherAgentRuns;
    }
    // On Unix a signal that arrives before exec() waits in the socket and is handled once the loop
    // runs.
    quitOnTerminationRequest();

    AgentSupervisor::Options options;
    options.program = QCoreApplication::applicationFilePath();
    // Starts at 1 to skip the program path. Every copy of the option is dropped, or the child
    // would become a supervisor too: {program, --supervise, -x} leaves {-x}.
    for (int i = 1; i < arguments.size(); ++i) {
        if (!isSuperviseOption(arguments.at(i)))
            options.arguments << arguments.at(i);
    }
    options.probeProgram = options.program;
    options.probeArguments = QStringList{QStringLiteral("--status")};
    options.recordFolder = log.logPath();
    options.endMarkFile = QDir(log.logPath()).filePath(QStringLiteral("agent-ended-in-order"));
    AgentSupervisor supervisor(options);
    QObject::connect(&supervisor, &AgentSupervisor::finished, &app, &QCoreApplication::quit);
    // Starts from inside the loop: a quit() triggered by finished before exec() would have no
    // effect, and the process would stay.
    QTimer::singleShot(0, &supervisor, &AgentSupervisor::start);
    const int exitCode = app.exec();
    supervisor.endAgent();
    return exitCode;
}
