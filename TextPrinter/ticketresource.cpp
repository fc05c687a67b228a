// Resolution of ticket resource names and their bounded decoding.
#include "ticketresource.h"

#include "loggedtext.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

namespace TicketResource {

namespace {

bool refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

bool readDataUri(const QString &name, QByteArray *bytes, QString *why)
{
    const int comma = name.indexOf(QLatin1Char(','));
    if (comma < 0)
        return refuse(why, QStringLiteral("a data: URI without a comma"));
    // Base64 takes four characters for three bytes; the check comes before any decoding.
    if (name.size() - comma - 1 > kMaxBytes / 3 * 4 + 4)
        return refuse(why, QStringLiteral("larger than %1 bytes").arg(kMaxBytes));
    const QByteArray payload = name.mid(comma + 1).toLatin1();
    const bool base64 = name.left(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive);
    *bytes = base64 ? QByteArray::fromBase64(QByteArray::fromPercentEncoding(payload))
                    : QByteArray::fromPercentEncoding(payload);
    if (bytes->size() > kMaxBytes)
        return refuse(why, QStringLiteral("larger than %1 bytes").arg(kMaxBytes));
    return true;
}

// A drive letter ("C:/logo.png") parses as a one-letter URL scheme.
bool isDrivePath(const QString &name)
{
    return name.size() >= 3 && name.at(0).isLetter() && name.at(1) == QLatin1Char(':')
        && (name.at(2) == QLatin1Char('/') || name.at(2) == QLatin1Char('\\'));
}

} // namespace

QString loggedName(const QString &name)
{
    return LoggedText::cut(name, 120);
}

bool read(const QString &name, const QUrl &base, QByteArray *bytes, QString *why)
{
    bytes->clear();
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return refuse(why, QStringLiteral("no name"));
    if (trimmed.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return readDataUri(trimmed, bytes, why);

    // The program's own compiled-in resources are memory, not files.
    if (trimmed.startsWith(QLatin1String(":/")) || trimmed.startsWith(QLatin1String("qrc:"), Qt::CaseInsensitive)) {
        const QString path = trimmed.startsWith(QLatin1Char(':')) ? trimmed : QLatin1Char(':') + QUrl(trimmed).path();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return refuse(why, QStringLiteral("no such resource"));
        if (file.size() > kMaxBytes)
            return refuse(why, QStringLiteral("larger than %1 bytes").arg(kMaxBytes));
        *bytes = file.readAll();
        return true;
    }

    QString path;
    if (isDrivePath(trimmed)) {
        path = trimmed;
    } else {
        const QUrl url(trimmed);
        if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0) {
            if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
                return refuse(why, QStringLiteral("a file on another host is not fetched"));
            path = url.toLocalFile();
        } else if (!url.scheme().isEmpty()) {
            return refuse(why, QStringLiteral("only data: URIs and local files are loaded"));
        } else {
            path = trimmed;
        }
    }
    // A share of another machine ("//server/share", "\\server\share") is the network too.
    if (path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1String("\\\\")))
        return refuse(why, QStringLiteral("a file on another host is not fetched"));
    if (QFileInfo(path).isRelative() && base.isLocalFile()) {
        const QFileInfo baseInfo(base.toLocalFile());
        const QString folder = baseInfo.isDir() ? baseInfo.absoluteFilePath() : baseInfo.absolutePath();
        path = QDir(folder).filePath(path);
    }
    return readRegularFile(path, kMaxBytes, bytes, why);
}

QImage image(const QString &name, const QUrl &base, QString *why, qint64 maxPixels)
{
    QByteArray bytes;
    if (!read(name, base, &bytes, why))
        return QImage();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The header tells the size before any pixel is allocated: a small file can describe a
    // picture of gigabytes.
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > maxPixels) {
        refuse(why, QStringLiteral("%1 x %2 pixels, more than %3").arg(size.width()).arg(size.height()).arg(maxPixels));
        return QImage();
    }
    QImage result = reader.read();
    if (result.isNull()) {
        refuse(why, QStringLiteral("not an image: ") + reader.errorString());
        return QImage();
    }
    if (qint64(result.width()) * result.height() > maxPixels) {
        refuse(why, QStringLiteral("%1 x %2 pixels, more than %3").arg(result.width()).arg(result.height()).arg(maxPixels));
        return QImage();
    }
    return result;
}

} // namespace TicketResource
