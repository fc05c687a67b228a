// Health rules and the status document.
#include "statusreport.h"

#include "printerstatusnames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Where the severity order changes from "nothing prints" to "prints, needs attention soon", and
// from there to the states of normal work.
const QString firstAttentionName = QStringLiteral("PRINTER_STATUS_LOW_PAPER");
const QString firstNormalName = QStringLiteral("PRINTER_STATUS_POWER_SAVE");

enum class NameWeight { Unusable, Attention, Normal };

// Ranks a name by its place in severityOrder(), where both boundary names must occur: were
// firstNormalName not found, its index of -1 would make every name Normal. If the boundaries stood
// at 10 and 15, place 9 would be Unusable, 10 to 14 Attention and 15 Normal. A name not in the
// list is Normal too, so an unfamiliar status raises no alarm.
NameWeight weightOf(const QString &name)
{
    const QStringList &order = PrinterStatusNames::severityOrder();
    const int at = order.indexOf(name);
    if (at < 0 || at >= order.indexOf(firstNormalName))
        return NameWeight::Normal;
    return at < order.indexOf(firstAttentionName) ? NameWeight::Unusable : NameWeight::Attention;
}

// The limit counts UTF-16 units, not bytes. Control characters are replaced one for one, so the
// length stays the same, while JSON would write each as an escape of up to six characters.
QString cut(const QString &text, int limit = StatusReport::textLimitChars)
{
    QString part = text.left(limit);
    for (QChar &c : part) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    }
    return part;
}

// textArray() takes a pointer to a function with one parameter, and default arguments are not part
// of a function's type; hence this wrapper and cutText().
QString cutName(const QString &name)
{
    return cut(name, StatusReport::nameLimitChars);
}

// UTC in whole seconds, so readers need not know the machine's time zone; an invalid time means it
// has not happened and becomes null.
QJsonValue timeOrNull(const QDateTime &when)
{
    return when.isValid() ? QJsonValue(when.toUTC().toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null);
}

QJsonArray textArray(const QStringList &texts, QString (*shorten)(const QString &))
{
    QJsonArray array;
    for (const QString &text : texts.mid(0, StatusReport::stateNamesLimit))
        array.append(shorten(text));
    return array;
}

QString cutText(const QString &text)
{
    return cut(text);
}

} // namespace

QString StatusHealth::name() const
{
    switch (level) {
    case Ok:
        return QStringLiteral("ok");
    case Degraded:
        return QStringLiteral("degraded");
    case Down:
        return QStringLiteral("down");
    }
    // Reached only by a value outside the enum. Without a default case the compiler can warn about
    // a new level that has no name yet.
    return QString();
}

