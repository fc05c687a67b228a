// The whole path of a text message from the server: a real MainWindow, initialised as the
// program does it (no INI file, so no printer; a server address nobody listens on), gets each
// input through its textMessageReceived slot, exactly as the socket delivers it.
#include "fuzzsupport.h"
#include "mainwindow.h"
#include "sessiontimings.h"

#include <QApplication>
#include <QMetaObject>

#include <cstddef>
#include <cstdint>

namespace {
MainWindow *window = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::usePrivateConfiguration();
    FuzzSupport::application<QApplication>(argc, argv);
    // Long intervals: the run feeds inputs, not reconnection attempts.
    SessionTimings &t = SessionTimings::current();
    t.reconnectMs = 600000;
    t.connectRetryMs = 600000;
    t.pingMs = 600000;
    t.deadLinkMs = 600000;

    window = new MainWindow;
    QMap<QString, QVariant> settings;
    settings.insert(QStringLiteral("serverUrl"), QStringLiteral("127.0.0.1"));
    settings.insert(QStringLiteral("serverPort"), QStringLiteral("9"));
    settings.insert(QStringLiteral("browserstart"), false);
    settings.insert(QStringLiteral("ping"), false);
    window->init(settings);
    FuzzSupport::silenceLog();
    QCoreApplication::processEvents();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    if (!QMetaObject::invokeMethod(window, "onTextMessageReceived", Qt::DirectConnection, Q_ARG(QString, text)))
        FuzzSupport::fail("no textMessageReceived slot");
    // Whatever the message queued (status bar updates, printer commands) runs before the next one.
    QCoreApplication::processEvents();

    const int state = window->sessionState();
    if (state < MainWindow::NoConnection || state > MainWindow::ConnectionError)
        FuzzSupport::fail("session state out of range");
    return 0;
}
