// Images for test tickets, made in memory: a PNG as a data: URI, and a filled rectangle as an
// inline image whose laid-out size is known exactly.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

namespace TestImages {

inline QImage filled(int width, int height, const QColor &colour = Qt::black)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

inline QString pngDataUri(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

inline QString boxHtml(int width, int height, const QColor &colour = Qt::black)
{
    return QStringLiteral("<img src=\"%1\" width=\"%2\" height=\"%3\">")
        .arg(pngDataUri(filled(width, height, colour)))
        .arg(width)
        .arg(height);
}

} // namespace TestImages
