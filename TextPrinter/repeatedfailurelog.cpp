// Rate-limited logging of repeating failures.
#include "repeatedfailurelog.h"

#include "printertimings.h"

#include <QDebug>

// Each distinct text has its own timer and count in one table that warning() and debug() share,
// and lineFor() decides from them whether a line is due. Entries last until clear() drops them all
// at once.
QString RepeatedFailureLog::lineFor(const QString &text)
{
    auto it = m_failures.find(text);
    if (it == m_failures.end()) {
        Failure &failure = m_failures[text];
        failure.sinceLogged.start();
        return text;
    }
    if (!it->sinceLogged.hasExpired(PrinterTimings::current().failureReminderMs)) {
        ++it->unlogged;
        return QString();
    }
    // The current failure has not been counted yet, hence the + 1: four suppressed repeats and
    // this one are reported as 5.
    const QString line = QStringLiteral("%1 (still failing: %2 more times since the last report)")
                             .arg(text)
                             .arg(it->unlogged + 1);
    it->unlogged = 0;
    it->sinceLogged.start();
    return line;
}

void RepeatedFailureLog::warning(const QString &text)
{
    const QString line = lineFor(text);
    if (!line.isEmpty())
        qWarning().noquote() << line;
}

void RepeatedFailureLog::debug(const QString &text)
{
    const QString line = lineFor(text);
    if (!line.isEmpty())
        qDebug().noquote() << line;
}

bool RepeatedFailureLog::clear()
{
    const bool was = !m_failures.isEmpty();
    m_failures.clear();
    return was;
}
