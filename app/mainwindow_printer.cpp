// The printer panel: kind, queue or port, paper and margins saved into the printer group, a
// test ticket, the printer's live state, the last ticket's time, the log folder and the
// support bundle.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "config.h"
#include "printerkinds.h"
#include "configcheck.h"
#include "printermanager.h"
#include "printqueuelister.h"
#include "printersettings.h"
#include "secretmask.h"
#include "printerstatusnames.h"
#include "printerstatustext.h"
#include "lineeditfit.h"
#include "logmanager.h"
#include "sampleticket.h"
#include "testprintreport.h"
#include "supportbundle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QUrl>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>

namespace {

QString kindTitle(PrinterType kind)
{
    switch (kind) {
    case Typical:
        return QStringLiteral("Обычный принтер, рулон (typical)");
    case Custom:
        return QStringLiteral("Принтер Custom (custom)");
    case PosTerminal:
        return QStringLiteral("POS-терминал (posterminal)");
    case Kavrin:
        return QStringLiteral("Kavrin, состояние через модуль (kavrin)");
    case Vexo58:
        return QStringLiteral("Vexo 58 мм, последовательный порт (vexo58)");
    case Vexo80:
        return QStringLiteral("Vexo 80 мм, последовательный порт (vexo80)");
    }
    return PrinterSettings::kindName(kind);
}

// Fills an editable list and keeps the text the operator or the file had, listed or not.
void fillList(QComboBox *box, const QStringList &items)
{
    const QString text = box->currentText();
    box->clear();
    box->addItems(items);
    box->setCurrentText(text);
}

QLabel *fieldLabel(const QString &text, const QString &name)
{
    auto *label = new QLabel(text);
    label->setObjectName(name);
    return label;
}

} // namespace

