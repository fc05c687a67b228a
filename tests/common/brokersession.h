// One agent's session as the test broker (tests/node/broker.js) reports it: its SUBSCRIBE to the
// device's command channel, and its orderly end, UNSUBSCRIBE followed by the close code 1000.
//
//   BrokerSession session(broker);
//   QVERIFY2(session.waitForSubscribe("7"), qPrintable(session.errorString()));
//   ... end the agent ...
//   QVERIFY2(session.waitForOrderlyEnd(), qPrintable(session.errorString()));
#pragma once

#include "nodepeer.h"

#include <QJsonObject>
#include <QString>

class BrokerSession
{
public:
    explicit BrokerSession(NodePeer &broker)
        : m_broker(broker)
    {
    }

    // Waits for a SUBSCRIBE to /device/<devId>/command and follows that session from then on.
    bool waitForSubscribe(const QString &devId, int timeoutMs = 30000)
    {
        const QString channel = QStringLiteral("/device/%1/command").arg(devId);
        QJsonObject subscribe;
        if (!m_broker.waitFor([&](const QJsonObject &e) {
                return e.value(QStringLiteral("event")) == QLatin1String("subscribe")
                    && e.value(QStringLiteral("destination")).toString() == channel;
            }, timeoutMs, &subscribe)) {
            m_error = QStringLiteral("no SUBSCRIBE to %1: %2").arg(channel, m_broker.errorString());
            return false;
        }
        m_session = subscribe.value(QStringLiteral("session")).toString();
        return true;
    }

    bool waitForOrderlyEnd(int timeoutMs = 10000)
    {
        if (!m_broker.waitFor([this](const QJsonObject &e) { return isOfSession(e, "unsubscribe"); }, timeoutMs)) {
            m_error = QStringLiteral("no UNSUBSCRIBE: ") + m_broker.errorString();
            return false;
        }
        QJsonObject closed;
        if (!m_broker.waitFor([this](const QJsonObject &e) { return isOfSession(e, "closed"); }, timeoutMs, &closed)) {
            m_error = QStringLiteral("the socket was not closed: ") + m_broker.errorString();
            return false;
        }
        if (closed.value(QStringLiteral("code")).toInt() != 1000) {
            m_error = QStringLiteral("close code %1").arg(closed.value(QStringLiteral("code")).toInt());
            return false;
        }
        return true;
    }

    QString id() const { return m_session; }
    QString errorString() const { return m_error; }

private:
    bool isOfSession(const QJsonObject &e, const char *event) const
    {
        return e.value(QStringLiteral("event")) == QLatin1String(event)
            && e.value(QStringLiteral("session")).toString() == m_session;
    }

    NodePeer &m_broker;
    QString m_session;
    QString m_error;
};
