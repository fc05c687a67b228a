// The rule from printer status lists to status events.
#include "printerstatusrelay.h"

#include "printerstatusnames.h"

QString PrinterStatusRelay::printerStatus(const QStringList &names)
{
    // Kept even while unsubscribed, so that the next subscribed() can send it.
    m_current = PrinterStatusNames::reportedStatus(names);
    return due();
}

QString PrinterStatusRelay::subscribed()
{
    m_subscribed = true;
    // Otherwise a repeated subscription with an unchanged state would send nothing.
    m_sent.clear();
    return due();
}

void PrinterStatusRelay::disconnected()
{
    m_subscribed = false;
    m_sent.clear();
}

QString PrinterStatusRelay::due()
{
    // An empty state leaves m_sent alone: A, empty, A sends A once.
    if (!m_subscribed || m_current.isEmpty() || m_current == m_sent)
        return QString();
    m_sent = m_current;
    return m_current;
}
