// Shared by the fault tests: numbered tickets as print events, and the ticket numbers found in
// the PDF files a print-to-file printer leaves behind.
#pragma once

#include "e2esupport.h"

#include <QMap>
#include <QRegularExpression>
#include <QString>

namespace Faults {

inline QString ticketBody(int number)
{
    return E2e::printBody(QStringLiteral("<html><body><p>TICKET-%1-END</p></body></html>").arg(number));
}

// How often each ticket number was printed into folder; -1 counts files that hold no number.
inline QMap<int, int> printedTickets(const QString &folder)
{
    static const QRegularExpression number(QStringLiteral("TICKET-(\\d+)-END"));
    QMap<int, int> counts;
    for (const QString &pdf : E2e::pdfFiles(folder)) {
        const QRegularExpressionMatch m = number.match(E2e::pdfText(pdf));
        counts[m.hasMatch() ? m.captured(1).toInt() : -1] += 1;
    }
    return counts;
}

inline int fileCount(const QString &folder)
{
    return E2e::pdfFiles(folder).size();
}

} // namespace Faults

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace Faults {

// The process id of the agent started with the configuration folder xdg (its XDG_CONFIG_DIRS);
// 0 when there is none.
inline qint64 agentPid(const QString &xdg)
{
    const QByteArray wanted = "XDG_CONFIG_DIRS=" + QFile::encodeName(xdg);
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        const qint64 pid = entry.toLongLong(&isNumber);
        if (!isNumber)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains("VortaDevService"))
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(wanted))
            return pid;
    }
    return 0;
}

// CPU time (user and system) a process has used so far, in seconds; -1 when it is gone.
inline double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name in parentheses; utime and stime are fields 14 and 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// The status events the agent sent through a broker.js peer (the "data" of each event).
inline QStringList statusEvents(const QList<QJsonObject> &brokerEvents)
{
    QStringList statuses;
    for (const QJsonObject &e : brokerEvents) {
        if (e.value(QStringLiteral("event")) != QLatin1String("send")
            || !e.value(QStringLiteral("destination")).toString().startsWith(QLatin1String("/app/device/")))
            continue;
        const QString body = e.value(QStringLiteral("body")).toString();
        const QJsonObject event = QJsonDocument::fromJson(body.left(body.indexOf(QChar(0))).toUtf8()).object();
        if (event.value(QStringLiteral("event")) == QLatin1String("printer_change_status"))
            statuses << event.value(QStringLiteral("data")).toString();
    }
    return statuses;
}

} // namespace Faults

#include "privatenetwork.h"

#include <QtGlobal>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace Faults {

// A network namespace of this test's own: see privatenetwork.h.
using TestNetwork::usePrivateNetwork;

} // namespace Faults
