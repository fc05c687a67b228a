// A page that sends a burst to the echo endpoint and reads everything back, in a process of its
// own (tests/node/echo-burst.js), so the whole burst arrives while the endpoint is busy.
#pragma once

#include "nodepeer.h"

#include <QJsonObject>

namespace EchoBurst {

// Runs the client against port; true once it reported how the burst ended: result holds
// {"event":"done","echoes":n,"bytes":b,"intact":bool} or {"event":"closed","code":c,"echoes":n}.
inline bool run(NodePeer &client, quint16 port, int count, int size, bool binary, QJsonObject *result)
{
    QStringList args{QStringLiteral("--url"), QStringLiteral("ws://127.0.0.1:%1/").arg(port),
                     QStringLiteral("--count"), QString::number(count), QStringLiteral("--size"), QString::number(size)};
    if (binary)
        args << QStringLiteral("--binary");
    if (!client.start(args, NodePeer::NoWait))
        return false;
    return client.waitFor([](const QJsonObject &e) {
        return e.value(QStringLiteral("event")) == QLatin1String("done")
            || e.value(QStringLiteral("event")) == QLatin1String("closed");
    }, 60000, result);
}

} // namespace EchoBurst
