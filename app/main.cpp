// Entry point: the command line, help-only mode or the one main window.
#include "commandline.h"
#include "mainwindow.h"
#include "showhelp.h"
#include "shutdownsignals.h"
#include "ticketlayout.h"

#include <QApplication>

#include <cstdio>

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

    if (commandLine.helpOnly) {
        ShowHelp help;
        help.show();
        return app.exec();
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
