// A printer manager whose printer thread never returns from a ticket, asked to stop: it must end
// the process (code 0) rather than return into a teardown. Prints "stop() returned" and exits 2
// if stop() comes back.
#include "fileprinterprobe.h"
#include "printerwrapperinterface.h"

#include <QGuiApplication>
#include <QSemaphore>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 3;
    if (!writeFilePrinterSettings(argv[1]))
        return 4;

    PrinterManager manager;
    endQuickly(manager);
    manager.start();
    if (!manager.printer())
        return 5;
    static QSemaphore never;
    QMetaObject::invokeMethod(manager.printer(), [] { never.acquire(); }, Qt::QueuedConnection);
    // The first is "in hand" (counted as waiting) as far as the manager can tell, the second queued.
    manager.startExecuteCommand(QStringLiteral("printtemplate"), QVariantMap{{QStringLiteral("htmlText"), QStringLiteral("<p>1</p>")}});
    manager.startExecuteCommand(QStringLiteral("printtemplate"), QVariantMap{{QStringLiteral("htmlText"), QStringLiteral("<p>2</p>")}});
    manager.stop();
    std::fputs("stop() returned\n", stdout);
    std::fflush(stdout);
    never.release();
    return 2;
}
