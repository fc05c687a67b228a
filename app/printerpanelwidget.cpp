// The printer panel's widgets, their texts and object names, and which of them a kind shows.
#include "printerpanelwidget.h"

#include "lineeditfit.h"
#include "printerkinds.h"
#include "printersettings.h"
#include "settingkeys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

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

PrinterPanelWidget::PrinterPanelWidget(QWidget *parent) : QGroupBox(QStringLiteral("Принтер"), parent)
{
    setObjectName(QStringLiteral("gbPrinter"));
    auto *grid = new QGridLayout(this);

    m_kind = new QComboBox;
    m_kind->setObjectName(QStringLiteral("cbPrinterType"));
    // Its longest title would set the panel's width, and with it the window's, at large fonts.
    m_kind->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_kind->setMinimumContentsLength(24);
    for (const PrinterKind &kind : PrinterKinds::table())
        m_kind->addItem(kindTitle(kind.type), PrinterSettings::kindName(kind.type));
    grid->addWidget(fieldLabel(QStringLiteral("Тип принтера"), QStringLiteral("lblPrinterType")), 0, 0);
    grid->addWidget(m_kind, 0, 1, 1, 3);

    m_queueLabel = fieldLabel(QStringLiteral("Очередь печати (пусто — принтер по умолчанию)"),
                                      QStringLiteral("lblPrinterName"));
    m_queue = new QComboBox;
    m_queue->setObjectName(QStringLiteral("cbPrinterName"));
    m_queue->setEditable(true);
    m_refreshQueues = new QPushButton(QStringLiteral("Обновить список"));
    m_refreshQueues->setObjectName(QStringLiteral("pbRefreshPrinters"));
    grid->addWidget(m_queueLabel, 1, 0);
    grid->addWidget(m_queue, 1, 1, 1, 2);
    grid->addWidget(m_refreshQueues, 1, 3);
    m_queueNote = new QLabel;
    m_queueNote->setObjectName(QStringLiteral("lblQueueListNote"));
    m_queueNote->setWordWrap(true);
    grid->addWidget(m_queueNote, 9, 0, 1, 4);

    m_portLabel = fieldLabel(QStringLiteral("Последовательный порт"), QStringLiteral("lblPortName"));
    m_port = new QComboBox;
    m_port->setObjectName(QStringLiteral("cbPortName"));
    m_port->setEditable(true);
    m_refreshPorts = new QPushButton(QStringLiteral("Обновить список"));
    m_refreshPorts->setObjectName(QStringLiteral("pbRefreshPorts"));
    grid->addWidget(m_portLabel, 2, 0);
    grid->addWidget(m_port, 2, 1, 1, 2);
    grid->addWidget(m_refreshPorts, 2, 3);

    const auto numberField = [](const QString &name) {
        auto *edit = new QLineEdit;
        edit->setObjectName(name);
        edit->setPlaceholderText(QStringLiteral("как у принтера"));
        fitLineEditTo(edit, edit->placeholderText());
        return edit;
    };
    m_widthLabel = fieldLabel(QStringLiteral("Ширина бумаги, мм"), QStringLiteral("lblPaperWidth"));
    m_width = new QComboBox;
    m_width->setObjectName(QStringLiteral("cbPaperWidth"));
    m_width->setEditable(true);
    m_width->addItems({QString(), QStringLiteral("58"), QStringLiteral("80")});
    m_width->lineEdit()->setPlaceholderText(QStringLiteral("как у принтера"));
    grid->addWidget(m_widthLabel, 3, 0);
    grid->addWidget(m_width, 3, 1);

    m_marginsLabel = fieldLabel(QStringLiteral("Поля слева и справа, мм"), QStringLiteral("lblMargins"));
    m_left = numberField(QStringLiteral("leLeftMargin"));
    m_right = numberField(QStringLiteral("leRightMargin"));
    grid->addWidget(m_marginsLabel, 4, 0);
    grid->addWidget(m_left, 4, 1);
    grid->addWidget(m_right, 4, 2);

    m_rowsLabel = fieldLabel(QStringLiteral("Пустые строки сверху и снизу, точки"), QStringLiteral("lblRows"));
    m_top = numberField(QStringLiteral("leTopRows"));
    m_bottom = numberField(QStringLiteral("leBottomRows"));
    m_top->setPlaceholderText(QStringLiteral("0"));
    m_bottom->setPlaceholderText(QStringLiteral("0"));
    grid->addWidget(m_rowsLabel, 5, 0);
    grid->addWidget(m_top, 5, 1);
    grid->addWidget(m_bottom, 5, 2);

    m_buffer = new QCheckBox(QStringLiteral("Передавать изображение построчно (UseBuffer)"));
    m_buffer->setObjectName(QStringLiteral("cbUseBuffer"));
    grid->addWidget(m_buffer, 6, 0, 1, 3);

    auto *buttons = new QHBoxLayout;
    m_save = new QPushButton(QStringLiteral("Сохранить настройки принтера"));
    m_save->setObjectName(QStringLiteral("pbSavePrinter"));
    buttons->addWidget(m_save);
    m_testPrint = new QPushButton(QStringLiteral("Пробная печать"));
    m_testPrint->setObjectName(QStringLiteral("pbTestPrint"));
    buttons->addWidget(m_testPrint);
    buttons->addStretch(1);
    grid->addLayout(buttons, 7, 0, 1, 4);

    m_result = new QLabel;
    m_result->setObjectName(QStringLiteral("lblPrinterResult"));
    m_result->setWordWrap(true);
    grid->addWidget(m_result, 8, 0, 1, 4);

    // Right of the settings: what the printer does now, and what support needs.
    auto *live = new QGridLayout;
    m_state = new QLabel(QStringLiteral("нет данных"));
    m_state->setObjectName(QStringLiteral("lblPrinterState"));
    m_lastTicket = new QLabel(QStringLiteral("не было"));
    m_lastTicket->setObjectName(QStringLiteral("lblLastTicket"));
    m_logFolder = new QLabel;
    m_logFolder->setObjectName(QStringLiteral("lblLogFolder"));
    m_logFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_logFolder->setWordWrap(true);
    m_openLogFolder = new QPushButton(QStringLiteral("Открыть папку журналов"));
    m_openLogFolder->setObjectName(QStringLiteral("pbOpenLogFolder"));
    m_supportBundle = new QPushButton(QStringLiteral("Сохранить данные для поддержки…"));
    m_supportBundle->setObjectName(QStringLiteral("pbSupportBundle"));
    live->addWidget(new QLabel(QStringLiteral("Состояние принтера:")), 0, 0);
    live->addWidget(m_state, 0, 1);
    live->addWidget(new QLabel(QStringLiteral("Последний талон:")), 1, 0);
    live->addWidget(m_lastTicket, 1, 1);
    live->addWidget(new QLabel(QStringLiteral("Журналы:")), 2, 0);
    live->addWidget(m_logFolder, 2, 1);
    live->addWidget(m_openLogFolder, 3, 0, 1, 2);
    live->addWidget(m_supportBundle, 4, 0, 1, 2);
    live->setRowStretch(5, 1);
    live->setColumnStretch(1, 1);
    grid->addLayout(live, 0, 4, 9, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);


    connect(m_kind, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &PrinterPanelWidget::showKindFields);
    connect(m_refreshQueues, &QPushButton::clicked, this, &PrinterPanelWidget::refreshRequested);
    connect(m_refreshPorts, &QPushButton::clicked, this, &PrinterPanelWidget::refreshRequested);
    connect(m_save, &QPushButton::clicked, this, [this] { emit saveRequested(values()); });
    connect(m_testPrint, &QPushButton::clicked, this, [this] { emit testPrintRequested(values()); });
    connect(m_openLogFolder, &QPushButton::clicked, this, &PrinterPanelWidget::openLogFolder);
    connect(m_supportBundle, &QPushButton::clicked, this, &PrinterPanelWidget::chooseSupportBundleFolder);
    showKindFields();
}

