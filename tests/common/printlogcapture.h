// Collects the log messages of a stretch of test code, to check that something was or was
// not logged (QTest::ignoreMessage only checks that a message came).
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <thread>

class PrintLogCapture
{
public:
    PrintLogCapture()
    {
        // The previous handler is published before this object is, so a message from another
        // thread never sees a half-made capture.
        m_previous.store(qInstallMessageHandler(&PrintLogCapture::handler), std::memory_order_release);
        instance().store(this, std::memory_order_release);
    }
    ~PrintLogCapture()
    {
        // A message of another thread may be inside the handler with this object in hand: it
        // goes away only once none is (sequentially consistent with the handler's count).
        instance().store(nullptr);
        while (handlersRunning().load() != 0)
            std::this_thread::yield();
        qInstallMessageHandler(m_previous.load(std::memory_order_acquire));
    }

    QStringList messages(QtMsgType type) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QStringList out;
        for (const auto &entry : m_entries)
            if (entry.first == type)
                out << entry.second;
        return out;
    }
    QStringList all() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QStringList out;
        for (const auto &entry : m_entries)
            out << entry.second;
        return out;
    }
    bool contains(QtMsgType type, const QString &text) const
    {
        const QStringList list = messages(type);
        for (const QString &m : list)
            if (m.contains(text))
                return true;
        return false;
    }

private:
    static std::atomic<PrintLogCapture *> &instance()
    {
        static std::atomic<PrintLogCapture *> current{nullptr};
        return current;
    }
    static std::atomic<int> &handlersRunning()
    {
        static std::atomic<int> count{0};
        return count;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        handlersRunning().fetch_add(1);
        PrintLogCapture *self = instance().load();
        if (self) {
            {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                self->m_entries.append(qMakePair(type, message));
            }
            const QtMessageHandler previous = self->m_previous.load(std::memory_order_acquire);
            if (previous && type != QtDebugMsg)
                previous(type, context, message);
        }
        handlersRunning().fetch_sub(1);
    }

    mutable std::mutex m_mutex;
    QList<QPair<QtMsgType, QString>> m_entries;
    std::atomic<QtMessageHandler> m_previous{nullptr};
};
