// INI file location and group access.
#include "config.h"

#include <QFileInfo>
#include <QSettings>
#include <QTextCodec>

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

QVariantMap readIniGroup(const QString &fileName, const QString &group)
{
    QSettings settings(fileName, QSettings::IniFormat);
    settings.setIniCodec(iniTextCodec());
    settings.beginGroup(group);
    QVariantMap values;
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys)
        values.insert(key, settings.value(key));
    settings.endGroup();
    return values;
}

void writeIniGroup(const QString &fileName, const QString &group, const QVariantMap &values)
{
    if (group.trimmed().isEmpty() || values.isEmpty())
        return;
    QSettings settings(fileName, QSettings::IniFormat);
    settings.setIniCodec(iniTextCodec());
    settings.beginGroup(group);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QString key = it.key().trimmed();
        if (!key.isEmpty() && !it.value().isNull())
            settings.setValue(key, it.value());
    }
    settings.endGroup();
}
