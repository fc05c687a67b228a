// Carrying out the session's steps: the socket, the frame buffer, the timers, the status relay
// and the log lines that need the socket's own data.
#include "serversession.h"

#include "linerate.h"
#include "loggedtext.h"
#include "logmanager.h"
#include "secretmask.h"
#include "sessiontimersource.h"
#include "sessiontimings.h"
#include "stomp.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>

#include <limits>

using SessionStep::Action;
using SessionStep::Event;
using SessionStep::Timer;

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

ServerSession::ServerSession(SessionTimerSource *timers, QObject *parent)
    : QObject(parent),
      m_socket(QString(), QWebSocketProtocol::VersionLatest, nullptr),
      m_timers(timers ? timers : new QtTimerSource(this)),
      m_subPath(QStringLiteral("/device/1/command"))
{
    qRegisterMetaType<ServerCommand>();
    qRegisterMetaType<SessionStep::State>();
    connect(m_timers, &SessionTimerSource::fired, this, &ServerSession::fired);
    connect(&m_socket, &QWebSocket::connected, this, &ServerSession::onConnected);
    connect(&m_socket, &QWebSocket::disconnected, this, &ServerSession::onDisconnected);
    connect(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, &ServerSession::onError);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &ServerSession::onTextMessageReceived);
    connect(&m_socket, &QWebSocket::binaryMessageReceived, this, &ServerSession::onBinaryMessageReceived);
    connect(&m_socket, &QWebSocket::bytesWritten, this, &ServerSession::onBytesWritten);
    connect(&m_socket, &QWebSocket::pong, this, &ServerSession::pong_);
    connect(&m_socket, &QWebSocket::aboutToClose, this, &ServerSession::onAboutToClose);
    connect(&m_linkBounds, &ServerLinkBounds::exceeded, this, &ServerSession::abortAttempt);
}

ServerSession::~ServerSession()
{
    // The socket outlives this object's own part: what it reports while it goes must not reach it.
    disconnect(&m_socket, nullptr, this, nullptr);
    disconnect(m_timers, nullptr, this, nullptr);
}

void ServerSession::setSettings(const QMap<QString, QVariant> &settings)
{
    m_settings = settings;
    m_machine.pingEnabled = setting(QStringLiteral("ping")).toBool();
}

QVariant ServerSession::setting(const QString &key) const
{
    return m_settings.value(key);
}

QString ServerSession::stateText(State state)
{
    return SessionStep::stateText(state);
}

QString ServerSession::linkQuality() const
{
    const State now = state();
    return now == State::Connected || now == State::LowQuality ? stateText(now) : QString();
}

QString ServerSession::getServerAdres()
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

QString ServerSession::getSubPath()
{
    const QString devId = setting(QStringLiteral("DevID")).toString();
    qDebug() << "WebSocket device ID:" << devId;
    m_subPath = QStringLiteral("/device/") + devId + QStringLiteral("/command");
    qDebug() << "Stomp chenal:" << m_subPath;
    return m_subPath;
}

void ServerSession::open()
{
    handle(eventNow(Event::OpenRequested));
}

void ServerSession::leave()
{
    handle(eventNow(Event::Leave));
}

void ServerSession::end()
{
    leave();
    m_ended = true;
    m_pending.clear();
    for (int i = 0; i < SessionStep::timerCount; ++i)
        m_timers->stop(Timer(i));
    m_machine.activeTimers = 0;
}

void ServerSession::restart()
{
    leave();
    getServerAdres();
    getSubPath();
    handle(eventNow(Event::Rearm));
}

void ServerSession::sendFrame(QByteArray frame)
{
    const int nul = frame.indexOf('\0');
    const QByteArray text = nul < 0 ? frame : frame.left(nul);
    if (LineRate::admit(QStringLiteral("sent frames")))
        qDebug() << QString::fromUtf8(text.constData(), text.size());
    m_socket.sendBinaryMessage(frame);
    m_linkBounds.checkPending();
}

void ServerSession::printerStatus(const QStringList &names)
{
    sendStatusEvent(m_statusRelay.printerStatus(names));
}

void ServerSession::sendStatusEvent(const QString &status)
{
    if (status.isEmpty() || !m_machine.socketConnected)
        return;
    const QJsonObject event{{QStringLiteral("data"), status},
                            {QStringLiteral("event"), QStringLiteral("printer_change_status")}};
    const QString body = QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Indented));
    qDebug() << body;
    const QString devId = setting(QStringLiteral("DevID")).toString();
    sendFrame(Stomp::makeSend((QStringLiteral("/app/device/") + devId).toUtf8(), body, QByteArray(), StompHeaders()));
}

