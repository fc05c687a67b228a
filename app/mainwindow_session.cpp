// The server session of the main window: the WebSocket connection, the STOMP handshake and
// subscription, reconnection, the link quality check, commands from the server and the printer
// status events sent back to it. Everything here runs on the GUI thread.
#include "mainwindow.h"
#include "supportbundle.h"
#include "ui_mainwindow.h"

#include "linerate.h"
#include "loggedtext.h"
#include "logmanager.h"
#include "printermanager.h"
#include "servermassage.h"
#include "sessiontimings.h"
#include "stomp.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStatusBar>
#include <QDateTime>
#include <QTimer>
#include <QUrl>

namespace {
const QString endpointPath = QStringLiteral("/vorta-dev-service");
const QByteArray pingPayload = QByteArrayLiteral("test ping");
// How much of a server frame's own text the log takes: its command line, an ERROR frame's
// header lines and body.
constexpr int loggedCommandChars = 100;
constexpr int loggedErrorHeaderChars = 1000;
constexpr int loggedErrorBodyChars = 2000;

// The kind a received frame's lines are counted under when a server sends too many.
QString frameKind(const QString &command)
{
    for (const char *known : {"CONNECTED", "RECEIPT", "ERROR"}) {
        if (command == QLatin1String(known))
            return command + QStringLiteral(" frames");
    }
    return QStringLiteral("unparsed frames");
}

QString endpointText(const QWebSocket &socket)
{
    return QStringLiteral("%1:%2").arg(socket.localAddress().toString()).arg(socket.localPort());
}

// A failed attempt has no local end yet: the line names the server it tried, with the port the
// scheme implies when the URL has none.
QString serverErrorText(const QString &serverUrl, const QWebSocket &socket)
{
    const QUrl url(serverUrl, QUrl::TolerantMode);
    const int port = url.port(url.scheme() == QLatin1String("wss") ? 443 : 80);
    return QStringLiteral("server %1:%2: %3").arg(url.host()).arg(port).arg(socket.errorString());
}

// The socket closes the connection itself with code 1009 when a message or one of its frames is
// above the allowed size; its reasons are the toolkit's own texts, translated as it translates them.
bool refusedAsTooLarge(const QWebSocket &socket)
{
    if (socket.closeCode() != QWebSocketProtocol::CloseCodeTooMuchData)
        return false;
    const QString reason = socket.closeReason();
    return reason == QCoreApplication::translate("QWebSocketFrame", "Maximum framesize exceeded.")
        || reason == QCoreApplication::translate("QWebSocketDataProcessor", "Received message is too big.");
}
} // namespace

QString MainWindow::getServerAdres()
{
    const QString url = setting(QStringLiteral("serverUrl")).toString();
    // A port text that is not a number converts to 0: the URL then carries no port.
    const int port = setting(QStringLiteral("serverPort")).toInt();
    const QString devId = setting(QStringLiteral("DevID")).toString();
    const bool useSsl = setting(QStringLiteral("useSSL")).toBool();
    qDebug() << "WebSocket server:" << withoutPassword(url);
    qDebug() << "WebSocket port:" << port;
    qDebug() << "WebSocket path:" << endpointPath;
    qDebug() << "WebSocket device ID:" << devId;
    qDebug() << "WebSocket use SSL:" << useSsl;

    QString address;
    if (url.contains(QLatin1String("://")))
        address = url;
    else
        address = (useSsl ? QStringLiteral("wss://") : QStringLiteral("ws://")) + url;
    if (port != 0)
        address += QLatin1Char(':') + QString::number(port);
    address += endpointPath;

    m_serverUrl = address;
    qInfo() << "Server adres:" << withoutPassword(m_serverUrl);
    return m_serverUrl;
}

QString MainWindow::getSubPath()
{
    const QString devId = setting(QStringLiteral("DevID")).toString();
    qDebug() << "WebSocket device ID:" << devId;
    m_subPath = QStringLiteral("/device/") + devId + QStringLiteral("/command");
    qDebug() << "Stomp chenal:" << m_subPath;
    return m_subPath;
}

