#include "restartrecord.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

QString RestartRecordFile::fileName(const QString &logFolder)
{
    return QDir(logFolder).filePath(QStringLiteral("supervisor-restarts.json"));
}

RestartRecord readRestartRecord(const QString &logFolder)
{
    RestartRecord record;
    QFile file(RestartRecordFile::fileName(logFolder));
    if (!file.open(QIODevice::ReadOnly) || file.size() > RestartRecordFile::maxBytes)
        return record;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(RestartRecordFile::maxBytes));
    const QJsonValue restarts = document.object().value(QLatin1String("restarts"));
    if (!document.isObject() || !restarts.isDouble() || restarts.toDouble() < 0)
        return record;
    record.restarts = restarts.toInt();
    record.lastReason = document.object().value(QLatin1String("lastReason")).toString();
    record.lastAt = QDateTime::fromString(document.object().value(QLatin1String("lastAt")).toString(), Qt::ISODate);
    record.found = true;
    return record;
}

bool writeRestartRecord(const QString &logFolder, const RestartRecord &record)
{
    QJsonObject object{{QLatin1String("restarts"), record.restarts}};
    object.insert(QLatin1String("lastReason"), record.lastReason.isEmpty() ? QJsonValue() : QJsonValue(record.lastReason));
    object.insert(QLatin1String("lastAt"),
                  record.lastAt.isValid() ? QJsonValue(record.lastAt.toUTC().toString(Qt::ISODate)) : QJsonValue());
    // Written whole and renamed, so the agent never reads half a record.
    QSaveFile file(RestartRecordFile::fileName(logFolder));
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(object).toJson(QJsonDocument::Compact)) >= 0
        && file.commit();
}
