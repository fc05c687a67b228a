// Warnings about the configuration the agent cannot use as written. Each text is logged once per
// process however often the file is read, and its Russian counterpart is kept so that the
// window, when it opens, shows what the log said in the operator's language. A long run of warnings of one kind (a file full of unknown keys) is cut
// after a few lines and summed up in one line with the count.
#pragma once

#include <QMutex>
#include <QObject>
#include <QSet>
#include <QStringList>

class ConfigWarnings : public QObject
{
    Q_OBJECT

public:
    // Warnings of one kind from one pass over the file: the first MaxPerKind are given, the rest
    // only counted and summed up when the batch ends.
    class Batch
    {
    public:
        // kind names the warnings in the log, shownKind in the window.
        Batch(const QString &kind, const QString &shownKind) : m_kind(kind), m_shownKind(shownKind) {}
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;
        void warn(const QString &text, const QString &shown);

    private:
        QString m_kind;
        QString m_shownKind;
        int m_given = 0;
        int m_notShown = 0;
    };

    static constexpr int MaxPerKind = 5;
    // Texts kept for the window; the log has them all.
    static constexpr int MaxKept = 50;

    static ConfigWarnings *instance();

    // Logs text at warning level unless it was given before, and keeps shown, the same in
    // Russian, for the window; true when it was logged now.
    bool warn(const QString &text, const QString &shown);
    // The same at critical level, for a file the agent does not use at all.
    bool error(const QString &text, const QString &shown);
    // A line of the same once-only kind at info level (what was read, and how), not shown in
    // the window.
    void note(const QString &text);
    // Everything warned so far as logged, in order, at most MaxKept texts.
    QStringList warnings() const;
    // The same for the window, in Russian.
    QStringList shownWarnings() const;

signals:
    // Emitted for each text when it is logged (warnings and errors), on the thread that warned;
    // connect queued across threads.
    void warned(const QString &text);

private:
    ConfigWarnings() = default;
    bool firstTime(const QString &text);
    bool give(QtMsgType type, const QString &text, const QString &shown);

    mutable QMutex m_lock;
    QSet<QString> m_given;
    QStringList m_kept;
    QStringList m_keptShown;
};
