// The per-thread cache of decoded ticket images.
#include "imagecache.h"

#include <limits>

static_assert(ImageCache::kMaxBytes <= std::numeric_limits<int>::max(), "QCache counts its cost in int");

ImageCache::ImageCache(qint64 maxBytes) : m_entries(int(maxBytes)) {}

ImageCache &ImageCache::ofThisThread()
{
    thread_local ImageCache cache;
    return cache;
}

QImage ImageCache::find(const QString &key, qint64 size, qint64 modified)
{
    const Entry *entry = m_entries.object(key);
    if (!entry)
        return QImage();
    if (entry->size != size || entry->modified != modified) {
        m_entries.remove(key);
        return QImage();
    }
    return entry->image;
}

void ImageCache::insert(const QString &key, qint64 size, qint64 modified, const QImage &image)
{
    if (image.isNull() || image.sizeInBytes() > m_entries.maxCost()) {
        m_entries.remove(key);
        return;
    }
    m_entries.insert(key, new Entry{size, modified, image}, int(image.sizeInBytes()));
}
