// The window's side of the server session: its status bar text, the printer commands the server
// sends and the printer notices it is told of. The session itself is ServerSession; the slots
// named here forward to it.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "printermanager.h"
#include "printervocabulary.h"

#include <QDateTime>
#include <QStatusBar>

// The window's state numbers are the session's, as the status bar texts are indexed by them.
static_assert(int(MainWindow::NoConnection) == int(ServerSession::State::NoConnection)
                  && int(MainWindow::Connecting) == int(ServerSession::State::Connecting)
                  && int(MainWindow::Connected) == int(ServerSession::State::Connected)
                  && int(MainWindow::LowQuality) == int(ServerSession::State::LowQuality)
                  && int(MainWindow::ConnectionError) == int(ServerSession::State::ConnectionError),
              "one numbering of the session states");

QString MainWindow::getServerAdres()
{
    passSettingsToSession();
    return m_session.getServerAdres();
}

QString MainWindow::getSubPath()
{
    passSettingsToSession();
    return m_session.getSubPath();
}

void MainWindow::sendFrame(QByteArray frame) { m_session.sendFrame(frame); }
void MainWindow::onConnected() { m_session.onConnected(); }
void MainWindow::onDisconnected() { m_session.onDisconnected(); }
void MainWindow::onError(QAbstractSocket::SocketError error) { m_session.onError(error); }
void MainWindow::onTextMessageReceived(QString message) { m_session.onTextMessageReceived(message); }
void MainWindow::onBinaryMessageReceived(QByteArray data) { m_session.onBinaryMessageReceived(data); }
void MainWindow::onBytesWritten(qint64 bytes) { m_session.onBytesWritten(bytes); }
void MainWindow::onTimerReconnect() { m_session.onTimerReconnect(); }
void MainWindow::onTimerStomConnect() { m_session.onTimerStomConnect(); }
void MainWindow::testPing() { m_session.testPing(); }
void MainWindow::pong_(quint64 elapsedTime, const QByteArray &payload) { m_session.pong_(elapsedTime, payload); }

void MainWindow::passSettingsToSession()
{
    QMap<QString, QVariant> values;
    for (const QString &key : CommonSettings::keys())
        values.insert(key, setting(key));
    m_session.setSettings(values);
}

void MainWindow::showSessionState(ServerSession::State state)
{
    ui->statusbar->showMessage(ServerSession::stateText(state));
}

void MainWindow::runServerCommand(const ServerCommand &command)
{
    if (m_printerManager)
        m_printerManager->startExecuteCommand(command.printerCommand, command.payload);
    if (command.kind == ServerCommand::Kind::Print)
        showLastTicket(QDateTime::currentDateTime());
}

void MainWindow::onObjectChanged(QString command, QVariant data)
{
    qInfo() << "Printer state changed :" << command << data;
    // Only status changes concern the server; job counts and settings are local answers.
    if (command != PrinterNotice::statusChanged())
        return;
    m_session.printerStatus(data.toStringList());
    showPrinterState(data.toStringList());
}
