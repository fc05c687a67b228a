// Once-only and capped configuration warnings.
#include "configwarnings.h"

#include <QDebug>
#include <QMutexLocker>

ConfigWarnings::Batch::~Batch()
{
    if (m_notShown > 0)
        ConfigWarnings::instance()->warn(
            QStringLiteral("%1 more of this kind not listed: %2").arg(m_notShown).arg(m_kind),
            QStringLiteral("Ещё замечаний этого рода, не перечисленных здесь: %1 (%2)").arg(m_notShown).arg(m_shownKind));
}

void ConfigWarnings::Batch::warn(const QString &text, const QString &shown)
{
    if (m_given >= MaxPerKind) {
        ++m_notShown;
        return;
    }
    ++m_given;
    ConfigWarnings::instance()->warn(text, shown);
}

ConfigWarnings *ConfigWarnings::instance()
{
    // Never destroyed: warnings may come while static objects are torn down.
    static ConfigWarnings *const warnings = new ConfigWarnings;
    return warnings;
}

bool ConfigWarnings::firstTime(const QString &text)
{
    QMutexLocker locker(&m_lock);
    if (m_given.contains(text))
        return false;
    m_given.insert(text);
    return true;
}

bool ConfigWarnings::give(QtMsgType type, const QString &text, const QString &shown)
{
    if (!firstTime(text))
        return false;
    {
        QMutexLocker locker(&m_lock);
        if (m_kept.size() < MaxKept) {
            m_kept << text;
            m_keptShown << shown;
        }
    }
    if (type == QtCriticalMsg)
        qCritical().noquote() << text;
    else
        qWarning().noquote() << text;
    emit warned(text);
    return true;
}

bool ConfigWarnings::warn(const QString &text, const QString &shown)
{
    return give(QtWarningMsg, text, shown);
}

bool ConfigWarnings::error(const QString &text, const QString &shown)
{
    return give(QtCriticalMsg, text, shown);
}

void ConfigWarnings::note(const QString &text)
{
    if (firstTime(text))
        qInfo().noquote() << text;
}

QStringList ConfigWarnings::warnings() const
{
    QMutexLocker locker(&m_lock);
    return m_kept;
}

QStringList ConfigWarnings::shownWarnings() const
{
    QMutexLocker locker(&m_lock);
    return m_keptShown;
}
