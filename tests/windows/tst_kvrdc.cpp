// KvrDC.dll under wine: a connection succeeds for a queue that wine's spooler lists.
// Arguments: a listed queue and a second listed queue.
#include "kvrdc.h"
#include "spoolertestsupport.h"
#include "wintest.h"

#include <string>

namespace {

// Checks the DLL's two exports by name through GetProcAddress, then calls them directly for a
// table of printer names. main() runs the name check in any case, but the connection table only
// when the spooler lists both queues, because its positive rows need them.
void testExportsResolveByName()
{
    HMODULE dll = LoadLibraryW(L"KvrDC.dll");
    CHECK(dll != nullptr, "KvrDC.dll loads");
    if (!dll)
        return;
    CHECK(GetProcAddress(dll, "ConnectPrinterW") != nullptr, "GetProcAddress finds ConnectPrinterW");
    CHECK(GetProcAddress(dll, "DisconnectPrinter") != nullptr, "GetProcAddress finds DisconnectPrinter");
    FreeLibrary(dll);
}

void testConnect(const std::string &queue, const std::string &otherQueue)
{
    struct Row { std::string name; std::wstring printer; bool connects; };
    const Row rows[] = {
        {"listed queue", spoolertest::widen(queue), true},
        {"second listed queue", spoolertest::widen(otherQueue), true},
        {"name the spooler does not know", L"KvrNoSuchQueue", false},
        {"listed name with a suffix", spoolertest::widen(queue) + L"x", false},
        {"empty name", L"", false},
    };
    for (const Row &row : rows) {
        // The row owns the wide string, so the pointer stays valid during the call. Any non-zero
        // result counts as connected.
        const int32_t result = ConnectPrinterW(reinterpret_cast<const KvrWChar *>(row.printer.c_str()));
        CHECK((result != 0) == row.connects, "ConnectPrinterW, " + row.name + ": result " + std::to_string(result));
        // Expected to give 1 after a refused connection too, and it leaves nothing connected for
        // the next row.
        CHECK_EQ(DisconnectPrinter(), 1, "DisconnectPrinter after " + row.name);
    }
    CHECK_EQ(ConnectPrinterW(nullptr), 0, "ConnectPrinterW with no name");
    CHECK_EQ(DisconnectPrinter(), 1, "DisconnectPrinter without a connection");
}

} // namespace

int main(int argc, char **argv)
{
    // A missing argument becomes an empty name, which requireQueue() records as a failed check.
    const std::string queue = argc > 1 ? argv[1] : "";
    const std::string otherQueue = argc > 2 ? argv[2] : "";
    testExportsResolveByName();
    if (spoolertest::requireQueue(queue) && spoolertest::requireQueue(otherQueue))
        testConnect(queue, otherQueue);
    return wintest::summary();
}
