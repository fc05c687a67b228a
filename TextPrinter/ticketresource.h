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

// The bytes of the resource named by name (an HTML src or href), resolved against base when it
// is relative and base is a local folder or file. False with the reason in why when the name
// is refused or cannot be read.
bool read(const QString &name, const QUrl &base, QByteArray *bytes, QString *why);

// The image of that resource, decoded only when it has at most maxPixels; null with why when
// refused.
QImage image(const QString &name, const QUrl &base, QString *why, qint64 maxPixels = kMaxImagePixels);

// Reads a regular local file of at most maxBytes without ever blocking on what is not a
// regular file: a FIFO, a device or a socket is refused before it is opened for reading.
bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *why);

// A name as it can appear in a log line, escaped: a data: URI of megabytes is cut.
QString loggedName(const QString &name);

} // namespace TicketResource
