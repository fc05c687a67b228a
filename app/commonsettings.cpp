// The group "Common" as a value: sources, markers and what a save writes.
#include "commonsettings.h"

#include "config.h"
#include "platformdefaults.h"
#include "settingkeys.h"

const QString &CommonSettings::commandLineMarker()
{
    static const QString marker = QStringLiteral("[cmd]");
    return marker;
}

const QString &CommonSettings::sessionMarker()
{
    static const QString marker = QStringLiteral("[session]");
    return marker;
}

// Built on first use, so defaultBrowserPath() is asked once. The keys of this map are also the
// full list of settings the group knows.
static const QMap<QString, QVariant> &defaults()
{
    static const QMap<QString, QVariant> values = {
        {SettingKey::DevID, QStringLiteral("1")},
        {SettingKey::browser, defaultBrowserPath()},
        {SettingKey::browserparam, QStringLiteral("http://127.0.0.1:8080/")},
        {SettingKey::browserstart, QStringLiteral("true")},
        {SettingKey::ping, QStringLiteral("true")},
        {SettingKey::serverPort, QStringLiteral("8080")},
        {SettingKey::serverUrl, QStringLiteral("127.0.0.1")},
        {SettingKey::useSSL, QStringLiteral("false")},
    };
    return values;
}

// The order is the sorted one of QMap, not the order in which the defaults are written.
const QStringList &CommonSettings::keys()
{
    static const QStringList k = defaults().keys();
    return k;
}

QVariant CommonSettings::defaultValue(const QString &key)
{
    return defaults().value(key);
}

// With Marker::Session "8080[cmd]" becomes "8080[session]", with Marker::None it becomes "8080";
// command-line text is returned as it came.
QString CommonSettings::fieldText(const QString &formText, Marker marker)
{
    switch (marker) {
    case Marker::CommandLine:
        return formText;
    case Marker::Session:
        return QString(formText).remove(commandLineMarker()) + sessionMarker();
    case Marker::None:
        break;
    }
    return QString(formText).remove(commandLineMarker());
}

// Every key starts out marked as coming from the command line; complete() takes the mark off those
// that did not.
CommonSettings::CommonSettings(const QMap<QString, QVariant> &commandLine)
    : m_values(commandLine)
{
    for (auto it = commandLine.cbegin(); it != commandLine.cend(); ++it)
        m_commandLineKeys.insert(it.key());
    for (const QString &key : keys())
        m_markers.insert(key, Marker::CommandLine);
}

// A command-line value wins over the file and keeps its marker. Without a file no values are
// filled in, value() falls back to the defaults, and every marker becomes None.
void CommonSettings::complete(bool fileExists, const QVariantMap &fileGroup)
{
    for (const QString &key : keys()) {
        if (fileExists && m_values.contains(key))
            continue;
        if (fileExists)
            m_values.insert(key, fileGroup.contains(key) ? fileGroup.value(key) : QVariant(defaultValue(key).toString()));
        m_markers.insert(key, Marker::None);
    }
}

QVariant CommonSettings::value(const QString &key) const
{
    return m_values.value(key, defaultValue(key));
}

void CommonSettings::setShown(const QVariantMap &fieldValues)
{
    m_shown = fieldValues;
}

// Takes over only the fields that differ from what was last shown, and returns the keys whose
// marker went from command line to session.
QStringList CommonSettings::takeFields(const QVariantMap &fieldValues)
{
    QStringList remarked;
    for (const QString &formKey : keys()) {
        const QString key = formKey.trimmed();
        if (key.isEmpty() || !fieldValues.contains(formKey))
            continue;
        // Without an INI file the fields were never filled: their empty texts and unchecked
        // boxes must not clear the settings in force.
        const QVariant field = fieldValues.value(formKey);
        if (field == m_shown.value(formKey))
            continue;
        if (marker(formKey) == Marker::CommandLine && field != m_values.value(key)) {
            m_markers.insert(formKey, Marker::Session);
            remarked.append(formKey);
        }
        m_values.insert(key, field);
        m_unsaved.insert(key);
    }
    // The new baseline: a second call with the same fields changes nothing.
    m_shown = fieldValues;
    return remarked;
}

QVariantMap CommonSettings::valuesToWrite(const QVariantMap &fileGroup) const
{
    QVariantMap values;
    for (const QString &key : keys()) {
        const bool changedHere = m_unsaved.contains(key);
        const QVariant current = m_values.value(key);
        // Values that merely came from the file or the defaults are not written back; only form
        // edits and command-line keys are.
        if (!current.isValid() || (!changedHere && !m_commandLineKeys.contains(key)))
            continue;
        // A command-line value equal to the default adds no new key: "-port 8080" is left out
        // while the file has no serverPort, but written when it has one. "-port 9000" is written
        // either way.
        if (!changedHere && !fileGroup.contains(key) && sameIniValue(defaultValue(key), current))
            continue;
        values.insert(key, current);
    }
    return values;
}
