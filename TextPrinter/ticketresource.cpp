// Resolution of ticket resource names and their bounded decoding.
#include "ticketresource.h"

#include "loggedtext.h"

#include <QBuffer>
#include <QColorSpace>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

namespace TicketResource {

namespace {

// The result is always false, so a caller can set the reason and fail in one return statement; why
// may be null when nobody wants the reason.
bool refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

bool readDataUri(const QString &name, QByteArray *bytes, QString *why)
{
    // The first comma ends the header, so later commas belong to the payload.
    const int comma = name.indexOf(QLatin1Char(','));
    if (comma < 0)
        return refuse(why, QStringLiteral("a data: URI without a comma"));
    // Base64 takes four characters for three bytes; the check comes before any decoding.
    if (name.size() - comma - 1 > kMaxBytes / 3 * 4 + 4)
        return refuse(why, QStringLiteral("larger than %1 bytes").arg(kMaxBytes));
    const QByteArray payload = name.mid(comma + 1).toLatin1();
    // The marker counts only directly before the comma, as in "data:image/png;base64,". Percent
    // escapes are undone before the Base64 decoding, because a URI may carry "+" or "=" as %2B or
    // %3D.
    const bool base64 = name.left(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive);
    *bytes = base64 ? QByteArray::fromBase64(QByteArray::fromPercentEncoding(payload))
                    : QByteArray::fromPercentEncoding(payload);
    // The earlier check is only an estimate: it lets 11184812 characters through, which as Base64
    // can give 8388609 bytes, one more than kMaxBytes, and as plain text more still.
    if (bytes->size() > kMaxBytes)
        return refuse(why, QStringLiteral("larger than %1 bytes").arg(kMaxBytes));
    return true;
}

// A drive letter ("C:/logo.png") parses as a one-letter URL scheme.
bool isDrivePath(const QString &name)
{
    // The length test comes first so that at(2) exists. "C:logo.png" does not match and is then
    // taken as a URL with the scheme "c".
    return name.size() >= 3 && name.at(0).isLetter() && name.at(1) == QLatin1Char(':')
        && (name.at(2) == QLatin1Char('/') || name.at(2) == QLatin1Char('\\'));
}

} // namespace

QString loggedName(const QString &name)
{
    return LoggedText::cut(name, 120);
}

// Forms are tried in order: data: URI, compiled-in resource, local path. The first two fill bytes
// and leave path empty, the last fills path and leaves bytes empty; read() tells them apart by
// that.
bool locate(const QString &name, const QUrl &base, Source *source, QString *why)
{
    *source = Source();
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return refuse(why, QStringLiteral("no name"));
    if (trimmed.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        if (!readDataUri(trimmed, &source->bytes, why))
            return false;
        // The hash is taken over the decoded bytes, so the same picture written as Base64 and as
        // percent escapes shares one key, whatever media type the header names.
        source->key = QStringLiteral("data:")
            + QString::fromLatin1(QCryptographicHash::hash(source->bytes, QCryptographicHash::Sha256).toHex());
        source->size = source->bytes.size();
        return true;
    }

    // The program's own compiled-in resources are memory, not files.
    if (trimmed.startsWith(QLatin1String(":/")) || trimmed.startsWith(QLatin1String("qrc:"), Qt::CaseInsensitive)) {
        // Both spellings become the ":/" form QFile opens: "qrc:/img/logo.png" turns into
        // ":/img/logo.png".
        const QString path = trimmed.startsWith(QLatin1Char(':')) ? trimmed : QLatin1Char(':') + QUrl(trimmed).path();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return refuse(why, QStringLiteral("no such resource"));
        if (file.size() > kMaxBytes)
            return refuse(why, QStringLiteral("larger than %1 bytes").arg(kMaxBytes));
        source->bytes = file.readAll();
        source->key = QDir::cleanPath(path);
        source->size = source->bytes.size();
        return true;
    }

    QString path;
    // This has to come before QUrl sees the name, or the drive letter would be refused as an
    // unknown scheme.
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
            // The text is used as written, not the parsed URL's path, so a "%" or "#" in a plain
            // file name stays part of that name.
            path = trimmed;
        }
    }
    // A share of another machine ("//server/share", "\\server\share") is the network too.
    if (path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1String("\\\\")))
        return refuse(why, QStringLiteral("a file on another host is not fetched"));
    // With base "/t/ticket.html" or the folder "/t", "img/a.png" becomes "/t/img/a.png". Without a
    // local base the path stays relative to the working folder.
    if (QFileInfo(path).isRelative() && base.isLocalFile()) {
        const QFileInfo baseInfo(base.toLocalFile());
        const QString folder = baseInfo.isDir() ? baseInfo.absoluteFilePath() : baseInfo.absolutePath();
        path = QDir(folder).filePath(path);
    }
    // Resolving a name reads no file: a FIFO or a device is refused only when it is read.
    const QFileInfo info(path);
    // Empty when the file does not exist. The name still resolves then, with a key from the
    // cleaned absolute path, and the failure shows up in readRegularFile().
    const QString canonical = info.canonicalFilePath();
    source->path = canonical.isEmpty() ? path : canonical;
    source->key = sameFileKey(canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical);
    // Not compared with kMaxBytes here; the limit for files is applied when they are read.
    source->size = info.size();
    source->modified = info.lastModified().toMSecsSinceEpoch();
    return true;
}

