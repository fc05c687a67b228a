// The printer panel's wiring: the panel widget shows, the printer setup reads, saves and prints
// the test ticket, and the support bundle is written from here.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "config.h"
#include "logmanager.h"
#include "printerpanelwidget.h"
#include "printersettings.h"
#include "printersetup.h"
#include "printerstatusnames.h"
#include "printerstatustext.h"
#include "printqueuelister.h"
#include "settingkeys.h"
#include "supportbundle.h"

#include <QDateTime>
#include <QDir>

void MainWindow::buildPrinterPanel()
{
    m_printerPanel = new PrinterPanelWidget(this);
    if (m_logManager)
        m_printerPanel->setLogFolder(m_logManager->logPath());
    // Below the notes on the settings file (rows 1 and 2), above the save button's row.
    ui->gridLayout_2->addWidget(m_printerPanel, 3, 0, 1, 2);

    PrinterPanelWidget *panel = m_printerPanel;
    connect(panel, &PrinterPanelWidget::saveRequested, m_printerSetup, &PrinterSetup::save);
    connect(panel, &PrinterPanelWidget::testPrintRequested, this,
            [this](const QVariantMap &values) { m_printerSetup->testPrint(values, setting(SettingKey::DevID).toString()); });
    connect(panel, &PrinterPanelWidget::refreshRequested, m_printerSetup, &PrinterSetup::refreshLists);
    connect(panel, &PrinterPanelWidget::supportBundleRequested, this, &MainWindow::saveSupportBundle);
    connect(m_printerSetup, &PrinterSetup::resultChanged, panel, &PrinterPanelWidget::showResult);
    connect(m_printerSetup, &PrinterSetup::saved, this, [this] {
        loadConfigText();
        m_printerPanel->setSettings(m_printerSetup->inForce());
    });
    connect(m_printerSetup, &PrinterSetup::restartAdvised, this, &MainWindow::askRestart);
    connect(m_printerSetup, &PrinterSetup::queuesAsked, panel, &PrinterPanelWidget::showQueuesAsked);
    connect(m_printerSetup, &PrinterSetup::queuesListed, panel, &PrinterPanelWidget::showQueues);
    connect(m_printerSetup, &PrinterSetup::queuesNotAnswered, panel, &PrinterPanelWidget::showQueuesNotAnswered);
    connect(m_printerSetup, &PrinterSetup::portsListed, panel, &PrinterPanelWidget::showPorts);
    m_printerSetup->refreshLists();
    panel->setSettings(m_printerSetup->inForce());
}

void MainWindow::showPrinterState(const QStringList &status)
{
    // The one name the server receives for this list.
    if (m_printerPanel)
        m_printerPanel->showState(printerStatusText(PrinterStatusNames::reportedStatus(status)));
}

void MainWindow::showLastTicket(const QDateTime &when)
{
    if (m_printerPanel)
        m_printerPanel->showLastTicket(when);
}

void MainWindow::saveSupportBundle(const QString &folder)
{
    const PrintQueueLister &lister = m_printerSetup->queueLister();
    const QStringList names = lister.queues().names;
    const SupportBundle bundle(m_logManager ? m_logManager->logPath() : QString(),
                               m_logManager ? m_logManager->logFileName() : QString(), iniFilePath(),
                               lister.hasAnswer() ? &names : nullptr, lister.queues().defaultName);
    QString path;
    QString error;
    if (bundle.save(folder, setting(SettingKey::DevID).toString(), &path, &error))
        m_printerPanel->showResult(QStringLiteral("Данные для поддержки сохранены: %1").arg(QDir::toNativeSeparators(path)));
    else
        m_printerPanel->showResult(
            QStringLiteral("Данные для поддержки не сохранены в %1: %2").arg(QDir::toNativeSeparators(path), error));
}
