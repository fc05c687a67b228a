// The agent's central object: the operator window, the settings map, the server session,
// and the owner of the log manager, the local server, the printer manager and the browser.
#pragma once

#include "commonsettings.h"
#include "commonsettingssaver.h"
#include "statusreport.h"
#include "printertype.h"
#include "serversession.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QVariant>

class QCheckBox;
class QDateTime;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class BrowserSupervisor;
class WindowOnTop;
class LocalServerForFront;
class LogManager;
class PrinterManager;
class PrinterPanelWidget;
class PrinterSetup;
class Spoiler;

namespace Ui {
class MainWindow;
}

// One row of the form table: the window fields of one setting, and the field's text as the
// form was built (with its "[cmd]" marker).
struct FormEntry
{
    QLabel *label = nullptr;
    QLineEdit *lineEdit = nullptr;
    QCheckBox *checkBox = nullptr;
    QString formText;
};

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Session states; each is also the index of its status bar text.
    enum SessionState { NoConnection = 0, Connecting = 1, Connected = 2, LowQuality = 3, ConnectionError = 4 };

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    void init(QMap<QString, QVariant> settings);
    // The command line the program was started with, taken before the toolkit removed its own
    // options from it; the restart prompt starts the program again with it.
    void setRestartCommand(const QStringList &arguments) { m_restartCommand = arguments; }
    void reconfig(QMap<QString, QVariant> &settings);

    // --- server session, carried by m_session ---
    QString getServerAdres();
    QString getSubPath();
    void sendFrame(QByteArray frame);

    // Read access for the operator panel, the status report and tests.
    const QMap<QString, QVariant> &settings() const { return m_common.map(); }
    SessionState sessionState() const { return SessionState(int(m_session.state())); }
    QString serverUrl() const { return m_session.serverUrl(); }
    QString subscriptionChannel() const { return m_session.subscriptionChannel(); }
    const ServerSession &session() const { return m_session; }
    // Everything "--status" tells, read from the session, the printer manager and the window.
    AgentStatus statusSnapshot() const;
    // The counters' line the agent writes when it ends.
    QString countersLine() const;

public slots:
    void onObjectChanged(QString command, QVariant data);
    // A second start with -gui asked for the window: shown and raised. A window shown this way
    // only hides when closed; the agent goes on.
    void showOnRequest();

signals:
    // The restart prompt is about to start the new process, which must not find this agent
    // answering; restartFailed when it could not be started and this agent goes on.
    void restartStarting();
    void restartFailed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    // --- server session ---
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void onTextMessageReceived(QString message);
    void onBinaryMessageReceived(QByteArray data);
    void onBytesWritten(qint64 bytes);
    void onTimerReconnect();
    void onTimerStomConnect();
    void testPing();
    void pong_(quint64 elapsedTime, const QByteArray &payload);

    // --- window ---
    void onClickSpoiler(bool click);
    void onStopAnimation();
    void on_pBSaveParam_clicked();
    void on_pbOpenBrowser_clicked();

private:
    // --- server session ---
    void showSessionState(ServerSession::State state);
    void runServerCommand(const ServerCommand &command);
    // The session reads the settings in force: defaults completed, the last save's values.
    void passSettingsToSession();

    // --- window ---
    void buildConfigPanel();
    void loadConfigText();
    QVariantMap fieldValues() const;
    void showMarkers();
    void showSaveProblem(const QString &text);
    void showSettingsFileAccess();
    void showConfigWarnings();
    QVariant setting(const QString &key) const { return m_common.value(key); }
    static void setFieldText(const FormEntry &entry, const QString &text);
    static QVariant fieldValue(const FormEntry &entry);

    // --- printer panel ---
    void buildPrinterPanel();
    void showPrinterState(const QStringList &status);
    void showLastTicket(const QDateTime &when);
    void saveSupportBundle(const QString &folder);

    // --- browser and saving ---
    void startBrowser();
    void stopBrowser();
    bool askRestart();

    Ui::MainWindow *ui;

    // The server session, on the GUI thread.
    ServerSession m_session;  // a child, so that the window holds all it started
    QElapsedTimer m_upTime = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();

    // Settings and form.
    CommonSettings m_common;
    CommonSettingsSaver m_settingsSaver;
    QMap<QString, FormEntry> m_formTable;
    Spoiler *m_spoiler = nullptr;
    QPlainTextEdit *m_configEditor = nullptr;
    QLabel *m_configNote = nullptr;
    QLabel *m_saveProblem = nullptr;  // the last save's outcome
    QLabel *m_accessNote = nullptr;   // why a save would fail, shown before any edit
    QLabel *m_configWarnings = nullptr; // the configuration's warnings, as logged
    QStringList m_restartCommand;
    bool m_hideOnClose = false;
    bool m_noDisplayLogged = false;

    // The printer panel and what stands behind it.
    PrinterPanelWidget *m_printerPanel = nullptr;
    PrinterSetup *m_printerSetup = nullptr;

    // Owned subsystems.
    LogManager *m_logManager = nullptr;
    LocalServerForFront *m_localServer = nullptr;
    PrinterManager *m_printerManager = nullptr;
    BrowserSupervisor *m_browser = nullptr;
    // Above the kiosk browser while the window is shown and a browser is started.
    WindowOnTop *m_onTop = nullptr;
};
