// Defaults that differ between the agent's platforms.
#pragma once

#include <QString>

QString defaultBrowserPath();
QString browserProgramFilter();
// Whether the session has a display for windows.
bool displayAvailable();
