// The kiosk browser as a supervised child: its output is discarded as it comes, every start and
// exit is logged, and a browser that ends without being asked (killed, crashed, failed to start)
// is started again after a back-off.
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

    // Starts program with arguments and keeps it running until stop() or release().
    void start(const QString &program, const QStringList &arguments);
    // Ends the browser (kills it, as closing the process does) and stops supervising it.
    void stop();
    // Stops supervising without ending it: a browser no longer managed keeps running.
    void release();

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

    QProcess *m_process;
    QTimer *m_restartTimer;
    QString m_program;
    QStringList m_arguments;
    QElapsedTimer m_running;
    bool m_supervised = false;
    int m_nextDelayMs = 0;
};
