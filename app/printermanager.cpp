// Printer manager: settings, printer kind, the printer thread and the relayed signals.
#include "printermanager.h"

#include "config.h"
#include "printerbase.h"
#include "printerkinds.h"
#include "printervexo.h"
#include "printervocabulary.h"
#include "printerwrapperinterface.h"
#include "secretmask.h"
#include "settingkeys.h"

#include <QDebug>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

PrinterManager::PrinterManager(QObject *parent) : QObject(parent)
{
}

PrinterManager::~PrinterManager()
{
    qDebug() << "PrinterManager::~PrinterManager()";
    if (m_started)
        stop();
}

PrinterType PrinterManager::printerTypeFromString(const QString &value)
{
    return PrinterKinds::fromName(value);
}

QVariantMap PrinterManager::readPrinterSettings(const QString &iniFile)
{
    QVariantMap settings = readIniGroup(iniFile, SettingKey::Printer);
    if (settings.contains(SettingKey::Settings)) {
        const QString profile = settings.take(SettingKey::Settings).toString().trimmed();
        // A blank name would read the file's top-level keys as a profile.
        if (profile.isEmpty())
            return settings;
        const QVariantMap profileSettings = readIniGroup(iniFile, profile, iniGroupKeys(SettingKey::Printer));
        for (auto it = profileSettings.cbegin(); it != profileSettings.cend(); ++it)
            settings.insert(it.key(), it.value());
    }
    return settings;
}

QVariantMap PrinterManager::printerSettings(const QString &iniFile, PrinterType *type)
{
    QVariantMap settings = readPrinterSettings(iniFile);
    *type = Typical;
    if (settings.contains(SettingKey::printerType))
        *type = printerTypeFromString(settings.take(SettingKey::printerType).toString());
    return settings;
}

PrinterWrapperInterface *PrinterManager::createPrinter(PrinterType type, const QVariantMap &settings)
{
    const PrinterKind &kind = PrinterKinds::of(type);
    if (kind.serial)
        return new PrinterVexo(kind.type, settings);
    auto *printer = new PrinterBase(kind.type, settings);
    printer->setFeedLength(kind.feedMm);
    return printer;
}

void PrinterManager::start()
{
    if (m_started) {
        qWarning() << "Can not start PrinterManager";
        return;
    }
    const QString path = iniFilePath();
    if (!QFileInfo::exists(path))
        return;
    qDebug() << "reading printer settings from file : " << path;

    PrinterType type = Typical;
    const QVariantMap settings = printerSettings(path, &type);
    qDebug() << "printerSettings " << maskedSettings(settings);

    m_startedType = type;
    m_startedSettings = settings;
    m_printer = createPrinter(type, settings);
    m_thread = new QThread();

    connect(m_thread, &QThread::started, m_printer, &PrinterWrapperInterface::start);
    m_printer->moveToThread(m_thread);
    connect(this, &PrinterManager::finished, m_printer, &PrinterWrapperInterface::finished, Qt::QueuedConnection);
    // Direct: the quit must not wait for the main thread, which may be blocked in stop().
    connect(m_printer, &PrinterWrapperInterface::finished, m_thread, &QThread::quit, Qt::DirectConnection);
    connect(m_printer, &PrinterWrapperInterface::finished, m_printer, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    connect(m_printer, &PrinterWrapperInterface::objectChanged, this, &PrinterManager::objectChanged,
            Qt::QueuedConnection);
    connect(m_printer, &PrinterWrapperInterface::objectChanged, this, &PrinterManager::onObjectChanged,
            Qt::QueuedConnection);
    // Each ticket leaves the backlog when the printer thread takes it; once the agent has been
    // ending for a while, the tickets still queued are counted and skipped, so the thread
    // reaches its end at once.
    PrinterWrapperInterface *const printer = m_printer;
    const std::shared_ptr<Backlog> backlog = m_backlog;
    connect(this, &PrinterManager::executeCommand, m_printer, [this, printer, backlog](QString command, QVariant data) {
        const bool ticket = isTicketCommand(command);
        const qint64 giveUpAt = backlog->giveUpAt.load();
        const bool closing = giveUpAt != 0 && steadyMs() >= giveUpAt;
        if (!closing) {
            if (ticket)
                emit ticketStarted();
            printer->executeCommand(command, data);
            if (ticket)
                emit ticketFinished();
        }
        if (!ticket)
            return;
        // Only the template command, the one the server sends, sets the printer's last job.
        if (!closing && command == QLatin1String("printtemplate"))
            countTicket(*backlog, *printer);
        if (closing)
            ++backlog->dropped;
        backlog->bytes -= ticketBytes(command, data);
        --backlog->tickets;
    }, Qt::QueuedConnection);

    m_thread->start(QThread::InheritPriority);
    qDebug() << "m_printer thread " << m_printer->thread();
    qDebug() << "PrinterThread thread " << thread();

    emit started();
    m_started = true;
}

void PrinterManager::stop()
{
    qDebug() << "PrinterManager::stop()";
    if (m_started) {
        m_backlog->giveUpAt = steadyMs() + std::max(0, m_limits.printOnAtEndMs);
        emit finished();
        // The printer prints on for a moment, then skips the rest; the ticket in hand is then
        // interrupted where it can be (a serial port that takes no data ends at once) and the
        // printer is deleted on its thread before stop() returns, so nothing runs there while
        // the window and the application are torn down.
        const int endMs = std::max(0, m_limits.printOnAtEndMs) + std::max(0, m_limits.inHandAtEndMs);
        bool ended = m_thread->wait(std::max(0, m_limits.printOnAtEndMs));
        if (!ended) {
            m_thread->requestInterruption();
            ended = m_thread->wait(std::max(0, m_limits.inHandAtEndMs));
        }
        if (!ended) {
            // Tearing the application down (fonts, the platform plugin) under a thread that
            // still draws or writes crashes it; the process ends here instead, its log written.
            qCritical() << "printer thread did not end within" << endMs << "ms;"
                        << m_backlog->tickets.load() << "tickets not printed; the agent ends without waiting for it";
            std::fflush(nullptr);
            std::_Exit(m_abandonExitCode);
        }
        const int dropped = m_backlog->dropped.exchange(0);
        if (dropped > 0)
            qWarning() << dropped << "tickets not printed: the agent ended before their turn";
        m_backlog->giveUpAt = 0;
    }
    // Both delete themselves once the thread has ended; nothing here may point at them then.
    m_printer = nullptr;
    m_thread = nullptr;
    m_started = false;
}

bool PrinterManager::isTicketCommand(const QString &command)
{
    return command == PrinterCommand::printTemplate() || command == PrinterCommand::printFormattedHtmlText()
        || command == PrinterCommand::printPlainText() || command == PrinterCommand::printPlainTextFile();
}

qint64 PrinterManager::ticketBytes(const QString &command, const QVariant &data)
{
    if (command == PrinterCommand::printTemplate() || command == PrinterCommand::printFormattedHtmlText()) {
        const TicketPayload ticket = TicketPayload::fromVariant(data);
        return 2 * (qint64(ticket.htmlText.size()) + ticket.styleSheet.size());
    }
    return 2 * qint64(data.toString().size());
}

void PrinterManager::Backlog::noteRefused()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    lastAtMs = now;
    lastRefusedMs = now;
    lastResult = refusedResult;
}

