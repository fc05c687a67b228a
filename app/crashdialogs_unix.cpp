// Nothing to do: a crash ends the process with its signal, and the service manager sees it.
#include "crashdialogs.h"

void suppressCrashDialogs()
{
}
