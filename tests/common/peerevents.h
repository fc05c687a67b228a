// The JSON lines the Node test peers (broker.js, scripted-server.js, stomp-client.js) read and
// write: a command to a peer, and a match for the events it reports.
#pragma once

#include <QJsonObject>
#include <QString>

namespace PeerEvents {

// A command line for a peer: {"cmd": name, ...extra}.
inline QJsonObject cmd(const QString &name, const QJsonObject &extra = QJsonObject())
{
    QJsonObject o = extra;
    o.insert(QStringLiteral("cmd"), name);
    return o;
}

// Matches an event line of that name, and of that destination when one is given.
inline auto isEvent(const QString &name, const QString &destination = QString())
{
    return [name, destination](const QJsonObject &e) {
        return e.value(QStringLiteral("event")).toString() == name
            && (destination.isEmpty() || e.value(QStringLiteral("destination")).toString() == destination);
    };
}

} // namespace PeerEvents
