// A private CUPS scheduler with one queue on the tests' backend, for measuring the agent's idle
// cost on a spooler printer. Prints "CUPS_SERVER <socket>" once ready; stops when stdin closes.
#include "privatecupsd.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString queue = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("BENCH");
    PrivateCupsd cupsd;
    QString error;
    if (!cupsd.start(&error) || !cupsd.addTestBackendQueue(queue, &error)) {
        QTextStream(stderr) << "bench-cupsd: " << error << '\n';
        return 1;
    }
    std::printf("CUPS_SERVER %s\n", QFile::encodeName(cupsd.socketPath()).constData());
    std::fflush(stdout);
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
    }
    cupsd.stop();
    return 0;
}
