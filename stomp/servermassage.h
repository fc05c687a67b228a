// A frame received from the server, split into its command, its raw header lines and its body.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct serverMassage
{
    serverMassage() = default;
    // Splits at blank lines: the first part is the head, the rest, trimmed and without NULs, the body.
    // content-length is not consulted, and header lines are kept as received ("key:value").
    explicit serverMassage(const QString &text);

    // One WebSocket message may carry several frames. Splits text after each NUL that ends a
    // frame: one followed, past any heart-beat line feeds, by the end of the text or by the
    // command line of a server frame (CONNECTED, MESSAGE, RECEIPT, ERROR). A NUL inside a body
    // does not split. Each piece keeps its NUL; heart-beats before a frame stay in front of it.
    // A text holding one frame comes back whole.
    static QStringList splitFrames(const QString &text);
    // The same split on the UTF-8 bytes of messages (the rule looks only at ASCII characters).
    static QList<QByteArray> splitFrames(const QByteArray &bytes);

    // Past any heart-beat line feeds, bytes begin with the command line of a server frame.
    static bool startsWithFrame(const QByteArray &bytes);
    // Past any heart-beat line feeds, bytes begin with a server frame's command line or with a
    // beginning of one ("MESS"): what a frame cut off early looks like.
    static bool mayStartFrame(const QByteArray &bytes);

    QString command;
    QStringList headers;
    QString body;
};
