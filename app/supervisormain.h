// "--supervise": the program as the supervisor of its own agent (see AgentSupervisor).
#pragma once

#include <QStringList>

bool isSuperviseOption(const QString &argument);
// Runs until the supervisor is asked to end (logoff, shutdown, taskkill, SIGTERM) or the agent
// ends in order; the agent gets arguments without the program path and the option.
int runSupervisor(int argc, char *argv[], const QStringList &arguments);
