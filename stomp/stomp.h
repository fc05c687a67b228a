// Builders of the frames the agent sends: each returns the complete bytes of one frame.
#pragma once

#include "stompframe.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class Stomp : public QObject
{
    Q_OBJECT
public:
    Stomp() = delete;

    // Every frame ends with NUL and one line feed.
    static QByteArray makeConnect(const QByteArray &login, const QByteArray &passcode);
    // A null transaction writes no transaction header; an empty one writes it with an empty value.
    static QByteArray makeSend(const QByteArray &destination, const QString &body,
                               const QByteArray &transaction = QByteArray(),
                               const StompHeaders &headers = StompHeaders());
    static QByteArray makeSubscribe(const QByteArray &id, const QByteArray &destination,
                                    const StompHeaders &headers = StompHeaders());
    static QByteArray makeUnsubscribe(const QByteArray &id, const QByteArray &destination,
                                      const StompHeaders &headers = StompHeaders());
};
