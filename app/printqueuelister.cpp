// A question to the spooler on a detached worker, its answer queued back to the lister.
#include "printqueuelister.h"

#include "spoolerqueue.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

#include <system_error>
#include <thread>

// The worker's way back. The lister cuts it when it goes, so a worker still held by the
// spooler when the agent ends finds nobody to answer and touches nothing that is gone.
struct PrintQueueLister::Channel
{
    QMutex lock;
    PrintQueueLister *lister = nullptr;
};

PrintQueueLister::PrintQueueLister(int answerTimeoutMs, QObject *parent)
    : QObject(parent), m_channel(std::make_shared<Channel>())
{
    qRegisterMetaType<PrintQueues>();
    m_channel->lister = this;
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(answerTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, &PrintQueueLister::onTimeout);
}

PrintQueueLister::~PrintQueueLister()
{
    QMutexLocker locker(&m_channel->lock);
    m_channel->lister = nullptr;
}

void PrintQueueLister::list()
{
    if (m_waiting) {
        m_again = true;
        return;
    }
    m_waiting = true;
    m_asked.start();
    m_timeout.start();
    const std::shared_ptr<Channel> channel = m_channel;
    try {
        std::thread(&PrintQueueLister::ask, channel).detach();
    } catch (const std::system_error &error) {
        m_timeout.stop();
        m_waiting = false;
        qWarning() << "the print queues are not listed: no thread for the question:" << error.what();
    }
}

void PrintQueueLister::ask(std::shared_ptr<Channel> channel)
{
    const SpoolerQueueNames answer = listSpoolerQueues();
    PrintQueues queues;
    for (const std::string &name : answer.names)
        queues.names << QString::fromStdString(name);
    queues.defaultName = QString::fromStdString(answer.defaultName);
    QMutexLocker locker(&channel->lock);
    if (PrintQueueLister *const lister = channel->lister)
        QMetaObject::invokeMethod(lister, [lister, queues] { lister->onAnswer(queues); }, Qt::QueuedConnection);
}

void PrintQueueLister::onTimeout()
{
    if (!m_waiting || m_late)
        return;
    m_late = true;
    qWarning().noquote() << QStringLiteral("the print spooler has not answered the list of print queues within %1 ms: "
                                           "the agent goes on without it; the list and its checks follow when it answers")
                                .arg(m_timeout.interval());
    emit notAnswered(m_timeout.interval());
}

void PrintQueueLister::onAnswer(const PrintQueues &queues)
{
    m_timeout.stop();
    if (m_late)
        qInfo().noquote() << QStringLiteral("the print spooler answered the list of print queues after %1 ms")
                                 .arg(m_asked.elapsed());
    m_waiting = false;
    m_late = false;
    m_queues = queues;
    m_answered = true;
    emit listed(queues);
    if (m_again) {
        m_again = false;
        list();
    }
}
