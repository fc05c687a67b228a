// The rich-text document every ticket is laid out in: the tickets' default font, and resources
// (images, style sheets) loaded only within the rules of TicketResource.
#pragma once

#include "ticketimages.h"

#include <QHash>
#include <QPair>
#include <QImage>
#include <QSet>
#include <QTextDocument>

class TicketDocument : public QTextDocument
{
    Q_OBJECT

public:
    // Images are decoded through cache, or through the cache of the thread that loads them.
    explicit TicketDocument(QObject *parent = nullptr, ImageCache *cache = nullptr);

    // Loads every image of the document once, within the rules, and registers it with the
    // document, so neither layout nor drawing (nor a copy of the document) ever reads a file
    // itself. An image that is refused or cannot be read is logged once and drawn as nothing;
    // it is null in the returned table (name -> image).
    QHash<QString, QImage> secureImages();

    const TicketImages &images() const { return m_images; }

protected:
    QVariant loadResource(int type, const QUrl &name) override;

private:
    // Logs the first refusal of each style sheet name.
    void warnOnce(int type, const QString &name, const QString &why);
    // An image within what is left of the ticket's budgets; its first refusal is logged.
    QImage loadImage(const QString &name);

    QSet<QString> m_warned;
    QHash<QPair<int, QString>, QVariant> m_loaded;  // by type and name: a name is read once
    TicketImages m_images;
};
