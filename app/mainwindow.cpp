// Window construction, start-up and shutdown order, the configuration panel and the form
// filled from the settings in force.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "browsersupervisor.h"
#include "windowontop.h"
#include "config.h"
#include "configwarnings.h"
#include "lineeditfit.h"
#include "localserverforfront.h"
#include "logmanager.h"
#include "platformdefaults.h"
#include "printerholdwatch.h"
#include "printermanager.h"
#include "printersetup.h"
#include "settingsfileaccess.h"
#include "showhelp.h"
#include "spoiler.h"
#include "windowsizefloor.h"
#include "settingkeys.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollArea>
#include <QStatusBar>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <QWhatsThis>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      m_session(nullptr, this),
      m_settingsSaver(iniFilePath())
{
    ui->setupUi(this);
    // The form's central widget scrolls inside the window on a screen too small for it.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("saCentral"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(takeCentralWidget());
    setCentralWidget(scroll);
    // Below the menu bar and the status bar, where the form put the contents.
    scroll->lower();
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::WindowContextHelpButtonHint);
    installEventFilter(this);
    fitLineEditTo(ui->leBrawserParam, QStringLiteral("--no-sandbox http://127.0.0.1:8080/"));

    connect(&m_session, &ServerSession::stateChanged, this, &MainWindow::showSessionState);
    connect(&m_session, &ServerSession::commandReceived, this, &MainWindow::runServerCommand);

    const auto lineEntry = [](QLabel *label, QLineEdit *edit) { return FormEntry{label, edit, nullptr, label->text()}; };
    const auto boxEntry = [](QCheckBox *box) { return FormEntry{nullptr, nullptr, box, box->text()}; };
    m_formTable.insert(SettingKey::DevID, lineEntry(ui->lblDevId, ui->leDevId));
    m_formTable.insert(SettingKey::browser, lineEntry(ui->lblBrawserPath, ui->leBrawserPath));
    m_formTable.insert(SettingKey::browserparam, lineEntry(ui->lblBrawserParam, ui->leBrawserParam));
    m_formTable.insert(SettingKey::browserstart, boxEntry(ui->cbBrowserStart));
    m_formTable.insert(SettingKey::ping, boxEntry(ui->cbPing));
    m_formTable.insert(SettingKey::serverPort, lineEntry(ui->lblSrvPort, ui->leSrvPort));
    m_formTable.insert(SettingKey::serverUrl, lineEntry(ui->lblSrvAdr, ui->leSrvAdr));
    m_formTable.insert(SettingKey::useSSL, boxEntry(ui->cbUseSSL));
    Q_ASSERT(m_formTable.keys() == CommonSettings::keys());
}

MainWindow::~MainWindow()
{
    stopBrowser();
    m_session.end();
    // The printer thread ends here, while the log still writes and before the application
    // object goes away under it.
    if (m_printerManager)
        m_printerManager->stop();
    delete m_printerManager;
    m_printerManager = nullptr;
    delete m_browser;
    m_browser = nullptr;
    delete m_localServer;
    m_localServer = nullptr;
    delete m_logManager;
    m_logManager = nullptr;
    delete ui;
}

void MainWindow::init(QMap<QString, QVariant> settings)
{
    buildConfigPanel();

    if (!m_logManager) {
        m_logManager = new LogManager(configurationFolder(), readIniGroup(iniFilePath(), SettingKey::Log), nullptr);
        m_logManager->setLogFileName(QStringLiteral("VortaDevService"));
        m_logManager->startLogging();
    }

    // The window owns what it starts: a test builds and destroys windows like any object, and
    // the destructor ends them in a known order.
    m_localServer = new LocalServerForFront(this);

    m_printerManager = new PrinterManager(this);
    endAgentWhenPrinterHeld(m_printerManager);
    connect(m_printerManager, &PrinterManager::objectChanged, this, &MainWindow::onObjectChanged);

    reconfig(settings);
    showSettingsFileAccess();

    getServerAdres();
    getSubPath();

    m_session.open();

    m_printerSetup = new PrinterSetup(iniFilePath(), m_printerManager, this);
    m_printerManager->start();
    buildPrinterPanel();

    m_browser = new BrowserSupervisor(this);
    m_onTop = new WindowOnTop(this);
    startBrowser();
    new WindowSizeFloor(this);
}

void MainWindow::reconfig(QMap<QString, QVariant> &settings)
{
    bool fileExists = false;
    m_common = m_settingsSaver.read(settings, &fileExists);
    if (fileExists) {
        for (const QString &key : CommonSettings::keys()) {
            const FormEntry entry = m_formTable.value(key);
            const QVariant value = m_common.map().value(key);
            if (entry.label && entry.lineEdit)
                entry.lineEdit->setText(value.toString());
            if (entry.checkBox)
                entry.checkBox->setChecked(value.toBool());
        }
    }
    showMarkers();
    settings = m_common.map();
    m_common.setShown(fieldValues());
}

QVariantMap MainWindow::fieldValues() const
{
    QVariantMap values;
    for (auto it = m_formTable.cbegin(); it != m_formTable.cend(); ++it)
        values.insert(it.key(), fieldValue(it.value()));
    return values;
}

void MainWindow::showMarkers()
{
    for (auto it = m_formTable.cbegin(); it != m_formTable.cend(); ++it)
        setFieldText(it.value(), CommonSettings::fieldText(it.value().formText, m_common.marker(it.key())));
}

