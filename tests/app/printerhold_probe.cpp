// An agent's printing part with a ticket that never finishes (the printer thread waits for ever
// once the ticket has started, as in a driver call that never returns). With the hold watch as
// the agent wires it and a short limit, the process must end with the held-printer exit code,
// not 0. Arguments: the output folder, the hold limit in ms, "hold" or "print".
#include "fileprinterprobe.h"
#include "printerholdwatch.h"

#include <QGuiApplication>
#include <QSemaphore>
#include <QTimer>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 4)
        return 100;
    if (!writeFilePrinterSettings(argv[1]))
        return 101;

    PrinterManager manager;
    endQuickly(manager);
    endAgentWhenPrinterHeld(&manager, QByteArray(argv[2]).toInt());
    static QSemaphore never;
    if (QByteArray(argv[3]) == "hold") {
        // Runs on the printer thread, inside the ticket.
        QObject::connect(&manager, &PrinterManager::ticketStarted, &manager, [] { never.acquire(); }, Qt::DirectConnection);
    }
    manager.start();
    if (!manager.printer())
        return 102;
    manager.startExecuteCommand(QStringLiteral("printtemplate"), QVariantMap{{QStringLiteral("htmlText"), QStringLiteral("<p>1</p>")}});
    // A ticket that prints ends the probe in order, once the watch would have fired.
    QObject::connect(&manager, &PrinterManager::ticketFinished, &app, [] {
        QTimer::singleShot(QCoreApplication::arguments().at(2).toInt() * 3 / 2, [] { QCoreApplication::exit(0); });
    }, Qt::QueuedConnection);
    const int exitCode = app.exec();
    // As the window's end does.
    manager.stop();
    return exitCode;
}
