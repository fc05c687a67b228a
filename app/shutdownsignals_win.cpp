// A program without a console gets no console control events on Windows. What asks it to end
// are window messages sent to its top-level windows: WM_CLOSE (taskkill without /F, a process
// manager's "end task") and, when the user logs off or the system shuts down,
// WM_QUERYENDSESSION followed by WM_ENDSESSION. The agent usually has no visible window, so a
// hidden top-level window of its own receives them and ends the event loop, and the window's
// shutdown order runs (unsubscribe, close code 1000) as after SIGTERM on Linux.
#include "shutdownsignals.h"

#include <QCoreApplication>

#include <windows.h>

namespace {

const wchar_t kClassName[] = L"VortaDevServiceShutdownListener";

// Runs on the GUI thread: the toolkit's event dispatcher dispatches this thread's messages.
LRESULT CALLBACK listenerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        QCoreApplication::quit();
        return 0;
    case WM_QUERYENDSESSION:
        // Agree at once; the session ends whatever the agent does, so it leaves in order now
        // rather than be ended after WM_ENDSESSION.
        QCoreApplication::quit();
        return TRUE;
    case WM_ENDSESSION:
        if (wParam)
            QCoreApplication::quit();
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

void quitOnTerminationRequest()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = listenerProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    if (!RegisterClassW(&windowClass))
        return;
    // Top-level and never shown: message-only windows get neither WM_CLOSE from taskkill nor
    // the end-of-session messages.
    CreateWindowExW(0, kClassName, L"VortaDevService", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                    instance, nullptr);
}
