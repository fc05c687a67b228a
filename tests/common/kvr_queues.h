// Queues for the status module's tests on the private spooler of tests/common/privatecupsd.h.
#ifndef KVR_QUEUES_H
#define KVR_QUEUES_H

#include "privatecupsd.h"

#include <QFile>

// A raw queue with the given device URI, enabled and accepting jobs.
inline bool addQueue(PrivateCupsd &cupsd, const QString &name, const QString &deviceUri, QString *error)
{
    QString out;
    if (cupsd.run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), name, QStringLiteral("-v"), deviceUri,
                                              QStringLiteral("-E")}, &out))
        return true;
    *error = QStringLiteral("lpadmin for %1 failed: %2").arg(name, out);
    return false;
}

// Stops the spooler; this process's CUPS clients keep pointing at its dead socket rather than
// falling back to a spooler of the machine.
inline void stopSpooler(PrivateCupsd &cupsd)
{
    const QByteArray socket = QFile::encodeName(cupsd.socketPath());
    cupsd.stop();
    qputenv("CUPS_SERVER", socket);
}

#endif
