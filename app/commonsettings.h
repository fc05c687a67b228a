// The connection and browser settings of the group "Common": the eight keys with their
// defaults, the three sources they come from (command line, file, default), which window
// fields keep their "[cmd]" marker, and what a save writes back to the file.
#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

class CommonSettings
{
public:
    // What the end of a field's text says about where its value came from.
    enum class Marker { None, CommandLine, Session };

    static const QString &commandLineMarker(); // "[cmd]"
    static const QString &sessionMarker();     // "[session]"
    // The eight keys, in key order (the order of the form and of every pass over it).
    static const QStringList &keys();
    // The built-in default of a key, as text; invalid for a key outside the eight.
    static QVariant defaultValue(const QString &key);
    // A field's text as its marker makes it, from the text the form was built with (which
    // carries "[cmd]").
    static QString fieldText(const QString &formText, Marker marker);

    // The values given on the command line; every field starts with the "[cmd]" marker.
    explicit CommonSettings(const QMap<QString, QVariant> &commandLine = QMap<QString, QVariant>());

    // Completes the map from the file's group "Common" and the defaults, when the file exists:
    // the command line wins per key. Without the file the map keeps the command-line entries
    // only. Either way a key not given on the command line loses its marker, and without the
    // file every key does.
    void complete(bool fileExists, const QVariantMap &fileGroup);

    // The settings map as the session, the link check and the browser launcher read it.
    const QMap<QString, QVariant> &map() const { return m_values; }
    // The value in force: the map's, or the default when the map lacks the key.
    QVariant value(const QString &key) const;
    Marker marker(const QString &key) const { return m_markers.value(key, Marker::None); }

    // The fields now show these values (after completion or a save): a field still showing
    // its value was not changed by the operator.
    void setShown(const QVariantMap &fieldValues);
    // Takes the fields' values as the operator left them. A field changed since it was shown
    // replaces the value in force; one that came from the command line and now differs from
    // it gets the "[session]" marker. Returns the keys whose marker changed.
    QStringList takeFields(const QVariantMap &fieldValues);

    // What a save of the form writes into the file's group "Common": the values the operator
    // changed here and not saved yet, and the command-line values. A default the file never held
    // stays out of it unless the operator chose it, so a later change of the default still
    // reaches this kiosk.
    QVariantMap valuesToWrite(const QVariantMap &fileGroup) const;
    // The file now holds the changes (written by the form or replaced by the raw text).
    void markSaved() { m_unsaved.clear(); }
    bool hasUnsavedChanges() const { return !m_unsaved.isEmpty(); }

private:
    QMap<QString, QVariant> m_values;
    QSet<QString> m_commandLineKeys;
    QMap<QString, Marker> m_markers;
    QVariantMap m_shown;
    QSet<QString> m_unsaved;
};
