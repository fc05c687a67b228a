// What a ticket may load: images from data: URIs and regular local files within bounds, never a
// FIFO, a device, a socket, a folder or the network; a refused image prints as nothing with one
// warning, and the ticket still prints. Also the tickets' own default font, the spooler job's
// title and the cut ticket text of the log.
#include "pdfcheck.h"
#include "printengine.h"
#include "printerbase.h"
#include "printlogcapture.h"
#include "testimages.h"
#include "ticketdocument.h"
#include "ticketlayout.h"
#include "ticketresource.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLocalServer>
#include <QPainter>
#include <QtTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The size limit of one file or data: payload that docs/limits.md states, written out so that a
// change of it fails here.
constexpr qint64 kDocumentedFileLimit = 8 * 1024 * 1024;

QString pngDataUri(int w, int h)
{
    return TestImages::pngDataUri(TestImages::filled(w, h));
}

// Runs work on a thread of its own and waits at most timeoutMs for it. A FIFO that the work
// wrongly opens for reading is opened for writing too, so the work ends and the test reports
// the fault instead of hanging.
template <typename Work>
bool finishesWithin(int timeoutMs, const QStringList &fifos, Work work)
{
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready)
        return true;
    for (const QString &fifo : fifos) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    done.wait();
    return false;
}

} // namespace

