// The log of failures that repeat on every poll (an unknown queue, an absent port, an unreachable
// scheduler): each is logged when it begins and then as a reminder at most once per reminder
// interval while it lasts, so a kiosk whose printer is gone for a day does not write a line a poll.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QString>

class RepeatedFailureLog
{
public:
    // Log text as a warning or as a debug line, unless the same text was logged less than the
    // reminder interval ago; a reminder says how often it failed meanwhile.
    void warning(const QString &text);
    void debug(const QString &text);

    // The failing operation worked: the next failure is logged at once. True when a failure
    // had been logged since the last success.
    bool clear();
    bool failing() const { return !m_failures.isEmpty(); }

private:
    struct Failure
    {
        QElapsedTimer sinceLogged;
        int unlogged = 0;  // repeats not logged since the last line
    };
    // The line to log now, or an empty text while the reminder is not due.
    QString lineFor(const QString &text);

    QHash<QString, Failure> m_failures;
};
