// Echo server for the front end. Everything here runs on the GUI thread.
#include "localserverforfront.h"

#include "linerate.h"
#include "loggedtext.h"

#include <QDebug>
#include <QHostAddress>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <utility>

LocalServerForFront::LocalServerForFront(QObject *parent, quint16 port)
    : QObject(parent),
      m_pWebSocketServer(new QWebSocketServer(QStringLiteral("Echo Server"),
                                              QWebSocketServer::NonSecureMode, this)),
      m_port(port)
{
    // Loopback only: no other machine, and no other local address, reaches this port.
    if (m_pWebSocketServer->listen(QHostAddress(QHostAddress::LocalHost), m_port)) {
        m_port = m_pWebSocketServer->serverPort();
        qDebug() << "Echoserver listening on port" << m_port;
        connect(m_pWebSocketServer, &QWebSocketServer::newConnection,
                this, &LocalServerForFront::onNewConnection);
        connect(m_pWebSocketServer, &QWebSocketServer::closed,
                this, &LocalServerForFront::closed);
        // Direct connection: the authenticator lives only while the signal is being emitted.
        connect(m_pWebSocketServer, &QWebSocketServer::originAuthenticationRequired,
                this, &LocalServerForFront::onOriginAuthenticationRequired, Qt::DirectConnection);
        connect(m_pWebSocketServer, &QWebSocketServer::acceptError,
                this, &LocalServerForFront::onAcceptError);
        connect(m_pWebSocketServer, &QWebSocketServer::serverError,
                this, &LocalServerForFront::onServerError);
    }
    // A port already taken (say by a second agent) leaves this server idle; the agent runs on.
    qDebug() << "Server URL: " << m_pWebSocketServer->serverUrl();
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
    return m_pWebSocketServer->isListening();
}

QUrl LocalServerForFront::serverUrl() const
{
    return m_pWebSocketServer->serverUrl();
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
    qint64 pending = 0;
    for (const QWebSocket *client : m_clients)
        pending += client->bytesToWrite();
    return pending;
}

void LocalServerForFront::processTextMessage(QString message)
{
    // The size only: a page echoing large messages must not fill the log.
    if (LineRate::admit(QStringLiteral("front messages")))
        qDebug() << "Message received:" << message.size() << "characters";
    if (auto *pClient = qobject_cast<QWebSocket *>(sender())) {
        pClient->sendTextMessage(message);
        echoed(pClient);
    }
}

void LocalServerForFront::processBinaryMessage(QByteArray message)
{
    if (LineRate::admit(QStringLiteral("front messages")))
        qDebug() << "Binary Message received:" << message.size() << "bytes";
    if (auto *pClient = qobject_cast<QWebSocket *>(sender())) {
        pClient->sendBinaryMessage(message);
        echoed(pClient);
    }
}

void LocalServerForFront::echoed(QWebSocket *client)
{
    dropIfNotReading(client);
    enforceTotalPending();
}

void LocalServerForFront::dropIfNotReading(QWebSocket *client)
{
    // The socket buffers whatever the kernel cannot take yet; a client that sends but never
    // reads its echoes would grow that buffer without end. Messages read in one pass are all
    // echoed before any of it is sent, so a backlog alone says nothing yet: whether it drains
    // does.
    const qint64 pending = client->bytesToWrite();
    if (pending > MaxBacklogSize) {
        cutOff(client, "its backlog passed the limit");
        return;
    }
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

void LocalServerForFront::enforceTotalPending()
{
    // The slowest reader goes first: it holds the most, and a client that reads keeps little.
    for (qint64 total = pendingEchoBytes(); total > MaxTotalPendingSize; total = pendingEchoBytes()) {
        QWebSocket *largest = nullptr;
        for (QWebSocket *client : qAsConst(m_clients)) {
            if (!largest || client->bytesToWrite() > largest->bytesToWrite())
                largest = client;
        }
        if (!largest || largest->bytesToWrite() == 0)
            return;
        cutOff(largest, "the echoes of all clients together passed the limit");
    }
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
