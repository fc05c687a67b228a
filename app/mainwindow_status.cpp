// The agent's status as "--status" reports it, gathered in one place from the session, the
// printer manager and the window.
#include "mainwindow.h"

#include "printerkinds.h"
#include "logmanager.h"
#include "printermanager.h"
#include "printerstatusnames.h"
#include "restartrecord.h"
#include "secretmask.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
QString sessionStateName(bool subscribed, bool attempting)
{
    if (subscribed)
        return QStringLiteral("subscribed");
    return attempting ? QStringLiteral("connecting") : QStringLiteral("disconnected");
}
} // namespace

AgentStatus MainWindow::statusSnapshot() const
{
    AgentStatus status;
    status.version = QCoreApplication::applicationVersion();
    status.pid = QCoreApplication::applicationPid();
    status.uptimeSeconds = m_upTime.elapsed() / 1000;

    AgentStatus::Server &server = status.server;
    server.url = withoutPassword(m_session.serverUrl());
    const ServerSession::State state = m_session.state();
    const bool subscribed = m_session.subscribedSince().isValid();
    server.state = sessionStateName(subscribed, state == ServerSession::State::Connecting || m_session.socket().state() == QAbstractSocket::ConnectedState);
    server.subscribedSince = m_session.subscribedSince();
    const QDateTime now = QDateTime::currentDateTime();
    if (!subscribed)
        server.secondsWithoutSubscription = qMax<qint64>(0, m_session.unsubscribedSince().secsTo(now));
    const QDateTime lastFrame = m_session.lastFrameAt();
    server.lastFrameSecondsAgo = lastFrame.isValid() ? qMax<qint64>(0, lastFrame.secsTo(now)) : -1;
    server.reconnects = m_session.reconnects();
    server.linkQuality = ServerSession::stateText(state);
    server.lowLinkQuality = state == ServerSession::State::LowQuality;

    if (m_logManager) {
        const RestartRecord record = readRestartRecord(m_logManager->logPath());
        status.restarts.count = record.restarts;
        status.restarts.lastReason = record.lastReason;
        status.restarts.lastAt = record.lastAt;
    }

    if (!m_printerManager)
        return status;
    AgentStatus::Printer &printer = status.printer;
    printer.configured = m_printerManager->isStarted();
    const PrinterKind &kind = PrinterKinds::of(m_printerManager->startedType());
    printer.kind = kind.names.value(0);
    const QVariantMap settings = m_printerManager->startedSettings();
    const QString outputFolder = settings.value(QStringLiteral("outputFile")).toString().trimmed();
    printer.printsToFile = !kind.serial && !outputFolder.isEmpty();
    if (kind.serial)
        printer.name = settings.value(QStringLiteral("portName"), QStringLiteral("com4")).toString();
    else
        printer.name = printer.printsToFile ? outputFolder : settings.value(QStringLiteral("printerName")).toString().trimmed();
    if (printer.printsToFile) {
        const QFileInfo folder(outputFolder);
        printer.folderWritable = folder.isDir() && folder.isWritable();
    }
    // A ready printer reports no names; the server hears "ready" for that. Nothing before the
    // printer's first report.
    const QVariant reported = m_printerManager->getStatus();
    printer.state = reported.toStringList();
    if (reported.isValid() && printer.state.isEmpty())
        printer.state = QStringList{PrinterStatusNames::readyStatus()};
    printer.backlog = m_printerManager->backlogTickets();

    const PrinterManager::TicketCounts counts = m_printerManager->ticketCounts();
    AgentStatus::Tickets &tickets = status.tickets;
    tickets.printed = counts.printed;
    tickets.failed = counts.failed;
    tickets.refused = counts.refused;
    tickets.lastAt = counts.lastAt;
    tickets.lastResult = counts.lastResult;
    if (counts.lastRefusedAt.isValid())
        tickets.secondsSinceRefused = qMax<qint64>(0, counts.lastRefusedAt.secsTo(QDateTime::currentDateTime()));
    return status;
}

QString MainWindow::countersLine() const
{
    const AgentStatus status = statusSnapshot();
    return QStringLiteral("printed %1, failed %2, refused %3, reconnects %4, up %5 s")
        .arg(status.tickets.printed)
        .arg(status.tickets.failed)
        .arg(status.tickets.refused)
        .arg(status.server.reconnects)
        .arg(status.uptimeSeconds);
}
