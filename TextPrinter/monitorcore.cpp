// The start and rename rules of the printer state monitors.
#include "monitorcore.h"

#include <QDebug>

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
    if (!open()) {
        failures.warning(QStringLiteral("error : open printer failed"));
        return false;
    }
    started = true;
    return true;
}

bool MonitorCore::rename(const QString &newName, const std::function<void()> &stop, const std::function<bool()> &start)
{
    if (newName == name)
        return true;
    if (!started) {
        name = newName;
        return true;
    }
    stop();
    name = newName;
    return start();
}