void PrinterPanelWidget::setSettings(const PrinterSettings &settings)
{
    const QVariantMap panel = settings.panelValues();
    m_kind->setCurrentIndex(m_kind->findData(panel.value(SettingKey::printerType)));
    m_queue->setCurrentText(panel.value(SettingKey::printerName).toString());
    m_port->setCurrentText(panel.value(SettingKey::portName).toString());
    m_width->setCurrentText(panel.value(SettingKey::customWidth).toString());
    m_left->setText(panel.value(SettingKey::leftMargin).toString());
    m_right->setText(panel.value(SettingKey::rightMargin).toString());
    m_top->setText(panel.value(SettingKey::topMargin).toString());
    m_bottom->setText(panel.value(SettingKey::bottomMargin).toString());
    m_buffer->setChecked(panel.value(SettingKey::UseBuffer).toBool());
    showKindFields();
}

QVariantMap PrinterPanelWidget::values() const
{
    return {{SettingKey::printerType, m_kind->currentData()},
            {SettingKey::printerName, m_queue->currentText()},
            {SettingKey::portName, m_port->currentText()},
            {SettingKey::customWidth, m_width->currentText()},
            {SettingKey::leftMargin, m_left->text()},
            {SettingKey::rightMargin, m_right->text()},
            {SettingKey::topMargin, m_top->text()},
            {SettingKey::bottomMargin, m_bottom->text()},
            {SettingKey::UseBuffer, m_buffer->isChecked()}};
}

