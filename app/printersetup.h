// What stands behind the printer panel: the printer settings in force read from the INI file,
// a save that writes only the changed lines and hands them to the running printer where it takes
// them, a test ticket and its outcome, and the system's queues and serial ports.
#pragma once

#include "printertype.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>

class PrinterManager;
class PrinterSettings;
class PrintQueueLister;
struct PrintQueues;

class PrinterSetup : public QObject
{
    Q_OBJECT

public:
    // manager may be null (no printer was built); the kind it runs is read from iniPath now,
    // before it starts.
    PrinterSetup(const QString &iniPath, PrinterManager *manager, QObject *parent = nullptr);

    // The merged printer settings of the file as it is now.
    PrinterSettings inForce() const;
    // The spooler's last answer to the queue list (empty before its first).
    const PrintQueueLister &queueLister() const { return *m_queueLister; }

    // panel: the panel's values by key (see PrinterSettings::panelValues).
    void save(const QVariantMap &panel);
    // A sample ticket with the saved settings; the panel's values only say whether they differ.
    void testPrint(const QVariantMap &panel, const QString &deviceId);
    // Asks the spooler for its queues (answered by queuesListed or queuesNotAnswered) and lists
    // the serial ports at once.
    void refreshLists();

signals:
    // The outcome of the last action, for the operator.
    void resultChanged(QString text);
    // The file changed: what shows it is read again.
    void saved();
    // The saved settings take effect only after a restart of the program.
    void restartAdvised();
    // answerAwaited: an earlier request is still unanswered.
    void queuesAsked(bool answerAwaited);
    void queuesListed(QStringList names);
    void queuesNotAnswered();
    void portsListed(QStringList names);

private:
    void onPrinterNotice(const QString &name, const QVariant &data);
    void onQueuesListed(const PrintQueues &queues);
    void reportTestPrint();

    QString m_path;
    PrinterManager *m_manager = nullptr;
    PrinterType m_runningKind = Typical;
    PrintQueueLister *m_queueLister = nullptr;
    // A test ticket was sent; the answers that follow it say how it went: its job's result
    // (for the ticket with m_testPrintId), then the state, then the job count that closes it.
    bool m_testPrintPending = false;
    int m_testPrintCount = 0;
    QString m_testPrintId;
    QVariantMap m_testPrintJob;
    bool m_testPrintUnsavedPanel = false;
    QStringList m_lastStatus;
};
