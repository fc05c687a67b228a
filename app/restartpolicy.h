// When the supervisor starts the agent again: the back-off after a crash, the hang verdict
// after unanswered status probes, and the end in order. A pure step, so the whole policy is
// tested as a table with times given to it instead of waited for.
#pragma once

#include <QString>
#include <QtGlobal>

namespace RestartPolicy {

struct Timings
{
    int firstDelayMs = 1000;       // after the first crash
    int maxDelayMs = 60000;        // the delay doubles up to this
    qint64 stableUpMs = 600000;    // an agent up this long starts the back-off afresh
    int probeIntervalMs = 10000;   // between two status probes of a running agent
    int probeTimeoutMs = 15000;    // a probe still running after this counts as unanswered
    int missedProbesForHang = 3;   // unanswered probes in a row that make the agent hung
};
Timings defaultTimings();

// The agent's own exit codes that are not failures of its own.
enum AgentExitCode {
    ExitOrderly = 0,         // asked to end (WM_CLOSE, logoff, SIGTERM)
    ExitAnotherAgentRuns = 3, // the instance lock is held by another agent
    ExitPrinterHeld = 4,     // a ticket held the printer thread too long
};

enum class Event {
    AgentStarted,   // the process runs
    AgentExited,    // with exitCode; crashed when it did not return from main
    StartFailed,    // the program could not be started at all
    ProbeAnswered,  // the running agent answered a status probe
    ProbeMissed,    // it did not (no answer, or the probe timed out)
    StopRequested,  // logoff, shutdown, uninstall: end the agent, then the supervisor
};

enum class Action {
    None,
    StartAgent,   // after delayMs
    EndHungAgent, // the agent is ended by force; its exit follows as AgentExited
    EndAgent,     // asked to end in order
    Quit,         // the supervisor ends
};

struct State
{
    bool agentRunning = false;
    qint64 startedAtMs = 0;
    int nextDelayMs = 0;      // 0: not set yet, the first delay applies
    int missedProbes = 0;
    bool endingHung = false;  // the exit that follows was forced by the hang verdict
    bool stopping = false;
    int restarts = 0;
};

struct Decision
{
    Action action = Action::None;
    int delayMs = 0;
    // Why the agent is started again or ended, for the log and the restart record.
    QString reason;
};

struct Input
{
    Event event;
    qint64 nowMs = 0;
    int exitCode = 0;
    bool crashed = false;
    // The agent marked its end as orderly (see OrderlyEndMark). A process killed from outside
    // may still report exit code 0 (under wine, a SIGKILL does): that is no orderly end.
    bool endedInOrder = true;
};

Decision step(State &state, const Input &input, const Timings &timings);

} // namespace RestartPolicy
