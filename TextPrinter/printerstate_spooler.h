// The spooler state monitor: keeps the last status words and job count of one spooler
// queue and names the set status bits. The queue itself is read by the platform layer.
#pragma once

#include "monitorcore.h"
#include "spoolerqueue.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class PrinterState_WIN : public QObject
{
public:
    PrinterState_WIN(PrinterType printerType, const QString &printerName, QObject *parent = nullptr);
    // With a given queue reader instead of the platform's own.
    PrinterState_WIN(PrinterType printerType, const QString &printerName, QObject *parent,
                     std::unique_ptr<SpoolerQueue> queue);
    ~PrinterState_WIN() override;

    bool start();
    void stop();
    bool isStarted();
    int jobsCount();
    bool setPrinterName(QString name);
    PrinterType printerType();
    void setPrinterType(PrinterType type);
    QStringList statusList();
    bool updateState();
    QString printerName();

private:
    MonitorCore m_core;
    std::unique_ptr<SpoolerQueue> m_queue;
    quint32 m_level2Status = 0;
    quint32 m_level6Status = 0;
    int m_jobsCount = 0;
};