void MainWindow::sendFrame(QByteArray frame)
{
    const int nul = frame.indexOf('\0');
    const QByteArray text = nul < 0 ? frame : frame.left(nul);
    if (LineRate::admit(QStringLiteral("sent frames")))
        qDebug() << QString::fromUtf8(text.constData(), text.size());
    m_socket.sendBinaryMessage(frame);
    m_linkBounds.checkPending();
}

void MainWindow::setSessionState(SessionState state)
{
    m_sessionState = state;
    m_sessionCounters.stateChanged(state == Connected || state == LowQuality);
    ui->statusbar->showMessage(m_statusTexts.value(state));
}

void MainWindow::openConnection()
{
    ++m_attempt;
    m_sessionCounters.connectionAttempt();
    setSessionState(Connecting);
    // The toolkit's default (about 2 GB) would let one message take all the memory there is.
    // A frame above the limit is refused from its header, before its payload is read.
    m_socket.setMaxAllowedIncomingMessageSize(quint64(m_frameBuffer.limit()));
    m_socket.setMaxAllowedIncomingFrameSize(quint64(m_frameBuffer.limit()));
    m_linkBounds.beforeOpen();
    m_socket.open(QUrl(m_serverUrl, QUrl::TolerantMode));
    m_linkBounds.afterOpen();
    // A server that accepts the connection but never answers the handshake must not keep the
    // agent waiting for ever.
    m_openTimer->start();
    // An address the socket rejects at once (invalid, or an unknown scheme) gives an error but
    // no disconnection, and only the disconnection path schedules the next attempt.
    if (m_socket.state() == QAbstractSocket::UnconnectedState && !m_reconnectTimer->isActive())
        onDisconnected();
}

