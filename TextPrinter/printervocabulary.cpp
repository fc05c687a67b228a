// The ticket payload's keys, written and read only here.
#include "printervocabulary.h"

namespace {
const QString htmlKey = QStringLiteral("htmlText");
const QString styleSheetKey = QStringLiteral("styleSheet");
const QString jobIdKey = QStringLiteral("jobId");
} // namespace

QVariantMap TicketPayload::toMap() const
{
    QVariantMap map{{htmlKey, htmlText}};
    // Null, not empty, is what leaves a key out: a style sheet set to "" is still written, while
    // an untouched member is not.
    if (!styleSheet.isNull())
        map.insert(styleSheetKey, styleSheet);
    if (!jobId.isNull())
        map.insert(jobIdKey, jobId);
    return map;
}

TicketPayload TicketPayload::fromVariant(const QVariant &data)
{
    const QVariantMap map = data.toMap();
    TicketPayload payload;
    // A key that is absent, or data that is no map, gives a null string, which toMap() then leaves
    // out again for styleSheet and jobId.
    payload.htmlText = map.value(htmlKey).toString();
    payload.styleSheet = map.value(styleSheetKey).toString();
    payload.jobId = map.value(jobIdKey).toString();
    return payload;
}

bool TicketPayload::hasHtmlText(const QVariant &data)
{
    return data.toMap().contains(htmlKey);
}
