// The abstract printer object: the command vocabulary, the single notification signal
// and the update timer that drives state polling. Every printer kind derives from it.
#pragma once

#include "printjobresult.h"
#include "printertype.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class QTimer;

class PrinterWrapperInterface : public QObject
{
    Q_OBJECT

public:
    explicit PrinterWrapperInterface(QObject *parent = nullptr);
    ~PrinterWrapperInterface() override;

    virtual void setPrinterType(PrinterType type) = 0;
    virtual void setPrinterName(QString name) = 0;

    // The interval the update timer runs with, or would run with after start().
    int updateInterval() const;

signals:
    void objectChanged(QString dataName, QVariant data);
    void finished();

public slots:
    virtual bool start();
    virtual void stop();
    virtual QVariantMap getPrinterSettings() = 0;
    virtual void setPrinterSettings(QVariantMap settings) = 0;
    virtual void printPlainText(QString text) = 0;
    virtual void printPlainTextFile(QString fileName) = 0;
    virtual void printFormattedHtmlText(QString htmlText, QString styleSheet) = 0;
    virtual void printTemplate(QVariant templateData) = 0;
    virtual int getPrinterJobsCount() = 0;
    virtual void updateState() = 0;
    virtual QStringList getCurrentStatus() = 0;

    // Same dispatch for every printer kind; command names are exact and lower case.
    void executeCommand(QString command, QVariant data);
    // Where the last template ticket went and how it ended; read on the printer thread.
    const PrintJobResult &lastJob() const { return m_lastJob; }

protected:
    // Interval for a configured "updateInterval" at start: unset, non-numeric or too small
    // values give the default.
    static int startInterval(const QVariantMap &settings);

    // The ticket command of every printer kind: {"htmlText": ..., "styleSheet": ...} handed to
    // this printer's printFormattedHtmlText. With a "jobId" in it the job's result is reported
    // as "onPrintResult".
    void printTemplateAsHtml(const QVariant &templateData);

    // Set by each print of this kind: where the last ticket went and how it ended.
    PrintJobResult m_lastJob;
    bool m_printerStarted = false;
    QVariantMap m_settings;
    PrinterType m_printerType = Typical;
    QTimer *m_updateTimer = nullptr;
    bool m_interfaceStarted = false;
};
