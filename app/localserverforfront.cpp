// Echo server for the front end. Everything here runs on the GUI thread.
#include "localserverforfront.h"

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
        qDebug() << "Server new connect";
        m_clients << pSocket;
    }
}

void LocalServerForFront::processTextMessage(QString message)
{
    qDebug() << "Message received:" << message;
    if (auto *pClient = qobject_cast<QWebSocket *>(sender())) {
        pClient->sendTextMessage(message);
        dropIfNotReading(pClient);
    }
}

void LocalServerForFront::processBinaryMessage(QByteArray message)
{
    qDebug() << "Binary Message received:" << message;
    if (auto *pClient = qobject_cast<QWebSocket *>(sender())) {
        pClient->sendBinaryMessage(message);
        dropIfNotReading(pClient);
    }
}

void LocalServerForFront::dropIfNotReading(QWebSocket *client)
{
    // The socket buffers whatever the kernel cannot take yet; a client that sends but never
    // reads its echoes would grow that buffer without end. Messages read in one pass are all
    // echoed before any of it is sent, so a backlog alone says nothing yet: whether it drains
    // does.
    const qint64 pending = client->bytesToWrite();
    if (pending > MaxBacklogSize) {
        qWarning() << "Front client does not read its echoes, closing it:" << pending << "bytes pending";
        m_backlogs.remove(client);
        client->abort();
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
    qWarning() << "Front client does not read its echoes, closing it:" << pending << "bytes pending";
    m_backlogs.erase(it);
    client->abort();
}

void LocalServerForFront::socketDisconnected()
{
    auto *pClient = qobject_cast<QWebSocket *>(sender());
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
    qDebug() << "onOriginAuthenticationRequired" << authenticator->origin()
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