void MainWindow::leaveSession()
{
    // A pong can mark the link as low quality before anything was subscribed; there is then no
    // subscription to end.
    if ((m_sessionState == Connected || m_sessionState == LowQuality) && m_subscriptionCounter > 0) {
        sendFrame(Stomp::makeUnsubscribe(QByteArray::number(m_subscriptionCounter - 1), m_subPath.toUtf8(),
                                         StompHeaders()));
    }
    stopWatchdog();
    ++m_attempt;
    setSessionState(NoConnection);
    if (m_socketConnected)
        m_socket.close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void MainWindow::onConnected()
{
    m_openTimer->stop();
    m_socketConnected = true;
    m_closeFrameSeen = false;
    logDrops(m_frameBuffer.reset());
    qInfo() << "WebSocket connected:" << endpointText(m_socket);
    stopWatchdog();
    m_serverAnswersPings = false;
    m_lastHeard.start();
    if (setting(QStringLiteral("ping")).toBool())
        m_pingTimer->start();
    sendFrame(Stomp::makeConnect(QByteArray(), QByteArray()));
    m_unansweredConnects = 1;
    qInfo() << "Send CONNECT";
    m_connectRetryTimer->start();
}

void MainWindow::onAboutToClose()
{
    m_closeFrameSeen = true;
}

void MainWindow::onDisconnected()
{
    m_openTimer->stop();
    m_socketConnected = false;
    if (m_closeFrameSeen) {
        qInfo() << "WebSocket disconnected:" << endpointText(m_socket) << "close code:" << int(m_socket.closeCode())
                << "reason:" << m_socket.closeReason();
        if (refusedAsTooLarge(m_socket)) {
            qWarning().noquote() << QStringLiteral("server message above the limit of %1 bytes refused, the "
                                                   "connection is opened again").arg(m_frameBuffer.limit());
        }
    } else {
        qInfo() << "WebSocket disconnected:" << endpointText(m_socket) << "without a close frame";
    }
    m_closeFrameSeen = false;
    logDrops(m_frameBuffer.reset());
    m_unansweredConnects = 0;
    m_connectRetryTimer->stop();
    m_statusRelay.disconnected();
    // A ping sent on this connection can no longer be answered; its deadline must not abort
    // the next connection.
    stopWatchdog();
    m_reconnectTimer->start();
    // The socket reports a failed attempt's disconnection before its error; the status bar
    // shows them in their real order, error first, so "no connection" stays up for the wait.
    const quint64 attempt = ++m_attempt;
    QTimer::singleShot(0, this, [this, attempt] {
        if (attempt == m_attempt)
            setSessionState(NoConnection);
    });
}

void MainWindow::stopWatchdog()
{
    m_pingOutstanding = false;
    if (m_pongTimer)
        m_pongTimer->stop();
    if (m_pongLateTimer)
        m_pongLateTimer->stop();
}

void MainWindow::onError(QAbstractSocket::SocketError error)
{
    // An address the socket rejects before any connection exists (an unknown scheme, a port out
    // of range) leaves the socket's own error unknown; the signal's argument still knows it, and
    // the operator must learn why without turning debug lines on.
    if (m_socket.error() == QAbstractSocket::UnknownSocketError && error == QAbstractSocket::UnknownSocketError) {
        if (LogManager::isLogDebug())
            qDebug() << "WebSocket error:" << serverErrorText(m_serverUrl, m_socket);
        else
            qWarning() << "nknown socket error, need start programm in debug mode";
    } else {
        qInfo() << "WebSocket error:" << serverErrorText(m_serverUrl, m_socket);
    }
    setSessionState(ConnectionError);
}

void MainWindow::onTextMessageReceived(QString message)
{
    m_lastHeard.restart();
    // A ticket's text is logged once, where it is printed.
    if (LineRate::admit(QStringLiteral("server messages"))) {
        qInfo() << "Text message received";
        qDebug() << "Message received:" << message.size() << "characters";
    }
    processReceived(message.toUtf8(), message);
}

void MainWindow::onBinaryMessageReceived(QByteArray data)
{
    m_lastHeard.restart();
    if (LineRate::admit(QStringLiteral("server messages"))) {
        qInfo() << "Binary message received";
        qDebug() << "Message received:" << data.size() << "bytes";
    }
    // A server that sends its payloads as bytes (a Spring server does for byte[] payloads) puts
    // the same frames into binary messages: they are read as text messages are.
    processReceived(data, QString());
}

void MainWindow::processReceived(QByteArray bytes, const QString &text)
{
    m_sessionCounters.frameReceived();
    // A server may put several frames into one message, and one frame into several messages.
    const int size = bytes.size();
    const bool nothingBefore = m_frameBuffer.pendingSize() == 0 && !m_frameBuffer.isSkipping();
    StompFrameBuffer::Result result = m_frameBuffer.append(bytes);
    bytes.clear();
    logDrops(result.drops);
    // The usual case, a text message that is one whole frame: parsed from the text the socket
    // gave, so that a large message is not held a second and a third time while it is handled.
    // With nothing kept before or after, a single frame of the message's size is the message.
    if (!text.isNull() && nothingBefore && m_frameBuffer.pendingSize() == 0 && result.frames.size() == 1
        && result.frames.first().size() == size) {
        result.frames.clear();
        textMessageProcessing(text);
        return;
    }
    for (const QByteArray &frame : qAsConst(result.frames))
        textMessageProcessing(QString::fromUtf8(frame.constData(), frame.size()));
    if (m_frameBuffer.pendingSize() > 0 && LineRate::admit(QStringLiteral("incomplete frames kept")))
        qDebug() << "Incomplete frame kept until its end arrives, bytes:" << m_frameBuffer.pendingSize();
}

void MainWindow::logDrops(const QList<StompFrameBuffer::Drop> &drops)
{
    for (const StompFrameBuffer::Drop &drop : drops) {
        if (!LineRate::admit(QStringLiteral("dropped frame warnings")))
            continue;
        switch (drop.reason) {
        case StompFrameBuffer::DropReason::OverLimit:
            qWarning().noquote() << QStringLiteral("server frame spread over several messages is above the limit of "
                                                   "%1 bytes: %2 bytes dropped").arg(m_frameBuffer.limit()).arg(drop.bytes);
            break;
        case StompFrameBuffer::DropReason::RestOverLimit:
            qWarning().noquote() << QStringLiteral("rest of the server frame above the limit: %1 bytes dropped")
                                        .arg(drop.bytes);
            break;
        case StompFrameBuffer::DropReason::NewFrameBegan:
            qWarning().noquote() << QStringLiteral("incomplete server frame dropped, a new frame began: %1 bytes")
                                        .arg(drop.bytes);
            break;
        case StompFrameBuffer::DropReason::Reset:
            qWarning().noquote() << QStringLiteral("incomplete server frame dropped at the end of the connection: "
                                                   "%1 bytes").arg(drop.bytes);
            break;
        }
    }
}

void MainWindow::onBytesWritten(qint64 bytes)
{
    Q_UNUSED(bytes)
}

void MainWindow::onTimerReconnect()
{
    openConnection();
}

void MainWindow::onTimerStomConnect()
{
    // A server that accepted the WebSocket but answers no CONNECT would hold the agent on this
    // connection for ever; another connection may reach one that works.
    const int attempts = SessionTimings::current().connectAttempts;
    if (m_unansweredConnects >= attempts) {
        m_connectRetryTimer->stop();
        qWarning().noquote() << QStringLiteral("no CONNECTED in answer to %1 CONNECT frames, connection given up")
                                    .arg(m_unansweredConnects);
        // The disconnection that follows schedules the next attempt as usual.
        m_socket.close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("no answer to CONNECT"));
        return;
    }
    sendFrame(Stomp::makeConnect(QByteArray(), QByteArray()));
    ++m_unansweredConnects;
    qInfo() << "Resend CONNECT";
}

