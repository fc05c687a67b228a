// Lines of one kind that a peer can cause at will (a frame, a message) are logged up to a number
// per time window; the rest are counted and summarised in one line, "N more ERROR frames in the
// last 60 s", so a server sending thousands of frames a second writes a few lines a minute.
#pragma once

#include <QDateTime>
#include <QString>

class LineRate
{
public:
    static constexpr int DefaultLines = 20;
    static constexpr qint64 DefaultWindowMs = 60 * 1000;
    // How often the log manager writes the summaries of floods that have stopped.
    static constexpr int SummaryCheckMs = 5 * 1000;

    // kind: the plural noun of the summary ("ERROR frames").
    explicit LineRate(const QString &kind, int lines = DefaultLines, qint64 windowMs = DefaultWindowMs);

    // Whether a line of this kind may be logged at `now`. A line that may not is counted. When
    // the window of the counted lines is over, *summary receives their summary (to be logged
    // before the line) and a new window begins with this line; otherwise it is left alone.
    bool admit(const QDateTime &now, QString *summary);
    // The summary of counted lines whose window is over at `now` (empty when none); the count
    // starts again. For the lines of a flood that stopped.
    QString takeDueSummary(const QDateTime &now);

    // The same, for lines of the whole process, one LineRate per kind with the default rate,
    // on the LogClock and thread-safe; summaries are logged at info level.
    static bool admit(const QString &kind);
    static void logDueSummaries();
    // Every kind of the whole process starts afresh, its counted lines forgotten: for tests that
    // run one agent after another in one process, each with the rate of a fresh start.
    static void forgetAll();

private:
    QString summaryText() const;

    QString m_kind;
    int m_lines;
    qint64 m_windowMs;
    QDateTime m_windowStart;
    int m_admitted = 0;
    int m_counted = 0;
};
