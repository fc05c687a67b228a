// Shared set-up of the fuzz targets: one application object for the whole run, log output
// dropped (a run feeds millions of inputs), and a private configuration folder so nothing
// outside the run's temporary folder is read or written.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {

inline void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

inline void silenceLog()
{
    qInstallMessageHandler(&dropMessage);
}

// A folder that lives as long as the process; XDG_CONFIG_DIRS points into it, so the agent's
// INI file path is inside it too.
inline QString privateFolder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vds-fuzz-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "fuzz: no temporary folder\n");
        std::abort();
    }
    return dir.path();
}

inline void usePrivateConfiguration()
{
    const QByteArray xdg = QDir(privateFolder()).filePath(QStringLiteral("xdg")).toLocal8Bit();
    QDir().mkpath(QString::fromLocal8Bit(xdg) + QStringLiteral("/VortaWeb/VortaDevService"));
    qputenv("XDG_CONFIG_DIRS", xdg);
    qputenv("XDG_CONFIG_HOME", xdg + "-home");
}

// Creates the application object of the given kind once; the offscreen platform keeps the
// widget and GUI targets independent of any display.
template <typename App>
App *application(int *argc, char ***argv)
{
    // Never destroyed: the objects under test live to the end of the process too, and an
    // application object deleted before them takes the process down at exit.
    static App *app = nullptr;
    if (!app) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = new App(*argc, *argv);
    }
    return app;
}

// Aborts the run with a message: an invariant of the code under test does not hold.
[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

} // namespace FuzzSupport
