// What the status document tells about the server session: connection attempts, since when the
// device's channel is subscribed (or for how long it has not been), and when the server was last
// heard. The session notes its events here; nothing here changes what the session does.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>

class SessionCounters
{
public:
    SessionCounters()
    {
        m_withoutSubscription.start();
    }

    void connectionAttempt()
    {
        if (m_attempts++ > 0)
            ++m_reconnects;
    }
    void subscribed()
    {
        m_subscribed = true;
        m_subscribedSince = QDateTime::currentDateTime();
    }
    // Every session state change: a state other than connected or low quality ends the subscription.
    void stateChanged(bool linkUp)
    {
        if (linkUp || !m_subscribed)
            return;
        m_subscribed = false;
        m_subscribedSince = QDateTime();
        m_withoutSubscription.restart();
    }
    void frameReceived() { m_lastFrame.start(); }

    bool isSubscribed() const { return m_subscribed; }
    QDateTime subscribedSince() const { return m_subscribedSince; }
    // While not subscribed: since the subscription ended, or since the start.
    qint64 msWithoutSubscription() const { return m_subscribed ? 0 : m_withoutSubscription.elapsed(); }
    // -1 before anything was received.
    qint64 msSinceLastFrame() const { return m_lastFrame.isValid() ? m_lastFrame.elapsed() : -1; }
    int reconnects() const { return m_reconnects; }

private:
    int m_attempts = 0;
    int m_reconnects = 0;
    bool m_subscribed = false;
    QDateTime m_subscribedSince;
    QElapsedTimer m_withoutSubscription;
    QElapsedTimer m_lastFrame;
};
