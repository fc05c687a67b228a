// The images of one ticket: each file or payload loaded once whatever it is called, all of them
// within the ticket's budgets, decoded only when the thread's cache does not hold them yet.
#pragma once

#include <QHash>
#include <QImage>
#include <QString>
#include <QUrl>

class ImageCache;

class TicketImages
{
public:
    // Null: the calling thread's cache, looked up when an image is loaded.
    explicit TicketImages(ImageCache *cache = nullptr);

    struct Loaded
    {
        QImage image;     // null when refused
        QString key;      // the file or payload behind the name
        QString why;      // the reason of a refusal
        bool repeated;    // this file or payload was loaded or refused before in this ticket
    };
    Loaded load(const QString &name, const QUrl &base);

    // What the ticket's images have used of the budgets, and how many were decoded.
    qint64 bytesCounted() const { return m_bytes; }
    qint64 pixelsCounted() const { return m_pixels; }
    int decodes() const { return m_decodes; }

private:
    ImageCache &cache() const;
    QString refusal(const QString &key, const QString &why);

    ImageCache *m_cache;
    QHash<QString, QImage> m_images;    // by key
    QHash<QString, QString> m_refused;  // by key: the reason
    qint64 m_bytes = 0;
    qint64 m_pixels = 0;
    int m_decodes = 0;
};
