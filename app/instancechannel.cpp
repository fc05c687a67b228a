#include "instancechannel.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace {
void drop(QLocalSocket *client)
{
    client->abort();
    client->deleteLater();
}

const QByteArray showRequest = QByteArrayLiteral("show\n");
const QByteArray shownAnswer = QByteArrayLiteral("shown\n");
} // namespace

QString InstanceChannel::nameFor(const QString &configurationFolder)
{
    // The home folder tells accounts apart on both platforms; the socket of one account's agent
    // never stands in the way of another's.
    const QByteArray key = QDir::cleanPath(configurationFolder).toUtf8() + '\n' + QDir::homePath().toUtf8();
    return placeForAccount(QStringLiteral("VortaDevService-")
                           + QLatin1String(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16)));
}

bool InstanceChannel::askToShow(const QString &name, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(showRequest);
    if (!socket.waitForBytesWritten(int(qMax<qint64>(1, timeoutMs - elapsed.elapsed()))))
        return false;
    QByteArray answer;
    while (answer.size() < shownAnswer.size() && elapsed.elapsed() < timeoutMs) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(qMax<qint64>(1, timeoutMs - elapsed.elapsed()))))
            break;
        answer += socket.read(shownAnswer.size() - answer.size());
    }
    return answer == shownAnswer;
}

InstanceChannel::InstanceChannel(const QString &name, QObject *parent)
    : QObject(parent),
      m_name(name),
      m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(maxClients);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::onNewConnection);
}

InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::listen()
{
    // Called while this agent holds the instance lock: a socket file left under the name is
    // a dead agent's of this account.
    QLocalServer::removeServer(m_name);
    if (m_server->listen(m_name))
        return true;
    qWarning().noquote() << QStringLiteral("local request channel %1 not available: %2; a second start with -gui "
                                           "cannot show this agent's window")
                                .arg(m_name, m_server->errorString());
    return false;
}

void InstanceChannel::close()
{
    m_server->close();
}

void InstanceChannel::onNewConnection()
{
    while (QLocalSocket *client = m_server->nextPendingConnection()) {
        if (m_clients >= maxClients) {
            drop(client);
            continue;
        }
        ++m_clients;
        client->setReadBufferSize(requestLimitBytes);
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QObject::destroyed, this, [this] { --m_clients; });
        connect(client, &QLocalSocket::readyRead, this, [this, client] { onReadyRead(client); });
        // A client that says nothing in time is cut.
        QTimer::singleShot(m_requestTimeoutMs, client, [client, limitMs = m_requestTimeoutMs] {
            if (client->property("answered").toBool())
                return;
            qWarning() << "local request: nothing complete within" << limitMs
                       << "ms; connection closed";
            drop(client);
        });
        if (client->bytesAvailable() > 0)
            onReadyRead(client);
    }
}

void InstanceChannel::onReadyRead(QLocalSocket *client)
{
    if (client->bytesAvailable() < showRequest.size() && !client->canReadLine())
        return;
    const QByteArray request = client->read(requestLimitBytes);
    if (request == showRequest) {
        qInfo() << "a second start with -gui asked this agent to show its window";
        emit showRequested();
        client->setProperty("answered", true);
        client->write(shownAnswer);
        client->disconnectFromServer();
        return;
    }
    qWarning() << "local request refused:" << request.size() << "bytes that are not a known request";
    drop(client);
}
