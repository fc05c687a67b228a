// The printer state monitor interface, and the adapter that puts a concrete monitor
// (spooler or status module) behind it.
#pragma once

#include "printertype.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>

class PrinterStateInterface : public QObject
{
public:
    explicit PrinterStateInterface(QObject *parent = nullptr) : QObject(parent) {}
    ~PrinterStateInterface() override = default;

    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isStarted() = 0;
    virtual int jobsCount() = 0;
    virtual bool setPrinterName(QString name) = 0;
    virtual PrinterType printerType() = 0;
    virtual void setPrinterType(PrinterType type) = 0;
    virtual QStringList statusList() = 0;
    // True when the printer's state changed since the last read.
    virtual bool updateState() = 0;
    virtual QString printerName() = 0;
};

// Holds one monitor T by value and forwards every operation to it.
template <class T>
class PrinterState : public PrinterStateInterface
{
public:
    template <class... Args>
    explicit PrinterState(Args &&...args) : m_monitor(std::forward<Args>(args)...)
    {
    }

    bool start() override { return m_monitor.start(); }
    void stop() override { m_monitor.stop(); }
    bool isStarted() override { return m_monitor.isStarted(); }
    int jobsCount() override { return m_monitor.jobsCount(); }
    bool setPrinterName(QString name) override { return m_monitor.setPrinterName(name); }
    PrinterType printerType() override { return m_monitor.printerType(); }
    void setPrinterType(PrinterType type) override { m_monitor.setPrinterType(type); }
    QStringList statusList() override { return m_monitor.statusList(); }
    bool updateState() override { return m_monitor.updateState(); }
    QString printerName() override { return m_monitor.printerName(); }

    T &monitor() { return m_monitor; }

private:
    T m_monitor;
};