namespace StatusReport {

// Sorts what it finds into two lists and takes the level from which of them is filled: one down
// reason outweighs any number of attention reasons, and with both empty the agent is ok.
StatusHealth evaluate(const AgentStatus &status)
{
    QStringList down;
    QStringList attention;

    const AgentStatus::Server &server = status.server;
    // Exactly 10 seconds is not yet down, 11 is. A shorter gap gives no reason at all, so a brief
    // reconnect leaves the health unchanged. Link quality counts only while subscribed.
    if (server.state != QLatin1String("subscribed") && server.secondsWithoutSubscription > notSubscribedDownSeconds)
        down << QStringLiteral("Not subscribed to the server for %1 s.").arg(server.secondsWithoutSubscription);
    else if (server.state == QLatin1String("subscribed") && server.lowLinkQuality)
        attention << QStringLiteral("The link to the server is of low quality.");

    const AgentStatus::Printer &printer = status.printer;
    if (!printer.configured) {
        down << QStringLiteral("No printer is configured.");
    } else if (printer.printsToFile) {
        // Its spooler state says nothing about files; the folder is what matters.
        if (!printer.folderWritable)
            down << QStringLiteral("The output folder %1 cannot be written.").arg(cut(printer.name));
    } else {
        for (const QString &name : printer.state.mid(0, stateNamesLimit)) {
            // Weighed by the full name: a shortened one would not be found in the order and would
            // pass as Normal.
            const NameWeight weight = weightOf(name);
            if (weight == NameWeight::Unusable)
                down << QStringLiteral("The printer reports %1.").arg(cutName(name));
            else if (weight == NameWeight::Attention)
                attention << QStringLiteral("The printer reports %1.").arg(cutName(name));
        }
    }

    const qint64 refusedAgo = status.tickets.secondsSinceRefused;
    // The lower bound keeps out -1, none refused. 3599 seconds ago still degrades, 3600 no longer
    // does.
    if (refusedAgo >= 0 && refusedAgo < refusedRecentlySeconds)
        attention << QStringLiteral("A ticket was refused %1 s ago.").arg(refusedAgo);

    StatusHealth health;
    health.level = !down.isEmpty() ? StatusHealth::Down : !attention.isEmpty() ? StatusHealth::Degraded : StatusHealth::Ok;
    // Down reasons come first, so when document() keeps only the first 32, attention reasons are
    // dropped before them.
    health.reasons = down + attention;
    return health;
}

QByteArray document(const AgentStatus &status)
{
    // Judged from the same snapshot that is written below, so the health and the figures in one
    // document agree.
    const StatusHealth health = evaluate(status);
    const AgentStatus::Server &server = status.server;
    const AgentStatus::Printer &printer = status.printer;
    const AgentStatus::Tickets &tickets = status.tickets;
    // QJsonObject sorts its keys, so the printed order is alphabetical and not the one here.
    // Values that do not exist yet are written as null rather than left out or given as -1, so the
    // keys are the same in each document.
    const QJsonObject root{
        {QStringLiteral("version"), cut(status.version)},
        {QStringLiteral("pid"), status.pid},
        {QStringLiteral("uptimeSeconds"), status.uptimeSeconds},
        {QStringLiteral("server"),
         QJsonObject{{QStringLiteral("url"), cut(server.url)},
                     {QStringLiteral("state"), server.state},
                     {QStringLiteral("subscribedSince"), timeOrNull(server.subscribedSince)},
                     {QStringLiteral("lastFrameSecondsAgo"),
                      server.lastFrameSecondsAgo >= 0 ? QJsonValue(server.lastFrameSecondsAgo) : QJsonValue(QJsonValue::Null)},
                     {QStringLiteral("reconnects"), server.reconnects},
                     {QStringLiteral("linkQuality"), cut(server.linkQuality)}}},
        {QStringLiteral("printer"),
         QJsonObject{{QStringLiteral("kind"), cut(printer.kind)},
                     {QStringLiteral("name"), cut(printer.name)},
                     {QStringLiteral("state"), textArray(printer.state, cutName)},
                     {QStringLiteral("backlog"), printer.backlog}}},
        {QStringLiteral("tickets"),
         QJsonObject{{QStringLiteral("printed"), tickets.printed},
                     {QStringLiteral("failed"), tickets.failed},
                     {QStringLiteral("refused"), tickets.refused},
                     {QStringLiteral("lastAt"), timeOrNull(tickets.lastAt)},
                     {QStringLiteral("lastResult"),
                      tickets.lastResult.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(cut(tickets.lastResult))}}},
        {QStringLiteral("restarts"), status.restarts.count},
        {QStringLiteral("lastRestart"),
         status.restarts.count == 0
             ? QJsonValue(QJsonValue::Null)
             : QJsonValue(QJsonObject{{QStringLiteral("at"), timeOrNull(status.restarts.lastAt)},
                                      {QStringLiteral("reason"), cut(status.restarts.lastReason)}})},
        {QStringLiteral("health"), health.name()},
        {QStringLiteral("reasons"), textArray(health.reasons, cutText)},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QByteArray unknownDocument(const QString &reason)
{
    // "unknown" is no StatusHealth level, so exitCodeOf() gives unknownExitCode for this document.
    const QJsonObject root{{QStringLiteral("health"), QStringLiteral("unknown")},
                           {QStringLiteral("reasons"), QJsonArray{cut(reason)}}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Needs no error check of its own: bytes that are not JSON, or an object without a text under
// "health", give an empty string, which matches no level and ends in unknownExitCode.
int exitCodeOf(const QByteArray &document)
{
    const QString health = QJsonDocument::fromJson(document).object().value(QStringLiteral("health")).toString();
    // Compares with name(), so the words are spelled in one place; a new level has to be added to
    // this list. "degraded" fails against "ok", matches the second level and returns 1.
    for (const StatusHealth::Level level : {StatusHealth::Ok, StatusHealth::Degraded, StatusHealth::Down}) {
        StatusHealth known;
        known.level = level;
        if (health == known.name())
            return known.exitCode();
    }
    return unknownExitCode;
}

} // namespace StatusReport
