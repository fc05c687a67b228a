// The main-thread front of printing: builds the configured printer, runs it on its own
// thread and relays commands to it and notifications from it as queued signals.
#pragma once

#include "printertype.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class PrinterWrapperInterface;
class QThread;

class PrinterManager : public QObject
{
    Q_OBJECT

public:
    explicit PrinterManager(QObject *parent = nullptr);
    ~PrinterManager() override;

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();

    // The kind a "printerType" value selects (trimmed, any case; unknown values: Typical).
    static PrinterType printerTypeFromString(const QString &value);
    // The "Printer" group merged with the profile group its "Settings" key names.
    static QVariantMap readPrinterSettings(const QString &iniFile);
    // The settings a printer is built with: the merged groups without "Settings" and
    // "printerType"; the kind goes to type.
    static QVariantMap printerSettings(const QString &iniFile, PrinterType *type);
    // The printer of a kind, without parent.
    static PrinterWrapperInterface *createPrinter(PrinterType type, const QVariantMap &settings);

    bool isStarted() const { return m_started; }
    // The running printer and its thread; null before start() and after stop().
    PrinterWrapperInterface *printer() const { return m_printer; }
    QThread *printerThread() const { return m_thread; }

signals:
    void started();
    void finished();
    void executeCommand(QString command, QVariant data);
    void objectChanged(QString dataName, QVariant data);

public slots:
    void startExecuteCommand(QString command, QVariant data);
    QVariant getStatus();
    int getJobsCount();

private slots:
    void onObjectChanged(QString dataName, QVariant data);

private:
    // How long stop() waits for the printer thread to end.
    static constexpr int kPrinterThreadEndMs = 10000;

    QThread *m_thread = nullptr;
    PrinterWrapperInterface *m_printer = nullptr;
    bool m_started = false;
    QVariant m_status;
    int m_jobsCount = 0;
};
