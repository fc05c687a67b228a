// Collects the log messages of a stretch of test code, to check that something was or was
// not logged (QTest::ignoreMessage only checks that a message came).
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class PrintLogCapture
{
public:
    PrintLogCapture()
    {
        instance() = this;
        m_previous = qInstallMessageHandler(&PrintLogCapture::handler);
    }
    ~PrintLogCapture()
    {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }

    QStringList messages(QtMsgType type) const
    {
        QMutexLocker lock(&m_mutex);
        QStringList out;
        for (const auto &entry : m_entries)
            if (entry.first == type)
                out << entry.second;
        return out;
    }
    QStringList all() const
    {
        QMutexLocker lock(&m_mutex);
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
    static PrintLogCapture *&instance()
    {
        static PrintLogCapture *current = nullptr;
        return current;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        PrintLogCapture *self = instance();
        if (!self)
            return;
        {
            QMutexLocker lock(&self->m_mutex);
            self->m_entries.append(qMakePair(type, message));
        }
        if (self->m_previous && type != QtDebugMsg)
            self->m_previous(type, context, message);
    }

    mutable QMutex m_mutex;
    QList<QPair<QtMsgType, QString>> m_entries;
    QtMessageHandler m_previous = nullptr;
};
