// A private CUPS scheduler with one queue on the tests' backend, for measuring the agent's idle
// cost on a spooler printer. Prints "CUPS_SERVER <socket>" once ready; stops it when stdin closes or on
// SIGTERM/SIGINT.
#include "privatecupsd.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>

namespace {
void onTermination(int)
{
    // Only interrupts the read below, so the scheduler is stopped on the way out.
}
} // namespace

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
    struct sigaction action = {};
    action.sa_handler = onTermination;  // no SA_RESTART: the read returns
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
    }
    cupsd.stop();
    return 0;
}
