#include "servicenotifier.h"

#include <QCoreApplication>
#include <QDebug>

#include <algorithm>

namespace {

// The interval the manager gave this very process: $WATCHDOG_PID, when set, names the process
// meant (a child inheriting the environment must not feed its parent's watchdog).
qint64 watchdogUsecFromEnvironment()
{
    const QByteArray pid = qgetenv("WATCHDOG_PID");
    if (!pid.isEmpty() && pid.toLongLong() != QCoreApplication::applicationPid())
        return 0;
    bool ok = false;
    const qint64 usec = qgetenv("WATCHDOG_USEC").toLongLong(&ok);
    return ok && usec > 0 ? usec : 0;
}

} // namespace

ServiceNotifier::ServiceNotifier(QObject *parent)
    : ServiceNotifier(qgetenv("NOTIFY_SOCKET"), watchdogUsecFromEnvironment(), parent)
{
}

ServiceNotifier::ServiceNotifier(const QByteArray &socketPath, qint64 watchdogUsec, QObject *parent)
    : QObject(parent), m_socketPath(socketPath)
{
    if (watchdogUsec > 0) {
        // Half the interval, so one late turn of the loop does not count as a hang.
        const qint64 halfMs = std::max<qint64>(1, watchdogUsec / 2000);
        m_heartbeat.setInterval(static_cast<int>(std::min<qint64>(halfMs, 24 * 3600 * 1000)));
    }
    connect(&m_heartbeat, &QTimer::timeout, this, [this] { send(QByteArrayLiteral("WATCHDOG=1")); });
}

void ServiceNotifier::start()
{
    if (!enabled())
        return;
    if (m_heartbeat.interval() > 0)
        qInfo() << "service manager watchdog: a heartbeat every" << m_heartbeat.interval() << "ms";
    QTimer::singleShot(0, this, [this] {
        send(QByteArrayLiteral("READY=1"));
        if (m_heartbeat.interval() > 0)
            m_heartbeat.start();
    });
}

void ServiceNotifier::stopHeartbeat()
{
    m_heartbeat.stop();
}

void ServiceNotifier::send(const QByteArray &message)
{
    QString error;
    if (sendServiceNotification(m_socketPath, message, &error) || m_failureLogged)
        return;
    m_failureLogged = true;
    qWarning().noquote() << QStringLiteral("service manager notification \"%1\" to %2 failed (%3); the agent goes on, "
                                           "further failures are not logged")
                                .arg(QString::fromLatin1(message), QString::fromLocal8Bit(m_socketPath), error);
}
