// The printer panel's saves, test tickets and lists, without any widget.
#include "printersetup.h"

#include "config.h"
#include "configcheck.h"
#include "printermanager.h"
#include "printersettings.h"
#include "printerstatusnames.h"
#include "printqueuelister.h"
#include "sampleticket.h"
#include "secretmask.h"
#include "settingkeys.h"
#include "testprintreport.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QSerialPortInfo>

PrinterSetup::PrinterSetup(const QString &iniPath, PrinterManager *manager, QObject *parent)
    : QObject(parent), m_path(iniPath), m_manager(manager), m_queueLister(new PrintQueueLister(this))
{
    PrinterManager::printerSettings(m_path, &m_runningKind);
    if (m_manager)
        connect(m_manager, &PrinterManager::objectChanged, this, &PrinterSetup::onPrinterNotice);
    connect(m_queueLister, &PrintQueueLister::listed, this, &PrinterSetup::onQueuesListed);
    connect(m_queueLister, &PrintQueueLister::notAnswered, this, &PrinterSetup::queuesNotAnswered);
}

PrinterSettings PrinterSetup::inForce() const
{
    return PrinterSettings(PrinterManager::readPrinterSettings(m_path));
}

void PrinterSetup::refreshLists()
{
    emit queuesAsked(m_queueLister->isWaiting());
    m_queueLister->list();
    QStringList ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        ports.append(info.portName());
    emit portsListed(ports);
}

void PrinterSetup::onQueuesListed(const PrintQueues &queues)
{
    emit queuesListed(queues.names);
    checkQueueConfiguration(m_path, queues);
}

void PrinterSetup::save(const QVariantMap &panel)
{
    const QString invalid = PrinterSettings::invalidValues(panel);
    if (!invalid.isEmpty()) {
        emit resultChanged(invalid);
        return;
    }
    if (!QFile::exists(m_path)) {
        emit resultChanged(QStringLiteral("Файл конфигурации не найден: ") + m_path);
        return;
    }
    const PrinterSettings settings = inForce();
    const QString conflict = settings.conflicts(panel);
    if (!conflict.isEmpty()) {
        emit resultChanged(conflict);
        return;
    }
    const QVariantMap changes = settings.changes(panel);
    if (changes.isEmpty()) {
        emit resultChanged(QStringLiteral("Изменений нет"));
        return;
    }
    const QString group = PrinterSettings::targetGroup(readIniGroup(m_path, SettingKey::Printer));
    QString reason;
    if (!writeIniGroup(m_path, group, changes, &reason)) {
        emit resultChanged(QStringLiteral("Не удалось сохранить файл конфигурации %1: %2").arg(m_path, reason));
        return;
    }
    qInfo() << "printer settings saved into group" << group << ":" << maskedSettings(changes);
    emit saved();

    if (!m_manager || !m_manager->isStarted() || PrinterSettings::needsRestart(m_runningKind, changes)) {
        emit resultChanged(QStringLiteral("Настройки принтера сохранены; они вступят в силу после перезапуска программы"));
        emit restartAdvised();
        return;
    }
    // The printer compares the whole map with the one it applied last, so it gets the whole map.
    PrinterType kind = Typical;
    const QVariantMap applied = PrinterManager::printerSettings(m_path, &kind);
    m_manager->startExecuteCommand(QStringLiteral("setprintersettings"), applied);
    qInfo() << "printer settings applied without restart";
    emit resultChanged(QStringLiteral("Настройки принтера сохранены и применены"));
}

void PrinterSetup::testPrint(const QVariantMap &panel, const QString &deviceId)
{
    if (!m_manager || !m_manager->isStarted()) {
        emit resultChanged(QStringLiteral("Пробный талон не напечатан: принтер не создан (нет файла настроек %1). "
                                          "Сохраните настройки принтера и перезапустите программу.")
                               .arg(m_path));
        return;
    }
    // The running printer prints with the saved settings; the operator is told when the panel
    // holds others.
    const QVariantMap settings = PrinterManager::readPrinterSettings(m_path);
    m_testPrintUnsavedPanel = !PrinterSettings(settings).changes(panel).isEmpty();
    const bool customPaper = settings.value(SettingKey::pageSize).toString().trimmed().toLower()
        == QLatin1String("custom");
    const double width = sampleTicketWidthMm(PrinterSettings::kindName(m_runningKind),
                                             customPaper ? settings.value(SettingKey::customWidth).toString()
                                                         : QString());
    const QString html = sampleTicketHtml(deviceId, width, QDateTime::currentDateTime());
    m_testPrintId = QStringLiteral("test-%1").arg(++m_testPrintCount);
    m_testPrintJob.clear();
    qInfo() << "test ticket" << m_testPrintId << "paper" << width << "mm";
    // The printer thread takes commands in order: the ticket's result comes first, then the
    // answer to "getstatus" with the state that followed, and last the answer to
    // "getjobscount", which only a request brings and which marks the end.
    m_testPrintPending = true;
    m_manager->startExecuteCommand(QStringLiteral("printtemplate"),
                                   QVariantMap{{QStringLiteral("htmlText"), html},
                                               {QStringLiteral("jobId"), m_testPrintId}});
    m_manager->startExecuteCommand(QStringLiteral("getstatus"), QVariant());
    m_manager->startExecuteCommand(QStringLiteral("getjobscount"), QVariant());
    emit resultChanged(QStringLiteral("Пробный талон отправлен, ждём ответа принтера…"));
}

void PrinterSetup::onPrinterNotice(const QString &name, const QVariant &data)
{
    if (name == QLatin1String("onStatusChanged"))
        m_lastStatus = data.toStringList();
    else if (name == QLatin1String("onPrintResult") && m_testPrintPending
             && data.toMap().value(QStringLiteral("id")).toString() == m_testPrintId)
        m_testPrintJob = data.toMap();
    else if (name == QLatin1String("onJobsCount") && m_testPrintPending)
        reportTestPrint();
}

void PrinterSetup::reportTestPrint()
{
    m_testPrintPending = false;
    if (m_testPrintJob.isEmpty()) {
        emit resultChanged(QStringLiteral("Пробный талон: принтер не сообщил, чем закончилась печать"));
        return;
    }
    const PrintJobResult job = PrintJobResult::fromMap(m_testPrintJob);
    qInfo() << "test ticket" << m_testPrintId << ":" << job.failureName() << "; to" << job.targetName() << job.name
            << "; bytes" << job.bytes << "of" << job.size;
    emit resultChanged(testPrintReport(job, PrinterStatusNames::reportedStatus(m_lastStatus), m_testPrintUnsavedPanel));
}
