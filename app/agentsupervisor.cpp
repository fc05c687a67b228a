/*
 * Drives the agent process by turning what happens to it, and to its status probe, into inputs for
 * RestartPolicy, and carries out what the policy decides. Signal handlers stamp an input with the
 * time since start() and pass it to feed(), the one place where a decision becomes an action. A
 * restart goes through m_startDelay back into startAgent(), so the back-off never blocks the event
 * loop. start() has to come first because it starts the clock; endAgent() is the blocking way out,
 * and the destructor calls it too.
 */
#include "agentsupervisor.h"

#include "orderlyendmark.h"
#include "restartrecord.h"

#include <QDateTime>
#include <QDebug>

using RestartPolicy::Action;
using RestartPolicy::Event;

AgentSupervisor::AgentSupervisor(const Options &options, QObject *parent) : QObject(parent), m_options(options)
{
    m_startDelay.setSingleShot(true);
    connect(&m_startDelay, &QTimer::timeout, this, &AgentSupervisor::startAgent);
    m_probeInterval.setInterval(m_options.timings.probeIntervalMs);
    connect(&m_probeInterval, &QTimer::timeout, this, &AgentSupervisor::startProbe);
    m_probeTimeout.setSingleShot(true);
    m_probeTimeout.setInterval(m_options.timings.probeTimeoutMs);
    // The timeout only kills the probe. The miss is counted once, when the resulting finished
    // signal reaches onProbeFinished().
    connect(&m_probeTimeout, &QTimer::timeout, this, [this] {
        if (m_probe)
            m_probe->kill();
    });
}

AgentSupervisor::~AgentSupervisor()
{
    endAgent();
}

void AgentSupervisor::start()
{
    // The clock must run before the agent starts, since every input to the policy is stamped with
    // nowMs().
    m_clock.start();
    writeRecord(QString());
    startAgent();
}

void AgentSupervisor::startAgent()
{
    // On a restart the previous process object has already ended; deleteLater() leaves its
    // destruction to the event loop.
    if (m_agent)
        m_agent->deleteLater();
    m_agent = new QProcess(this);
    // The agent writes its own log; what it prints goes where the supervisor's output goes,
    // never into a buffer here that nobody reads.
    m_agent->setProcessChannelMode(QProcess::ForwardedChannels);
    m_agent->setStandardInputFile(QProcess::nullDevice());
    if (!m_options.endMarkFile.isEmpty()) {
        // A mark left by the previous run would make a crash of this one look like an orderly end.
        OrderlyEndMark::clear(m_options.endMarkFile);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(OrderlyEndMark::environmentName), m_options.endMarkFile);
        m_agent->setProcessEnvironment(environment);
    }
    // The lambda below keeps the process of this very start, whatever m_agent points to later.
    QProcess *const agent = m_agent;
    connect(agent, &QProcess::started, this, [this, agent] {
        feed({Event::AgentStarted, nowMs()});
        qInfo() << "supervisor: agent started, pid" << agent->processId();
        // The first probe runs one full interval after the start, which gives the agent that long
        // to come up.
        if (!m_options.probeProgram.isEmpty())
            m_probeInterval.start();
        emit agentStarted(agent->processId());
    });
    connect(agent, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &AgentSupervisor::onAgentFinished);
    connect(agent, &QProcess::errorOccurred, this, &AgentSupervisor::onAgentError);
    agent->start(m_options.program, m_options.arguments);
}

void AgentSupervisor::onAgentError(QProcess::ProcessError error)
{
    // Only a start that failed ends here without a finished signal.
    if (error != QProcess::FailedToStart)
        return;
    qCritical().noquote() << QStringLiteral("supervisor: %1 could not be started (%2)")
                                 .arg(m_options.program, m_agent->errorString());
    feed({Event::StartFailed, nowMs()});
}

void AgentSupervisor::onAgentFinished(int exitCode, QProcess::ExitStatus status)
{
    // Probing pauses until the next started signal, so nobody asks an agent that is not there.
    m_probeInterval.stop();
    m_probeTimeout.stop();
    if (m_probe)
        m_probe->kill();
    // Without a mark file there is nothing to contradict the exit code, so the end counts as
    // orderly here.
    const bool endedInOrder = m_options.endMarkFile.isEmpty() || OrderlyEndMark::isSet(m_options.endMarkFile);
    feed({Event::AgentExited, nowMs(), exitCode, status == QProcess::CrashExit, endedInOrder});
}

void AgentSupervisor::startProbe()
{
    if (m_probe)
        return; // the last one still runs; its time-out counts it
    m_probe = new QProcess(this);
    m_probe->setStandardInputFile(QProcess::nullDevice());
    m_probe->setStandardOutputFile(QProcess::nullDevice());
    m_probe->setStandardErrorFile(QProcess::nullDevice());
    connect(m_probe, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &AgentSupervisor::onProbeFinished);
    // A probe that cannot be started emits no finished signal; without this call m_probe would
    // stay set and block every later probe.
    connect(m_probe, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onProbeFinished(-1, QProcess::CrashExit);
    });
    // Armed before start(), because a failed start can be reported from inside that call, and
    // onProbeFinished() must then find the timer to stop.
    m_probeTimeout.start();
    m_probe->start(m_options.probeProgram, m_options.probeArguments);
}