void MainWindow::textMessageProcessing(QString text)
{
    const serverMassage message(text);
    // Every ticket and every CONNECTED that answers our CONNECT keep their line (bounded by the
    // cut); other frames are counted beyond their rate.
    const bool answersConnect = message.command == QLatin1String("CONNECTED") && m_unansweredConnects > 0;
    const bool logged = message.command == QLatin1String("MESSAGE") || answersConnect
                        || LineRate::admit(frameKind(message.command));
    if (logged)
        qInfo() << "Get message:" << LoggedText(message.command, loggedCommandChars);

    if (message.command == QLatin1String("CONNECTED")) {
        m_connectRetryTimer->stop();
        m_unansweredConnects = 0;
        const int id = m_subscriptionCounter++;
        sendFrame(Stomp::makeSubscribe(QByteArray::number(id), m_subPath.toUtf8(), StompHeaders()));
        setSessionState(Connected);
        m_sessionCounters.subscribed();
        // Whatever changed while the link was down, the server learns the printer's state now.
        sendStatusEvent(m_statusRelay.subscribed());
    } else if (message.command == QLatin1String("MESSAGE")) {
        getMessageData(message);
    } else if (message.command == QLatin1String("ERROR")) {
        if (logged) {
            qDebug() << LoggedText(message.headers.join(QLatin1Char('\n')), loggedErrorHeaderChars);
            qInfo() << "error:" << LoggedText(message.body, loggedErrorBodyChars);
        }
        setSessionState(ConnectionError);
    }
}

void MainWindow::testPing()
{
    if (m_sessionState != Connected && m_sessionState != LowQuality)
        return;
    m_socket.ping(pingPayload);
    // A server that stops answering without closing TCP would otherwise leave the session shown
    // as connected, and every status event sent meanwhile lost, until TCP itself gives up.
    if (!setting(QStringLiteral("ping")).toBool())
        return;
    m_pingOutstanding = true;
    m_pongLateTimer->start();
    m_pongTimer->start(int(qMax<qint64>(0, SessionTimings::current().deadLinkMs - m_lastHeard.elapsed())));
}

void MainWindow::pong_(quint64 elapsedTime, const QByteArray &payload)
{
    stopWatchdog();
    m_lastHeard.restart();
    m_serverAnswersPings = true;
    if (LogManager::isLogPing())
        qDebug().nospace() << "ping=" << elapsedTime << " payload=" << payload;
    if (elapsedTime > quint64(SessionTimings::current().lowQualityMs)) {
        setSessionState(LowQuality);
        qWarning() << "low quality connection";
    } else if (m_sessionState == LowQuality) {
        setSessionState(Connected);
    }
    m_pingTimer->start();
}

