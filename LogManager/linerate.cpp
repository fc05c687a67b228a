// Counting of repeated lines per window, and the process-wide set of kinds.
#include "linerate.h"

#include "logclock.h"

#include <QDebug>
#include <QHash>
#include <QStringList>

#include <mutex>

LineRate::LineRate(const QString &kind, int lines, qint64 windowMs)
    : m_kind(kind), m_lines(qMax(1, lines)), m_windowMs(qMax<qint64>(1, windowMs))
{
}

bool LineRate::admit(const QDateTime &now, QString *summary)
{
    // A clock set back (a time zone change, a test) starts a new window too.
    const bool windowOver = !m_windowStart.isValid() || m_windowStart.msecsTo(now) >= m_windowMs
        || m_windowStart.msecsTo(now) < 0;
    if (windowOver) {
        if (m_counted > 0 && summary)
            *summary = summaryText();
        m_windowStart = now;
        m_admitted = 0;
        m_counted = 0;
    }
    if (m_admitted < m_lines) {
        ++m_admitted;
        return true;
    }
    ++m_counted;
    return false;
}

QString LineRate::takeDueSummary(const QDateTime &now)
{
    if (m_counted == 0 || !m_windowStart.isValid() || (m_windowStart.msecsTo(now) < m_windowMs
                                                       && m_windowStart.msecsTo(now) >= 0))
        return QString();
    const QString text = summaryText();
    m_windowStart = QDateTime();
    m_admitted = 0;
    m_counted = 0;
    return text;
}

QString LineRate::summaryText() const
{
    return QStringLiteral("%1 more %2 in the last %3 s").arg(m_counted).arg(m_kind).arg(m_windowMs / 1000);
}

namespace {

struct SharedRates
{
    std::mutex lock;
    QHash<QString, LineRate> rates;
};

// Never destroyed: lines may be logged while static objects are torn down at exit.
SharedRates &shared()
{
    static SharedRates *const s = new SharedRates;
    return *s;
}

} // namespace

bool LineRate::admit(const QString &kind)
{
    SharedRates &s = shared();
    QString summary;
    bool admitted;
    {
        std::lock_guard<std::mutex> locker(s.lock);
        auto it = s.rates.find(kind);
        if (it == s.rates.end())
            it = s.rates.insert(kind, LineRate(kind));
        admitted = it->admit(LogClock::now(), &summary);
    }
    // Logged outside the lock: the message handler may run anything.
    if (!summary.isEmpty())
        qInfo().noquote() << summary;
    return admitted;
}

void LineRate::logDueSummaries()
{
    SharedRates &s = shared();
    QStringList summaries;
    {
        std::lock_guard<std::mutex> locker(s.lock);
        const QDateTime now = LogClock::now();
        for (auto it = s.rates.begin(); it != s.rates.end(); ++it) {
            const QString summary = it->takeDueSummary(now);
            if (!summary.isEmpty())
                summaries << summary;
        }
    }
    for (const QString &summary : qAsConst(summaries))
        qInfo().noquote() << summary;
}

void LineRate::forgetAll()
{
    SharedRates &s = shared();
    std::lock_guard<std::mutex> locker(s.lock);
    s.rates.clear();
}
