// Entry point: the command line, help-only mode or the one main window.
#include "commandline.h"
#include "config.h"
#include "configcheck.h"
#include "consolecommands.h"
#include "consoleoutput.h"
#include "crashdialogs.h"
#include "instancechannel.h"
#include "instancelock.h"
#include "logmanager.h"
#include "mainwindow.h"
#include "orderlyendmark.h"
#include "platformdefaults.h"
#include "selfrestart.h"
#include "statusreport.h"
#include "servicenotifier.h"
#include "showhelp.h"
#include "shutdownsignals.h"
#include "supervisormain.h"
#include "toolkittranslations.h"
#include "ticketlayout.h"
#include "settingkeys.h"

#include <QApplication>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>

namespace {
const int instanceLockWaitMs = 10000;
// How long a second start with -gui waits for the running agent to say it shows its window.
const int showRequestTimeoutMs = 3000;

// Said in the log the running agent writes, where an operator looks.
void reportSecondInstance(const InstanceLock &lock)
{
    LogManager log(configurationFolder(), readIniGroup(iniFilePath(), SettingKey::Log), nullptr);
    log.setLogFileName(QStringLiteral("VortaDevService"));
    log.startLogging();
    qCritical().noquote() << QStringLiteral("another VortaDevService runs with this configuration (%1, lock file %2); "
                                            "this one exits")
                                 .arg(lock.holder(), lock.fileName());
}
} // namespace

// Everything that needs the application object, which is gone when this returns: the
// restart's new image must not inherit its connections.
static int runAgent(int argc, char *argv[], const CommandLine &commandLine, const QStringList &arguments,
             bool offscreenChosen)
{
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

    // The Start-menu entry runs "-gui" while the agent started at logon runs: that agent shows
    // its window, and this start has nothing more to do.
    const QString channelName = InstanceChannel::nameFor(configurationFolder());
    if (commandLine.showWindow && InstanceChannel::askToShow(channelName, showRequestTimeoutMs)) {
        std::fputs("VortaDevService: the running agent shows its window\n", stdout);
        return 0;
    }

    // One agent per configuration. Waiting lets the window's restart start the new process
    // while the old one is still leaving; the old one lets go only after its window is gone.
    InstanceLock instanceLock(configurationFolder());
    if (!instanceLock.acquire(instanceLockWaitMs)) {
        reportSecondInstance(instanceLock);
        return 3;
    }
    InstanceChannel channel(channelName);

    // Before the window starts anything, so a request during start-up still ends it in order.
    quitOnTerminationRequest();
    checkConfiguration(iniFilePath(), commandLine.settings);
    int exitCode = 0;
    {
        MainWindow window;
        window.setRestartCommand(arguments);
        QObject::connect(&channel, &InstanceChannel::showRequested, &window, &MainWindow::showOnRequest);
        QObject::connect(&window, &MainWindow::restartStarting, &channel, &InstanceChannel::close);
        QObject::connect(&window, &MainWindow::restartFailed, &channel, &InstanceChannel::listen);
        channel.setStatusSource([&window] { return StatusReport::document(window.statusSnapshot()); });
        // Requests wait in the channel's backlog until the event loop runs.
        channel.listen();
        window.init(commandLine.settings);
        if (offscreenChosen)
            qInfo() << "no display (DISPLAY and WAYLAND_DISPLAY are not set): running without a window on the "
                       "offscreen platform";
        if (commandLine.showWindow)
            window.show();
        else if (commandLine.showWindowHidingOnClose && !offscreenChosen)
            window.showOnRequest();
        ServiceNotifier serviceNotifier;
        serviceNotifier.start();
        exitCode = app.exec();
        channel.setStatusSource(nullptr);
        qInfo().noquote() << window.countersLine();
    }
    return exitCode;
}

int main(int argc, char *argv[])
{
    // Until the log file is known, lines go to the console and are kept for it.
    LogManager::keepEarlyLines();
    const std::optional<QStringList> arguments = processArguments(argc, argv);
    if (!arguments)
        return -1;

    suppressCrashDialogs();
    if (std::any_of(arguments->cbegin(), arguments->cend(), isSuperviseOption))
        return runSupervisor(argc, argv, *arguments);

    const CommandLine commandLine = parseCommandLine(*arguments);
    if (commandLine.versionOnly) {
        std::fputs("VortaDevService " VDS_VERSION "\n", stdout);
        return 0;
    }
    // Asked from a console or a monitoring tool: answered on standard output, and no agent starts.
    if (commandLine.statusOnly && !commandLine.supportBundlePath) {
        useParentConsole();
        ConsoleCommands::keepStandardOutputForAnswers();
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationVersion(QStringLiteral(VDS_VERSION));
        return ConsoleCommands::printStatus(InstanceChannel::nameFor(configurationFolder()));
    }
    // Without a display the dialog would wait for ever where nobody sees it; the text goes to
    // the console instead. The program's folder, where the text is looked for, needs an
    // application object.
    if (commandLine.helpOnly && !helpDialogCanShow()) {
        QCoreApplication app(argc, argv);
        return printHelpToConsole();
    }

    // The agent normally runs without a window: a session without a display (a service, an
    // ssh login) gets the offscreen platform instead of the toolkit's abort. The window itself
    // cannot be shown there.
    const bool offscreenChosen = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !displayAvailable();
    if (offscreenChosen && commandLine.showWindow) {
        std::fputs("VortaDevService: -gui needs a display, and this session has none (DISPLAY and "
                   "WAYLAND_DISPLAY are not set)\n", stderr);
        return 2;
    }
    if (offscreenChosen)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (commandLine.supportBundlePath) {
        useParentConsole();
        ConsoleCommands::keepStandardOutputForAnswers();
        QGuiApplication app(argc, argv);
        QCoreApplication::setApplicationVersion(QStringLiteral(VDS_VERSION));
        return ConsoleCommands::writeSupportBundle(*commandLine.supportBundlePath,
                                                   InstanceChannel::nameFor(configurationFolder()));
    }

    const int exitCode = runAgent(argc, argv, commandLine, *arguments, offscreenChosen);
    // The restarted agent decides about its platform afresh, as this one did.
    if (offscreenChosen)
        qunsetenv("QT_QPA_PLATFORM");
    OrderlyEndMark::writeIfAsked(exitCode);
    return SelfRestart::finish(exitCode);
}
