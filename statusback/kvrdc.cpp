// KvrDC: a connection is a queue that the spooler knows, remembered until disconnected.
#include "kvrdc.h"

#include "ansiname.h"
#include "spooler.h"

#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
std::string g_connected;

} // namespace

extern "C" {

int32_t ConnectPrinterW(const KvrWChar *printerName)
{
    try {
        std::string name;
        if (!kvr::utf16ToAnsi(printerName, 255, name) || name.empty() || !kvr::queueExists(name))
            return 0;
        std::lock_guard<std::mutex> lock(g_mutex);
        g_connected = name;
        return 1;
    } catch (...) {
        return 0;
    }
}

int32_t DisconnectPrinter(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_connected.clear();
    return 1;
}

} // extern "C"