Event ServerSession::eventNow(Event::Kind kind) const
{
    return Event::at(kind, m_timers->nowMs());
}

void ServerSession::handle(const Input &input)
{
    if (m_ended)
        return;
    if (m_handling) {
        m_pending.enqueue(input);
        return;
    }
    m_handling = true;
    Input current = input;
    for (;;) {
        const SessionStep::Result result = SessionStep::step(SessionTimings::current(), m_machine, current.event);
        m_machine = result.machine;
        for (const Action &action : result.actions)
            apply(action, current);
        if (m_pending.isEmpty())
            break;
        current = m_pending.dequeue();
    }
    m_handling = false;
}

void ServerSession::apply(const Action &action, const Input &input)
{
    switch (action.kind) {
    case Action::EnterState:
        if (action.state != State::Connected && action.state != State::LowQuality && m_subscribedSince.isValid()) {
            m_subscribedSince = QDateTime();
            m_unsubscribedSince = QDateTime::currentDateTime();
        }
        emit stateChanged(action.state);
        break;
    case Action::OpenSocket:
        openSocket();
        break;
    case Action::AbortSocket:
        m_socket.abort();
        if (action.flag)
            handle(Event{Event::OpenReturned, m_timers->nowMs(), Timer::Reconnect, 0, true, QString()});
        break;
    case Action::CloseSocket:
        m_socket.close(QWebSocketProtocol::CloseCodeNormal, action.text);
        break;
    case Action::SendConnect:
        sendFrame(Stomp::makeConnect(QByteArray(), QByteArray()));
        break;
    case Action::SendSubscribe:
        sendFrame(Stomp::makeSubscribe(QByteArray::number(action.value), m_subPath.toUtf8(), StompHeaders()));
        m_subscribedSince = QDateTime::currentDateTime();
        break;
    case Action::SendUnsubscribe:
        sendFrame(Stomp::makeUnsubscribe(QByteArray::number(action.value), m_subPath.toUtf8(), StompHeaders()));
        break;
    case Action::SendSubscribedStatus:
        sendStatusEvent(m_statusRelay.subscribed());
        break;
    case Action::Ping:
        m_socket.ping(pingPayload);
        break;
    case Action::StartTimer:
        m_timers->start(action.timer, int(qMin<qint64>(action.value, std::numeric_limits<int>::max())));
        break;
    case Action::StopTimer:
        m_timers->stop(action.timer);
        break;
    case Action::DeferNoConnection:
        QTimer::singleShot(0, this, [this, attempt = action.value] {
            Event settled = eventNow(Event::Settled);
            settled.value = attempt;
            handle(settled);
        });
        break;
    case Action::ResetFrames:
        logDrops(m_frameBuffer.reset());
        break;
    case Action::RelayDisconnected:
        m_statusRelay.disconnected();
        break;
    case Action::LogConnected:
        qInfo() << "WebSocket connected:" << endpointText(m_socket);
        break;
    case Action::LogDisconnected:
        logDisconnected(action.flag);
        break;
    case Action::LogSocketError:
        logSocketError(QAbstractSocket::SocketError(action.value));
        break;
    case Action::LogFrame:
        logFrame(input.frame, action.flag);
        break;
    case Action::LogPong:
        if (LogManager::isLogPing())
            qDebug().nospace() << "ping=" << quint64(action.value) << " payload=" << input.payload;
        break;
    case Action::DecodeMessage:
        if (const std::optional<ServerCommand> command = decodeServerCommand(input.frame))
            emit commandReceived(*command);
        break;
    case Action::Log:
        if (action.level == QtWarningMsg)
            qWarning().noquote() << action.text;
        else
            qInfo().noquote() << action.text;
        break;
    }
}

void ServerSession::openSocket()
{
    // The toolkit's default (about 2 GB) would let one message take all the memory there is.
    // A frame above the limit is refused from its header, before its payload is read.
    m_socket.setMaxAllowedIncomingMessageSize(quint64(m_frameBuffer.limit()));
    m_socket.setMaxAllowedIncomingFrameSize(quint64(m_frameBuffer.limit()));
    m_linkBounds.beforeOpen();
    m_socket.open(QUrl(m_serverUrl, QUrl::TolerantMode));
    m_linkBounds.afterOpen();
    handle(Event{Event::OpenReturned, m_timers->nowMs(), Timer::Reconnect, 0,
                 m_socket.state() == QAbstractSocket::UnconnectedState, QString()});
}

