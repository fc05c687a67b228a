// Where the server session's time comes from: its six timers and a monotonic clock. The program
// uses QtTimerSource; tests use ManualTimerSource and move time on themselves.
#pragma once

#include "sessionstep.h"

#include <QElapsedTimer>
#include <QObject>

#include <array>

class QTimer;

class SessionTimerSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts (or starts again) the timer; Timer::ConnectRetry repeats, the others fire once.
    virtual void start(SessionStep::Timer timer, int ms) = 0;
    virtual void stop(SessionStep::Timer timer) = 0;
    virtual bool isActive(SessionStep::Timer timer) const = 0;
    // Milliseconds on a monotonic clock.
    virtual qint64 nowMs() const = 0;

signals:
    void fired(SessionStep::Timer timer);
};

// Precise timers: the intervals are the session's contract (coarse ones fire up to 5 % early).
class QtTimerSource : public SessionTimerSource
{
    Q_OBJECT

public:
    explicit QtTimerSource(QObject *parent = nullptr);

    void start(SessionStep::Timer timer, int ms) override;
    void stop(SessionStep::Timer timer) override;
    bool isActive(SessionStep::Timer timer) const override;
    qint64 nowMs() const override;

private:
    std::array<QTimer *, SessionStep::timerCount> m_timers{};
    QElapsedTimer m_clock;
};

// Time that moves only when the test says so; due timers fire in the order of their deadlines.
class ManualTimerSource : public SessionTimerSource
{
    Q_OBJECT

public:
    using SessionTimerSource::SessionTimerSource;

    void start(SessionStep::Timer timer, int ms) override;
    void stop(SessionStep::Timer timer) override;
    bool isActive(SessionStep::Timer timer) const override;
    qint64 nowMs() const override { return m_now; }

    // Moves the clock on by ms, firing every timer that falls due on the way.
    void advance(qint64 ms);
    // Moves the clock to the next deadline and fires that timer; false when none is active.
    bool fireNext();
    // Milliseconds until the timer fires, -1 when it is not active.
    qint64 remainingMs(SessionStep::Timer timer) const;

private:
    int nextDue(qint64 until) const;
    void fire(int index);

    struct Entry
    {
        bool active = false;
        qint64 deadline = 0;
        int interval = 0;
    };
    std::array<Entry, SessionStep::timerCount> m_entries{};
    qint64 m_now = 0;
};
