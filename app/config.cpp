// INI file location and group access.
#include "config.h"

#include "configwarnings.h"
#include "inifile.h"
#include "settingkeys.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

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

QStringList iniGroupKeys(const QString &group)
{
    if (group.compare(SettingKey::Common, Qt::CaseInsensitive) == 0)
        return {SettingKey::serverUrl, SettingKey::serverPort, SettingKey::DevID,
                SettingKey::useSSL, SettingKey::browser, SettingKey::browserparam,
                SettingKey::browserstart, SettingKey::ping};
    if (group.compare(SettingKey::Log, Qt::CaseInsensitive) == 0)
        return {SettingKey::defaultClearLogDays, SettingKey::logDebug, SettingKey::logPing,
                SettingKey::logPath, SettingKey::clearLogDays};
    if (group.compare(SettingKey::Printer, Qt::CaseInsensitive) == 0)
        return {SettingKey::printerType, SettingKey::Settings, SettingKey::printerName,
                SettingKey::updateInterval, SettingKey::pageSize, SettingKey::orientation,
                SettingKey::customWidth, SettingKey::customHeight, SettingKey::leftMargin,
                SettingKey::topMargin, SettingKey::rightMargin, SettingKey::bottomMargin,
                SettingKey::margins, SettingKey::outputFile, SettingKey::portName,
                SettingKey::UseBuffer};
    return {};
}

QVariantMap readIniGroup(const QString &fileName, const QString &group)
{
    return readIniGroup(fileName, group, iniGroupKeys(group));
}

namespace {

// A warning text composed as the debug stream composes it (texts quoted, items spaced).
template <typename... Items>
QString debugText(const Items &...items)
{
    QString text;
    {
        QDebug stream(&text);
        (void)(stream << ... << items);
    }
    return text.trimmed();
}

constexpr int MaxRepeatsNamed = 5;

QString repeatedKeyText(const QString &fileName, const QString &group, const IniFile::RepeatedKey &key)
{
    // A key a generator wrote thousands of times names its first places only.
    const int named = qMin(key.lines.size(), MaxRepeatsNamed);
    QStringList places;
    for (int i = 0; i < named; ++i)
        places << QStringLiteral("line %1 (%2)").arg(key.lines.at(i)).arg(debugText(key.spellings.at(i)));
    if (key.lines.size() > named)
        places << QStringLiteral("and %1 more").arg(key.lines.size() - named);
    return debugText("settings file : ", fileName, " group", group, "key", key.spellings.first())
        + QStringLiteral(" is written %1 times, on %2: the value of line %3 is used, the others are ignored")
              .arg(key.lines.size())
              .arg(places.join(QStringLiteral(", ")))
              .arg(key.lines.first());
}

// The same warning as the window shows it.
QString shownRepeatedKeyText(const QString &fileName, const QString &group, const IniFile::RepeatedKey &key)
{
    const int named = qMin(key.lines.size(), MaxRepeatsNamed);
    QStringList lines;
    for (int i = 0; i < named; ++i)
        lines << QString::number(key.lines.at(i));
    if (key.lines.size() > named)
        lines << QStringLiteral("и ещё %1").arg(key.lines.size() - named);
    return QStringLiteral("В файле настроек %1 в группе [%2] ключ %3 записан %4 раз(а), в строках %5: "
                          "используется значение строки %6, остальные не учитываются")
        .arg(QDir::toNativeSeparators(fileName), group, key.spellings.first())
        .arg(key.lines.size())
        .arg(lines.join(QStringLiteral(", ")))
        .arg(key.lines.first());
}

} // namespace

