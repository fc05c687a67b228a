// Commands the server sends in MESSAGE frames, decoded from their JSON body into the printer
// command they ask for. One row per server event: a new command is one row in servercommand.cpp.
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

struct serverMassage;

struct ServerCommand
{
    enum class Kind { Print };

    Kind kind = Kind::Print;
    QString printerCommand;  // the name PrinterManager::startExecuteCommand takes
    QVariant payload;
};
Q_DECLARE_METATYPE(ServerCommand)

// The body's command, or none (empty, not JSON, an unknown event), with the log lines of each case.
std::optional<ServerCommand> decodeServerCommand(const serverMassage &message);
