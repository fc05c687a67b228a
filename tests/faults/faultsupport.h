// Shared by the fault tests: numbered tickets as print events, the ticket numbers found in the
// PDF files a print-to-file printer leaves behind, and the agent subscribed at a broker.js peer.
#pragma once

#include "agentprocess.h"
#include "e2esupport.h"
#include "nodepeer.h"
#include "peerevents.h"
#include "testtime.h"

#include <memory>

#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QtTest>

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

namespace Faults {

// The real agent with its printer section, subscribed at a broker of its own; made in a test's
// init() and dropped in cleanup(), the agent first.
class AgentOnBroker
{
public:
    NodePeer &broker() { return *m_broker; }
    AgentProcess &agent() { return *m_agent; }
    qint64 pid() const { return m_pid; }

    // Starts the broker and the agent with "[Printer]\n" + printer, and waits until the agent
    // subscribed and its process is found. What went wrong, or an empty string.
    QString start(const QByteArray &printer)
    {
        const QString error = prepare(printer);
        return error.isEmpty() ? launch() : error;
    }

    // The two halves of start(), for a test that changes the world in between.
    QString prepare(const QByteArray &printer)
    {
        if (!m_broker->start())
            return m_broker->errorString();
        if (!m_agent->writeIni("[Common]\nserverPort=" + QByteArray::number(m_broker->port())
                               + "\nbrowserstart=false\n[Printer]\n" + printer))
            return QStringLiteral("the INI file could not be written");
        return QString();
    }
    QString launch(int subscribeWithinMs = 15000)
    {
        if (!m_agent->start())
            return m_agent->errorString();
        if (!m_broker->waitFor(PeerEvents::isEvent(QStringLiteral("subscribe")), subscribeWithinMs))
            return m_broker->errorString();
        const QString xdg = QDir::cleanPath(m_agent->configFolder() + QStringLiteral("/../.."));
        QElapsedTimer waited;
        waited.start();
        while ((m_pid = agentPid(xdg)) == 0) {
            if (waited.hasExpired(TestTime::scaled(5000)))
                return QStringLiteral("the agent's process was not found");
            QTest::qWait(20);
        }
        return QString();
    }

    // Ticket number, published to the agent's command channel.
    bool publish(int number)
    {
        return m_broker->command(PeerEvents::cmd(QStringLiteral("publish"),
                                                 {{QStringLiteral("destination"), QStringLiteral("/device/1/command")},
                                                  {QStringLiteral("body"), ticketBody(number)}}));
    }

    // Waits until the latest status event the agent sent is status.
    bool waitForStatus(const QString &status, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!timer.hasExpired(timeoutMs)) {
            const QStringList statuses = statusEvents(m_broker->events());
            if (!statuses.isEmpty() && statuses.last() == status)
                return true;
            QTest::qWait(20);
        }
        qWarning() << "status events so far:" << statusEvents(m_broker->events());
        return false;
    }

private:
    std::unique_ptr<NodePeer> m_broker = std::make_unique<NodePeer>(QStringLiteral("broker.js"));
    std::unique_ptr<AgentProcess> m_agent = std::make_unique<AgentProcess>();
    qint64 m_pid = 0;
};

} // namespace Faults
