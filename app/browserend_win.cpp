// WM_CLOSE to the browser's windows, as closing them does.
#include "browserend.h"

#include <QProcess>

void requestBrowserEnd(QProcess &process)
{
    process.terminate();
}
