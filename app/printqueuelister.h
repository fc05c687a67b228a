// The spooler's queues, asked for on a thread of its own: a spooler that hangs (a stopped
// scheduler holds the question for minutes) never holds the main thread. The answer comes
// as a signal whenever it comes; a warning says when it has not come within the time-out.
#pragma once

#include <QElapsedTimer>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

// The system's print queues as the printer code sees them.
struct PrintQueues
{
    QStringList names;
    QString defaultName; // empty: the system has no default printer
};
Q_DECLARE_METATYPE(PrintQueues)

class PrintQueueLister : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 5000;
    // The time-out of listers made without one, in one place so tests can shorten it.
    static int &timeoutMs()
    {
        static int ms = DefaultTimeoutMs;
        return ms;
    }

    explicit PrintQueueLister(QObject *parent = nullptr) : PrintQueueLister(timeoutMs(), parent) {}
    PrintQueueLister(int answerTimeoutMs, QObject *parent);
    ~PrintQueueLister() override;

    // Asks the spooler unless a question is open. Asked while one is open, the spooler is
    // asked once more when it answers, so the answer is never older than the request; a
    // spooler that hangs holds one question at a time, never a pile of them.
    void list();
    bool isWaiting() const { return m_waiting; }
    // The last answer (no names before the first).
    bool hasAnswer() const { return m_answered; }
    PrintQueues queues() const { return m_queues; }

signals:
    void listed(const PrintQueues &queues);
    // The open question has outlived the time-out; its answer still comes as listed().
    void notAnswered(int timeoutMs);

private:
    struct Channel;
    // Runs on the worker: the spooler's answer, posted back while the lister exists.
    static void ask(std::shared_ptr<Channel> channel);
    void onAnswer(const PrintQueues &queues);
    void onTimeout();

    std::shared_ptr<Channel> m_channel;
    QTimer m_timeout;
    QElapsedTimer m_asked;
    PrintQueues m_queues;
    bool m_waiting = false;
    bool m_again = false;
    bool m_late = false;
    bool m_answered = false;
};
