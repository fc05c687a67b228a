// How often the supervisor has started the agent again since it started itself, and why the
// last time: a small file in the log folder that the supervisor writes and the agent's
// status reads.
#pragma once

#include <QDateTime>
#include <QString>

struct RestartRecord
{
    int restarts = 0;
    QString lastReason;    // empty before the first restart
    QDateTime lastAt;      // UTC; invalid before the first restart
    bool found = false;    // false: no supervisor record (none runs, or an unreadable file)
};

namespace RestartRecordFile {
// Larger files are not read: the record is a few hundred bytes, and nothing else belongs there.
constexpr qint64 maxBytes = 4096;
QString fileName(const QString &logFolder);
}

RestartRecord readRestartRecord(const QString &logFolder);
bool writeRestartRecord(const QString &logFolder, const RestartRecord &record);
