// Runs the agent as a child process and keeps it running: starts it again after a crash with
// the back-off of RestartPolicy, ends it when its status probes go unanswered (hung) and starts
// it again, logs each restart with the exit code and the reason, and keeps the count in the
// restart record the agent's status shows.
#pragma once

#include "restartpolicy.h"

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

class AgentSupervisor : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString program;             // the agent
        QStringList arguments;
        QString probeProgram;        // empty: the agent is not probed
        QStringList probeArguments;
        QString recordFolder;        // where the restart record is written; empty: none
        // The agent's orderly-end mark (OrderlyEndMark); empty: an exit code 0 is trusted.
        QString endMarkFile;
        int endInOrderMs = 15000;    // an agent asked to end is ended by force after this
        RestartPolicy::Timings timings = RestartPolicy::defaultTimings();
    };

    explicit AgentSupervisor(const Options &options, QObject *parent = nullptr);
    ~AgentSupervisor() override;

    void start();
    // Ends the agent in order (ended by force after endInOrderMs) and waits for it: the last
    // thing before the supervisor ends.
    void endAgent();

    qint64 agentPid() const { return m_agent ? m_agent->processId() : 0; }
    int restarts() const { return m_state.restarts; }

signals:
    void agentStarted(qint64 pid);
    // The agent ended and is not started again (it ended in order, or another agent runs).
    void finished();

private:
    void startAgent();
    void onAgentFinished(int exitCode, QProcess::ExitStatus status);
    void onAgentError(QProcess::ProcessError error);
    void startProbe();
    void onProbeFinished(int exitCode, QProcess::ExitStatus status);
    void feed(const RestartPolicy::Input &input);
    void writeRecord(const QString &reason);
    qint64 nowMs() const { return m_clock.elapsed(); }

    Options m_options;
    RestartPolicy::State m_state;
    QElapsedTimer m_clock;
    QProcess *m_agent = nullptr;
    QProcess *m_probe = nullptr;
    QTimer m_startDelay;
    QTimer m_probeInterval;
    QTimer m_probeTimeout;
};