void PrinterManager::countTicket(Backlog &backlog, const PrinterWrapperInterface &printer)
{
    const PrintJobResult &job = printer.lastJob();
    // A ticket the bounds refused went nowhere and failed at nothing.
    if (job.printed() && job.target == PrintJobResult::Target::None) {
        ++backlog.boundsRefused;
        backlog.noteRefused();
        return;
    }
    ++(job.printed() ? backlog.printed : backlog.failed);
    backlog.lastAtMs = QDateTime::currentMSecsSinceEpoch();
    backlog.lastResult = int(job.failure);
}

PrinterManager::TicketCounts PrinterManager::ticketCounts() const
{
    TicketCounts counts;
    counts.printed = m_backlog->printed.load();
    counts.failed = m_backlog->failed.load();
    counts.refused = m_refused + m_backlog->boundsRefused.load();
    if (const qint64 at = m_backlog->lastAtMs.load())
        counts.lastAt = QDateTime::fromMSecsSinceEpoch(at);
    if (const qint64 at = m_backlog->lastRefusedMs.load())
        counts.lastRefusedAt = QDateTime::fromMSecsSinceEpoch(at);
    const int result = m_backlog->lastResult.load();
    if (result == refusedResult) {
        counts.lastResult = QStringLiteral("refused: over a limit");
    } else if (result >= 0) {
        PrintJobResult job;
        job.failure = PrintJobResult::Failure(result);
        counts.lastResult = job.failureName();
    }
    return counts;
}

int PrinterManager::backlogTickets() const
{
    return m_backlog->tickets.load();
}

qint64 PrinterManager::backlogBytes() const
{
    return m_backlog->bytes.load();
}

void PrinterManager::startExecuteCommand(QString command, QVariant data)
{
    if (m_started && isTicketCommand(command)) {
        const qint64 bytes = ticketBytes(command, data);
        const int tickets = m_backlog->tickets.load();
        const qint64 queued = m_backlog->bytes.load();
        if (tickets >= m_limits.tickets || queued + bytes > m_limits.bytes) {
            ++m_refused;
            m_backlog->noteRefused();
            qWarning().noquote() << QStringLiteral("printer backlog full (%1 tickets, %2 bytes waiting; at most %3 tickets, "
                                                   "%4 bytes): ticket of %5 bytes refused, %6 refused so far")
                                        .arg(tickets).arg(queued).arg(m_limits.tickets).arg(m_limits.bytes).arg(bytes)
                                        .arg(m_refused);
            return;
        }
        ++m_backlog->tickets;
        m_backlog->bytes += bytes;
    }
    emit executeCommand(command, data);
}

void PrinterManager::onObjectChanged(QString dataName, QVariant data)
{
    if (dataName == PrinterNotice::statusChanged())
        m_status = data;
    else if (dataName == PrinterNotice::jobsCountChanged())
        m_jobsCount = data.toInt();
}

QVariant PrinterManager::getStatus()
{
    return m_status;
}

int PrinterManager::getJobsCount()
{
    return m_jobsCount;
}
