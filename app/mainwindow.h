// The agent's central object: the operator window, the settings map, the server session,
// and the owner of the log manager, the local server, the printer manager and the browser.
#pragma once

#include "commonsettings.h"
#include "printerstatusrelay.h"
#include "sessioncounters.h"
#include "statusreport.h"
#include "printertype.h"
#include "serverlinkbounds.h"
#include "stompframebuffer.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QVariant>
#include <QWebSocket>

class QCheckBox;
class QDateTime;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTimer;
class BrowserSupervisor;
class WindowOnTop;
class LocalServerForFront;
class LogManager;
class PrinterManager;
class PrinterPanelWidget;
class PrinterSetup;
class Spoiler;
struct serverMassage;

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

    // --- server session ---
    QString getServerAdres();
    QString getSubPath();
    void sendFrame(QByteArray frame);

    // Read access for the operator panel and for tests.
    const QMap<QString, QVariant> &settings() const { return m_common.map(); }
    SessionState sessionState() const { return m_sessionState; }
    QString serverUrl() const { return m_serverUrl; }
    QString subscriptionChannel() const { return m_subPath; }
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
    void onPongLate();
    void onPongTimeout();
    void onOpenTimeout();
    void abortAttempt();
    void onAboutToClose();

    // --- window ---
    void onClickSpoiler(bool click);
    void onStopAnimation();
    void on_pBSaveParam_clicked();
    void on_pbOpenBrowser_clicked();

private:
    // --- server session ---
    void textMessageProcessing(QString text);
    void getMessageData(serverMassage message);
    void setSessionState(SessionState state);
    void openConnection();
    void leaveSession();
    void stopWatchdog();
    void sendStatusEvent(const QString &status);
    // Bytes of one message; text, when it came as a text message, is the same message decoded.
    void processReceived(QByteArray bytes, const QString &text);
    void logDrops(const QList<StompFrameBuffer::Drop> &drops);

    // --- window ---
    void buildConfigPanel();
    void loadConfigText();
    QVariantMap fieldValues() const;
    void showMarkers();
    QString saveFormValues(const QString &path);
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

    // Server session, all on the GUI thread.
    QWebSocket m_socket;
    ServerLinkBounds m_linkBounds{m_socket};
    QTimer *m_reconnectTimer = nullptr;
    QTimer *m_pingTimer = nullptr;
    QTimer *m_connectRetryTimer = nullptr;
    QTimer *m_pongTimer = nullptr;      // dead-link check while a ping is unanswered
    QTimer *m_pongLateTimer = nullptr;  // an unanswered ping older than the threshold
    QTimer *m_openTimer = nullptr;
    SessionState m_sessionState = NoConnection;
    QStringList m_statusTexts;
    QString m_serverUrl;
    QString m_subPath;
    int m_subscriptionCounter = 0;
    bool m_socketConnected = false;
    // Frames spread over several messages of the current connection.
    StompFrameBuffer m_frameBuffer;
    // CONNECT frames sent on the current connection that no CONNECTED has answered.
    int m_unansweredConnects = 0;
    // A close frame was sent or answered on the current connection: its close code is the
    // connection's own, not one left from an earlier connection.
    bool m_closeFrameSeen = false;
    // The dead-link watchdog: when the server was last heard (any message or pong), whether a
    // ping waits for its pong, and whether this connection's server answers pings at all.
    QElapsedTimer m_lastHeard;
    bool m_pingOutstanding = false;
    bool m_serverAnswersPings = false;
    // Counts disconnections and attempts, so a deferred "no connection" text knows it is stale.
    quint64 m_attempt = 0;
    PrinterStatusRelay m_statusRelay;
    SessionCounters m_sessionCounters;
    QElapsedTimer m_upTime = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();

    // Settings and form.
    CommonSettings m_common;
    QMap<QString, FormEntry> m_formTable;
    Spoiler *m_spoiler = nullptr;
    QPlainTextEdit *m_configEditor = nullptr;
    QString m_loadedConfigText;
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