QVariantMap readIniGroup(const QString &fileName, const QString &group, const QStringList &knownKeys)
{
    IniFile ini;
    if (!ini.load(fileName))
        return QVariantMap();
    QStringList undecodable;
    QVector<IniFile::RepeatedKey> repeated;
    const QVariantMap asWritten = ini.group(group, &undecodable, &repeated);
    // Editors and the Windows profile functions take the first of a key written twice; an
    // operator who added a line at the end expects the other one, so both are named.
    {
        ConfigWarnings::Batch warnings(debugText("keys written more than once in group", group),
                                       QStringLiteral("ключи, записанные больше одного раза, в группе [%1]").arg(group));
        for (const IniFile::RepeatedKey &key : qAsConst(repeated))
            warnings.warn(repeatedKeyText(fileName, group, key), shownRepeatedKeyText(fileName, group, key));
    }
    // A serialised value with a damaged element count is left out; the rest of the file reads.
    {
        ConfigWarnings::Batch warnings(QStringLiteral("values that cannot be decoded"),
                                       QStringLiteral("значения, которые нельзя прочитать"));
        for (const QString &key : qAsConst(undecodable))
            warnings.warn(debugText("settings file : ", fileName, " holds a value that cannot be decoded; key", key, "ignored"),
                          QStringLiteral("В файле настроек %1 значение ключа %2 нельзя прочитать: оно не используется")
                              .arg(QDir::toNativeSeparators(fileName), key));
    }
    if (knownKeys.isEmpty())
        return asWritten;

    ConfigWarnings::Batch caseWarnings(debugText("keys in another case in group", group),
                                       QStringLiteral("ключи в другом регистре в группе [%1]").arg(group));
    ConfigWarnings::Batch unknownWarnings(debugText("unknown keys in group", group),
                                          QStringLiteral("неизвестные ключи в группе [%1]").arg(group));
    QVariantMap values;
    for (auto it = asWritten.cbegin(); it != asWritten.cend(); ++it) {
        QString key = it.key();
        if (!knownKeys.contains(key)) {
            int index = -1;
            for (int i = 0; i < knownKeys.size() && index < 0; ++i) {
                if (knownKeys.at(i).compare(key, Qt::CaseInsensitive) == 0)
                    index = i;
            }
            if (index >= 0) {
                caseWarnings.warn(debugText("settings file : ", fileName, " group", group, "key", key, "read as",
                                            knownKeys.at(index), "(it matches only without regard to case)"),
                                  QStringLiteral("Группа [%1]: ключ %2 прочитан как %3 (совпадает только без учёта "
                                                 "регистра букв)")
                                      .arg(group, key, knownKeys.at(index)));
                key = knownKeys.at(index);
            } else {
                unknownWarnings.warn(debugText("settings file : ", fileName, " group", group, "unknown key", key,
                                               "is not used"),
                                     QStringLiteral("Группа [%1]: неизвестный ключ %2 не используется").arg(group, key));
            }
        }
        values.insert(key, it.value());
    }
    return values;
}

QStringList Config::warnings()
{
    return ConfigWarnings::instance()->warnings();
}

bool sameIniValue(const QVariant &current, const QVariant &wanted)
{
    if (!current.isValid())
        return false;
    if (wanted.type() == QVariant::Bool)
        return current.canConvert<bool>() && current.toBool() == wanted.toBool();
    if (current.userType() == wanted.userType())
        return current == wanted;
    return current.toString() == wanted.toString();
}

bool writeIniGroup(const QString &fileName, const QString &group, const QVariantMap &values, QString *error)
{
    if (group.trimmed().isEmpty() || values.isEmpty())
        return true;
    IniFile ini;
    QString reason;
    if (ini.load(fileName, &reason)) {
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            const QString key = it.key().trimmed();
            if (key.isEmpty() || it.value().isNull() || sameIniValue(ini.value(group, key), it.value()))
                continue;
            ini.setValue(group, key, it.value());
        }
        if (!ini.isModified() || IniFile::writeAtomically(fileName, ini.content(), &reason))
            return true;
    }
    qWarning() << "settings file : " << fileName << " not saved: " << reason;
    if (error)
        *error = reason;
    return false;
}
