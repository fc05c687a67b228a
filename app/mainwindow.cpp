// Window construction, start-up and shutdown order, the configuration panel and the
// completion of the settings map from the INI file.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "browsersupervisor.h"
#include "config.h"
#include "inifile.h"
#include "localserverforfront.h"
#include "logmanager.h"
#include "platformdefaults.h"
#include "printermanager.h"
#include "sessiontimings.h"
#include "showhelp.h"
#include "spoiler.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <QWhatsThis>

namespace {
const QString cmdMarker = QStringLiteral("[cmd]");

// The grid gives its line edits little room of their own: a typical value must show whole, in
// the window's font at any dpi, so the edit asks for that much width.
void fitLineEditTo(QLineEdit *edit, const QString &typical)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const QMargins margins = edit->textMargins();
    // 2 px on each side is QLineEdit's own inner margin; 1 px more for the cursor.
    const int text = edit->fontMetrics().horizontalAdvance(typical) + 2 * 2 + 1 + margins.left() + margins.right();
    const QSize size = edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option,
                                                       QSize(text, edit->sizeHint().height()), edit);
    edit->setMinimumWidth(size.width());
}
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      m_socket(QString(), QWebSocketProtocol::VersionLatest, nullptr),
      m_subPath(QStringLiteral("/device/1/command"))
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::WindowContextHelpButtonHint);
    installEventFilter(this);
    fitLineEditTo(ui->leBrawserParam, QStringLiteral("--no-sandbox http://127.0.0.1:8080/"));

    m_statusTexts = QStringList{QStringLiteral("Нет соединения"), QStringLiteral("Попытка подключения"),
                                QStringLiteral("Подключено к серверу"), QStringLiteral("Низкое качество связи"),
                                QStringLiteral("Ошибка подключения")};

    m_formTable.insert(QStringLiteral("DevID"), {ui->lblDevId, ui->leDevId, nullptr, QStringLiteral("1")});
    m_formTable.insert(QStringLiteral("browser"),
                       {ui->lblBrawserPath, ui->leBrawserPath, nullptr, defaultBrowserPath()});
    m_formTable.insert(QStringLiteral("browserparam"),
                       {ui->lblBrawserParam, ui->leBrawserParam, nullptr, QStringLiteral("http://127.0.0.1:8080/")});
    m_formTable.insert(QStringLiteral("browserstart"), {nullptr, nullptr, ui->cbBrowserStart, QStringLiteral("true")});
    m_formTable.insert(QStringLiteral("ping"), {nullptr, nullptr, ui->cbPing, QStringLiteral("true")});
    m_formTable.insert(QStringLiteral("serverPort"), {ui->lblSrvPort, ui->leSrvPort, nullptr, QStringLiteral("8080")});
    m_formTable.insert(QStringLiteral("serverUrl"), {ui->lblSrvAdr, ui->leSrvAdr, nullptr, QStringLiteral("127.0.0.1")});
    m_formTable.insert(QStringLiteral("useSSL"), {nullptr, nullptr, ui->cbUseSSL, QStringLiteral("false")});
    m_formKeys = m_formTable.keys();
}

MainWindow::~MainWindow()
{
    stopBrowser();
    leaveSession();
    for (QTimer *timer : {m_reconnectTimer, m_connectRetryTimer, m_pongTimer, m_pongLateTimer, m_openTimer}) {
        if (timer)
            timer->stop();
    }
    // The printer thread ends here, while the log still writes and before the application
    // object goes away under it.
    if (m_printerManager)
        m_printerManager->stop();
    delete m_logManager;
    m_logManager = nullptr;
    delete ui;
}

