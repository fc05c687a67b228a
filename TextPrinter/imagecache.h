// Decoded ticket images kept between tickets, so a logo every ticket carries is decoded once.
// One cache per thread, used only by that thread: it takes no locks.
#pragma once

#include <QCache>
#include <QImage>
#include <QString>

class ImageCache
{
public:
    // Decoded bytes kept at most; the least recently used image goes first.
    static constexpr qint64 kMaxBytes = 32 * 1024 * 1024;

    explicit ImageCache(qint64 maxBytes = kMaxBytes);

    // The cache of the calling thread.
    static ImageCache &ofThisThread();

    // The image decoded for key from a source of that size and modification time; null when
    // there is none, or when the source has changed since (the entry is then dropped).
    QImage find(const QString &key, qint64 size, qint64 modified);
    // Kept unless the image alone is larger than the whole cache.
    void insert(const QString &key, qint64 size, qint64 modified, const QImage &image);

    qint64 bytes() const { return m_entries.totalCost(); }
    int count() const { return m_entries.count(); }

private:
    struct Entry
    {
        qint64 size;
        qint64 modified;
        QImage image;
    };
    QCache<QString, Entry> m_entries;  // cost: decoded bytes
};
