// A crash on an unattended kiosk must end the process, not leave a dialog on its screen that
// nobody answers while the supervisor waits for an exit that never comes.
#pragma once

void suppressCrashDialogs();