void MainWindow::init(QMap<QString, QVariant> settings)
{
    m_settings = settings;
    m_commandLineKeys = settings.keys();

    buildConfigPanel();

    if (!m_logManager) {
        m_logManager = new LogManager(configurationFolder(), readIniGroup(iniFilePath(), QStringLiteral("Log")), nullptr);
        m_logManager->setLogFileName(QStringLiteral("VortaDevService"));
        m_logManager->startLogging();
    }

    // These live until the process ends, whatever happens to the window: the application
    // object owns them, so they are released with it and not merely abandoned.
    QObject *const processLifetime = QCoreApplication::instance();

    m_localServer = new LocalServerForFront(processLifetime);

    m_printerManager = new PrinterManager(processLifetime);
    connect(m_printerManager, &PrinterManager::objectChanged, this, &MainWindow::onObjectChanged);

    // Precise timers: the intervals are the session's contract (coarse ones fire up to 5 % early).
    const SessionTimings &timings = SessionTimings::current();
    const auto makeTimer = [processLifetime](int intervalMs, bool singleShot) {
        auto *timer = new QTimer(processLifetime);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(singleShot);
        timer->setInterval(intervalMs);
        return timer;
    };
    m_reconnectTimer = makeTimer(timings.reconnectMs, true);
    m_pingTimer = makeTimer(timings.pingMs, true);
    m_connectRetryTimer = makeTimer(timings.connectRetryMs, false);
    connect(m_reconnectTimer, &QTimer::timeout, this, &MainWindow::onTimerReconnect);
    connect(m_pingTimer, &QTimer::timeout, this, &MainWindow::testPing);
    connect(m_connectRetryTimer, &QTimer::timeout, this, &MainWindow::onTimerStomConnect);
    m_pongLateTimer = makeTimer(timings.lowQualityMs + 1, true);
    m_pongTimer = makeTimer(timings.deadLinkMs, true);
    m_openTimer = makeTimer(timings.openTimeoutMs, true);
    connect(m_pongLateTimer, &QTimer::timeout, this, &MainWindow::onPongLate);
    connect(m_pongTimer, &QTimer::timeout, this, &MainWindow::onPongTimeout);
    connect(m_openTimer, &QTimer::timeout, this, &MainWindow::onOpenTimeout);

    reconfig(m_settings);

    getServerAdres();
    getSubPath();

    connect(&m_socket, &QWebSocket::connected, this, &MainWindow::onConnected);
    connect(&m_socket, &QWebSocket::disconnected, this, &MainWindow::onDisconnected);
    connect(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, &MainWindow::onError);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &MainWindow::onTextMessageReceived);
    connect(&m_socket, &QWebSocket::binaryMessageReceived, this, &MainWindow::onBinaryMessageReceived);
    connect(&m_socket, &QWebSocket::bytesWritten, this, &MainWindow::onBytesWritten);
    connect(&m_socket, &QWebSocket::pong, this, &MainWindow::pong_);
    connect(&m_socket, &QWebSocket::aboutToClose, this, &MainWindow::onAboutToClose);

    openConnection();

    m_printerManager->start();

    m_browser = new BrowserSupervisor(processLifetime);
    startBrowser();
}

void MainWindow::reconfig(QMap<QString, QVariant> &settings)
{
    const QString path = iniFilePath();
    if (QFile::exists(path)) {
        qDebug() << "reading settings from file : " << path;
        const QVariantMap fileMap = readIniGroup(path, QStringLiteral("Common"));
        for (const QString &key : qAsConst(m_formKeys)) {
            const FormEntry entry = m_formTable.value(key);
            if (!settings.contains(key)) {
                settings[key] = fileMap.contains(key) ? fileMap.value(key) : QVariant(entry.defaultValue.toString());
                setFieldText(entry, fieldText(entry).remove(cmdMarker));
            }
            const QVariant value = settings.value(key);
            if (entry.label && entry.lineEdit)
                entry.lineEdit->setText(value.toString());
            if (entry.checkBox)
                entry.checkBox->setChecked(value.toBool());
        }
        qDebug() << "settings " << fileMap;
    } else {
        for (const QString &key : qAsConst(m_formKeys)) {
            const FormEntry entry = m_formTable.value(key);
            setFieldText(entry, fieldText(entry).remove(cmdMarker));
        }
        qWarning() << "settings file : " << path << " not exist";
    }
    rememberShownValues();
}

void MainWindow::rememberShownValues()
{
    for (const QString &key : qAsConst(m_formKeys))
        m_shownValues.insert(key, fieldValue(m_formTable.value(key)));
}

QVariant MainWindow::defaultSetting(const QString &key) const
{
    return m_formTable.value(key).defaultValue;
}

QString MainWindow::fieldText(const FormEntry &entry)
{
    if (entry.label && entry.lineEdit)
        return entry.label->text();
    if (entry.checkBox)
        return entry.checkBox->text();
    return QString();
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
    connect(m_spoiler, &Spoiler::click, this, &MainWindow::onClickSpoiler);
    connect(m_spoiler, &Spoiler::stop_animation, this, &MainWindow::onStopAnimation);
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
    // Edits the operator has not saved yet are kept.
    if (!m_loadedConfigText.isEmpty() && m_loadedConfigText != m_configEditor->toPlainText())
        return;
    m_loadedConfigText.clear();
    const QString path = iniFilePath();
    QFile file(path);
    // Opening for writing creates a missing file; one the agent may not write is shown all
    // the same, read-only.
    bool readOnly = false;
    bool opened = file.open(QIODevice::ReadWrite);
    if (!opened && file.exists()) {
        opened = file.open(QIODevice::ReadOnly);
        readOnly = opened;
    }
    if (opened) {
        IniFile ini;
        ini.setContent(file.readAll());
        file.close();
        m_configEditor->setPlainText(ini.text());
    } else {
        m_configEditor->setPlainText(QStringLiteral("Файл конфигурации не найден"));
    }
    m_configEditor->setReadOnly(readOnly);
    m_configNote->setVisible(readOnly);
    // The notice itself is no edit of the operator's.
    m_loadedConfigText = m_configEditor->toPlainText();
}