class TestTicketDocument : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_fifo;
    QString m_png;
    QLocalServer m_socket;

    // Generous for a busy machine; what it guards against blocks for ever.
    static constexpr int kBoundMs = 10000;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_fifo = m_dir.filePath(QStringLiteral("fifo.png"));
        QCOMPARE(::mkfifo(QFile::encodeName(m_fifo).constData(), 0600), 0);
        m_png = m_dir.filePath(QStringLiteral("logo.png"));
        QImage logo(40, 20, QImage::Format_RGB32);
        logo.fill(Qt::black);
        QVERIFY(logo.save(m_png));
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("folder.png")));
        QVERIFY(m_socket.listen(m_dir.filePath(QStringLiteral("socket.png"))));
        QFile big(m_dir.filePath(QStringLiteral("big.png")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(kDocumentedFileLimit + 1));  // sparse: no disk used
        big.close();
        QFile atLimit(m_dir.filePath(QStringLiteral("at-limit.png")));
        QVERIFY(atLimit.open(QIODevice::WriteOnly));
        QVERIFY(atLimit.resize(kDocumentedFileLimit));
        atLimit.close();
        // A header that promises 400 million pixels in a few bytes.
        QFile bomb(m_dir.filePath(QStringLiteral("bomb.pgm")));
        QVERIFY(bomb.open(QIODevice::WriteOnly));
        bomb.write("P5\n20000 20000\n255\n");
        bomb.write(QByteArray(64, '\0'));
        bomb.close();
        QFile text(m_dir.filePath(QStringLiteral("secret.txt")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("root:$6$not-an-image:19000:0:99999:7:::\n");
        text.close();
    }

    void images_data()
    {
        QTest::addColumn<QString>("name");   // %1 is the test folder
        QTest::addColumn<QSize>("size");     // empty: refused
        QTest::addColumn<QString>("reason"); // part of the refusal

        QTest::newRow("data: URI") << pngDataUri(3, 2) << QSize(3, 2) << QString();
        QTest::newRow("regular file") << QStringLiteral("%1/logo.png") << QSize(40, 20) << QString();
        QTest::newRow("file URL") << QStringLiteral("file://%1/logo.png") << QSize(40, 20) << QString();
        QTest::newRow("FIFO") << QStringLiteral("%1/fifo.png") << QSize() << QStringLiteral("a FIFO");
        QTest::newRow("FIFO as file URL") << QStringLiteral("file://%1/fifo.png") << QSize() << QStringLiteral("a FIFO");
        QTest::newRow("/dev/zero") << QStringLiteral("/dev/zero") << QSize() << QStringLiteral("a device");
        QTest::newRow("a folder") << QStringLiteral("%1/folder.png") << QSize() << QStringLiteral("a folder");
        QTest::newRow("a socket") << QStringLiteral("%1/socket.png") << QSize() << QStringLiteral("a socket");
        QTest::newRow("missing file") << QStringLiteral("%1/none.png") << QSize() << QStringLiteral("No such file");
        QTest::newRow("above the size limit") << QStringLiteral("%1/big.png") << QSize()
                                              << QStringLiteral("more than %1").arg(kDocumentedFileLimit);
        QTest::newRow("at the size limit: read, and no image") << QStringLiteral("%1/at-limit.png") << QSize()
                                                               << QStringLiteral("not an image");
        QTest::newRow("decodes to too many pixels") << QStringLiteral("%1/bomb.pgm") << QSize()
                                                    << QStringLiteral("20000 x 20000 pixels");
        QTest::newRow("a text file") << QStringLiteral("%1/secret.txt") << QSize() << QStringLiteral("not an image");
        QTest::newRow("http") << QStringLiteral("http://127.0.0.1:9/logo.png") << QSize()
                              << QStringLiteral("only data: URIs and local files");
        QTest::newRow("file on another host") << QStringLiteral("file://server/logo.png") << QSize()
                                              << QStringLiteral("another host");
        QTest::newRow("share of another machine") << QStringLiteral("//server/share/logo.png") << QSize()
                                                  << QStringLiteral("another host");
        QTest::newRow("data: URI above the limit")
            << QStringLiteral("data:image/png;base64,") + QString(int(kDocumentedFileLimit / 3 * 4 + 8), QLatin1Char('A'))
            << QSize() << QStringLiteral("larger than");
    }

    void images()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(QString, reason);
        if (name.contains(QLatin1String("%1")))
            name = name.arg(m_dir.path());
        QImage image;
        QString why;
        QTextDocument document;
        QElapsedTimer timer;
        timer.start();
        QVERIFY2(finishesWithin(kBoundMs, {m_fifo}, [&] { image = TicketLayout::loadImage(&document, name, &why); }),
                 "the loader blocked");
        QVERIFY2(timer.elapsed() < kBoundMs, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(image.size(), size.isValid() ? size : QSize(0, 0));
        if (!reason.isEmpty())
            QVERIFY2(why.contains(reason), qPrintable(why));
    }

    void relativeNamesResolveAgainstTheBase()
    {
        QTextDocument document;
        document.setBaseUrl(QUrl::fromLocalFile(m_dir.path() + QLatin1Char('/')));
        QCOMPARE(TicketLayout::loadImage(&document, QStringLiteral("logo.png")).size(), QSize(40, 20));
        QString why;
        QVERIFY(TicketLayout::loadImage(&document, QStringLiteral("fifo.png"), &why).isNull());
        QVERIFY2(why.contains(QLatin1String("a FIFO")), qPrintable(why));
    }

    // The whole ticket on the printer: refused images take no space unless the ticket sizes
    // them, each is named once in a warning, the text prints, and nothing blocks.
    void ticketWithRefusedImagesPrints_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("named");  // each in exactly one warning
        const QString fifo = QStringLiteral("%1/fifo.png");
        QTest::newRow("FIFO, twice, unsized and sized")
            << QStringLiteral("<p>A017</p><img src=\"%1\"><img src=\"%1\" width=\"50\" height=\"50\">").arg(fifo)
            << QStringList{fifo};
        QTest::newRow("/dev/zero and a FIFO as file URL")
            << QStringLiteral("<p>A017</p><img src=\"/dev/zero\" width=\"80\"><img src=\"file://%1\">").arg(fifo)
            << QStringList{QStringLiteral("/dev/zero"), QStringLiteral("file://") + fifo};
        QTest::newRow("FIFO as a background image")
            << QStringLiteral("<table background=\"%1\"><tr><td>A017</td></tr></table>").arg(fifo) << QStringList{fifo};
        QTest::newRow("FIFO as a linked style sheet")
            << QStringLiteral("<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%1\"></head>"
                              "<body><p>A017</p></body></html>").arg(fifo)
            << QStringList{fifo};
    }

    void ticketWithRefusedImagesPrints()
    {
        QFETCH(QString, html);
        QFETCH(QStringList, named);
        html = html.arg(m_dir.path());
        for (QString &name : named)
            name = name.arg(m_dir.path());
        QTemporaryDir out;
        PrintLogCapture log;
        // Made on the thread that prints, as the agent's printer lives on its own.
        QVERIFY2(finishesWithin(kBoundMs, {m_fifo}, [&] {
                     PrinterBase printer(Typical, {{QStringLiteral("outputFile"), out.path()},
                                                   {QStringLiteral("pageSize"), QStringLiteral("Custom")},
                                                   {QStringLiteral("customWidth"), 80}});
                     if (printer.start())
                         printer.printFormattedHtmlText(html, QString());
                 }),
                 "printing blocked");
        const QStringList files = QDir(out.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY(PdfCheck::text(QDir(out.path()).filePath(files.first())).contains(QStringLiteral("A017")));
        const QStringList warnings = log.messages(QtWarningMsg);
        for (const QString &name : named) {
            const QString needle = QStringLiteral("\"%1\" not loaded").arg(name);
            QCOMPARE(warnings.filter(needle).size(), 1);
        }
        QCOMPARE(warnings.filter(QStringLiteral("not loaded")).size(), named.size());
    }

    // Each image within its own bound, and all of a ticket's images together within theirs:
    // three files of a picture of 9 million pixels are 27 million, over the 24 million.
    void ticketImagesShareOnePixelBudget()
    {
        QCOMPARE(TicketResource::kMaxImagePixels, qint64(16000000));
        QCOMPARE(TicketResource::kMaxTicketImagePixels, qint64(24000000));
        const QString big = m_dir.filePath(QStringLiteral("big-white.png"));
        if (!QFileInfo::exists(big)) {
            QImage white(3000, 3000, QImage::Format_Mono);
            white.fill(1);
            QVERIFY(white.save(big));
        }
        for (const QString &copy : {QStringLiteral("big-white-2.png"), QStringLiteral("big-white-3.png")})
            if (!QFileInfo::exists(m_dir.filePath(copy)))
                QVERIFY(QFile::copy(big, m_dir.filePath(copy)));
        const QStringList names{big, QStringLiteral("file://") + m_dir.filePath(QStringLiteral("big-white-2.png")),
                                m_dir.path() + QStringLiteral("/./big-white-3.png")};
        TicketDocument document;
        QString html;
        for (const QString &name : names)
            html += QStringLiteral("<img src=\"%1\">").arg(name);
        document.setHtml(html);
        PrintLogCapture log;
        const QHash<QString, QImage> images = document.secureImages();
        QCOMPARE(images.value(names.at(0)).size(), QSize(3000, 3000));
        QCOMPARE(images.value(names.at(1)).size(), QSize(3000, 3000));
        QVERIFY(images.value(names.at(2)).isNull());
        const QStringList warnings = log.messages(QtWarningMsg);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(QStringLiteral("all images of a ticket")), qPrintable(warnings.first()));
    }

    // The picture as the ticket asked for it: a loaded image is drawn, a refused one leaves
    // its sized box blank (not the toolkit's "broken file" icon, read from anywhere).
    void refusedImageDrawsNothing()
    {
        const auto render = [](const QString &src) {
            TicketDocument document;
            document.setHtml(QStringLiteral("<img src=\"%1\" width=\"40\" height=\"20\">").arg(src));
            document.secureImages();
            QImage canvas(100, 40, QImage::Format_RGB32);
            canvas.fill(Qt::white);
            QPainter painter(&canvas);
            document.drawContents(&painter);
            painter.end();
            int dark = 0;
            for (int y = 0; y < canvas.height(); ++y)
                for (int x = 0; x < canvas.width(); ++x)
                    dark += qGray(canvas.pixel(x, y)) < 128;
            return dark;
        };
        QVERIFY(render(m_png) > 600);
        QCOMPARE(render(QStringLiteral("/dev/zero")), 0);
    }

    // The printer prints a copy of the ticket made under a ticket document: what the copy has
    // not registered is loaded by the ticket document's rules, never by the toolkit's own
    // loader, which reads any file whole.
    void copyLoadsByTheTicketRules()
    {
        const QUrl text = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("secret.txt")));
        QTextDocument plain;
        QVERIFY(plain.resource(QTextDocument::ImageResource, text).isValid());
        TicketDocument parent;
        auto *copy = new QTextDocument(&parent);
        QVERIFY(!copy->resource(QTextDocument::ImageResource, text).isValid());
        QVERIFY(copy->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(m_png)).isValid());
    }

    void defaultFont()
    {
        // One check per default: templates were written against it.
        QCOMPARE(TicketLayout::kTicketFontPoints, 8.25);
        const QFont font = TicketLayout::ticketFont();
        QCOMPARE(font.families(), (QStringList{QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")}));
        QCOMPARE(font.pointSizeF(), 8.25);
        TicketDocument document;
        QCOMPARE(document.defaultFont(), font);
        // Whatever the application's own font is (offscreen 12 pt, under a display 9 pt).
        QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Serif"), 15));
        TicketDocument later;
        document.setHtml(QStringLiteral("<p>Талон</p>"));
        QCOMPARE(later.defaultFont(), font);
        // Without Tahoma (this machine) the text is DejaVu Sans.
        if (!QFontDatabase().families().contains(QStringLiteral("Tahoma")))
            QCOMPARE(QFontInfo(font).family(), QStringLiteral("DejaVu Sans"));
    }

    void jobTitle_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("title");
        QTest::newRow("first line") << QStringLiteral("<p>  Ваш номер   A017 </p><p>Ожидайте</p>") << QStringLiteral("Талон Ваш номер A017");
        QTest::newRow("image and blank lines first") << QStringLiteral("<p><img src=\"/dev/zero\"></p><p> </p><p>B12</p>")
                                                     << QStringLiteral("Талон B12");
        QTest::newRow("empty ticket") << QString() << QStringLiteral("Талон");
        QTest::newRow("long line cut") << QString(100, QLatin1Char('x'))
                                       << QStringLiteral("Талон ") + QString(PrintEngine::kJobTitleChars - 3, QLatin1Char('x')) + QStringLiteral("...");
    }

    void jobTitle()
    {
        QFETCH(QString, html);
        QFETCH(QString, title);
        TicketDocument document;
        document.setHtml(html);
        QCOMPARE(PrintEngine::jobTitle(&document), title);
    }

    // The title reaches the printed document (a PDF's title, a spooler's job name).
    void jobTitleInThePdf()
    {
        QTemporaryDir out;
        PrinterBase printer(Typical, {{QStringLiteral("outputFile"), out.path()}, {QStringLiteral("pageSize"), QStringLiteral("Custom")},
                                      {QStringLiteral("customWidth"), 80}});
        QVERIFY(printer.start());
        printer.printFormattedHtmlText(QStringLiteral("<p>Талон A017</p>"), QString());
        const QString info = PdfCheck::runTool(QStringLiteral("pdfinfo"), {printer.engine().lastOutputFile()});
        QVERIFY2(QRegularExpression(QStringLiteral("^Title: +Талон Талон A017$"), QRegularExpression::MultilineOption)
                     .match(info).hasMatch(),
                 qPrintable(info));
    }

    void logExcerpt_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("loggedLength");
        const int most = TicketLayout::kLoggedTicketChars;
        QTest::newRow("short, whole") << 10 << 10;
        QTest::newRow("at the limit, whole") << most << most;
        QTest::newRow("a megabyte, cut to the bound with its note") << 1000000 << most;
    }

    void logExcerpt()
    {
        QFETCH(int, length);
        QFETCH(int, loggedLength);
        QCOMPARE(TicketLayout::kLoggedTicketChars, 300);
        QCOMPARE(TicketLayout::logExcerpt(QString(length, QLatin1Char('x'))).size(), loggedLength);
    }
};

QTEST_MAIN(TestTicketDocument)
#include "tst_ticketdocument.moc"
