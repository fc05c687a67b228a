// The per-thread cache of decoded ticket images.
#include "imagecache.h"

#include <QThreadStorage>

#include <limits>

static_assert(ImageCache::kMaxBytes <= std::numeric_limits<int>::max(), "QCache counts its cost in int");

ImageCache::ImageCache(qint64 maxBytes) : m_entries(int(maxBytes)) {}

ImageCache &ImageCache::ofThisThread()
{
    // Qt's own per-thread storage, deleted in the thread's orderly end. With a C++ thread_local
    // the Windows build crashed at its end after printing a ticket with an image (under wine, 3
    // runs of 4; none in 2 runs with this storage): MinGW's runtime runs such destructors late.
    static QThreadStorage<ImageCache *> caches;
    if (!caches.hasLocalData())
        caches.setLocalData(new ImageCache);
    return *caches.localData();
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
