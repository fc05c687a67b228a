// The ticket document: its default font and its guarded resource loading.
#include "ticketdocument.h"

#include "ticketlayout.h"
#include "ticketresource.h"

#include <QDebug>
#include <QTextBlock>
#include <QTextFragment>
#include <QTextImageFormat>

#include <algorithm>

TicketDocument::TicketDocument(QObject *parent, ImageCache *cache) : QTextDocument(parent), m_images(cache)
{
    setDefaultFont(TicketLayout::ticketFont());
}

void TicketDocument::warnOnce(int type, const QString &name, const QString &why)
{
    if (m_warned.contains(name))
        return;
    m_warned.insert(name);
    const QString what = type == StyleSheetResource ? QStringLiteral("style sheet") : QStringLiteral("image");
    qWarning().noquote() << QStringLiteral("ticket %1 \"%2\" not loaded: %3").arg(what, TicketResource::loggedName(name), why);
}

QImage TicketDocument::loadImage(const QString &name)
{
    const TicketImages::Loaded loaded = m_images.load(name, baseUrl());
    // One line per file or payload, however many names the ticket gives it.
    if (loaded.image.isNull() && !loaded.repeated)
        warnOnce(ImageResource, name, loaded.why);
    return loaded.image;
}

QVariant TicketDocument::loadResource(int type, const QUrl &name)
{
    // Reached for what secureImages() has not registered: style sheets of <link>, background
    // images, and images of a document not yet secured.
    const QString text = name.toString();
    const QPair<int, QString> key(type, text);
    const auto known = m_loaded.constFind(key);
    if (known != m_loaded.constEnd())
        return known.value();
    QVariant result;
    QString why;
    if (type == ImageResource) {
        const QImage image = loadImage(text);
        if (!image.isNull())
            result = image;
    } else {
        QByteArray bytes;
        if (TicketResource::read(text, baseUrl(), &bytes, &why))
            result = type == StyleSheetResource ? QVariant(QString::fromUtf8(bytes.constData(), bytes.size()))
                                                : QVariant(bytes);
    }
    if (!result.isValid() && type != ImageResource)
        warnOnce(type, text, why);
    m_loaded.insert(key, result);
    return result;
}

QHash<QString, QImage> TicketDocument::secureImages()
{
    QHash<QString, QImage> images;
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat())
                continue;
            const QString name = fragment.charFormat().toImageFormat().name();
            if (images.contains(name))
                continue;
            const QImage image = loadImage(name);
            images.insert(name, image);
            // What the toolkit draws when it finds nothing is its own "broken file" icon, read
            // from wherever the name points; an empty picture leaves the space blank instead.
            QImage drawn = image;
            if (drawn.isNull()) {
                drawn = QImage(1, 1, QImage::Format_ARGB32);
                drawn.fill(Qt::transparent);
            }
            // Under the names the toolkit looks the image up by: as written, with "qrc" before a
            // resource path, and resolved against the document's base.
            QUrl url(name);
            addResource(ImageResource, url, drawn);
            if (name.startsWith(QLatin1String(":/")))
                addResource(ImageResource, QUrl(QLatin1String("qrc") + name), drawn);
            if (!baseUrl().isEmpty())
                addResource(ImageResource, baseUrl().resolved(url), drawn);
        }
    }
    return images;
}
