// Defaults that differ between the agent's platforms.
#pragma once

#include <QString>

QString defaultBrowserPath();
QString browserProgramFilter();
