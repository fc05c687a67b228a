// Small helpers shared by the end-to-end tests: print bodies as the server sends them, the PDF
// files a printer leaves in a folder, their text and their ink, and the broker with the stompjs
// client that stands in for the server's side.
#pragma once

#include "nodepeer.h"
#include "pdfcheck.h"
#include "privatecupsd.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace E2e {

// The server's print event with the ticket's HTML; the text goes through JSON escaping, so any
// character travels as ASCII.
inline QString printBody(const QString &html)
{
    const QJsonObject event{
        {QStringLiteral("event"), QStringLiteral("print")},
        {QStringLiteral("data"),
         QJsonObject{{QStringLiteral("ticketTemplate"), QJsonObject{{QStringLiteral("patternRu"), html}}}}}};
    QString json = QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
    QString ascii;
    for (const QChar c : json) {
        if (c.unicode() < 0x80)
            ascii += c;
        else
            ascii += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return ascii;
}

// PDF files in a folder, in name order (print-to-file names sort in printing order).
inline QStringList pdfFiles(const QString &folder)
{
    QStringList paths;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

// Text of a PDF; empty while the file is still being written.
inline QString pdfText(const QString &pdf)
{
    return PdfCheck::runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
}

using PdfCheck::inkShare;

inline QString missingPdfTools()
{
    for (const char *tool : {"pdftotext", "pdfinfo", "pdftoppm"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return QStringLiteral("%1 missing: install poppler-utils (tools/install-deps test)").arg(QLatin1String(tool));
    return QString();
}

// Starts the broker and a stompjs client connected to it; empty when both run, else why not.
inline QString startBrokerAndClient(NodePeer &broker, NodePeer &client)
{
    if (!broker.start())
        return broker.errorString();
    if (!client.start({QStringLiteral("--url"), broker.url()}, NodePeer::NoWait))
        return client.errorString();
    if (!client.waitForEvent(QStringLiteral("connected"), 10000))
        return client.errorString();
    return QString();
}

// What a test of tickets printed to PDF files needs before its first agent: the PDF tools, its
// folder, and the broker with the client. Empty when all is there, else why not.
inline QString prepareTicketRun(const QTemporaryDir &dir, NodePeer &broker, NodePeer &client)
{
    const QString tools = missingPdfTools();
    if (!tools.isEmpty())
        return tools;
    if (!dir.isValid())
        return QStringLiteral("no test folder: ") + dir.errorString();
    return startBrokerAndClient(broker, client);
}

// What most end-to-end test classes run beside the agent: a private spooler, the broker and a
// stompjs client on it; start() in initTestCase, stop() in cleanupTestCase.
struct SpoolerAndBroker
{
    PrivateCupsd cupsd;
    NodePeer broker{QStringLiteral("broker.js")};
    NodePeer client{QStringLiteral("stomp-client.js")};

    // Empty when all three run, else why not.
    QString start()
    {
        QString error;
        if (!cupsd.start(&error))
            return error;
        return startBrokerAndClient(broker, client);
    }
    void stop()
    {
        client.stop();
        broker.stop();
        cupsd.stop();
    }
};

} // namespace E2e
