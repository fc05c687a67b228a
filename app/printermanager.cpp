// Printer manager: settings, printer kind, the printer thread and the relayed signals.
#include "printermanager.h"

#include "config.h"
#include "printerbase.h"
#include "printerkinds.h"
#include "printervexo.h"
#include "printerwrapperinterface.h"

#include <QDebug>
#include <QFileInfo>
#include <QThread>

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
    QVariantMap settings = readIniGroup(iniFile, QStringLiteral("Printer"));
    if (settings.contains(QStringLiteral("Settings"))) {
        const QString profile = settings.take(QStringLiteral("Settings")).toString().trimmed();
        // A blank name would read the file's top-level keys as a profile.
        if (profile.isEmpty())
            return settings;
        const QVariantMap profileSettings = readIniGroup(iniFile, profile, iniGroupKeys(QStringLiteral("Printer")));
        for (auto it = profileSettings.cbegin(); it != profileSettings.cend(); ++it)
            settings.insert(it.key(), it.value());
    }
    return settings;
}

QVariantMap PrinterManager::printerSettings(const QString &iniFile, PrinterType *type)
{
    QVariantMap settings = readPrinterSettings(iniFile);
    *type = Typical;
    if (settings.contains(QStringLiteral("printerType")))
        *type = printerTypeFromString(settings.take(QStringLiteral("printerType")).toString());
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
    qDebug() << "printerSettings " << settings;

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
    connect(this, &PrinterManager::executeCommand, m_printer, &PrinterWrapperInterface::executeCommand,
            Qt::QueuedConnection);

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
        // Seen by a print in progress (a serial port that takes no data), which then ends at once.
        m_thread->requestInterruption();
        emit finished();
        // The printer finishes the command in hand and is deleted on its thread before stop()
        // returns, so nothing runs there while the window and the application are torn down.
        if (!m_thread->wait(kPrinterThreadEndMs))
            qWarning() << "printer thread did not end within" << kPrinterThreadEndMs << "ms";
    }
    // Both delete themselves once the thread has ended; nothing here may point at them then.
    m_printer = nullptr;
    m_thread = nullptr;
    m_started = false;
}

void PrinterManager::startExecuteCommand(QString command, QVariant data)
{
    emit executeCommand(command, data);
}

void PrinterManager::onObjectChanged(QString dataName, QVariant data)
{
    if (dataName == QLatin1String("onStatusChanged"))
        m_status = data;
    else if (dataName == QLatin1String("onJobsCountChanged"))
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
