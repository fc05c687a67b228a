#include "restartpolicy.h"

#include <algorithm>

namespace RestartPolicy {

namespace {

// Windows reports a crash as an NTSTATUS code (0xC0000005), which reads best in hex.
QString exitCodeText(int exitCode)
{
    if (exitCode >= 0 && exitCode < 256)
        return QString::number(exitCode);
    return QLatin1String("0x") + QString::number(static_cast<quint32>(exitCode), 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

QString exitReason(const Input &input)
{
    if (input.crashed)
        return QStringLiteral("the agent crashed (exit code %1)").arg(exitCodeText(input.exitCode));
    if (input.exitCode == ExitPrinterHeld)
        return QStringLiteral("the agent ended because a ticket held the printer thread too long (exit code %1)")
            .arg(input.exitCode);
    return QStringLiteral("the agent ended with exit code %1").arg(exitCodeText(input.exitCode));
}

Decision restartLater(State &state, const Timings &timings, const QString &reason)
{
    const int delay = state.nextDelayMs > 0 ? state.nextDelayMs : timings.firstDelayMs;
    state.nextDelayMs = std::min(timings.maxDelayMs, 2 * delay);
    ++state.restarts;
    return {Action::StartAgent, delay, reason};
}

} // namespace

Timings defaultTimings()
{
    return Timings();
}

Decision step(State &state, const Input &input, const Timings &timings)
{
    switch (input.event) {
    case Event::AgentStarted:
        state.agentRunning = true;
        state.startedAtMs = input.nowMs;
        state.missedProbes = 0;
        state.endingHung = false;
        return {};
    case Event::StartFailed:
        state.agentRunning = false;
        if (state.stopping)
            return {Action::Quit, 0, QString()};
        return restartLater(state, timings, QStringLiteral("the agent could not be started"));
    case Event::ProbeAnswered:
        state.missedProbes = 0;
        return {};
    case Event::ProbeMissed:
        if (!state.agentRunning || state.stopping || state.endingHung)
            return {};
        if (++state.missedProbes < timings.missedProbesForHang)
            return {};
        state.endingHung = true;
        return {Action::EndHungAgent, 0,
                QStringLiteral("the agent is hung: it did not answer %1 status probes in a row")
                    .arg(state.missedProbes)};
    case Event::StopRequested:
        state.stopping = true;
        if (state.agentRunning)
            return {Action::EndAgent, 0, QStringLiteral("the supervisor was asked to end")};
        return {Action::Quit, 0, QString()};
    case Event::AgentExited:
        break;
    }

    state.agentRunning = false;
    const bool wasHung = state.endingHung;
    state.endingHung = false;
    state.missedProbes = 0;
    if (state.stopping)
        return {Action::Quit, 0, QString()};
    if (input.nowMs - state.startedAtMs >= timings.stableUpMs)
        state.nextDelayMs = 0;
    if (wasHung)
        return restartLater(state, timings, QStringLiteral("the agent was hung: it did not answer %1 status probes in a "
                                                           "row and was ended")
                                                .arg(timings.missedProbesForHang));
    // Asked to end (taskkill, the uninstaller) or refused by the instance lock: another agent
    // or nobody is meant to run, and starting one would only fight that.
    if (!input.crashed && input.exitCode == ExitOrderly && input.endedInOrder)
        return {Action::Quit, 0, QStringLiteral("the agent ended in order (exit code 0)")};
    if (!input.crashed && input.exitCode == ExitOrderly)
        return restartLater(state, timings, QStringLiteral("the agent ended without its orderly end (exit code 0)"));
    if (!input.crashed && input.exitCode == ExitAnotherAgentRuns)
        return {Action::Quit, 0,
                QStringLiteral("another agent runs with this configuration (exit code 3); none is started")};
    return restartLater(state, timings, exitReason(input));
}

} // namespace RestartPolicy
