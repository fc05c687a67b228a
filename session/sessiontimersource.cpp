// The session's timers: real ones on the event loop, or manual ones for tests.
#include "sessiontimersource.h"

#include <QTimer>

#include <limits>

using SessionStep::Timer;

QtTimerSource::QtTimerSource(QObject *parent)
    : SessionTimerSource(parent)
{
    // Readings count from construction, so they only make sense compared with other readings of
    // this source.
    m_clock.start();
    for (int i = 0; i < SessionStep::timerCount; ++i) {
        auto *timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        // Repetition must match SessionStep, which clears a timer's active bit on firing only if
        // it is not repeating.
        timer->setSingleShot(!SessionStep::isRepeating(Timer(i)));
        connect(timer, &QTimer::timeout, this, [this, i] { emit fired(Timer(i)); });
        m_timers[size_t(i)] = timer;
    }
}

void QtTimerSource::start(Timer timer, int ms)
{
    m_timers[size_t(timer)]->start(ms);
}

void QtTimerSource::stop(Timer timer)
{
    m_timers[size_t(timer)]->stop();
}

bool QtTimerSource::isActive(Timer timer) const
{
    return m_timers[size_t(timer)]->isActive();
}

qint64 QtTimerSource::nowMs() const
{
    return m_clock.elapsed();
}

void ManualTimerSource::start(Timer timer, int ms)
{
    // Starting an active timer replaces its deadline; a negative time counts as 0, due at the
    // current time.
    Entry &entry = m_entries[size_t(timer)];
    entry.active = true;
    entry.interval = qMax(0, ms);
    entry.deadline = m_now + entry.interval;
}

void ManualTimerSource::stop(Timer timer)
{
    m_entries[size_t(timer)].active = false;
}

bool ManualTimerSource::isActive(Timer timer) const
{
    return m_entries[size_t(timer)].active;
}

qint64 ManualTimerSource::remainingMs(Timer timer) const
{
    const Entry &entry = m_entries[size_t(timer)];
    return entry.active ? entry.deadline - m_now : -1;
}

int ManualTimerSource::nextDue(qint64 until) const
{
    int best = -1;
    for (int i = 0; i < SessionStep::timerCount; ++i) {
        const Entry &entry = m_entries[size_t(i)];
        // The strict comparison gives equal deadlines to the timer declared first: PongLate fires
        // before PongTimeout.
        if (entry.active && entry.deadline <= until && (best < 0 || entry.deadline < m_entries[size_t(best)].deadline))
            best = i;
    }
    return best;
}

void ManualTimerSource::fire(int index)
{
    Entry &entry = m_entries[size_t(index)];
    m_now = qMax(m_now, entry.deadline);
    // The entry is updated before the signal, so a slot that restarts or stops this timer has the
    // last word.
    if (SessionStep::isRepeating(Timer(index)))
        entry.deadline = m_now + qMax(1, entry.interval);
    else
        entry.active = false;
    emit fired(Timer(index));
}

void ManualTimerSource::advance(qint64 ms)
{
    const qint64 target = m_now + ms;
    // Searched afresh after each firing, because slots may start or stop timers. A ConnectRetry of
    // 1000 ms started at 0 fires at 1000 and 2000 in advance(2500), leaving 500 ms.
    for (int index = nextDue(target); index >= 0; index = nextDue(target))
        fire(index);
    m_now = target;
}

bool ManualTimerSource::fireNext()
{
    const int index = nextDue(std::numeric_limits<qint64>::max());
    if (index < 0)
        return false;
    fire(index);
    return true;
}
