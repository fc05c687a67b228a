// The main-thread front of printing: builds the configured printer, runs it on its own
// thread and relays commands to it and notifications from it as queued signals.
#pragma once

#include "printertype.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <memory>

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

    // The tickets handed to the printer thread and not yet printed. Beyond either bound a new
    // ticket is refused with a warning: a printer that has stopped must not let tickets pile
    // up until the agent runs out of memory.
    struct BacklogLimits
    {
        int tickets = 5000;
        qint64 bytes = 64 * 1024 * 1024;  // of ticket text, two bytes a character
        // When the agent ends, the tickets queued are still printed for this long; the rest
        // are counted and given up.
        int printOnAtEndMs = 2000;
        // Then the ticket in hand has this long; a printer thread still busy after it is left
        // running and the process ends.
        int inHandAtEndMs = 3000;
    };
    static BacklogLimits defaultBacklogLimits() { return BacklogLimits(); }
    void setBacklogLimits(const BacklogLimits &limits) { m_limits = limits; }
    int backlogTickets() const;
    qint64 backlogBytes() const;
    int refusedTickets() const { return m_refused; }

    // What became of the tickets since the start: counted as the printer thread finishes each
    // one, and as the backlog or the ticket bounds refuse one.
    struct TicketCounts
    {
        int printed = 0;
        int failed = 0;
        int refused = 0;          // over the backlog's or a ticket's bounds
        QDateTime lastAt;         // invalid: no ticket yet
        QString lastResult;       // "printed", why not, or "refused: over a limit"
        QDateTime lastRefusedAt;
    };
    TicketCounts ticketCounts() const;

    // The kind and settings the running printer was built with (read once at start()).
    PrinterType startedType() const { return m_startedType; }
    QVariantMap startedSettings() const { return m_startedSettings; }

    // The exit code when the agent ends with the printer thread still held (0: it was asked to end).
    void setExitCodeWhenAbandoned(int exitCode) { m_abandonExitCode = exitCode; }

    bool isStarted() const { return m_started; }
    // The running printer and its thread; null before start() and after stop().
    PrinterWrapperInterface *printer() const { return m_printer; }
    QThread *printerThread() const { return m_thread; }

signals:
    void started();
    void finished();
    void executeCommand(QString command, QVariant data);
    void objectChanged(QString dataName, QVariant data);
    // From the printer thread, around each ticket it prints.
    void ticketStarted();
    void ticketFinished();

public slots:
    void startExecuteCommand(QString command, QVariant data);
    QVariant getStatus();
    int getJobsCount();

private slots:
    void onObjectChanged(QString dataName, QVariant data);

private:
    // Shared with the printer thread, which counts each ticket off as it takes it.
    struct Backlog
    {
        std::atomic<int> tickets{0};
        std::atomic<qint64> bytes{0};
        // Steady-clock milliseconds after which queued tickets are given up; 0 while printing on.
        std::atomic<qint64> giveUpAt{0};
        std::atomic<int> dropped{0};
        // The ticket counts, written by both threads.
        std::atomic<int> printed{0};
        std::atomic<int> failed{0};
        std::atomic<int> boundsRefused{0};
        std::atomic<qint64> lastAtMs{0};      // since the epoch; 0: none
        std::atomic<int> lastResult{-1};      // a PrintJobResult::Failure, or refusedResult
        std::atomic<qint64> lastRefusedMs{0};
        void noteRefused();
    };
    static constexpr int refusedResult = 1000;
    // Counts the ticket the printer thread has just handled, from the printer's last job.
    static void countTicket(Backlog &backlog, const PrinterWrapperInterface &printer);
    static bool isTicketCommand(const QString &command);
    static qint64 ticketBytes(const QString &command, const QVariant &data);

    std::shared_ptr<Backlog> m_backlog = std::make_shared<Backlog>();
    BacklogLimits m_limits;
    int m_refused = 0;
    PrinterType m_startedType = Typical;
    QVariantMap m_startedSettings;
    QThread *m_thread = nullptr;
    PrinterWrapperInterface *m_printer = nullptr;
    bool m_started = false;
    int m_abandonExitCode = 0;
    QVariant m_status;
    int m_jobsCount = 0;
};
