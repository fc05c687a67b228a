// A local socket (a named pipe on Windows) per configuration and account, over which a second
// start with -gui asks the running agent to show its window instead of being refused, and a
// start with --status asks for its status document. Only the same account can reach it; a
// request is one short line, read with a size and a time limit, and an answer has a size limit.
#pragma once

#include <QObject>
#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

class InstanceChannel : public QObject
{
    Q_OBJECT

public:
    static constexpr int requestLimitBytes = 64;
    static constexpr int maxClients = 4;
    // The status answer's bound, on both sides; a longer one is not sent, and not accepted.
    static constexpr int answerLimitBytes = 16 * 1024;

    // The channel's name for a configuration folder and this account.
    static QString nameFor(const QString &configurationFolder);

    // The second start's side: asks the agent listening on name to show its window. True only
    // when that agent answered that it did, within timeoutMs.
    static bool askToShow(const QString &name, int timeoutMs);
    // The --status side: the running agent's status document, or nothing when no agent answered
    // completely within timeoutMs, or answered more than answerLimitBytes.
    static std::optional<QByteArray> askForStatus(const QString &name, int timeoutMs);

    explicit InstanceChannel(const QString &name, QObject *parent = nullptr);
    ~InstanceChannel() override;

    // Starts listening; false with a log line when the name cannot be taken.
    bool listen();
    // No more requests: called before this agent hands over to a new process.
    void close();
    void setRequestTimeoutMs(int ms) { m_requestTimeoutMs = ms; }
    // Where the status answer comes from; without one a status request is refused.
    void setStatusSource(std::function<QByteArray()> source) { m_statusSource = std::move(source); }

signals:
    void showRequested();

private:
    // Where the account's channels live: a folder of the account's own on Linux (a socket in
    // the shared temporary folder could be taken first by another account), the account-only
    // named pipe on Windows.
    static QString placeForAccount(const QString &baseName);
    void onNewConnection();
    void onReadyRead(QLocalSocket *client);
    void answer(QLocalSocket *client, const QByteArray &bytes);
    // Sends request and reads the answer until the agent closes the connection.
    static std::optional<QByteArray> ask(const QString &name, const QByteArray &request, int answerLimit, int timeoutMs);

    QString m_name;
    QLocalServer *m_server;
    int m_clients = 0;
    int m_requestTimeoutMs = 2000;
    std::function<QByteArray()> m_statusSource;
    bool m_oversizeLogged = false;
};
