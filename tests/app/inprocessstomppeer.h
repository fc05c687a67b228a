// A STOMP server in the test's own process: a QWebSocketServer on 127.0.0.1 that records every
// frame its clients send (binary or text messages, split at their NULs) and answers CONNECT with
// CONNECTED unless told not to. Its sockets answer pings as every Qt WebSocket does.
//
//   InProcessStompPeer peer;
//   QVERIFY2(peer.listen(), qPrintable(peer.errorString()));
//   ... ws://127.0.0.1:<peer.port()>/vorta-dev-service ...
//   QTRY_COMPARE(peer.framesOf("SUBSCRIBE").size(), 1);
//   peer.sendText("MESSAGE\n...\n\n{...}\0");
#pragma once

#include "servermassage.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>

class InProcessStompPeer : public QObject
{
public:
    InProcessStompPeer()
        : m_server(QStringLiteral("peer"), QWebSocketServer::NonSecureMode)
    {
        QObject::connect(&m_server, &QWebSocketServer::newConnection, this, [this] { accept(); });
    }

    ~InProcessStompPeer() override
    {
        for (const QPointer<QWebSocket> &client : qAsConst(m_clients))
            delete client.data();
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString errorString() const { return m_server.errorString(); }
    quint16 port() const { return m_server.serverPort(); }

    void setAnswerConnect(bool answer) { m_answerConnect = answer; }

    // To the newest client.
    void sendText(const QString &text)
    {
        if (!m_clients.isEmpty() && m_clients.last())
            m_clients.last()->sendTextMessage(text);
    }

    void sendBinary(const QByteArray &bytes)
    {
        if (!m_clients.isEmpty() && m_clients.last())
            m_clients.last()->sendBinaryMessage(bytes);
    }

    void closeClients()
    {
        for (const QPointer<QWebSocket> &client : qAsConst(m_clients)) {
            if (client)
                client->close(QWebSocketProtocol::CloseCodeGoingAway);
        }
    }

    QList<serverMassage> frames() const { return m_frames; }
    // The binary messages as they came, bytes for bytes.
    QList<QByteArray> binaryMessages() const { return m_binaryMessages; }
    QList<serverMassage> framesOf(const QString &command) const
    {
        QList<serverMassage> of;
        for (const serverMassage &frame : m_frames) {
            if (frame.command == command)
                of.append(frame);
        }
        return of;
    }
    int connections() const { return m_clients.size(); }
    int openConnections() const
    {
        int open = 0;
        for (const QPointer<QWebSocket> &client : m_clients)
            open += client && client->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        return open;
    }
    // The close code and reason of every client that closed the connection itself.
    QList<int> closeCodes() const { return m_closeCodes; }
    QStringList closeReasons() const { return m_closeReasons; }

private:
    void accept()
    {
        while (QWebSocket *client = m_server.nextPendingConnection()) {
            m_clients.append(client);
            QObject::connect(client, &QWebSocket::binaryMessageReceived, this, [this, client](const QByteArray &data) {
                m_binaryMessages.append(data);
                received(client, QString::fromUtf8(data));
            });
            QObject::connect(client, &QWebSocket::textMessageReceived, this,
                             [this, client](const QString &text) { received(client, text); });
            QObject::connect(client, &QWebSocket::disconnected, this, [this, client] {
                if (client->closeCode() != QWebSocketProtocol::CloseCodeGoingAway) {
                    m_closeCodes.append(int(client->closeCode()));
                    m_closeReasons.append(client->closeReason());
                }
            });
        }
    }

    void received(QWebSocket *client, const QString &text)
    {
        for (const QString &piece : serverMassage::splitFrames(text)) {
            const serverMassage frame(piece);
            m_frames.append(frame);
            if (frame.command == QLatin1String("CONNECT") && m_answerConnect)
                client->sendTextMessage(QStringLiteral("CONNECTED\nversion:1.2\nheart-beat:0,0\n\n") + QChar(u'\0'));
        }
    }

    QWebSocketServer m_server;
    QList<QPointer<QWebSocket>> m_clients;
    QList<serverMassage> m_frames;
    QList<QByteArray> m_binaryMessages;
    QList<int> m_closeCodes;
    QStringList m_closeReasons;
    bool m_answerConnect = true;
};