void MainWindow::onPongLate()
{
    // The round trip already exceeds the threshold, whenever the pong comes.
    if (m_pingOutstanding && m_sessionState == Connected)
        setSessionState(LowQuality);
}

void MainWindow::onPongTimeout()
{
    if (!m_pingOutstanding)
        return;
    const int limit = SessionTimings::current().deadLinkMs;
    const qint64 silence = m_lastHeard.elapsed();
    if (silence < limit) {
        // A message arrived after the ping: the server is alive, the pong merely late.
        m_pongTimer->start(int(limit - silence));
        return;
    }
    if (!m_serverAnswersPings) {
        // Pongs are the only sign of life an idle server gives. One that has answered none on
        // this connection gives the check nothing to go by: dropping it would drop a working
        // link every few seconds, so it is left to TCP.
        qWarning() << "server answers no pings, connection not checked";
        m_pingOutstanding = false;
        return;
    }
    qWarning().noquote() << QStringLiteral("no pong, connection lost: nothing heard from the server for %1 ms").arg(silence);
    // The disconnection that follows schedules the next attempt as usual.
    m_socket.abort();
}

void MainWindow::onOpenTimeout()
{
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        return;
    qWarning() << "no answer from server, connection attempt aborted";
    abortAttempt();
}

void MainWindow::abortAttempt()
{
    m_socket.abort();
    // Without an established connection the socket may report no disconnection; the next
    // attempt is scheduled here then.
    if (!m_reconnectTimer->isActive())
        onDisconnected();
}

void MainWindow::getMessageData(serverMassage message)
{
    if (message.body.isEmpty()) {
        if (LineRate::admit(QStringLiteral("empty messages")))
            qDebug() << "Message data is empty!";
        return;
    }
    const bool logged = LineRate::admit(QStringLiteral("message bodies"));
    if (logged)
        qDebug() << "Message body :" << message.body.size() << "characters";

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(message.body.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (logged)
            qWarning() << "Error JSON parsing:" << parseError.errorString();
        return;
    }
    if (document.isEmpty()) {
        if (logged)
            qWarning() << "JSON document is empty!";
        return;
    }

    // A top-level array converts to an empty map, which carries no event.
    const QVariantMap map = document.toVariant().toMap();
    const QString event = map.value(QStringLiteral("event")).toString();
    if (event.compare(QLatin1String("print"), Qt::CaseInsensitive) != 0) {
        // Not a ticket: its content, cut, is all the log has of it.
        if (logged)
            qDebug() << "JSON to map:" << LoggedText(QString::fromUtf8(QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact)));
        return;
    }
    // A ticket's text is logged where it is printed.
    if (logged)
        qDebug() << "JSON to map: keys" << LoggedText(map.keys().join(QStringLiteral(", ")));

    const QVariantMap data = map.value(QStringLiteral("data")).toMap();
    const QVariantMap ticketTemplate = data.value(QStringLiteral("ticketTemplate")).toMap();
    const QString html = ticketTemplate.value(QStringLiteral("patternRu")).toString();

    const QVariantMap payload{{QStringLiteral("htmlText"), html}};
    if (m_printerManager)
        m_printerManager->startExecuteCommand(QStringLiteral("printtemplate"), payload);
    showLastTicket(QDateTime::currentDateTime());
}

void MainWindow::onObjectChanged(QString command, QVariant data)
{
    qInfo() << "Printer state changed :" << command << data;
    // Only status changes concern the server; job counts and settings are local answers.
    if (command != QLatin1String("onStatusChanged"))
        return;
    sendStatusEvent(m_statusRelay.printerStatus(data.toStringList()));
    showPrinterState(data.toStringList());
}

void MainWindow::sendStatusEvent(const QString &status)
{
    if (status.isEmpty() || !m_socketConnected)
        return;
    const QJsonObject event{{QStringLiteral("data"), status},
                            {QStringLiteral("event"), QStringLiteral("printer_change_status")}};
    const QString body = QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Indented));
    qDebug() << body;
    const QString devId = setting(QStringLiteral("DevID")).toString();
    sendFrame(Stomp::makeSend((QStringLiteral("/app/device/") + devId).toUtf8(), body, QByteArray(), StompHeaders()));
}
