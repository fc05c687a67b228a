// Local WebSocket echo endpoint for the browser front end: listens on 127.0.0.1 only and
// sends every message back, unchanged and of the same kind, to the client that sent it.
#pragma once

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QWebSocketProtocol>

class QWebSocket;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;

class LocalServerForFront : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 45454;
    // Largest message (and frame) a client may send; a larger one closes that connection
    // with close code 1009, so no page can make the agent buffer without bound.
    static constexpr quint64 MaxIncomingMessageSize = 1024 * 1024;
    // Echoes waiting to be sent to one client; a client that lets more pile up (it does not
    // read) is cut off, so it cannot make the agent buffer without bound either.
    static constexpr qint64 MaxPendingOutgoingSize = 4 * 1024 * 1024;

    // Port 0 picks a free port (for tests); the program uses the default.
    explicit LocalServerForFront(QObject *parent = nullptr, quint16 port = DefaultPort);
    ~LocalServerForFront() override;

    bool isListening() const;
    quint16 port() const { return m_port; }
    QUrl serverUrl() const;
    int clientCount() const { return m_clients.size(); }

private slots:
    void onNewConnection();
    void processTextMessage(QString message);
    void processBinaryMessage(QByteArray message);
    void socketDisconnected();
    void closed();
    void onOriginAuthenticationRequired(QWebSocketCorsAuthenticator *authenticator);
    void onAcceptError(QAbstractSocket::SocketError socketError);
    void onServerError(QWebSocketProtocol::CloseCode closeCode);

private:
    void dropIfNotReading(QWebSocket *client);

    QWebSocketServer *m_pWebSocketServer;
    quint16 m_port;
    QList<QWebSocket *> m_clients;
};