void MainWindow::buildPrinterPanel()
{
    auto *box = new QGroupBox(QStringLiteral("Принтер"), this);
    box->setObjectName(QStringLiteral("gbPrinter"));
    auto *grid = new QGridLayout(box);
    m_printer.box = box;

    m_printer.kind = new QComboBox;
    m_printer.kind->setObjectName(QStringLiteral("cbPrinterType"));
    // Its longest title would set the panel's width, and with it the window's, at large fonts.
    m_printer.kind->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_printer.kind->setMinimumContentsLength(24);
    for (const PrinterKind &kind : PrinterKinds::table())
        m_printer.kind->addItem(kindTitle(kind.type), PrinterSettings::kindName(kind.type));
    grid->addWidget(fieldLabel(QStringLiteral("Тип принтера"), QStringLiteral("lblPrinterType")), 0, 0);
    grid->addWidget(m_printer.kind, 0, 1, 1, 3);

    m_printer.queueLabel = fieldLabel(QStringLiteral("Очередь печати (пусто — принтер по умолчанию)"),
                                      QStringLiteral("lblPrinterName"));
    m_printer.queue = new QComboBox;
    m_printer.queue->setObjectName(QStringLiteral("cbPrinterName"));
    m_printer.queue->setEditable(true);
    m_printer.refreshQueues = new QPushButton(QStringLiteral("Обновить список"));
    m_printer.refreshQueues->setObjectName(QStringLiteral("pbRefreshPrinters"));
    grid->addWidget(m_printer.queueLabel, 1, 0);
    grid->addWidget(m_printer.queue, 1, 1, 1, 2);
    grid->addWidget(m_printer.refreshQueues, 1, 3);
    m_printer.queueNote = new QLabel;
    m_printer.queueNote->setObjectName(QStringLiteral("lblQueueListNote"));
    m_printer.queueNote->setWordWrap(true);
    grid->addWidget(m_printer.queueNote, 9, 0, 1, 4);

    m_printer.portLabel = fieldLabel(QStringLiteral("Последовательный порт"), QStringLiteral("lblPortName"));
    m_printer.port = new QComboBox;
    m_printer.port->setObjectName(QStringLiteral("cbPortName"));
    m_printer.port->setEditable(true);
    m_printer.refreshPorts = new QPushButton(QStringLiteral("Обновить список"));
    m_printer.refreshPorts->setObjectName(QStringLiteral("pbRefreshPorts"));
    grid->addWidget(m_printer.portLabel, 2, 0);
    grid->addWidget(m_printer.port, 2, 1, 1, 2);
    grid->addWidget(m_printer.refreshPorts, 2, 3);

    const auto numberField = [](const QString &name) {
        auto *edit = new QLineEdit;
        edit->setObjectName(name);
        edit->setPlaceholderText(QStringLiteral("как у принтера"));
        fitLineEditTo(edit, edit->placeholderText());
        return edit;
    };
    m_printer.widthLabel = fieldLabel(QStringLiteral("Ширина бумаги, мм"), QStringLiteral("lblPaperWidth"));
    m_printer.width = new QComboBox;
    m_printer.width->setObjectName(QStringLiteral("cbPaperWidth"));
    m_printer.width->setEditable(true);
    m_printer.width->addItems({QString(), QStringLiteral("58"), QStringLiteral("80")});
    m_printer.width->lineEdit()->setPlaceholderText(QStringLiteral("как у принтера"));
    grid->addWidget(m_printer.widthLabel, 3, 0);
    grid->addWidget(m_printer.width, 3, 1);

    m_printer.marginsLabel = fieldLabel(QStringLiteral("Поля слева и справа, мм"), QStringLiteral("lblMargins"));
    m_printer.left = numberField(QStringLiteral("leLeftMargin"));
    m_printer.right = numberField(QStringLiteral("leRightMargin"));
    grid->addWidget(m_printer.marginsLabel, 4, 0);
    grid->addWidget(m_printer.left, 4, 1);
    grid->addWidget(m_printer.right, 4, 2);

    m_printer.rowsLabel = fieldLabel(QStringLiteral("Пустые строки сверху и снизу, точки"), QStringLiteral("lblRows"));
    m_printer.top = numberField(QStringLiteral("leTopRows"));
    m_printer.bottom = numberField(QStringLiteral("leBottomRows"));
    m_printer.top->setPlaceholderText(QStringLiteral("0"));
    m_printer.bottom->setPlaceholderText(QStringLiteral("0"));
    grid->addWidget(m_printer.rowsLabel, 5, 0);
    grid->addWidget(m_printer.top, 5, 1);
    grid->addWidget(m_printer.bottom, 5, 2);

    m_printer.buffer = new QCheckBox(QStringLiteral("Передавать изображение построчно (UseBuffer)"));
    m_printer.buffer->setObjectName(QStringLiteral("cbUseBuffer"));
    grid->addWidget(m_printer.buffer, 6, 0, 1, 3);

    auto *buttons = new QHBoxLayout;
    m_printer.save = new QPushButton(QStringLiteral("Сохранить настройки принтера"));
    m_printer.save->setObjectName(QStringLiteral("pbSavePrinter"));
    buttons->addWidget(m_printer.save);
    m_printer.testPrint = new QPushButton(QStringLiteral("Пробная печать"));
    m_printer.testPrint->setObjectName(QStringLiteral("pbTestPrint"));
    buttons->addWidget(m_printer.testPrint);
    buttons->addStretch(1);
    grid->addLayout(buttons, 7, 0, 1, 4);

    m_printer.result = new QLabel;
    m_printer.result->setObjectName(QStringLiteral("lblPrinterResult"));
    m_printer.result->setWordWrap(true);
    grid->addWidget(m_printer.result, 8, 0, 1, 4);

    // Right of the settings: what the printer does now, and what support needs.
    auto *live = new QGridLayout;
    m_printer.state = new QLabel(QStringLiteral("нет данных"));
    m_printer.state->setObjectName(QStringLiteral("lblPrinterState"));
    m_printer.lastTicket = new QLabel(QStringLiteral("не было"));
    m_printer.lastTicket->setObjectName(QStringLiteral("lblLastTicket"));
    m_printer.logFolder = new QLabel(m_logManager ? QDir::toNativeSeparators(m_logManager->logPath()) : QString());
    m_printer.logFolder->setObjectName(QStringLiteral("lblLogFolder"));
    m_printer.logFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_printer.logFolder->setWordWrap(true);
    m_printer.openLogFolder = new QPushButton(QStringLiteral("Открыть папку журналов"));
    m_printer.openLogFolder->setObjectName(QStringLiteral("pbOpenLogFolder"));
    m_printer.supportBundle = new QPushButton(QStringLiteral("Сохранить данные для поддержки…"));
    m_printer.supportBundle->setObjectName(QStringLiteral("pbSupportBundle"));
    live->addWidget(new QLabel(QStringLiteral("Состояние принтера:")), 0, 0);
    live->addWidget(m_printer.state, 0, 1);
    live->addWidget(new QLabel(QStringLiteral("Последний талон:")), 1, 0);
    live->addWidget(m_printer.lastTicket, 1, 1);
    live->addWidget(new QLabel(QStringLiteral("Журналы:")), 2, 0);
    live->addWidget(m_printer.logFolder, 2, 1);
    live->addWidget(m_printer.openLogFolder, 3, 0, 1, 2);
    live->addWidget(m_printer.supportBundle, 4, 0, 1, 2);
    live->setRowStretch(5, 1);
    live->setColumnStretch(1, 1);
    grid->addLayout(live, 0, 4, 9, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);

    // Below the notes on the settings file (rows 1 and 2), above the save button's row.
    ui->gridLayout_2->addWidget(box, 3, 0, 1, 2);

    connect(m_printer.kind, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::showPrinterKindFields);
    connect(m_printer.refreshQueues, &QPushButton::clicked, this, &MainWindow::refreshPrinterLists);
    connect(m_printer.refreshPorts, &QPushButton::clicked, this, &MainWindow::refreshPrinterLists);
    connect(m_printer.save, &QPushButton::clicked, this, &MainWindow::savePrinterPanel);
    connect(m_printer.testPrint, &QPushButton::clicked, this, &MainWindow::testPrint);
    connect(m_printer.openLogFolder, &QPushButton::clicked, this, &MainWindow::openLogFolder);
    connect(m_printer.supportBundle, &QPushButton::clicked, this, &MainWindow::saveSupportBundle);
    // The test ticket's own outcome, reported by the printer thread.
    if (m_printerManager)
        connect(m_printerManager, &PrinterManager::objectChanged, this, [this](QString name, QVariant data) {
            if (name == QLatin1String("onPrintResult"))
                noteTestPrintJob(data.toMap());
        });
    // The list comes whenever the spooler answers; the panel answers the operator meanwhile.
    m_queueLister = new PrintQueueLister(this);
    connect(m_queueLister, &PrintQueueLister::listed, this, &MainWindow::showQueues);
    connect(m_queueLister, &PrintQueueLister::notAnswered, this, &MainWindow::showQueuesNotAnswered);
    refreshPrinterLists();
    fillPrinterPanel();
}

