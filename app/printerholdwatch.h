// A ticket that keeps the printer thread longer than the hold limit (a layout that never ends,
// a driver call that never returns) cannot be interrupted from outside; the agent counts as
// hung then. The watch lives on the main thread and hears of each ticket from the printer
// thread as it starts and finishes, so a held thread still leaves the watch able to notice.
#pragma once

#include <QObject>
#include <QTimer>

class PrinterManager;

class PrinterHoldWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultHoldLimitMs = 60000;

    explicit PrinterHoldWatch(int holdLimitMs = defaultHoldLimitMs, QObject *parent = nullptr);

    int holdLimitMs() const { return m_limit.interval(); }
    bool ticketInHand() const { return m_limit.isActive() || m_reported; }

public slots:
    void onTicketStarted();
    void onTicketFinished();

signals:
    // Once per ticket that outlasts the limit.
    void held(int holdLimitMs);

private:
    QTimer m_limit;
    bool m_reported = false;
};

// The agent's use of the watch: a held printer thread ends the agent with
// RestartPolicy::ExitPrinterHeld, so that the supervisor or the service manager starts it again.
void endAgentWhenPrinterHeld(PrinterManager *manager, int holdLimitMs = PrinterHoldWatch::defaultHoldLimitMs);
