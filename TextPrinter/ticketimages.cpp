// Loading a ticket's images through the thread's cache within the ticket's budgets.
#include "ticketimages.h"

#include "imagecache.h"
#include "ticketresource.h"

#include <algorithm>

TicketImages::TicketImages(ImageCache *cache) : m_cache(cache) {}

ImageCache &TicketImages::cache() const
{
    return m_cache ? *m_cache : ImageCache::ofThisThread();
}

// Remembers the reason under the key and hands it back, so another name for the same source gets
// the same answer without a new read or decode.
QString TicketImages::refusal(const QString &key, const QString &why)
{
    m_refused.insert(key, why);
    return why;
}

TicketImages::Loaded TicketImages::load(const QString &name, const QUrl &base)
{
    using namespace TicketResource;
    Loaded result{QImage(), name, QString(), false};
    Source source;
    // With no source located there is no key to remember: repeated stays false and the same name
    // is tried afresh on the next call.
    if (!locate(name, base, &source, &result.why))
        return result;
    result.key = source.key;
    // Holds for both lookups below; reset once neither knows the key.
    result.repeated = true;
    const auto known = m_images.constFind(source.key);
    if (known != m_images.constEnd()) {
        result.image = known.value();
        return result;
    }
    const auto refused = m_refused.constFind(source.key);
    if (refused != m_refused.constEnd()) {
        result.why = refused.value();
        return result;
    }
    result.repeated = false;

    // Not negative, because an image is charged only after its cost has passed the check against
    // this remainder.
    const qint64 bytesLeft = kMaxTicketImageBytes - m_bytes;
    const qint64 pixelsLeft = std::min(kMaxImagePixels, kMaxTicketImagePixels - m_pixels);
    const QString bytesOfTheTicket = QStringLiteral(" left of the %1 bytes all images of a ticket may have").arg(kMaxTicketImageBytes);
    const QString pixelsOfTheTicket = QStringLiteral(" left of the %1 pixels all images of a ticket may have").arg(kMaxTicketImagePixels);
    // The encoded size alone can exhaust the budget, which is settled here before anything is read
    // or decoded.
    if (source.size > bytesLeft) {
        result.why = refusal(source.key, QStringLiteral("%1 bytes, more than the %2").arg(source.size).arg(bytesLeft) + bytesOfTheTicket);
        return result;
    }

    // A cached image counts as if it had been read and decoded again, so what a ticket may
    // hold does not depend on the tickets before it.
    QImage image = cache().find(source.key, source.size, source.modified);
    qint64 read = source.size;
    if (image.isNull()) {
        QByteArray bytes = source.bytes;
        if (!source.path.isEmpty() && !readRegularFile(source.path, kMaxBytes, &bytes, &result.why)) {
            refusal(source.key, result.why);
            return result;
        }
        read = bytes.size();
        ++m_decodes;
        // The encoded bytes count too, so decoding gets only what they leave; the floor of 0
        // covers a file that grew after it was located.
        image = decode(bytes, pixelsLeft, std::max<qint64>(0, bytesLeft - read), &result.why);
        if (image.isNull()) {
            // Matches the wording of the decoder's reason, so a change of that text must be made
            // here as well.
            if (result.why.contains(QLatin1String("bytes of pixels, more than")))
                result.why += bytesOfTheTicket;
            else if (pixelsLeft < kMaxImagePixels && result.why.contains(QLatin1String("pixels, more than")))
                result.why += pixelsOfTheTicket;
            refusal(source.key, result.why);
            return result;
        }
        cache().insert(source.key, source.size, source.modified, image);
    }
    // Cached images skipped the decoder's limits, so both budgets are checked here. A 100 x 50
    // image at 32 bits per pixel from a 3000-byte file costs 3000 + 20000 = 23000 bytes.
    const qint64 pixels = qint64(image.width()) * image.height();
    const qint64 cost = read + image.sizeInBytes();
    if (pixels > pixelsLeft) {
        result.why = refusal(source.key, QStringLiteral("%1 x %2 pixels, more than %3").arg(image.width()).arg(image.height()).arg(pixelsLeft)
                                             + pixelsOfTheTicket);
        return result;
    }
    if (cost > bytesLeft) {
        result.why = refusal(source.key, QStringLiteral("%1 bytes, more than the %2").arg(cost).arg(bytesLeft) + bytesOfTheTicket);
        return result;
    }
    // Only accepted images are charged; after a refusal a smaller image may still fit.
    m_pixels += pixels;
    m_bytes += cost;
    m_images.insert(source.key, image);
    result.image = image;
    return result;
}