void ServerSession::fired(Timer timer)
{
    if (timer == Timer::Reconnect)
        ++m_reconnects;
    Event fired = eventNow(Event::TimerFired);
    fired.timer = timer;
    handle(fired);
}

void ServerSession::onConnected()
{
    handle(eventNow(Event::SocketOpened));
}

void ServerSession::onAboutToClose()
{
    handle(eventNow(Event::SocketClosing));
}

void ServerSession::onDisconnected()
{
    handle(eventNow(Event::SocketClosed));
}

void ServerSession::onError(QAbstractSocket::SocketError error)
{
    Event failed = eventNow(Event::SocketError);
    failed.value = error;
    handle(failed);
}

void ServerSession::logDisconnected(bool closeFrameSeen)
{
    if (closeFrameSeen) {
        qInfo() << "WebSocket disconnected:" << endpointText(m_socket) << "close code:" << int(m_socket.closeCode())
                << "reason:" << m_socket.closeReason();
        if (refusedAsTooLarge(m_socket)) {
            qWarning().noquote() << QStringLiteral("server message above the limit of %1 bytes refused, the "
                                                   "connection is opened again").arg(m_frameBuffer.limit());
        }
    } else {
        qInfo() << "WebSocket disconnected:" << endpointText(m_socket) << "without a close frame";
    }
}

void ServerSession::logSocketError(QAbstractSocket::SocketError error)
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
}

void ServerSession::onTextMessageReceived(QString message)
{
    heard("Text message received", message.size(), "characters");
    processReceived(message.toUtf8(), message);
}

void ServerSession::onBinaryMessageReceived(QByteArray data)
{
    heard("Binary message received", data.size(), "bytes");
    // A server that sends its payloads as bytes (a Spring server does for byte[] payloads) puts
    // the same frames into binary messages: they are read as text messages are.
    processReceived(data, QString());
}

void ServerSession::heard(const char *line, int size, const char *unit)
{
    handle(eventNow(Event::Heard));
    m_lastFrameAt = QDateTime::currentDateTime();
    // A ticket's text is logged once, where it is printed.
    if (LineRate::admit(QStringLiteral("server messages"))) {
        qInfo() << line;
        qDebug() << "Message received:" << size << unit;
    }
}

void ServerSession::processReceived(QByteArray bytes, const QString &text)
{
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

void ServerSession::textMessageProcessing(const QString &text)
{
    Input input{eventNow(Event::Frame), serverMassage(text), QByteArray()};
    input.event.text = input.frame.command;
    handle(input);
}

void ServerSession::logFrame(const serverMassage &frame, bool keep)
{
    const bool logged = keep || LineRate::admit(frameKind(frame.command));
    if (!logged)
        return;
    qInfo() << "Get message:" << LoggedText(frame.command, loggedCommandChars);
    if (frame.command == QLatin1String("ERROR")) {
        qDebug() << LoggedText(frame.headers.join(QLatin1Char('\n')), loggedErrorHeaderChars);
        qInfo() << "error:" << LoggedText(frame.body, loggedErrorBodyChars);
    }
}

void ServerSession::logDrops(const QList<StompFrameBuffer::Drop> &drops)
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

void ServerSession::onBytesWritten(qint64 bytes)
{
    Q_UNUSED(bytes)
}

// Called by the window's slots of the same names; a single-shot timer fired by hand is over.
void ServerSession::onTimerReconnect()
{
    m_timers->stop(Timer::Reconnect);
    fired(Timer::Reconnect);
}

void ServerSession::onTimerStomConnect()
{
    fired(Timer::ConnectRetry);
}

void ServerSession::testPing()
{
    m_timers->stop(Timer::Ping);
    fired(Timer::Ping);
}

void ServerSession::pong_(quint64 elapsedTime, const QByteArray &payload)
{
    Event pong = eventNow(Event::Pong);
    pong.value = qint64(qMin<quint64>(elapsedTime, quint64(std::numeric_limits<qint64>::max())));
    handle(Input{pong, serverMassage(), payload});
}

void ServerSession::abortAttempt()
{
    handle(eventNow(Event::LinkBoundExceeded));
}
