// Command dispatch and the update timer shared by every printer kind.
#include "printerwrapperinterface.h"

#include "printertimings.h"
#include "printervocabulary.h"

#include <QDebug>
#include <QTimer>

// Turns named commands into calls on the concrete printer's virtual methods and sends answers back
// through objectChanged. It also runs an update timer that exists only between start() and stop()
// and calls updateState() on each timeout. Ticket printing shares m_lastJob: printTemplateAsHtml()
// resets it, the concrete print method may fill it in, and the result is emitted if the ticket has
// an id. Two flags are kept apart: m_interfaceStarted guards the timer, while m_printerStarted,
// which start() here does not set, decides whether template tickets are printed.
PrinterWrapperInterface::PrinterWrapperInterface(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<PrinterType>("PrinterType");
}

PrinterWrapperInterface::~PrinterWrapperInterface()
{
    // Not virtual dispatch: a derived class has already been torn down here.
    PrinterWrapperInterface::stop();
}

int PrinterWrapperInterface::startInterval(const QVariantMap &settings)
{
    const PrinterTimings &timings = PrinterTimings::current();
    int interval = timings.updateIntervalMs;
    if (settings.contains(QStringLiteral("updateInterval"))) {
        bool ok = false;
        const int v = settings.value(QStringLiteral("updateInterval")).toInt(&ok);
        // A value that is too small falls back to the default and is not raised to the minimum:
        // with the default timings 200 stays 200, but 150 becomes 500. Text that is no number
        // leaves the default untouched.
        if (ok)
            interval = v >= timings.minimumStartIntervalMs ? v : timings.updateIntervalMs;
    }
    return interval;
}

int PrinterWrapperInterface::updateInterval() const
{
    return m_updateTimer ? m_updateTimer->interval() : startInterval(m_settings);
}

bool PrinterWrapperInterface::start()
{
    if (m_interfaceStarted)
        return true;
    qDebug() << "PrinterWrapperInterface::start()";

    // The timer has no parent, so stop() has to delete it. Being created here, it belongs to the
    // thread that calls start(), and Qt requires it to be stopped on that same thread.
    m_updateTimer = new QTimer();
    m_updateTimer->setSingleShot(false);
    // The timer reaches the printer's poll slot by its name, as the printer kinds' design has it.
    // A function-pointer connection to the virtual updateState() would dispatch to the most
    // derived one just as well; the name is not what makes the call virtual.
    connect(m_updateTimer, SIGNAL(timeout()), this, SLOT(updateState()));

    const int interval = startInterval(m_settings);
    qDebug() << "PrinterWrapperInterface: updateInterval = " << interval;
    m_updateTimer->setInterval(interval);
    m_updateTimer->start();

    // The stored values are passed through the virtual setters, so a derived printer's own
    // handling of type, name and settings runs at start as well.
    setPrinterType(m_printerType);
    const QString name = m_settings.value(QStringLiteral("printerName")).toString();
    if (!name.isEmpty())
        setPrinterName(name.trimmed());
    setPrinterSettings(QVariantMap(m_settings));

    qDebug() << "PrinterWrapperInterface started!";
    m_interfaceStarted = true;
    return true;
}

void PrinterWrapperInterface::stop()
{
    // The destructor calls this again after an explicit stop(), when the timer pointer is already
    // null; the flag makes that second call harmless.
    if (!m_interfaceStarted)
        return;
    qDebug() << "PrinterWrapperInterface::stop()";
    m_updateTimer->stop();
    delete m_updateTimer;
    // updateInterval() tests this pointer, so after a stop it answers from m_settings again.
    m_updateTimer = nullptr;
    m_interfaceStarted = false;
}

void PrinterWrapperInterface::executeCommand(QString command, QVariant data)
{
    qDebug() << "PrinterWrapperInterface::executeCommand: command = " << command;

    if (command == PrinterCommand::printPlainText()) {
        printPlainText(data.toString());
    } else if (command == PrinterCommand::printPlainTextFile()) {
        printPlainTextFile(data.toString());
    } else if (command == PrinterCommand::printFormattedHtmlText()) {
        if (TicketPayload::hasHtmlText(data)) {
            const TicketPayload ticket = TicketPayload::fromVariant(data);
            printFormattedHtmlText(ticket.htmlText, ticket.styleSheet);
        } else {
            qWarning() << QStringLiteral("Error command data : missing 'htmlText'") + command;
        }
    } else if (command == PrinterCommand::printTemplate()) {
        printTemplate(data);
    } else if (command == PrinterCommand::getPrinterSettings()) {
        const QVariantMap settings = getPrinterSettings();
        emit objectChanged(PrinterNotice::printerSettings(), settings);
    } else if (command == PrinterCommand::setPrinterSettings()) {
        setPrinterSettings(data.toMap());
    } else if (command == PrinterCommand::getJobsCount()) {
        const int count = getPrinterJobsCount();
        emit objectChanged(PrinterNotice::jobsCount(), count);
    } else if (command == PrinterCommand::getStatus()) {
        const QStringList status = getCurrentStatus();
        // The reply to a status query carries the same notice name as a real status change, so a
        // receiver may get a status equal to the one it already has.
        emit objectChanged(PrinterNotice::statusChanged(), status);
    } else {
        qWarning() << objectName() + QStringLiteral(" : unknown command : ") + command;
    }
}

void PrinterWrapperInterface::printTemplateAsHtml(const QVariant &templateData)
{
    const TicketPayload ticket = TicketPayload::fromVariant(templateData);
    // Cleared before any check, so a ticket refused below cannot report the port, byte counts or
    // failure of the one before it.
    m_lastJob = PrintJobResult();
    if (!m_printerStarted) {
        qWarning() << "error print template text : printer not started";
        m_lastJob.failure = PrintJobResult::Failure::NotStarted;
    } else if (!TicketPayload::hasHtmlText(templateData)) {
        qWarning() << "Error command data : missing 'htmlText'";
        m_lastJob.failure = PrintJobResult::Failure::Refused;
    } else {
        // The text itself is logged once, where it is printed.
        qDebug() << "print template: text =" << ticket.htmlText.size() << "characters";
        printFormattedHtmlText(ticket.htmlText, ticket.styleSheet);
    }
    const QString id = ticket.jobId;
    // Without an id nothing is emitted, but the outcome can still be read through lastJob().
    if (id.isEmpty())
        return;
    m_lastJob.id = id;
    emit objectChanged(QStringLiteral("onPrintResult"), m_lastJob.toMap());
}