void MainWindow::setFieldText(const FormEntry &entry, const QString &text)
{
    if (entry.label && entry.lineEdit)
        entry.label->setText(text);
    else if (entry.checkBox)
        entry.checkBox->setText(text);
}

QVariant MainWindow::fieldValue(const FormEntry &entry)
{
    if (entry.label && entry.lineEdit)
        return entry.lineEdit->text();
    if (entry.checkBox)
        return entry.checkBox->isChecked();
    return QVariant();
}

void MainWindow::showOnRequest()
{
    if (isHidden())
        m_hideOnClose = true;
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_hideOnClose) {
        // Shown for the operator of an agent that runs hidden: it goes on running.
        event->ignore();
        hide();
        m_hideOnClose = false;
        qInfo() << "window closed: hidden, the agent goes on";
        return;
    }
    QMainWindow::closeEvent(event);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this && event->type() == QEvent::EnterWhatsThisMode) {
        // The title bar's help button: show the help instead of the pointer mode.
        QWhatsThis::leaveWhatsThisMode();
        ShowHelp help;
        help.exec();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::buildConfigPanel()
{
    m_spoiler = new Spoiler(QStringLiteral("Показать фаил конфигурации"), 300, this);
    auto *content = new QVBoxLayout();
    auto *row = new QHBoxLayout();
    m_configEditor = new QPlainTextEdit();
    m_configEditor->setObjectName(QStringLiteral("teConfig"));
    row->addWidget(m_configEditor);
    m_configNote = new QLabel(QStringLiteral("Файл конфигурации доступен только для чтения: изменения в нём сохранить нельзя"));
    m_configNote->setObjectName(QStringLiteral("lblConfigNote"));
    m_configNote->setVisible(false);
    content->addWidget(m_configNote);
    content->addLayout(row);
    m_spoiler->setContentLayout(*content);
    ui->verticalLayout->insertWidget(0, m_spoiler);
    // Beside the session's status texts, which replace each other, so a failed save stays seen.
    m_saveProblem = new QLabel(this);
    m_saveProblem->setObjectName(QStringLiteral("lblSaveProblem"));
    statusBar()->addPermanentWidget(m_saveProblem);
    // Under the fields, so the operator reads it before typing anything.
    m_accessNote = new QLabel(this);
    m_accessNote->setObjectName(QStringLiteral("lblConfigAccess"));
    m_accessNote->setWordWrap(true);
    m_accessNote->setStyleSheet(QStringLiteral("QLabel { color: #a00000; }"));
    m_accessNote->setVisible(false);
    ui->gridLayout_2->addWidget(m_accessNote, 1, 0, 1, 2);
    // What the log said about values the agent cannot use, for the operator who opens the window.
    m_configWarnings = new QLabel(this);
    m_configWarnings->setObjectName(QStringLiteral("lblConfigWarnings"));
    m_configWarnings->setWordWrap(true);
    m_configWarnings->setTextFormat(Qt::PlainText);
    m_configWarnings->setStyleSheet(QStringLiteral("QLabel { color: #8a5a00; }"));
    ui->gridLayout_2->addWidget(m_configWarnings, 2, 0, 1, 2);
    showConfigWarnings();
    // Warnings may come from the printer thread's reading of the file: queued to this thread.
    connect(ConfigWarnings::instance(), &ConfigWarnings::warned, this, &MainWindow::showConfigWarnings,
            Qt::QueuedConnection);
    connect(m_spoiler, &Spoiler::click, this, &MainWindow::onClickSpoiler);
    connect(m_spoiler, &Spoiler::stop_animation, this, &MainWindow::onStopAnimation);
}

void MainWindow::showConfigWarnings()
{
    const QStringList warnings = ConfigWarnings::instance()->shownWarnings();
    m_configWarnings->setText(warnings.isEmpty() ? QString()
                                                 : QStringLiteral("Замечания к файлу настроек (они есть и в журнале):\n")
                                   + warnings.join(QLatin1Char('\n')));
    m_configWarnings->setVisible(!warnings.isEmpty());
}

void MainWindow::showSettingsFileAccess()
{
    if (!m_accessNote)
        return;
    const QString problem = settingsFileProblem(iniFilePath());
    m_accessNote->setText(problem);
    m_accessNote->setVisible(!problem.isEmpty());
}

void MainWindow::onClickSpoiler(bool click)
{
    if (click) {
        m_spoiler->setTitle(QStringLiteral("Скрыть фаил конфигурации"));
        loadConfigText();
    } else {
        m_spoiler->setTitle(QStringLiteral("Показать фаил конфигурации"));
    }
}

void MainWindow::onStopAnimation()
{
    resize(sizeHint());
}

void MainWindow::loadConfigText()
{
    const std::optional<CommonSettingsSaver::PanelText> shown =
        m_settingsSaver.panelText(m_configEditor->toPlainText());
    if (!shown)
        return;
    m_configEditor->setPlainText(shown->text);
    m_configEditor->setReadOnly(shown->readOnly);
    m_configNote->setVisible(shown->readOnly);
    showSettingsFileAccess(); // opening the panel may have created the file
    // The notice itself is no edit of the operator's.
    m_settingsSaver.editorShows(m_configEditor->toPlainText());
}
