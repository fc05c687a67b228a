// The start and rename rules of the printer state monitors.
#include "monitorcore.h"

#include "loggedtext.h"
#include "printertimings.h"
#include "spoolerqueue.h"

#include <QDebug>
#include <QElapsedTimer>

namespace {

// The quotes are added after the cut, so they enclose even a shortened name and add two characters
// to the limit.
QString shownName(const QString &name)
{
    return QLatin1Char('"') + LoggedText::cut(name, MonitorCore::MaxQueueNameChars) + QLatin1Char('"');
}

} // namespace

QString MonitorCore::queueNotOpenedText(const QString &name, const QStringList &queues)
{
    // Case is ignored: a configured "ticket" counts as listed when the spooler has "TICKET", and
    // is reported as refusing to open, not as unknown.
    if (queues.contains(name, Qt::CaseInsensitive))
        return QStringLiteral("printer queue %1 is listed by the spooler but cannot be opened").arg(shownName(name));
    QString text = QStringLiteral("printer queue %1 is not known to the spooler; ").arg(shownName(name));
    if (queues.isEmpty())
        return text + QStringLiteral("the spooler lists no queues");
    QStringList named;
    // With 12 queues the text gives the total 12, names the first ten and ends in " and 2 more".
    for (int i = 0; i < queues.size() && i < MaxQueuesNamed; ++i)
        named << shownName(queues.at(i));
    text += QStringLiteral("its queues (%1): %2").arg(queues.size()).arg(named.join(QStringLiteral(", ")));
    if (queues.size() > MaxQueuesNamed)
        text += QStringLiteral(" and %1 more").arg(queues.size() - MaxQueuesNamed);
    return text;
}

bool MonitorCore::start(const std::function<bool()> &open)
{
    if (started) {
        qWarning() << "error : printer check state already started";
        return false;
    }
    if (name.isEmpty()) {
        qWarning() << "error : printer name is empty";
        return false;
    }
    // Retried on every poll while the printer cannot be opened: the lines come once, not per poll.
    if (!failures.failing())
        qDebug() << "open printer : " << name;
    // Read before open() and the warning below, so it describes the attempts before this one.
    const bool firstFailure = !failures.failing();
    QElapsedTimer opening;
    opening.start();
    if (!open()) {
        failures.warning(QStringLiteral("error : open printer failed"));
        if (firstFailure)
            warnWhyNotOpened(opening.elapsed());
        return false;
    }
    // Set only after open() succeeds; a failed attempt leaves it false, so the next poll may try
    // again.
    started = true;
    return true;
}

void MonitorCore::warnWhyNotOpened(qint64 openMs) const
{
    // Listing the queues is another call to the same spooler and could block this thread again. A
    // time equal to the limit still asks.
    if (openMs > PrinterTimings::current().queueListMaxOpenMs) {
        qWarning().noquote() << QStringLiteral("printer queue %1 cannot be opened: the spooler took %2 ms to answer, "
                                               "so its queues are not asked for")
                                    .arg(shownName(name))
                                    .arg(openMs);
        return;
    }
    QStringList queues;
    for (const std::string &queue : listSpoolerQueues().names)
        queues << QString::fromStdString(queue);
    qWarning().noquote() << queueNotOpenedText(name, queues);
}

bool MonitorCore::rename(const QString &newName, const std::function<void()> &stop, const std::function<bool()> &start)
{
    if (newName == name)
        return true;
    if (!started) {
        name = newName;
        return true;
    }
    // The old name is still set while stop() runs. stop() has to clear started, or
    // MonitorCore::start() would refuse the restart. If the restart fails, the new name stays.
    stop();
    name = newName;
    return start();
}
