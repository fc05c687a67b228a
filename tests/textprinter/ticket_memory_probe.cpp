// Prints one hostile ticket to a PDF file through the spooler printer's whole path and tells how
// much resident memory and time it took beyond the idle printer: "idle KB peak KB ms N". The ticket:
//   ztxt-data N   N different small PNG data: URIs whose text chunks inflate to 4 MB each
//   names N       one 8 MiB PNG of text and a single dot, named N different ways
//   files N       N different 8 MiB PNGs of text
//   pixels N      N different PNGs of 2800 x 2800 dots (31 MB decoded each), a few kB as files
#include "hostileimages.h"
#include "printerbase.h"
#include "residentmemory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <malloc.h>

namespace {

QString ticketHtml(const QString &kind, int count, const QDir &folder)
{
    QStringList names;
    if (kind == QLatin1String("ztxt-data")) {
        for (int i = 0; i < count; ++i)
            names << HostilePng::dataUri(HostilePng::withChunks(HostilePng::zTXt(4 * 1000 * 1000, "Comment" + QByteArray::number(i))));
    } else if (kind == QLatin1String("names")) {
        if (!HostilePng::write(folder.filePath(QStringLiteral("text.png")), HostilePng::textPng(8 * 1024 * 1024)))
            return QString();
        for (int i = 0; i < count; ++i)
            names << folder.path() + QStringLiteral("/") + QStringLiteral("./").repeated(i) + QStringLiteral("text.png");
    } else if (kind == QLatin1String("files")) {
        const QByteArray text = HostilePng::textPng(8 * 1024 * 1024);
        for (int i = 0; i < count; ++i) {
            const QString name = folder.filePath(QStringLiteral("text%1.png").arg(i));
            if (!HostilePng::write(name, text))
                return QString();
            names << name;
        }
    } else if (kind == QLatin1String("pixels")) {
        for (int i = 0; i < count; ++i) {
            QImage image(2800, 2800, QImage::Format_RGB32);
            image.fill(QColor(i * 40 % 256, 0, 0));
            const QString name = folder.filePath(QStringLiteral("pixels%1.png").arg(i));
            if (!image.save(name))
                return QString();
            names << name;
        }
    }
    QString html = QStringLiteral("<p>HOSTILE</p>");
    for (const QString &name : names)
        html += QStringLiteral("<img src=\"%1\">").arg(name);
    return html;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 4)
        return 3;
    const QDir folder(QString::fromLocal8Bit(argv[3]));
    const QString html = ticketHtml(QString::fromLatin1(argv[1]), QByteArray(argv[2]).toInt(), folder);
    if (html.isEmpty())
        return 4;
    PrinterBase printer(Typical, {{QStringLiteral("outputFile"), folder.filePath(QStringLiteral("out"))},
                                  {QStringLiteral("pageSize"), QStringLiteral("Custom")},
                                  {QStringLiteral("customWidth"), 80}});
    if (!printer.start())
        return 5;
    // Fonts, the PDF writer and the printer set-up are the idle printer's.
    printer.printFormattedHtmlText(QStringLiteral("<p>warm-up</p>"), QString());
    // What making the files freed goes back to the system, so the ticket cannot reuse it unseen.
    malloc_trim(0);
    const qint64 idle = residentKb();
    // From here VmHWM is the peak of the hostile ticket alone.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return 6;
    clear.close();
    QElapsedTimer timer;
    timer.start();
    printer.printFormattedHtmlText(html, QString());
    const qint64 ms = timer.elapsed();
    std::printf("idle %lld peak %lld ms %lld\n", idle, peakResidentKb(), ms);
    return 0;
}
