// What the save button and the configuration panel do with the INI file, without any widget:
// the settings read at start-up, the file's text for the panel, and a save of the form's values
// or of the edited text that answers with what happened and what the window shows.
#pragma once

#include "commonsettings.h"

#include <QString>
#include <QVariantMap>

#include <optional>

class CommonSettingsSaver
{
public:
    struct Outcome
    {
        enum class Result {
            Saved,          // the file now holds the values or the text
            NothingChanged, // the file already held the form's values: not one byte was written
            NoFile,         // there is no file to save the form's values into
            NotSaved,       // writing failed; the text says why
        };
        Result result = Result::Saved;
        // The edited text was what was saved, or tried: the panel keeps what it shows.
        bool rawText = false;
        // The edited text was written: it takes effect only after a restart of the program.
        bool restartAdvised = false;
        // For the status bar.
        QString text;
    };

    // What the panel shows of the file; text is a notice when the file cannot be opened.
    struct PanelText
    {
        QString text;
        bool readOnly = false;
    };

    explicit CommonSettingsSaver(const QString &iniPath) : m_path(iniPath) {}

    // The settings of the group "Common": the command line completed from the file, when it
    // exists (said in the log either way).
    CommonSettings read(const QMap<QString, QVariant> &commandLine, bool *fileExists) const;

    // The file's text for the panel, or nothing while the panel holds edits not saved yet.
    // Opening it may create a missing file. The window hands back what its editor then shows
    // with editorShows.
    std::optional<PanelText> panelText(const QString &editorText);
    // The editor now shows the file as it is: that text counts as no edit.
    void editorShows(const QString &editorText) { m_shownText = editorText; }

    // Takes the form's values into common and saves them, or, when the panel's text was edited,
    // that text (which then wins over the form in the file).
    Outcome save(CommonSettings &common, const QVariantMap &fieldValues, const QString &editorText);

private:
    Outcome saveFormValues(CommonSettings &common) const;
    Outcome saveRawText(CommonSettings &common, const QString &editorText);
    QString notSavedText(const QString &reason) const;

    QString m_path;
    QString m_shownText; // the panel's text as last loaded or saved
};
