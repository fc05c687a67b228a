// The questions asked from a console or a monitoring tool, answered without starting an agent:
// the running agent's status, and the support bundle. Neither takes the instance lock.
#pragma once

#include <QString>

namespace ConsoleCommands {

// How long --status waits for the running agent's answer.
constexpr int statusTimeoutMs = 5000;
// How long the support bundle waits for the spooler's list of queues.
constexpr int queueListTimeoutMs = 5000;

// Prints the running agent's status document on standard output; the exit code follows its
// health (0 ok, 1 degraded, 2 down), 3 when no agent answered. Needs an application object.
int printStatus(const QString &channelName);

// Writes the support zip at path, with the running agent's status document when one answers;
// prints the file's path and returns 0, or prints the reason on standard error and returns
// non-zero. Needs a GUI application object (the spooler's queues are listed).
int writeSupportBundle(const QString &path, const QString &channelName);

// Lines of the toolkit's log calls go to standard error from here on, warnings and worse only:
// standard output carries the answer.
void keepStandardOutputForAnswers();

} // namespace ConsoleCommands