void PrinterPanelWidget::showKindFields()
{
    const PrinterType kind = PrinterKinds::fromName(m_kind->currentData().toString());
    const QStringList keys = PrinterSettings::keysFor(kind);
    const auto show = [](bool on, std::initializer_list<QWidget *> widgets) {
        for (QWidget *widget : widgets)
            widget->setVisible(on);
    };
    show(keys.contains(SettingKey::printerName), {m_queueLabel, m_queue, m_refreshQueues, m_queueNote});
    show(keys.contains(SettingKey::portName), {m_portLabel, m_port, m_refreshPorts});
    show(keys.contains(SettingKey::customWidth), {m_widthLabel, m_width});
    show(keys.contains(SettingKey::leftMargin), {m_marginsLabel, m_left, m_right});
    show(keys.contains(SettingKey::topMargin), {m_rowsLabel, m_top, m_bottom});
    show(keys.contains(SettingKey::UseBuffer), {m_buffer});
}

void PrinterPanelWidget::showQueuesAsked(bool answerAwaited)
{
    if (!answerAwaited)
        m_queueNote->setText(QStringLiteral("Список очередей печати запрашивается…"));
}

void PrinterPanelWidget::showQueues(const QStringList &names)
{
    fillList(m_queue, names);
    m_queueNote->clear();
}

void PrinterPanelWidget::showQueuesNotAnswered()
{
    m_queueNote->setText(QStringLiteral("Диспетчер печати не отвечает: список очередей появится, когда он ответит"));
}

void PrinterPanelWidget::showPorts(const QStringList &names)
{
    fillList(m_port, names);
}

void PrinterPanelWidget::showResult(const QString &text)
{
    m_result->setText(text);
}

void PrinterPanelWidget::showState(const QString &text)
{
    m_state->setText(text);
}

void PrinterPanelWidget::showLastTicket(const QDateTime &when)
{
    m_lastTicket->setText(when.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
}

void PrinterPanelWidget::setLogFolder(const QString &folder)
{
    m_logFolderPath = folder;
    m_logFolder->setText(QDir::toNativeSeparators(folder));
}

void PrinterPanelWidget::openLogFolder()
{
    if (m_logFolderPath.isEmpty())
        return;
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(m_logFolderPath)))
        showResult(QStringLiteral("Не удалось открыть папку %1").arg(QDir::toNativeSeparators(m_logFolderPath)));
}

void PrinterPanelWidget::chooseSupportBundleFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(window(), QStringLiteral("Куда сохранить данные для поддержки"));
    if (!folder.isEmpty())
        emit supportBundleRequested(folder);
}
