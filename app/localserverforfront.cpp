// Echo server for the front end. Everything here runs on the GUI thread.
#include "localserverforfront.h"

#include "boundedwriteserver.h"
#include "linerate.h"
#include "loggedtext.h"

#include <QDebug>
#include <QHostAddress>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <utility>

LocalServerForFront::LocalServerForFront(QObject *parent, quint16 port, int handshakeTimeoutMs)
    : QObject(parent),
      m_pWebSocketServer(new QWebSocketServer(QStringLiteral("Echo Server"),
                                              QWebSocketServer::NonSecureMode, this)),
      m_tcpServer(new BoundedWriteServer(MaxBacklogSize, MaxTotalPendingSize, this)),
      m_port(port),
      m_handshakeTimeoutMs(handshakeTimeoutMs)
{
    // Loopback only: no other machine, and no other local address, reaches this port.
    if (m_tcpServer->listen(QHostAddress(QHostAddress::LocalHost), m_port)) {
        m_port = m_tcpServer->serverPort();
        qDebug() << "Echoserver listening on port" << m_port;
        connect(m_tcpServer, &QTcpServer::newConnection, this, &LocalServerForFront::onNewTcpConnection);
        connect(m_tcpServer, &QTcpServer::acceptError, this, &LocalServerForFront::onAcceptError);
        connect(m_pWebSocketServer, &QWebSocketServer::newConnection,
                this, &LocalServerForFront::onNewConnection);
        connect(m_pWebSocketServer, &QWebSocketServer::closed,
                this, &LocalServerForFront::closed);
        // Direct connection: the authenticator lives only while the signal is being emitted.
        connect(m_pWebSocketServer, &QWebSocketServer::originAuthenticationRequired,
                this, &LocalServerForFront::onOriginAuthenticationRequired, Qt::DirectConnection);
        connect(m_pWebSocketServer, &QWebSocketServer::serverError,
                this, &LocalServerForFront::onServerError);
    }
    // A port already taken (say by a second agent) leaves this server idle; the agent runs on.
    qDebug() << "Server URL: " << serverUrl();
}

LocalServerForFront::~LocalServerForFront()
{
    // The server and the remaining sockets are children and go with this object; stop
    // listening to them first so no slot runs on a half-destroyed server.
    disconnect(m_pWebSocketServer, nullptr, this, nullptr);
    for (QWebSocket *client : qAsConst(m_clients))
        disconnect(client, nullptr, this, nullptr);
    m_clients.clear();
}

bool LocalServerForFront::isListening() const
{
    return m_tcpServer->isListening();
}

QUrl LocalServerForFront::serverUrl() const
{
    QUrl url;
    if (!isListening())
        return url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(m_tcpServer->serverAddress().toString());
    url.setPort(m_tcpServer->serverPort());
    return url;
}

void LocalServerForFront::onNewTcpConnection()
{
    while (QTcpSocket *socket = m_tcpServer->nextPendingConnection()) {
        // The WebSocket server arms no handshake time-out for a connection handed to it.
        QTimer::singleShot(m_handshakeTimeoutMs, socket, [this, socket] {
            if (socket->state() == QAbstractSocket::ConnectedState && !isClient(socket))
                socket->close();
        });
        m_pWebSocketServer->handleConnection(socket);
    }
}

void LocalServerForFront::onNewConnection()
{
    while (m_pWebSocketServer->hasPendingConnections()) {
        QWebSocket *pSocket = m_pWebSocketServer->nextPendingConnection();
        if (!pSocket)
            break;
        // Owned here, so sockets still open when this object is destroyed go with it.
        pSocket->setParent(this);
        if (m_clients.size() >= MaxClients) {
            refuse(pSocket);
            continue;
        }
        pSocket->setMaxAllowedIncomingFrameSize(MaxIncomingMessageSize);
        pSocket->setMaxAllowedIncomingMessageSize(MaxIncomingMessageSize);
        connect(pSocket, &QWebSocket::textMessageReceived,
                this, &LocalServerForFront::processTextMessage);
        connect(pSocket, &QWebSocket::binaryMessageReceived,
                this, &LocalServerForFront::processBinaryMessage);
        connect(pSocket, &QWebSocket::disconnected,
                this, &LocalServerForFront::socketDisconnected);
        connect(pSocket, &QWebSocket::bytesWritten, this, [this, pSocket](qint64 bytes) {
            const auto it = m_backlogs.find(pSocket);
            if (it != m_backlogs.end())
                it->sent += bytes;
        });
        if (LineRate::admit(QStringLiteral("front connections")))
            qDebug() << "Server new connect";
        m_clients << pSocket;
    }
}

bool LocalServerForFront::isClient(const QTcpSocket *socket) const
{
    // Connections come from loopback addresses: address and port tell them apart.
    for (const QWebSocket *client : m_clients) {
        if (client->peerPort() == socket->peerPort() && client->peerAddress() == socket->peerAddress())
            return true;
    }
    return false;
}

