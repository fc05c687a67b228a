#include "printerholdwatch.h"

#include "printermanager.h"
#include "restartpolicy.h"

#include <QCoreApplication>
#include <QDebug>

PrinterHoldWatch::PrinterHoldWatch(int holdLimitMs, QObject *parent) : QObject(parent)
{
    m_limit.setSingleShot(true);
    m_limit.setInterval(holdLimitMs);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        m_reported = true;
        emit held(m_limit.interval());
    });
}

void PrinterHoldWatch::onTicketStarted()
{
    m_reported = false;
    m_limit.start();
}

void PrinterHoldWatch::onTicketFinished()
{
    m_reported = false;
    m_limit.stop();
}

void endAgentWhenPrinterHeld(PrinterManager *manager, int holdLimitMs)
{
    auto *watch = new PrinterHoldWatch(holdLimitMs, manager);
    QObject::connect(manager, &PrinterManager::ticketStarted, watch, &PrinterHoldWatch::onTicketStarted);
    QObject::connect(manager, &PrinterManager::ticketFinished, watch, &PrinterHoldWatch::onTicketFinished);
    QObject::connect(watch, &PrinterHoldWatch::held, manager, [manager](int limitMs) {
        qCritical().noquote() << QStringLiteral("a ticket has held the printer thread for more than %1 s: the agent is "
                                                "hung and ends with exit code %2, to be started again")
                                     .arg(limitMs / 1000.0)
                                     .arg(RestartPolicy::ExitPrinterHeld);
        // The window's end runs as after any request to end (browser ended, link closed); the
        // thread still held is left behind with this exit code rather than the orderly one.
        manager->setExitCodeWhenAbandoned(RestartPolicy::ExitPrinterHeld);
        QCoreApplication::exit(RestartPolicy::ExitPrinterHeld);
    });
}
