// The decoder table of server events, and the log lines of a MESSAGE body.
#include "servercommand.h"

#include "linerate.h"
#include "loggedtext.h"
#include "printervocabulary.h"
#include "servermassage.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

ServerCommand printCommand(const QVariantMap &map)
{
    const QVariantMap data = map.value(QStringLiteral("data")).toMap();
    const QVariantMap ticketTemplate = data.value(QStringLiteral("ticketTemplate")).toMap();
    TicketPayload payload;
    payload.htmlText = ticketTemplate.value(QStringLiteral("patternRu")).toString();
    return ServerCommand{ServerCommand::Kind::Print, PrinterCommand::printTemplate(), payload.toMap()};
}

struct DecoderRow
{
    const char *event;  // compared without regard to case
    ServerCommand (*decode)(const QVariantMap &map);
};

const DecoderRow decoders[] = {
    {"print", printCommand},
};

} // namespace

std::optional<ServerCommand> decodeServerCommand(const serverMassage &message)
{
    if (message.body.isEmpty()) {
        if (LineRate::admit(QStringLiteral("empty messages")))
            qDebug() << "Message data is empty!";
        return std::nullopt;
    }
    const bool logged = LineRate::admit(QStringLiteral("message bodies"));
    if (logged)
        qDebug() << "Message body :" << message.body.size() << "characters";

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(message.body.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (logged)
            qWarning() << "Error JSON parsing:" << parseError.errorString();
        return std::nullopt;
    }
    if (document.isEmpty()) {
        if (logged)
            qWarning() << "JSON document is empty!";
        return std::nullopt;
    }

    // A top-level array converts to an empty map, which carries no event.
    const QVariantMap map = document.toVariant().toMap();
    const QString event = map.value(QStringLiteral("event")).toString();
    for (const DecoderRow &row : decoders) {
        if (event.compare(QLatin1String(row.event), Qt::CaseInsensitive) != 0)
            continue;
        // A ticket's text is logged where it is printed.
        if (logged)
            qDebug() << "JSON to map: keys" << LoggedText(map.keys().join(QStringLiteral(", ")));
        return row.decode(map);
    }
    // Not a command: its content, cut, is all the log has of it.
    if (logged)
        qDebug() << "JSON to map:" << LoggedText(QString::fromUtf8(QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact)));
    return std::nullopt;
}
