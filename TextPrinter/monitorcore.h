// What both printer state monitors share: the printer's kind and queue name, whether it is
// watched, the checks and log lines of a start, and the rule for renaming a started monitor.
// Each monitor holds one and supplies only how it opens and closes its printer.
#pragma once

#include "printertype.h"
#include "repeatedfailurelog.h"

#include <QString>
#include <QStringList>

#include <functional>

class MonitorCore
{
public:
    MonitorCore(PrinterType type, const QString &name) : type(type), name(name) {}

    // The start of a monitor: refused when started or without a name, then open(); a failure
    // repeating on every poll is logged once (see RepeatedFailureLog). True when started.
    bool start(const std::function<bool()> &open);
    // The same name changes nothing; a stopped monitor only stores it; a started one is
    // stopped, renamed and started again, and the result is that start's.
    bool rename(const QString &newName, const std::function<void()> &stop, const std::function<bool()> &start);

    // When a queue cannot be opened, the spooler's queues are asked for once per failure, on the
    // monitor's own thread, and a warning names the queue and at most MaxQueuesNamed of them,
    // each cut to MaxQueueNameChars characters.
    static constexpr int MaxQueuesNamed = 10;
    static constexpr int MaxQueueNameChars = 64;
    static QString queueNotOpenedText(const QString &name, const QStringList &queues);
    // A spooler that took longer than PrinterTimings::queueListMaxOpenMs to refuse the queue is
    // not asked: the warning says how long it took instead.
    void warnWhyNotOpened(qint64 openMs) const;

    PrinterType type;
    QString name;
    bool started = false;
    RepeatedFailureLog failures;
};