void MainWindow::refreshPrinterLists()
{
    if (!m_printer.box)
        return;
    if (!m_queueLister->isWaiting())
        m_printer.queueNote->setText(QStringLiteral("Список очередей печати запрашивается…"));
    m_queueLister->list();
    QStringList ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        ports.append(info.portName());
    fillList(m_printer.port, ports);
}

void MainWindow::showQueues(const PrintQueues &queues)
{
    fillList(m_printer.queue, queues.names);
    m_printer.queueNote->clear();
    checkQueueConfiguration(iniFilePath(), queues);
}

void MainWindow::showQueuesNotAnswered()
{
    m_printer.queueNote->setText(QStringLiteral("Диспетчер печати не отвечает: список очередей появится, когда он ответит"));
}

void MainWindow::fillPrinterPanel()
{
    const PrinterSettings settings(PrinterManager::readPrinterSettings(iniFilePath()));
    const QVariantMap panel = settings.panelValues();
    m_printer.kind->setCurrentIndex(m_printer.kind->findData(panel.value(QStringLiteral("printerType"))));
    m_printer.queue->setCurrentText(panel.value(QStringLiteral("printerName")).toString());
    m_printer.port->setCurrentText(panel.value(QStringLiteral("portName")).toString());
    m_printer.width->setCurrentText(panel.value(QStringLiteral("customWidth")).toString());
    m_printer.left->setText(panel.value(QStringLiteral("leftMargin")).toString());
    m_printer.right->setText(panel.value(QStringLiteral("rightMargin")).toString());
    m_printer.top->setText(panel.value(QStringLiteral("topMargin")).toString());
    m_printer.bottom->setText(panel.value(QStringLiteral("bottomMargin")).toString());
    m_printer.buffer->setChecked(panel.value(QStringLiteral("UseBuffer")).toBool());
    showPrinterKindFields();
}

QVariantMap MainWindow::printerPanelValues() const
{
    return {{QStringLiteral("printerType"), m_printer.kind->currentData()},
            {QStringLiteral("printerName"), m_printer.queue->currentText()},
            {QStringLiteral("portName"), m_printer.port->currentText()},
            {QStringLiteral("customWidth"), m_printer.width->currentText()},
            {QStringLiteral("leftMargin"), m_printer.left->text()},
            {QStringLiteral("rightMargin"), m_printer.right->text()},
            {QStringLiteral("topMargin"), m_printer.top->text()},
            {QStringLiteral("bottomMargin"), m_printer.bottom->text()},
            {QStringLiteral("UseBuffer"), m_printer.buffer->isChecked()}};
}

