// Resident memory of a process, read from /proc, for tests that watch for growth.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// One "Vm...:" field of /proc/PID/status in kB; -1 when it cannot be read.
inline qint64 statusFieldKb(const QString &pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// In kB; the test's own process without an argument. -1 when it cannot be read.
inline qint64 residentKb(const QString &pid = QStringLiteral("self"))
{
    return statusFieldKb(pid, "VmRSS:");
}

// The most resident memory the process has had so far (VmHWM), in kB; -1 when it cannot be read.
inline qint64 peakResidentKb(const QString &pid = QStringLiteral("self"))
{
    return statusFieldKb(pid, "VmHWM:");
}

inline qint64 peakResidentKb(qint64 pid)
{
    return peakResidentKb(QString::number(pid));
}

// AddressSanitizer keeps up to 256 MB of freed memory resident to catch late uses (its
// quarantine): a child measured for its own memory gets these options without it, so its peak
// is live memory, not the sanitizer's. Empty options (no sanitizer) stay empty.
inline QByteArray withoutSanitizerQuarantine(const QByteArray &asanOptions)
{
    if (asanOptions.isEmpty())
        return asanOptions;
    return asanOptions + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}

// Resident bytes per byte of memory in use in this build: ThreadSanitizer shadows every byte the
// program touches with four more, so a bound on growth is this many times larger there.
constexpr int kResidentPerUsedByte =
#if defined(__SANITIZE_THREAD__)
    5;
#else
    1;
#endif
