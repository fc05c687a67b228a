// The kiosk browser as a supervised child: its output is discarded as it comes, every start and
// exit is logged, and a browser that ends without being asked (killed, crashed, failed to start)
// is started again after a back-off. It is ended politely: the platform's close request (SIGINT,
// WM_CLOSE), and a kill only when it is still there after a grace period.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStringList>

class QTimer;

// The back-off in one place, so tests can shorten it.
struct BrowserTimings
{
    int firstRestartMs = 1000;    // the first restart after an unexpected exit
    int maxRestartMs = 60000;     // the delay doubles up to this
    int stableRunMs = 5 * 60000;  // a browser that ran this long starts the back-off afresh
    int endGraceMs = 3000;        // from the close request to the kill

    static BrowserTimings &current()
    {
        static BrowserTimings timings;
        return timings;
    }
};

class BrowserSupervisor : public QObject
{
    Q_OBJECT

public:
    explicit BrowserSupervisor(QObject *parent = nullptr);
    ~BrowserSupervisor() override;

    // Starts program with arguments and keeps it running until stop() or release(). A browser
    // still ending is waited for first, so the new one does not hand over to it and exit.
    void start(const QString &program, const QStringList &arguments);
    // Asks the browser to end, kills it after the grace period, and stops supervising it. Returns
    // at once; the end is logged when it comes.
    void stop();
    // Stops supervising without ending it: a browser no longer managed keeps running.
    void release();

    // Whether a stopped browser has not ended yet.
    bool isEnding() const { return m_ending; }
    bool isRunning() const { return m_process->state() != QProcess::NotRunning; }
    qint64 processId() const { return m_process->processId(); }

signals:
    void started(qint64 pid);
    void exited(int exitCode, bool crashed);

private:
    void launch();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onErrorOccurred(QProcess::ProcessError error);
    void scheduleRestart();
    void onGraceOver();

    QProcess *m_process;
    QTimer *m_restartTimer;
    QTimer *m_graceTimer;
    QString m_program;
    QStringList m_arguments;
    QElapsedTimer m_running;
    QElapsedTimer m_endRequested;
    bool m_supervised = false;
    bool m_ending = false;
    bool m_startWhenEnded = false;
    int m_nextDelayMs = 0;
};