void MainWindow::showPrinterKindFields()
{
    const PrinterType kind = PrinterKinds::fromName(m_printer.kind->currentData().toString());
    const QStringList keys = PrinterSettings::keysFor(kind);
    const auto show = [](bool on, std::initializer_list<QWidget *> widgets) {
        for (QWidget *widget : widgets)
            widget->setVisible(on);
    };
    show(keys.contains(QStringLiteral("printerName")),
         {m_printer.queueLabel, m_printer.queue, m_printer.refreshQueues, m_printer.queueNote});
    show(keys.contains(QStringLiteral("portName")), {m_printer.portLabel, m_printer.port, m_printer.refreshPorts});
    show(keys.contains(QStringLiteral("customWidth")), {m_printer.widthLabel, m_printer.width});
    show(keys.contains(QStringLiteral("leftMargin")), {m_printer.marginsLabel, m_printer.left, m_printer.right});
    show(keys.contains(QStringLiteral("topMargin")), {m_printer.rowsLabel, m_printer.top, m_printer.bottom});
    show(keys.contains(QStringLiteral("UseBuffer")), {m_printer.buffer});
}

void MainWindow::showPrinterResult(const QString &text)
{
    m_printer.result->setText(text);
}

void MainWindow::savePrinterPanel()
{
    const QVariantMap panel = printerPanelValues();
    const QString invalid = PrinterSettings::invalidValues(panel);
    if (!invalid.isEmpty()) {
        showPrinterResult(invalid);
        return;
    }
    const QString path = iniFilePath();
    if (!QFile::exists(path)) {
        showPrinterResult(QStringLiteral("Файл конфигурации не найден: ") + path);
        return;
    }
    const PrinterSettings inForce(PrinterManager::readPrinterSettings(path));
    const QString conflict = inForce.conflicts(panel);
    if (!conflict.isEmpty()) {
        showPrinterResult(conflict);
        return;
    }
    const QVariantMap changes = inForce.changes(panel);
    if (changes.isEmpty()) {
        showPrinterResult(QStringLiteral("Изменений нет"));
        return;
    }
    const QString group = PrinterSettings::targetGroup(readIniGroup(path, QStringLiteral("Printer")));
    QString reason;
    if (!writeIniGroup(path, group, changes, &reason)) {
        showPrinterResult(QStringLiteral("Не удалось сохранить файл конфигурации %1: %2").arg(path, reason));
        return;
    }
    qInfo() << "printer settings saved into group" << group << ":" << maskedSettings(changes);
    loadConfigText();
    fillPrinterPanel();

    if (!m_printerManager || !m_printerManager->isStarted()
        || PrinterSettings::needsRestart(m_printerKind, changes)) {
        showPrinterResult(QStringLiteral("Настройки принтера сохранены; они вступят в силу после перезапуска программы"));
        askRestart();
        return;
    }
    // The printer compares the whole map with the one it applied last, so it gets the whole map.
    PrinterType kind = Typical;
    const QVariantMap settings = PrinterManager::printerSettings(path, &kind);
    m_printerManager->startExecuteCommand(QStringLiteral("setprintersettings"), settings);
    qInfo() << "printer settings applied without restart";
    showPrinterResult(QStringLiteral("Настройки принтера сохранены и применены"));
}

