// Image files built byte by byte for tests of image loading: small PNGs whose text chunks
// inflate to megabytes, files of megabytes whose pixels are a single dot, a GIF with a comment.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace HostilePng {

inline quint32 crc32(const QByteArray &bytes, quint32 crc = 0xffffffffu)
{
    for (const char c : bytes) {
        crc ^= uchar(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc;
}

inline QByteArray bigEndian(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char(value >> (24 - 8 * i));
    return out;
}

inline QByteArray chunk(const QByteArray &type, const QByteArray &data)
{
    const QByteArray typed = type + data;
    return bigEndian(quint32(data.size())) + typed + bigEndian(crc32(typed) ^ 0xffffffffu);
}

struct Chunk
{
    QByteArray type;
    QByteArray data;
};

// The chunks of a PNG in their order; an empty list when the bytes are not a whole PNG.
inline QList<Chunk> chunks(const QByteArray &png)
{
    QList<Chunk> out;
    int at = 8;
    while (at + 12 <= png.size()) {
        const auto *d = reinterpret_cast<const uchar *>(png.constData() + at);
        const int length = int(quint32(d[0]) << 24 | quint32(d[1]) << 16 | quint32(d[2]) << 8 | d[3]);
        if (length < 0 || length > png.size() - at - 12)
            break;
        out.append({png.mid(at + 4, 4), png.mid(at + 8, length)});
        at += length + 12;
    }
    return out;
}

inline QStringList chunkTypes(const QByteArray &png)
{
    QStringList out;
    for (const Chunk &c : chunks(png))
        out << QString::fromLatin1(c.type);
    return out;
}

// A one-dot picture saved by the toolkit, with extra chunks right after the header (or, with
// afterPixels, just before the end).
inline QByteArray withChunks(const QByteArray &extra, bool afterPixels = false, const QColor &dot = Qt::black)
{
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(dot);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QByteArray out = png.left(8);
    for (const Chunk &c : chunks(png)) {
        if (c.type == (afterPixels ? "IEND" : "IDAT") && (afterPixels || !out.contains("IDAT")))
            out += extra;
        out += chunk(c.type, c.data);
    }
    return out;
}

// A one-dot picture of exactly size bytes, almost all of them a tEXt chunk of NUL bytes left
// as a hole in the file, so many such files take no disk.
inline bool writeSparse(const QString &path, qint64 size, const QColor &dot)
{
    const QByteArray plain = withChunks(QByteArray(), false, dot);
    const QByteArray head = plain.left(8 + 25);
    const QByteArray tail = plain.mid(8 + 25);
    const QByteArray keyword("Comment\0", 8);
    const qint64 text = size - plain.size() - 12 - keyword.size();
    quint32 crc = crc32(QByteArray("tEXt") + keyword);
    const QByteArray zeros(1 << 20, '\0');
    for (qint64 done = 0; done < text; done += zeros.size())
        crc = crc32(zeros.left(int(qMin<qint64>(zeros.size(), text - done))), crc);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(head + bigEndian(quint32(keyword.size() + text)) + "tEXt" + keyword);
    if (!file.seek(file.pos() + text))
        return false;
    file.write(bigEndian(crc ^ 0xffffffffu) + tail);
    return file.size() == size;
}

// A zTXt chunk whose text inflates to inflated bytes: a few kilobytes for megabytes.
inline QByteArray zTXt(int inflated, const QByteArray &keyword = "Comment")
{
    // qCompress puts the length before the zlib stream; the chunk holds the stream alone. One
    // stream per size, so hundreds of bombs differing in their keyword are quick to make.
    static QHash<int, QByteArray> streams;
    if (!streams.contains(inflated))
        streams.insert(inflated, qCompress(QByteArray(inflated, 'A'), 9).mid(4));
    return chunk("zTXt", keyword + QByteArray(1, '\0') + QByteArray(1, '\0') + streams.value(inflated));
}

inline QByteArray tEXt(int size, const QByteArray &keyword = "Comment")
{
    return chunk("tEXt", keyword + QByteArray(1, '\0') + QByteArray(size, 'x'));
}

// A one-dot picture of exactly size bytes, nearly all of them text in chunks of at most a
// mebibyte (the decoder's own bound for one chunk is about 8 MB).
inline QByteArray textPng(int size)
{
    const int plain = withChunks(QByteArray()).size();
    QByteArray text;
    for (int i = 0; plain + text.size() < size; ++i) {
        const QByteArray keyword = "Comment" + QByteArray::number(i);
        const int overhead = 12 + keyword.size() + 1;
        // The last chunk takes what is left, so no remainder is too small for a chunk.
        int room = size - plain - text.size() - overhead;
        if (room > (1 << 20) + 64)
            room = 1 << 20;
        text += tEXt(room, keyword);
    }
    return withChunks(text);
}

inline QString dataUri(const QByteArray &png)
{
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

inline bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A one-dot GIF with a comment extension of about commentBytes.
inline QByteArray gifWithComment(int commentBytes)
{
    QByteArray gif("GIF89a");
    gif += QByteArray("\x01\x00\x01\x00\x80\x00\x00", 7);  // 1 x 1, a global table of two colours
    gif += QByteArray("\x00\x00\x00\xff\xff\xff", 6);
    gif += QByteArray("\x21\xfe", 2);
    for (int done = 0; done < commentBytes; done += 255)
        gif += char(255) + QByteArray(255, 'c');
    gif += char(0);
    gif += QByteArray("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    // Minimum code size 2; codes clear, 0, end in three bits each, least significant first.
    gif += QByteArray("\x02\x02\x44\x01\x00", 5);
    gif += char(0x3b);
    return gif;
}

} // namespace HostilePng
