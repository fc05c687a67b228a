// Output of the console commands (--status, --support-bundle) on the console that started them.
// The program is a GUI-subsystem program on Windows: without a console of its own, it writes to
// its parent's, unless its output is already redirected to a file or a pipe.
#pragma once

void useParentConsole();
