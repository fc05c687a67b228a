// Spooler state monitor: start, poll and stop on top of the platform's queue reader.
#include "printerstate_win.h"

#include "printerstatusnames.h"

#include <QDebug>

PrinterState_WIN::PrinterState_WIN(int printerType, const QString &printerName, QObject *parent)
    : PrinterState_WIN(printerType, printerName, parent, createSpoolerQueue())
{
}

PrinterState_WIN::PrinterState_WIN(int printerType, const QString &printerName, QObject *parent,
                                   std::unique_ptr<SpoolerQueue> queue)
    : QObject(parent), m_printerType(printerType), m_printerName(printerName), m_queue(std::move(queue))
{
}

PrinterState_WIN::~PrinterState_WIN()
{
    stop();
}

bool PrinterState_WIN::start()
{
    if (m_started) {
        qWarning() << "error : printer check state already started";
        return false;
    }
    if (m_printerName.isEmpty()) {
        qWarning() << "error : printer name is empty";
        return false;
    }
    // Retried on every poll while the queue is unknown: the lines come once, not per poll.
    if (!m_failures.failing())
        qDebug() << "open printer : " << m_printerName;
    if (!m_queue || !m_queue->open(m_printerName.toStdString())) {
        m_failures.warning(QStringLiteral("error : open printer failed"));
        return false;
    }
    m_started = true;
    return true;
}

void PrinterState_WIN::stop()
{
    if (!m_started)
        return;
    m_queue->close();
    m_printerName.clear();
    m_started = false;
    m_jobsCount = 0;
    m_level2Status = 0;
    m_level6Status = 0;
}

bool PrinterState_WIN::isStarted()
{
    return m_started;
}

int PrinterState_WIN::jobsCount()
{
    return m_jobsCount;
}

bool PrinterState_WIN::setPrinterName(QString name)
{
    if (name == m_printerName)
        return true;
    if (!m_started) {
        m_printerName = name;
        return true;
    }
    stop();
    m_printerName = name;
    return start();
}

int PrinterState_WIN::printerType()
{
    return m_printerType;
}

void PrinterState_WIN::setPrinterType(int type)
{
    m_printerType = type;
}

QStringList PrinterState_WIN::statusList()
{
    return PrinterStatusNames::statusList(m_printerType, m_level2Status, m_level6Status);
}

bool PrinterState_WIN::updateState()
{
    if (!m_started)
        return false;
    SpoolerReading reading;
    if (!m_queue->read(reading)) {
        m_failures.warning(QStringLiteral("error : get printer failed"));
        stop();
        return false;
    }
    if (m_failures.clear())
        qInfo() << "printer state read again:" << m_printerName;
    m_jobsCount = reading.jobs;
    if (reading.level2Status == m_level2Status && reading.level6Status == m_level6Status)
        return false;
    m_level2Status = reading.level2Status;
    m_level6Status = reading.level6Status;
    return true;
}

QString PrinterState_WIN::printerName()
{
    return m_printerName;
}
