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
const QByteArray statusRequest = QByteArrayLiteral("status\n");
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
    return ask(name, showRequest, shownAnswer.size(), timeoutMs) == shownAnswer;
}

std::optional<QByteArray> InstanceChannel::askForStatus(const QString &name, int timeoutMs)
{
    std::optional<QByteArray> answer = ask(name, statusRequest, answerLimitBytes, timeoutMs);
    if (answer && answer->isEmpty())
        return std::nullopt;
    return answer;
}

std::optional<QByteArray> InstanceChannel::ask(const QString &name, const QByteArray &request, int answerLimit,
                                               int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const auto left = [&] { return int(qMax<qint64>(1, timeoutMs - elapsed.elapsed())); };
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs))
        return std::nullopt;
    socket.write(request);
    if (!socket.waitForBytesWritten(left()))
        return std::nullopt;
    // The agent closes the connection after its answer: complete only then.
    QByteArray answer;
    for (;;) {
        answer += socket.read(answerLimit + 1 - answer.size());
        if (answer.size() > answerLimit)
            return std::nullopt;
        if (socket.bytesAvailable() > 0)
            continue;
        if (socket.state() != QLocalSocket::ConnectedState)
            return answer;
        if (elapsed.elapsed() >= timeoutMs)
            return std::nullopt;
        socket.waitForReadyRead(left());
    }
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
        // A client that says nothing in time is cut, and so is one that has not taken its answer
        // by then: neither holds one of the few places for long.
        QTimer::singleShot(m_requestTimeoutMs, client, [client, limitMs = m_requestTimeoutMs] {
            if (!client->property("answered").toBool())
                qWarning() << "local request: nothing complete within" << limitMs << "ms; connection closed";
            drop(client);
        });
        if (client->bytesAvailable() > 0)
            onReadyRead(client);
    }
}

void InstanceChannel::onReadyRead(QLocalSocket *client)
{
    if (client->property("answered").toBool())
        return;
    if (!client->canReadLine() && client->bytesAvailable() < requestLimitBytes)
        return;
    const QByteArray request = client->read(requestLimitBytes);
    if (request == showRequest) {
        qInfo() << "a second start with -gui asked this agent to show its window";
        emit showRequested();
        answer(client, shownAnswer);
        return;
    }
    if (request == statusRequest && m_statusSource) {
        // Asked every minute by a monitoring tool: no log line unless something is wrong.
        const QByteArray document = m_statusSource();
        if (document.size() <= answerLimitBytes) {
            answer(client, document);
            return;
        }
        if (!m_oversizeLogged)
            qWarning() << "status answer of" << document.size() << "bytes is over the limit of" << answerLimitBytes
                       << "bytes; not sent (logged once)";
        m_oversizeLogged = true;
        drop(client);
        return;
    }
    qWarning() << "local request refused:" << request.size() << "bytes that are not a known request";
    drop(client);
}

void InstanceChannel::answer(QLocalSocket *client, const QByteArray &bytes)
{
    client->setProperty("answered", true);
    client->write(bytes);
    // Closed once the answer has gone: a pipe on Windows closed with bytes still to write ends
    // in a crash when its writer finishes (seen under wine with an answer of 16 KiB). A socket
    // takes the whole answer at once; a client that stops reading keeps its place only until the
    // request time-out cuts it.
    client->flush();
    if (client->bytesToWrite() == 0) {
        client->disconnectFromServer();
        return;
    }
    connect(client, &QLocalSocket::bytesWritten, client, [client] {
        if (client->bytesToWrite() == 0)
            client->disconnectFromServer();
    });
}