void AgentSupervisor::onProbeFinished(int exitCode, QProcess::ExitStatus status)
{
    m_probeTimeout.stop();
    if (!m_probe)
        return;
    // This can run inside a signal of the probe itself, or inside waitForFinished() in endAgent(),
    // so the object must outlive the call.
    m_probe->deleteLater();
    m_probe = nullptr;
    // The status exit codes: 0 healthy, 1 degraded, 2 not working; all three are answers.
    // 3 is no answer within the probe's own time.
    const bool answered = status == QProcess::NormalExit && exitCode >= 0 && exitCode <= 2;
    // The message is written before feed() hands the miss to the policy, hence missedProbes + 1. A
    // probe killed because the agent ended is not worth a warning.
    if (!answered && m_state.agentRunning)
        qWarning().noquote() << QStringLiteral("supervisor: status probe not answered (%1), %2 in a row")
                                    .arg(status == QProcess::NormalExit ? QStringLiteral("exit code %1").arg(exitCode)
                                                                        : QStringLiteral("ended after %1 ms")
                                                                              .arg(m_options.timings.probeTimeoutMs))
                                    .arg(m_state.missedProbes + 1);
    feed({answered ? Event::ProbeAnswered : Event::ProbeMissed, nowMs()});
}

void AgentSupervisor::endAgent()
{
    // An earlier endAgent() has done the work already, as when the destructor follows an explicit
    // call.
    if (m_state.stopping)
        return;
    // A restart still waiting in its back-off would otherwise bring up a new agent after the stop.
    m_startDelay.stop();
    m_probeInterval.stop();
    if (m_probe) {
        m_probe->kill();
        m_probe->waitForFinished(1000);
    }
    if (!m_agent || m_agent->state() == QProcess::NotRunning) {
        m_state.stopping = true;
        return;
    }
    // The request is fed before terminate(), so the policy knows of it when the exit arrives
    // through onAgentFinished() during the wait below.
    feed({Event::StopRequested, nowMs()});
    // WM_CLOSE to the agent's windows on Windows, SIGTERM elsewhere: it ends in order.
    m_agent->terminate();
    // Blocks the calling thread. With the default of 15000 ms the worst case is 1 s for the probe,
    // 15 s here and 5 s after the kill, 21 s together.
    if (!m_agent->waitForFinished(m_options.endInOrderMs)) {
        qWarning() << "supervisor: the agent did not end within" << m_options.endInOrderMs << "ms; ending it by force";
        m_agent->kill();
        m_agent->waitForFinished(5000);
    }
}

void AgentSupervisor::feed(const RestartPolicy::Input &input)
{
    // m_state is read again below, so the restart count that is logged and recorded is the one
    // after this step.
    const RestartPolicy::Decision decision = RestartPolicy::step(m_state, input, m_options.timings);
    switch (decision.action) {
    case Action::None:
        return;
    case Action::StartAgent:
        qWarning().noquote() << QStringLiteral("supervisor: %1; starting it again in %2 s (restart %3)")
                                    .arg(decision.reason)
                                    .arg(decision.delayMs / 1000.0)
                                    .arg(m_state.restarts);
        writeRecord(decision.reason);
        m_startDelay.start(decision.delayMs);
        return;
    case Action::EndHungAgent:
        qCritical().noquote() << QStringLiteral("supervisor: %1; ending it").arg(decision.reason);
        // Only the kill happens here; the exit comes back through onAgentFinished() as
        // AgentExited, and that input decides about the restart.
        m_agent->kill();
        return;
    // Nothing but the log line: endAgent() calls terminate() itself once feed() returns.
    case Action::EndAgent:
        qInfo().noquote() << QStringLiteral("supervisor: %1; asking the agent to end").arg(decision.reason);
        return;
    case Action::Quit:
        qInfo().noquote() << QStringLiteral("supervisor: %1; the supervisor ends")
                                 .arg(decision.reason.isEmpty() ? QStringLiteral("the agent ended") : decision.reason);
        emit finished();
        return;
    }
}

void AgentSupervisor::writeRecord(const QString &reason)
{
    if (m_options.recordFolder.isEmpty())
        return;
    RestartRecord record;
    record.restarts = m_state.restarts;
    record.lastReason = reason;
    // The record written by start() has no reason, and so carries no time of a last restart.
    if (!reason.isEmpty())
        record.lastAt = QDateTime::currentDateTimeUtc();
    if (!writeRestartRecord(m_options.recordFolder, record))
        qWarning().noquote() << "supervisor: the restart record" << RestartRecordFile::fileName(m_options.recordFolder)
                             << "could not be written";
}
