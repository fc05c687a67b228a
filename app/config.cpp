// INI file location and group access.
#include "config.h"

#include <QDebug>
#include <QFileInfo>
#include <QSettings>
#include <QTextCodec>

#include <new>

QString organizationFolder()
{
    const QSettings probe(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("VortaWeb"));
    const QString fileName = probe.fileName();
    const QString folder = fileName.isEmpty() ? QString() : QFileInfo(fileName).path();
    return folder + QStringLiteral("/VortaWeb");
}

QString configurationFolder()
{
    return organizationFolder() + QStringLiteral("/VortaDevService");
}

QString iniFilePath()
{
    // A function-local static is initialised once, also when two threads get here first.
    static const QString path = QStringLiteral("%1/%2/%3")
                                    .arg(organizationFolder(), QStringLiteral("VortaDevService"),
                                         QStringLiteral("VortaDevService.ini"));
    return path;
}

namespace {

// The toolkit decodes values written as "@Variant(...)" with its binary stream reader, and a
// damaged element count there makes it ask for an impossible amount of memory, which it
// reports by throwing. Such a file is treated like any other unreadable one: it reads as
// empty and is not rewritten, and the agent goes on with its defaults.
template <typename Access>
bool guardedSettingsAccess(const QString &fileName, Access access)
{
    try {
        access();
        return true;
    } catch (const std::bad_alloc &) {
        qWarning() << "settings file : " << fileName << " holds a value that cannot be decoded; file ignored";
        return false;
    }
}

} // namespace

QVariantMap readIniGroup(const QString &fileName, const QString &group)
{
    QVariantMap values;
    const bool read = guardedSettingsAccess(fileName, [&] {
        QSettings settings(fileName, QSettings::IniFormat);
        settings.setIniCodec(iniTextCodec());
        settings.beginGroup(group);
        const QStringList keys = settings.allKeys();
        for (const QString &key : keys)
            values.insert(key, settings.value(key));
        settings.endGroup();
    });
    return read ? values : QVariantMap();
}

void writeIniGroup(const QString &fileName, const QString &group, const QVariantMap &values)
{
    if (group.trimmed().isEmpty() || values.isEmpty())
        return;
    guardedSettingsAccess(fileName, [&] {
        QSettings settings(fileName, QSettings::IniFormat);
        settings.setIniCodec(iniTextCodec());
        // Reading first: a file that cannot be decoded must not be rewritten from a partial view.
        settings.allKeys();
        settings.beginGroup(group);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            const QString key = it.key().trimmed();
            if (!key.isEmpty() && !it.value().isNull())
                settings.setValue(key, it.value());
        }
        settings.endGroup();
    });
}