void MainWindow::testPrint()
{
    if (!m_printerManager || !m_printerManager->isStarted()) {
        showPrinterResult(QStringLiteral("Пробный талон не напечатан: принтер не создан (нет файла настроек %1). "
                                         "Сохраните настройки принтера и перезапустите программу.")
                              .arg(iniFilePath()));
        return;
    }
    // The running printer prints with the saved settings; the operator is told when the panel
    // holds others.
    const QVariantMap settings = PrinterManager::readPrinterSettings(iniFilePath());
    m_testPrintUnsavedPanel = !PrinterSettings(settings).changes(printerPanelValues()).isEmpty();
    const bool customPaper = settings.value(QStringLiteral("pageSize")).toString().trimmed().toLower()
        == QLatin1String("custom");
    const double width = sampleTicketWidthMm(PrinterSettings::kindName(m_printerKind),
                                             customPaper ? settings.value(QStringLiteral("customWidth")).toString()
                                                         : QString());
    const QString html = sampleTicketHtml(setting(QStringLiteral("DevID")).toString(), width,
                                          QDateTime::currentDateTime());
    m_testPrintId = QStringLiteral("test-%1").arg(++m_testPrintCount);
    m_testPrintJob.clear();
    qInfo() << "test ticket" << m_testPrintId << "paper" << width << "mm";
    // The printer thread takes commands in order: the ticket's result comes first, then the
    // answer to "getstatus" with the state that followed, and last the answer to
    // "getjobscount", which only a request brings and which marks the end.
    m_testPrintPending = true;
    m_printerManager->startExecuteCommand(QStringLiteral("printtemplate"),
                                          QVariantMap{{QStringLiteral("htmlText"), html},
                                                      {QStringLiteral("jobId"), m_testPrintId}});
    m_printerManager->startExecuteCommand(QStringLiteral("getstatus"), QVariant());
    m_printerManager->startExecuteCommand(QStringLiteral("getjobscount"), QVariant());
    showPrinterResult(QStringLiteral("Пробный талон отправлен, ждём ответа принтера…"));
}

void MainWindow::noteTestPrintJob(const QVariantMap &job)
{
    if (m_testPrintPending && job.value(QStringLiteral("id")).toString() == m_testPrintId)
        m_testPrintJob = job;
}

void MainWindow::reportTestPrint(const QStringList &status)
{
    m_testPrintPending = false;
    if (m_testPrintJob.isEmpty()) {
        showPrinterResult(QStringLiteral("Пробный талон: принтер не сообщил, чем закончилась печать"));
        return;
    }
    const PrintJobResult job = PrintJobResult::fromMap(m_testPrintJob);
    qInfo() << "test ticket" << m_testPrintId << ":" << job.failureName() << "; to" << job.targetName() << job.name
            << "; bytes" << job.bytes << "of" << job.size;
    showPrinterResult(testPrintReport(job, PrinterStatusNames::reportedStatus(status), m_testPrintUnsavedPanel));
}

void MainWindow::showPrinterState(const QStringList &status)
{
    m_lastPrinterStatus = status;
    if (!m_printer.state)
        return;
    // The one name the server receives for this list.
    m_printer.state->setText(printerStatusText(PrinterStatusNames::reportedStatus(status)));
}

void MainWindow::showLastTicket(const QDateTime &when)
{
    if (m_printer.lastTicket)
        m_printer.lastTicket->setText(when.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
}

void MainWindow::openLogFolder()
{
    if (!m_logManager)
        return;
    const QString folder = m_logManager->logPath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        showPrinterResult(QStringLiteral("Не удалось открыть папку %1").arg(QDir::toNativeSeparators(folder)));
}

void MainWindow::saveSupportBundle()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Куда сохранить данные для поддержки"));
    if (folder.isEmpty())
        return;
    SupportBundleInput input;
    if (m_logManager) {
        input.logFolder = m_logManager->logPath();
        input.logFileName = m_logManager->logFileName();
    }
    input.today = QDate::currentDate();
    input.settingsPath = iniFilePath();
    input.version = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion()
        + QStringLiteral(", Qt ") + QString::fromLatin1(qVersion());
    // The spooler's last answer: asking it here would hold the window while it hangs.
    input.printers = m_queueLister->hasAnswer()
        ? m_queueLister->queues().names
        : QStringList{QStringLiteral("(диспетчер печати ещё не ответил на запрос списка очередей)")};
    input.defaultPrinter = m_queueLister->queues().defaultName;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        input.ports.append(QStringLiteral("%1\t%2\t%3").arg(info.systemLocation(), info.description(), info.manufacturer()));
    const QString name = QStringLiteral("VortaDevService-support-%1-%2.zip")
                             .arg(setting(QStringLiteral("DevID")).toString(),
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path = QDir(folder).filePath(name);
    QString error;
    if (!writeZip(path, supportBundleEntries(input), &error)) {
        qWarning() << "support bundle not saved:" << path << error;
        showPrinterResult(QStringLiteral("Данные для поддержки не сохранены в %1: %2").arg(QDir::toNativeSeparators(path), error));
        return;
    }
    qInfo() << "support bundle saved:" << path;
    showPrinterResult(QStringLiteral("Данные для поддержки сохранены: %1").arg(QDir::toNativeSeparators(path)));
}