bool read(const QString &name, const QUrl &base, QByteArray *bytes, QString *why)
{
    bytes->clear();
    Source source;
    if (!locate(name, base, &source, why))
        return false;
    // An empty path means locate() already holds the payload, even if that payload has no bytes.
    if (source.path.isEmpty()) {
        *bytes = source.bytes;
        return true;
    }
    return readRegularFile(source.path, kMaxBytes, bytes, why);
}

QByteArray pixelChunksOnly(const QByteArray &bytes)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!bytes.startsWith(signature))
        return bytes;
    // What the decoder needs for the pixels and their colours; text, profiles, time stamps,
    // suggested palettes and unknown chunks cost memory and draw nothing.
    static const char *const kept[] = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA", "cHRM", "sRGB", "sBIT", "bKGD", "pHYs"};
    QByteArray result;
    result.reserve(bytes.size());
    result.append(signature);
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    qint64 at = signature.size();
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of checksum, so 12 bytes is the
    // smallest. The condition also keeps the length and type reads inside the buffer.
    while (at + 12 <= bytes.size()) {
        // Big-endian; the top byte is widened before the shift so that a length of 2^31 or more
        // stays positive.
        const qint64 length = qint64(data[at]) << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
        // A chunk that runs past the end is cut off with what follows: the decoder then fails
        // or draws what came before.
        if (length > bytes.size() - at - 12)
            break;
        const QByteArray type = bytes.mid(int(at + 4), 4);
        const bool keep = std::any_of(std::begin(kept), std::end(kept), [&](const char *name) { return type == name; });
        if (keep)
            result.append(bytes.constData() + at, int(length + 12));
        // Dropped chunks are stepped over the same way. An IHDR with 13 bytes of data at 8 moves
        // the position to 33.
        at += length + 12;
        if (type == "IEND")
            break;
    }
    return result;
}

namespace {

qint64 pixelBytes(const QSize &size, QImage::Format format)
{
    const int bits = format == QImage::Format_Invalid ? 32 : int(QImage::toPixelFormat(format).bitsPerPixel());
    // Rows are padded to whole 32-bit words: 100 pixels at 24 bits are 2400 bits, 75 words, 300
    // bytes. An unknown format is counted as 32 bits.
    return (qint64(size.width()) * bits + 31) / 32 * 4 * size.height();
}

QString tooManyPixels(const QSize &size, qint64 maxPixels)
{
    return QStringLiteral("%1 x %2 pixels, more than %3").arg(size.width()).arg(size.height()).arg(maxPixels);
}

QString tooManyBytes(qint64 bytes, qint64 maxBytes)
{
    return QStringLiteral("%1 bytes of pixels, more than %2").arg(bytes).arg(maxBytes);
}

// The same pixels without the text a decoder attached to them.
QImage withoutText(const QImage &image)
{
    if (image.textKeys().isEmpty())
        return image;
    QImage clean(image.size(), image.format());
    if (clean.isNull())
        return clean;
    // Pixels are copied row by row into a new image, which starts without text. Only the
    // attributes set below survive the copy, so another one that matters must be added there.
    const int line = std::min(image.bytesPerLine(), clean.bytesPerLine());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(clean.scanLine(y), image.constScanLine(y), size_t(line));
    clean.setColorTable(image.colorTable());
    clean.setDotsPerMeterX(image.dotsPerMeterX());
    clean.setDotsPerMeterY(image.dotsPerMeterY());
    clean.setOffset(image.offset());
    clean.setColorSpace(image.colorSpace());
    return clean;
}

} // namespace

QImage decode(const QByteArray &bytes, qint64 maxPixels, qint64 maxPixelBytes, QString *why)
{
    QByteArray pixels = pixelChunksOnly(bytes);
    QBuffer buffer(&pixels);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The header tells the size before any pixel is allocated: a small file can describe a
    // picture of gigabytes.
    const QSize size = reader.size();
    // Some formats do not tell their size up front; for them only the checks after reading apply.
    if (size.isValid()) {
        // Multiplied in 64 bits: 65536 x 65536 would overflow an int.
        if (qint64(size.width()) * size.height() > maxPixels) {
            refuse(why, tooManyPixels(size, maxPixels));
            return QImage();
        }
        const qint64 expected = pixelBytes(size, reader.imageFormat());
        if (expected > maxPixelBytes) {
            refuse(why, tooManyBytes(expected, maxPixelBytes));
            return QImage();
        }
    }
    const QImage result = withoutText(reader.read());
    if (result.isNull()) {
        refuse(why, QStringLiteral("not an image: ") + reader.errorString());
        return QImage();
    }
    // Both limits are checked again on the real result, since the header's size may be missing and
    // the decoded format may differ from the announced one.
    if (qint64(result.width()) * result.height() > maxPixels) {
        refuse(why, tooManyPixels(result.size(), maxPixels));
        return QImage();
    }
    if (result.sizeInBytes() > maxPixelBytes) {
        refuse(why, tooManyBytes(result.sizeInBytes(), maxPixelBytes));
        return QImage();
    }
    return result;
}

QImage image(const QString &name, const QUrl &base, QString *why, qint64 maxPixels)
{
    QByteArray bytes;
    if (!read(name, base, &bytes, why))
        return QImage();
    // The byte limit is switched off here, leaving maxPixels as the only bound on the decoded
    // picture.
    return decode(bytes, maxPixels, std::numeric_limits<qint64>::max(), why);
}

} // namespace TicketResource
