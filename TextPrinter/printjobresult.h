// What became of one ticket: where it went and whether all of it got there. A ticket command
// that carries a "jobId" (the window's test ticket) is answered with this, as the
// notification "onPrintResult", so the asker learns the job's own outcome rather than guessing
// it from the printer's state.
#pragma once

#include <QString>
#include <QVariantMap>

struct PrintJobResult
{
    enum class Target { None, Queue, File, Port };
    enum class Failure {
        None,
        NotStarted,      // the printer object was not started
        NoDestination,   // no such queue, or the output file could not be made
        NothingWritten,  // the toolkit wrote nothing into the output file
        PortClosed,      // the serial port is not open, or closed while writing
        Stalled,         // the serial printer stopped taking bytes
        Stopped,         // the agent was ending
        Refused,         // the ticket had no text to print
    };

    QString id;
    Target target = Target::None;
    QString name;     // queue name, file path or port name
    qint64 bytes = 0; // bytes the serial port took
    qint64 size = 0;  // bytes the serial ticket had
    Failure failure = Failure::None;

    bool printed() const { return failure == Failure::None; }
    // For the log: "queue", "file", "port" or "none"; "printed" or why not, in a word.
    QString targetName() const;
    QString failureName() const;

    // Crosses threads as a plain map of copied values.
    QVariantMap toMap() const;
    static PrintJobResult fromMap(const QVariantMap &map);
};