void LocalServerForFront::refuse(QWebSocket *socket)
{
    // A program opening connections in a loop gets one warning per RefusalLogMs, with the count.
    ++m_refused;
    if (!m_lastRefusalLog.isValid() || m_lastRefusalLog.hasExpired(RefusalLogMs)) {
        qWarning().nospace() << "Front client refused: " << MaxClients << " clients connected already ("
                             << m_refused << " refused since the last such line)";
        m_refused = 0;
        m_lastRefusalLog.start();
    }
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too many clients"));
    // A client that does not answer the close is not waited for.
    QTimer::singleShot(StalledEchoMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

qint64 LocalServerForFront::pendingEchoBytes() const
{
    return m_tcpServer->pendingBytes();
}

void LocalServerForFront::processTextMessage(QString message)
{
    // The size only: a page echoing large messages must not fill the log.
    if (LineRate::admit(QStringLiteral("front messages")))
        qDebug() << "Message received:" << message.size() << "characters";
    if (auto *pClient = qobject_cast<QWebSocket *>(sender())) {
        pClient->sendTextMessage(message);
        dropIfNotReading(pClient);
    }
}

void LocalServerForFront::processBinaryMessage(QByteArray message)
{
    if (LineRate::admit(QStringLiteral("front messages")))
        qDebug() << "Binary Message received:" << message.size() << "bytes";
    if (auto *pClient = qobject_cast<QWebSocket *>(sender())) {
        pClient->sendBinaryMessage(message);
        dropIfNotReading(pClient);
    }
}

void LocalServerForFront::dropIfNotReading(QWebSocket *client)
{
    // The socket buffers whatever the kernel cannot take yet; a client that sends but never
    // reads its echoes is closed here long before that buffer reaches its hard bound. Messages
    // read in one pass are all echoed before any of it is sent, so a backlog alone says nothing
    // yet: whether it drains does.
    const qint64 pending = client->bytesToWrite();
    if (pending <= MaxPendingOutgoingSize)
        return;
    Backlog &backlog = m_backlogs[client];
    if (backlog.checkScheduled)
        return;
    backlog.checkScheduled = true;
    backlog.sent = 0;
    QTimer::singleShot(StalledEchoMs, Qt::PreciseTimer, client, [this, client] { checkBacklog(client); });
}

void LocalServerForFront::checkBacklog(QWebSocket *client)
{
    const auto it = m_backlogs.find(client);
    if (it == m_backlogs.end())
        return;
    const qint64 pending = client->bytesToWrite();
    if (pending <= MaxPendingOutgoingSize) {
        m_backlogs.erase(it);
        return;
    }
    if (it->sent > 0) {
        // Draining: the client reads, only more slowly than it sends.
        it->sent = 0;
        QTimer::singleShot(StalledEchoMs, Qt::PreciseTimer, client, [this, client] { checkBacklog(client); });
        return;
    }
    cutOff(client, "it does not read its echoes");
}

void LocalServerForFront::cutOff(QWebSocket *client, const char *why)
{
    qWarning().nospace() << "Front client closed, " << why << ": " << client->bytesToWrite()
                         << " bytes pending for it, " << pendingEchoBytes() << " for all clients";
    m_backlogs.remove(client);
    // The disconnection this reports (at once or from the event loop) releases the socket.
    client->abort();
    if (m_clients.contains(client)) {
        m_clients.removeAll(client);
        disconnect(client, nullptr, this, nullptr);
        client->deleteLater();
    }
}

void LocalServerForFront::socketDisconnected()
{
    auto *pClient = qobject_cast<QWebSocket *>(sender());
    if (LineRate::admit(QStringLiteral("front disconnections")))
        qDebug() << "socketDisconnected:" << pClient;
    // Only a socket still in the list is released here; one that closed() already handed
    // over for release must not be released a second time.
    m_backlogs.remove(pClient);
    if (pClient && m_clients.removeAll(pClient) > 0)
        pClient->deleteLater();
}

void LocalServerForFront::closed()
{
    // The list is emptied and the sockets cut off from this object, so a disconnection
    // reported after this point cannot release a socket again.
    const QList<QWebSocket *> clients = std::exchange(m_clients, {});
    m_backlogs.clear();
    for (QWebSocket *client : clients) {
        disconnect(client, nullptr, this, nullptr);
        client->deleteLater();
    }
}

void LocalServerForFront::onOriginAuthenticationRequired(QWebSocketCorsAuthenticator *authenticator)
{
    // Every origin is accepted: the front end may be served from anywhere, and an echo
    // gives a page nothing it did not send itself.
    qDebug() << "onOriginAuthenticationRequired" << LoggedText(authenticator->origin())
             << authenticator->allowed();
}

void LocalServerForFront::onAcceptError(QAbstractSocket::SocketError socketError)
{
    qDebug() << socketError;
}

void LocalServerForFront::onServerError(QWebSocketProtocol::CloseCode closeCode)
{
    qDebug() << static_cast<int>(closeCode);
}
