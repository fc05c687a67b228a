// The job result as the map that the notification carries.
#include "printjobresult.h"

// Converts a print result to a map and back, and gives its enum values readable names. The enums
// travel as plain integers, so fromMap() checks their range before casting, and the name lookups
// index their tables with the values unchecked. The "printed" entry is computed for the receiver
// and is not read back.
QVariantMap PrintJobResult::toMap() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("target"), int(target)},
            {QStringLiteral("name"), name},
            {QStringLiteral("bytes"), bytes},
            {QStringLiteral("size"), size},
            {QStringLiteral("failure"), int(failure)},
            {QStringLiteral("printed"), printed()}};
}

PrintJobResult PrintJobResult::fromMap(const QVariantMap &map)
{
    PrintJobResult result;
    result.id = map.value(QStringLiteral("id")).toString();
    const int target = map.value(QStringLiteral("target")).toInt();
    // A number outside the enum, such as 99, becomes None, which also keeps targetName() inside
    // its table.
    result.target = target >= int(Target::None) && target <= int(Target::Port) ? Target(target) : Target::None;
    result.name = map.value(QStringLiteral("name")).toString();
    result.bytes = map.value(QStringLiteral("bytes")).toLongLong();
    result.size = map.value(QStringLiteral("size")).toLongLong();
    // A map without this key counts as Refused, so an incomplete result is not taken for a printed
    // ticket.
    const int failure = map.value(QStringLiteral("failure"), int(Failure::Refused)).toInt();
    result.failure = failure >= int(Failure::None) && failure <= int(Failure::Refused) ? Failure(failure) : Failure::Refused;
    return result;
}

QString PrintJobResult::targetName() const
{
    static const char *const names[] = {"none", "queue", "file", "port"};
    return QString::fromLatin1(names[int(target)]);
}

QString PrintJobResult::failureName() const
{
    // The order must follow the numeric values of Failure; a new value needs its text at the same
    // position.
    static const char *const names[] = {"printed",     "printer not started", "no such queue or file",
                                        "nothing written", "port closed",     "printer takes no data",
                                        "stopped",     "nothing to print"};
    return QString::fromLatin1(names[int(failure)]);
}
