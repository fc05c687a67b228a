// Entry point: the command line, help-only mode or the one main window.
#include "commandline.h"
#include "config.h"
#include "instancelock.h"
#include "logmanager.h"
#include "mainwindow.h"
#include "showhelp.h"
#include "shutdownsignals.h"
#include "toolkittranslations.h"
#include "ticketlayout.h"

#include <QApplication>

#include <cstdio>

namespace {
const int instanceLockWaitMs = 10000;

// Said in the log the running agent writes, where an operator looks.
void reportSecondInstance(const InstanceLock &lock)
{
    LogManager log(configurationFolder(), readIniGroup(iniFilePath(), QStringLiteral("Log")), nullptr);
    log.setLogFileName(QStringLiteral("VortaDevService"));
    log.startLogging();
    qCritical().noquote() << QStringLiteral("another VortaDevService runs with this configuration (%1, lock file %2); "
                                            "this one exits")
                                 .arg(lock.holder(), lock.fileName());
}
} // namespace

int main(int argc, char *argv[])
{
    const std::optional<QStringList> arguments = processArguments(argc, argv);
    if (!arguments)
        return -1;

    const CommandLine commandLine = parseCommandLine(*arguments);
    if (commandLine.versionOnly) {
        std::fputs("VortaDevService " VDS_VERSION "\n", stdout);
        return 0;
    }
    // Without a display the dialog would wait for ever where nobody sees it; the text goes to
    // the console instead. The program's folder, where the text is looked for, needs an
    // application object.
    if (commandLine.helpOnly && !helpDialogCanShow()) {
        QCoreApplication app(argc, argv);
        return printHelpToConsole();
    }

    // Tickets print the same on every display, a kiosk screen scaled to 144 dpi included.
    TicketLayout::useLayoutResolution();
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(app);
    QCoreApplication::setApplicationVersion(QStringLiteral(VDS_VERSION));
    installToolkitTranslations(&app);

    if (commandLine.helpOnly) {
        ShowHelp help;
        help.show();
        return app.exec();
    }

    // One agent per configuration. Waiting lets the window's restart start the new process
    // while the old one is still leaving; the old one lets go only after its window is gone.
    InstanceLock instanceLock(configurationFolder());
    if (!instanceLock.acquire(instanceLockWaitMs)) {
        reportSecondInstance(instanceLock);
        return 3;
    }

    // Before the window starts anything, so a request during start-up still ends it in order.
    quitOnTerminationRequest();
    int exitCode = 0;
    {
        MainWindow window;
        window.setRestartCommand(*arguments);
        window.init(commandLine.settings);
        if (commandLine.showWindow)
            window.show();
        exitCode = app.exec();
    }
    return exitCode;
}
