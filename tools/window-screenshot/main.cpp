// Builds the real operator window as the agent does, opens its configuration panel, and saves
// a picture of it. Run by tools/screenshot under a virtual display.
// Usage: window-screenshot OUT.png [--panel PANEL.png] [agent arguments...]
// With --panel the printer panel alone is saved too.
#include "commandline.h"
#include "mainwindow.h"

#include <QApplication>
#include <QGroupBox>
#include <QPixmap>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(app);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: window-screenshot OUT.png [agent arguments...]\n");
        return 2;
    }
    const QString out = arguments.at(1);
    QStringList agentArguments = arguments.mid(2);
    QString panelOut;
    if (agentArguments.size() >= 2 && agentArguments.first() == QLatin1String("--panel")) {
        panelOut = agentArguments.at(1);
        agentArguments = agentArguments.mid(2);
    }
    agentArguments.prepend(arguments.at(0));

    MainWindow window;
    window.init(parseCommandLine(agentArguments).settings);
    window.show();

    int result = 1;
    QTimer::singleShot(500, [&] {
        for (QToolButton *button : window.findChildren<QToolButton *>()) {
            if (button->isCheckable())
                button->click(); // the configuration panel
        }
    });
    // After the panel's animation and the window's resize.
    QTimer::singleShot(2000, [&] {
        result = window.grab().save(out) ? 0 : 1;
        if (result != 0)
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        auto *panel = window.findChild<QGroupBox *>(QStringLiteral("gbPrinter"));
        if (!panelOut.isEmpty() && (!panel || !panel->grab().save(panelOut))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(panelOut));
            result = 1;
        }
        app.quit();
    });
    app.exec();
    return result;
}
