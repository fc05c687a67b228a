// A frame received from the server, split into its command, its raw header lines and its body.
#pragma once

#include <QString>
#include <QStringList>

struct serverMassage
{
    serverMassage() = default;
    // Splits at blank lines: the first part is the head, the rest, trimmed and without NULs, the body.
    // content-length is not consulted, and header lines are kept as received ("key:value").
    explicit serverMassage(const QString &text);

    QString command;
    QStringList headers;
    QString body;
};
