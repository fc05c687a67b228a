// The status-module monitor: connects the printer through KvrDC and reads its status word from
// KvrStatusBack on every poll, opening and closing the module each time.
#pragma once

#include "monitorcore.h"

#include <QObject>
#include <QString>
#include <QStringList>

class PrinterState_Kavrin : public QObject
{
public:
    explicit PrinterState_Kavrin(const QString &printerName, QObject *parent = nullptr);
    ~PrinterState_Kavrin() override;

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

    // Names of the bits of a status module word, in the order the server expects them.
    static QStringList statusNames(quint32 statusWord);

private:
    MonitorCore m_core;
    quint32 m_statusWord = 0;
    int m_jobsCount = 0;
    bool m_unreachable = false;  // the last poll could not open the status module
};
