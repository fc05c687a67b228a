// The save of the settings form and of the configuration panel's text.
#include "commonsettingssaver.h"

#include "config.h"
#include "inifile.h"
#include "secretmask.h"
#include "settingkeys.h"

#include <QDebug>
#include <QFile>

namespace {

const QString savedText = QStringLiteral("Настройки сохранены");

} // namespace

CommonSettings CommonSettingsSaver::read(const QMap<QString, QVariant> &commandLine, bool *fileExists) const
{
    CommonSettings common(commandLine);
    *fileExists = QFile::exists(m_path);
    if (*fileExists) {
        qDebug() << "reading settings from file : " << m_path;
        const QVariantMap fileMap = readIniGroup(m_path, SettingKey::Common);
        common.complete(true, fileMap);
        qDebug() << "settings " << maskedSettings(fileMap);
    } else {
        common.complete(false, QVariantMap());
        qWarning() << "settings file : " << m_path << " not exist";
    }
    return common;
}

std::optional<CommonSettingsSaver::PanelText> CommonSettingsSaver::panelText(const QString &editorText)
{
    // Edits the operator has not saved yet are kept.
    if (!m_shownText.isEmpty() && m_shownText != editorText)
        return std::nullopt;
    m_shownText.clear();
    QFile file(m_path);
    // Opening for writing creates a missing file; one the agent may not write is shown all
    // the same, read-only.
    PanelText shown;
    bool opened = file.open(QIODevice::ReadWrite);
    if (!opened && file.exists()) {
        opened = file.open(QIODevice::ReadOnly);
        shown.readOnly = opened;
    }
    if (opened) {
        IniFile ini;
        ini.setContent(file.readAll());
        shown.text = ini.text();
    } else {
        shown.text = QStringLiteral("Файл конфигурации не найден");
    }
    return shown;
}

CommonSettingsSaver::Outcome CommonSettingsSaver::save(CommonSettings &common, const QVariantMap &fieldValues,
                                                       const QString &editorText)
{
    common.takeFields(fieldValues);
    const bool fileExists = QFile::exists(m_path);
    if (!fileExists)
        qWarning() << "settings file : " << m_path << " not exist";
    // The raw text, when edited, is what the file finally holds (a missing file is created), so
    // the form is not written.
    if (editorText != m_shownText)
        return saveRawText(common, editorText);
    if (!fileExists)
        return {Outcome::Result::NoFile, false, false, QStringLiteral("Файл конфигурации не найден: ") + m_path};
    return saveFormValues(common);
}

CommonSettingsSaver::Outcome CommonSettingsSaver::saveFormValues(CommonSettings &common) const
{
    IniFile before;
    before.load(m_path);
    QVariantMap fileGroup;
    for (const QString &key : CommonSettings::keys()) {
        const QVariant inFile = before.value(SettingKey::Common, key);
        if (inFile.isValid())
            fileGroup.insert(key, inFile);
    }
    QString reason;
    if (!writeIniGroup(m_path, SettingKey::Common, common.valuesToWrite(fileGroup), &reason))
        return {Outcome::Result::NotSaved, false, false, notSavedText(reason)};
    common.markSaved();
    IniFile after;
    after.load(m_path);
    const bool changed = after.content() != before.content();
    return {changed ? Outcome::Result::Saved : Outcome::Result::NothingChanged, false, false, savedText};
}

CommonSettingsSaver::Outcome CommonSettingsSaver::saveRawText(CommonSettings &common, const QString &editorText)
{
    IniFile current; // its encoding, byte-order mark and line ends are kept
    QString reason;
    current.load(m_path, &reason);
    if (!IniFile::writeAtomically(m_path, current.encodeText(editorText), &reason)) {
        qWarning() << "settings file : " << m_path << " not saved: " << reason;
        return {Outcome::Result::NotSaved, true, false, notSavedText(reason)};
    }
    // The panel now shows the file as it is, so a later save of the form alone does not write
    // this text again.
    m_shownText = editorText;
    common.markSaved(); // the raw text wins
    return {Outcome::Result::Saved, true, true, savedText};
}

QString CommonSettingsSaver::notSavedText(const QString &reason) const
{
    return QStringLiteral("Не удалось сохранить файл конфигурации %1: %2").arg(m_path, reason);
}
