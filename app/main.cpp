// Entry point: the command line, help-only mode or the one main window.
#include "commandline.h"
#include "mainwindow.h"
#include "showhelp.h"
#include "shutdownsignals.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    const std::optional<QStringList> arguments = processArguments(argc, argv);
    if (!arguments)
        return -1;

    QApplication app(argc, argv);
    Q_INIT_RESOURCE(app);
    const CommandLine commandLine = parseCommandLine(*arguments);

    if (commandLine.helpOnly) {
        ShowHelp help;
        help.show();
        return app.exec();
    }

    int exitCode = 0;
    {
        MainWindow window;
        window.init(commandLine.settings);
        if (commandLine.showWindow)
            window.show();
        quitOnTerminationRequest();
        exitCode = app.exec();
    }
    return exitCode;
}
