// Spooler state monitor: start, poll and stop on top of the platform's queue reader.
#include "printerstate_spooler.h"

#include "printerstatusnames.h"

#include <QDebug>

PrinterState_WIN::PrinterState_WIN(PrinterType printerType, const QString &printerName, QObject *parent)
    : PrinterState_WIN(printerType, printerName, parent, createSpoolerQueue())
{
}

PrinterState_WIN::PrinterState_WIN(PrinterType printerType, const QString &printerName, QObject *parent,
                                   std::unique_ptr<SpoolerQueue> queue)
    : QObject(parent), m_core(printerType, printerName), m_queue(std::move(queue))
{
}

PrinterState_WIN::~PrinterState_WIN()
{
    stop();
}

bool PrinterState_WIN::start()
{
    return m_core.start([this] { return m_queue && m_queue->open(m_core.name.toStdString()); });
}

void PrinterState_WIN::stop()
{
    if (!m_core.started)
        return;
    m_queue->close();
    m_core.name.clear();
    m_core.started = false;
    m_jobsCount = 0;
    m_level2Status = 0;
    m_level6Status = 0;
}

bool PrinterState_WIN::isStarted()
{
    return m_core.started;
}

int PrinterState_WIN::jobsCount()
{
    return m_jobsCount;
}

bool PrinterState_WIN::setPrinterName(QString name)
{
    return m_core.rename(name, [this] { stop(); }, [this] { return start(); });
}

PrinterType PrinterState_WIN::printerType()
{
    return m_core.type;
}

void PrinterState_WIN::setPrinterType(PrinterType type)
{
    m_core.type = type;
}

QStringList PrinterState_WIN::statusList()
{
    return PrinterStatusNames::statusList(m_core.type, m_level2Status, m_level6Status);
}

bool PrinterState_WIN::updateState()
{
    if (!m_core.started)
        return false;
    SpoolerReading reading;
    if (!m_queue->read(reading)) {
        m_core.failures.warning(QStringLiteral("error : get printer failed"));
        stop();
        return false;
    }
    if (m_core.failures.clear())
        qInfo() << "printer state read again:" << m_core.name;
    m_jobsCount = reading.jobs;
    if (reading.level2Status == m_level2Status && reading.level6Status == m_level6Status)
        return false;
    m_level2Status = reading.level2Status;
    m_level6Status = reading.level6Status;
    return true;
}

QString PrinterState_WIN::printerName()
{
    return m_core.name;
}
