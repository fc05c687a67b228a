// What the Spring tests share: the agent configured for the Spring server and printing to PDF
// files, the server's events about one device, and tickets of a chosen size.
#pragma once

#include "agentprocess.h"
#include "e2esupport.h"
#include "springserver.h"
#include "testimages.h"

#include <QImage>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QString>

namespace SpringFixture {

inline QString ini(quint16 port, const QString &devId, const QString &folder, const QString &common = QString())
{
    return QStringLiteral("[Common]\nserverPort=%1\nDevID=%2\nbrowserstart=false\n%4"
                          "[Printer]\nprinterType=typical\noutputFile=%3\n")
        .arg(port).arg(devId, folder, common);
}

// The status event exactly as the agent serialises it.
inline QString statusBody(const QString &status)
{
    return QStringLiteral("{\n    \"data\": \"%1\",\n    \"event\": \"printer_change_status\"\n}\n").arg(status);
}

inline std::function<bool(const QJsonObject &)> frame(const QString &command, const QString &destination = QString())
{
    return [=](const QJsonObject &e) {
        return e.value(QStringLiteral("event")) == QLatin1String("frame")
            && e.value(QStringLiteral("command")).toString() == command
            && (destination.isEmpty() || e.value(QStringLiteral("destination")).toString() == destination);
    };
}

inline std::function<bool(const QJsonObject &)> status(const QString &devId)
{
    return [=](const QJsonObject &e) {
        return e.value(QStringLiteral("event")) == QLatin1String("status")
            && e.value(QStringLiteral("device")).toString() == devId;
    };
}

inline std::function<bool(const QJsonObject &)> closedSession(const QString &session)
{
    return [=](const QJsonObject &e) {
        return e.value(QStringLiteral("event")) == QLatin1String("closed")
            && e.value(QStringLiteral("session")).toString() == session;
    };
}

inline QString commandChannel(const QString &devId)
{
    return QStringLiteral("/device/%1/command").arg(devId);
}

// A ticket of about `bytes` bytes of HTML: the marker text and a PNG of noise (which does not
// compress) as a data URI, the way templates carry logos.
inline QString ticketOfSize(const QString &marker, int bytes)
{
    QString html;
    // The PNG's size is close to its pixels' once its rows are stored; grown until it is enough.
    for (int side = qMax(8, int(std::sqrt(bytes / 4.0))); html.size() < bytes; side += 8) {
        QImage noise(side, side, QImage::Format_RGB888);
        QRandomGenerator pixels{quint32(side)};
        for (int y = 0; y < side; ++y) {
            uchar *line = noise.scanLine(y);
            for (int x = 0; x < side * 3; ++x)
                line[x] = uchar(pixels.bounded(256));
        }
        html = QStringLiteral("<p>%1</p><img width=\"200\" src=\"%2\"/>").arg(marker, TestImages::pngDataUri(noise));
    }
    return html;
}

} // namespace SpringFixture
