// What a ticket may load besides its own HTML: images and style sheets from data: URIs and from
// regular local files of bounded size. Nothing comes from the network, a device, a FIFO, a
// socket or a folder, so a template can neither stall the printer thread nor exhaust memory.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>

namespace TicketResource {

// A file or data: payload larger than this is refused.
constexpr qint64 kMaxBytes = 8 * 1024 * 1024;
// An image that would decode to more pixels than this (about 64 MiB at 32 bits) is refused.
constexpr qint64 kMaxImagePixels = 16 * 1000 * 1000;
// All the images of one ticket together (about 96 MiB at 32 bits).
constexpr qint64 kMaxTicketImagePixels = 24 * 1000 * 1000;
// All the images of one ticket together in bytes: each file or payload counts once, as the
// bytes read plus the bytes of its decoded pixels.
constexpr qint64 kMaxTicketImageBytes = 128 * 1024 * 1024;

// Where a name leads. A data: URI or a compiled-in resource is its payload; a local file is its
// canonical path with the size and time it had, not yet read. Every name of one file, and
// every data: URI of the same bytes, has the same key.
struct Source
{
    QString key;
    QString path;      // a local file still to read; empty when bytes hold the payload
    QByteArray bytes;
    qint64 size = 0;   // of the file or the payload
    qint64 modified = 0;  // of the file, in ms since the epoch
};

// Resolves name (an HTML src or href) against base when it is relative and base is a local
// folder or file. False with the reason in why when the name is refused.
bool locate(const QString &name, const QUrl &base, Source *source, QString *why);

// The bytes of the resource named by name (an HTML src or href), resolved against base when it
// is relative and base is a local folder or file. False with the reason in why when the name
// is refused or cannot be read.
bool read(const QString &name, const QUrl &base, QByteArray *bytes, QString *why);

// The image of that resource, decoded only when it has at most maxPixels; null with why when
// refused.
QImage image(const QString &name, const QUrl &base, QString *why, qint64 maxPixels = kMaxImagePixels);

// Decodes an image of at most maxPixels whose pixels take at most maxPixelBytes. Only pixels
// are kept: a PNG's text and profile chunks are never inflated, and any text another format
// carries is dropped from the result.
QImage decode(const QByteArray &bytes, qint64 maxPixels, qint64 maxPixelBytes, QString *why);

// A PNG with only the chunks that make its pixels; other bytes as they are. Linear in the size.
QByteArray pixelChunksOnly(const QByteArray &bytes);

// One key for every name of one local file, from its canonical path.
QString sameFileKey(const QString &canonicalPath);

// Reads a regular local file of at most maxBytes without ever blocking on what is not a
// regular file: a FIFO, a device or a socket is refused before it is opened for reading.
bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *why);

// A name as it can appear in a log line, escaped: a data: URI of megabytes is cut.
QString loggedName(const QString &name);

} // namespace TicketResource
