// The platform's polite request to a browser to end, after which it may still clean up.
#pragma once

class QProcess;

void requestBrowserEnd(QProcess &process);
