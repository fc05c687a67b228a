// The images of a ticket: only their pixels are kept, one file is one file under all its
// names, all images of a ticket share one budget of bytes, and a decoded image is kept for the
// next ticket until its file changes.
#include "hostileimages.h"
#include "imagecache.h"
#include "printlogcapture.h"
#include "residentmemory.h"
#include "testtime.h"
#include "ticketdocument.h"
#include "ticketimages.h"
#include "ticketresource.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QImageWriter>
#include <QProcess>
#include <QtTest>

#include <future>
#include <sys/stat.h>

namespace {

// What one run of printTicket leaves to compare. The values are copied out because the document
// and its log capture end with that function. The images are keyed by the names as the ticket
// wrote them, so one file under two names has two entries.
struct Ticket
{
    QHash<QString, QImage> images;
    QStringList warnings;
    // Counted once for a file or payload, however many names lead to it: its encoded size plus the
    // bytes of its decoded pixels.
    qint64 bytes;
    int decodes;
};

// Loads the images as for printing but draws nothing. Each call makes a new document, so only the
// cache can carry a decoded image from one call to the next. A null cache leaves the document to
// use its thread's.
Ticket printTicket(const QStringList &names, ImageCache *cache)
{
    QString html;
    for (const QString &name : names)
        html += QStringLiteral("<img src=\"%1\">").arg(name);
    TicketDocument document(nullptr, cache);
    document.setHtml(html);
    // Has to exist before secureImages runs, which is where the refusals are warned about.
    PrintLogCapture log;
    Ticket ticket;
    ticket.images = document.secureImages();
    ticket.warnings = log.messages(QtWarningMsg);
    ticket.bytes = document.images().bytesCounted();
    ticket.decodes = document.images().decodes();
    return ticket;
}

// Counts names, not pictures: five names of one file count as five. A refused name adds nothing.
int loadedCount(const QHash<QString, QImage> &images)
{
    int n = 0;
    for (const QImage &image : images)
        n += !image.isNull();
    return n;
}

} // namespace

// The fixtures are written once and shared by all tests. The test that rewrites a file makes its
// own, so the shared ones keep their size and time. Most tests go through printTicket in this
// process; only the memory test starts another program, since its peak must not include what
// earlier tests used.
class TestTicketImages : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_bomb;      // a few kilobytes whose text inflates to 4 MB
    qint64 m_dotBytes = 0;  // the decoded pixels of a one-dot picture
    QByteArray m_jpeg;      // with a comment

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // In kB, like the two figures of the probe whose difference is held against it.
    static constexpr qint64 kMemoryBoundKb = 256 * 1000 * kResidentPerUsedByte;

private slots:
    // QtTest runs this before the first data function, so the rows may use m_bomb, m_dotBytes and
    // m_jpeg. If a check fails here, no test runs on a broken fixture.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_bomb = HostilePng::withChunks(HostilePng::zTXt(4 * 1000 * 1000));
        QVERIFY2(m_bomb.size() < 8 * 1024, qPrintable(QString::number(m_bomb.size())));
        // The fixture is what it claims: decoded plainly, the toolkit keeps the 4 MB of text.
        const QImage plain = QImage::fromData(m_bomb);
        QCOMPARE(plain.size(), QSize(1, 1));
        QCOMPARE(plain.text(QStringLiteral("Comment")).size(), 4 * 1000 * 1000);
        // Measured, not written down, because it depends on the format the decoder picks and on
        // the padding of a scan line to 32 bits.
        m_dotBytes = plain.sizeInBytes();

        QVERIFY(HostilePng::write(path(QStringLiteral("bomb.png")), m_bomb));
        // Exactly at the limit of one file, so it is still accepted and is the most costly single
        // file a ticket can name.
        const QByteArray text = HostilePng::textPng(int(TicketResource::kMaxBytes));
        QCOMPARE(text.size(), int(TicketResource::kMaxBytes));
        QVERIFY(HostilePng::write(path(QStringLiteral("dot.png")), text));
        // The toolkit's plain decoding must keep nearly the whole file as text; the 1024 bytes
        // allow for all that is not text. Otherwise the rows with this file would prove nothing
        // about dropped text.
        qint64 kept = 0;
        const QImage textDot(path(QStringLiteral("dot.png")));
        for (const QString &key : textDot.textKeys())
            kept += textDot.text(key).size();
        QVERIFY2(kept > TicketResource::kMaxBytes - 1024, qPrintable(QString::number(kept)));
        // Each file has a grey of its own, so no two of them are the same picture.
        for (int i = 0; i < 17; ++i)
            QVERIFY(HostilePng::writeSparse(path(QStringLiteral("dot%1.png").arg(i)), TicketResource::kMaxBytes, QColor(i, i, i)));
        QVERIFY(QFile::link(path(QStringLiteral("bomb.png")), path(QStringLiteral("link.png"))));
        // The folder must exist: the system resolves "sub/../bomb.png" only when "sub" is a real
        // folder.
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("sub")));
        // No process ever writes to it, so a plain open for reading would block.
        QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo.png"))).constData(), 0600), 0);

        QImage dot(8, 8, QImage::Format_RGB32);
        dot.fill(Qt::black);
        // Short enough for one JPEG comment segment, which holds at most 65533 bytes.
        dot.setText(QStringLiteral("Description"), QString(30000, QLatin1Char('c')));
        QBuffer buffer(&m_jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(dot.save(&buffer, "JPEG"));
        QVERIFY(!QImage::fromData(m_jpeg).text().isEmpty());
    }

    // The limits are written out as numbers so that a change of either fails here. The row with 17
    // files relies on the first: its count of 15 follows from 128 MiB and 8 MiB a file.
    void defaults()
    {
        QCOMPARE(TicketResource::kMaxTicketImageBytes, qint64(128) * 1024 * 1024);
        QCOMPARE(ImageCache::kMaxBytes, qint64(32) * 1024 * 1024);
    }

    // Per row, with a cache of its own: how many names give an image, how many decodes and
    // warnings it takes, and the bytes counted. On every row: no kept image carries text, and
    // the ticket stays within its budget.
    void hostileTickets_data()
    {
        QTest::addColumn<QStringList>("names");  // %1 is the test folder
        QTest::addColumn<int>("loaded");
        QTest::addColumn<int>("decodes");
        QTest::addColumn<int>("warnings");
        // A value of -1 means that the exact count is not compared; the budget is still checked.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("reason");  // in every warning

        // The 4 MB of inflated text has no part in the sum, so the row fails if text is ever
        // counted or the file is counted twice.
        const qint64 bomb = m_bomb.size() + m_dotBytes;
        const qint64 dot = TicketResource::kMaxBytes + m_dotBytes;
        QTest::newRow("zTXt bomb as data: URI") << QStringList{HostilePng::dataUri(m_bomb)} << 1 << 1 << 0 << bomb << QString();
        // The number in each keyword makes every payload different, so none can be shared and 200
        // names need 200 decodes.
        QStringList bombs;
        for (int i = 0; i < 200; ++i)
            bombs << HostilePng::dataUri(HostilePng::withChunks(HostilePng::zTXt(4 * 1000 * 1000, "Comment" + QByteArray::number(i))));
        QTest::newRow("200 different zTXt bombs as data: URIs") << bombs << 200 << 200 << 0 << qint64(-1) << QString();
        QTest::newRow("zTXt bomb as a file") << QStringList{QStringLiteral("%1/bomb.png")} << 1 << 1 << 0 << bomb << QString();
        // Two names load with one decode and one count, so a payload is recognised by its bytes
        // and not by the whole URI.
        QTest::newRow("one data: payload under two media types")
            << QStringList{HostilePng::dataUri(m_bomb), HostilePng::dataUri(m_bomb).replace(QLatin1String("image/png"), QLatin1String("image/x-png"))}
            << 2 << 1 << 0 << bomb << QString();
        QTest::newRow("one file as path, file URL, ./, ../ and //")
            << QStringList{QStringLiteral("%1/bomb.png"), QStringLiteral("file://%1/bomb.png"), QStringLiteral("%1/./././bomb.png"),
                           QStringLiteral("%1/sub/../bomb.png"), QStringLiteral("%1//bomb.png")}
            << 5 << 1 << 0 << bomb << QString();
        QTest::newRow("a symlink and its target") << QStringList{QStringLiteral("%1/link.png"), QStringLiteral("%1/bomb.png")} << 2 << 1
                                                  << 0 << bomb << QString();
        // Name i has i times "./" in it. The longest adds 1998 characters to the path, which stays
        // below the 4096 that Linux allows while the folder's own path is short.
        QStringList thousand;
        for (int i = 0; i < 1000; ++i)
            thousand << QStringLiteral("%1/") + QStringLiteral("./").repeated(i) + QStringLiteral("dot.png");
        QTest::newRow("an 8 MiB file of text named 1000 ways") << thousand << 1000 << 1 << 0 << dot << QString();
        // Sixteen files of 8 MiB are exactly 134217728 bytes, so it is the few bytes of pixels
        // counted with the first fifteen that put a sixteenth over the budget. The two names left
        // out get a warning each.
        QStringList distinct;
        for (int i = 0; i < 17; ++i)
            distinct << QStringLiteral("%1/dot") + QString::number(i) + QStringLiteral(".png");
        // 15 files of 8 MiB and a dot are 120 MiB; a 16th would pass the 128 MiB.
        QTest::newRow("17 different 8 MiB files past the budget")
            << distinct << 15 << 15 << 2 << 15 * dot << QStringLiteral("left of the 134217728 bytes all images of a ticket may have");
        QTest::newRow("a JPEG comment") << QStringList{QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(m_jpeg.toBase64())} << 1
                                        << 1 << 0 << qint64(-1) << QString();
        // The toolkit's GIF reader skips comments (a check that fails if a new version keeps them).
        QTest::newRow("a GIF comment") << QStringList{QStringLiteral("data:image/gif;base64,")
                                                      + QString::fromLatin1(HostilePng::gifWithComment(1 << 20).toBase64())}
                                       << 1 << 1 << 0 << qint64(-1) << QString();
        // A refusal is remembered for the file, not for the name: three names give one warning,
        // and nothing is decoded or counted.
        QTest::newRow("a FIFO named three ways")
            << QStringList{QStringLiteral("%1/fifo.png"), QStringLiteral("%1/./fifo.png"), QStringLiteral("file://%1/sub/../fifo.png")} << 0
            << 0 << 1 << qint64(0) << QStringLiteral("a FIFO");
    }

    void hostileTickets()
    {
        QFETCH(QStringList, names);
        QFETCH(int, loaded);
        QFETCH(int, decodes);
        QFETCH(int, warnings);
        QFETCH(qint64, bytes);
        QFETCH(QString, reason);
        // Only names with the marker are filled in: QString::arg prints a warning of its own when
        // there is no marker, as in the data: URIs.
        for (QString &name : names)
            if (name.contains(QLatin1String("%1")))
                name = name.arg(m_dir.path());
        ImageCache cache;
        const Ticket ticket = printTicket(names, &cache);
        QCOMPARE(loadedCount(ticket.images), loaded);
        QCOMPARE(ticket.decodes, decodes);
        QCOMPARE(ticket.warnings.size(), warnings);
        for (const QString &warning : ticket.warnings) {
            QVERIFY2(warning.startsWith(QLatin1String("ticket image \"")), qPrintable(warning));
            QVERIFY2(warning.contains(reason), qPrintable(warning));
        }
        if (bytes >= 0)
            QCOMPARE(ticket.bytes, bytes);
        QVERIFY(ticket.bytes <= TicketResource::kMaxTicketImageBytes);
        // Summed over all images of the ticket, so a single kept character fails the row.
        qint64 textChars = 0;
        for (const QImage &image : ticket.images)
            for (const QString &key : image.textKeys())
                textChars += image.text(key).size();
        QCOMPARE(textChars, qint64(0));
        QVERIFY(cache.bytes() <= ImageCache::kMaxBytes);
    }

    // What the decoder is given of a PNG: the chunks of its pixels, in their order.
    void pixelChunksOnly_data()
    {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<QStringList>("kept");
        // The chunks of the fixture before anything is added. What a row adds must vanish, and
        // these must stay in this order.
        const QStringList pixels{QStringLiteral("IHDR"), QStringLiteral("pHYs"), QStringLiteral("IDAT"), QStringLiteral("IEND")};
        using namespace HostilePng;
        // The length 7 is given because the bytes contain zeros; without it QByteArray would end
        // at the first one.
        QTest::newRow("text before the pixels") << withChunks(tEXt(10) + zTXt(1000) + chunk("iTXt", QByteArray("k\0\0\0\0\0v", 7))) << pixels;
        QTest::newRow("text after the pixels") << withChunks(zTXt(1000), true) << pixels;
        // qCompress puts four bytes of length before its zlib stream. PNG wants the bare stream,
        // so mid(4) takes them off.
        QTest::newRow("profile, time, palette hint, private chunk")
            << withChunks(chunk("iCCP", QByteArray("p\0\0", 3) + qCompress(QByteArray(1000, 'p')).mid(4)) + chunk("tIME", QByteArray(7, '\1'))
                          + chunk("sPLT", QByteArray("s\0\x08", 3)) + chunk("prIv", QByteArray(50, 'z')))
            << pixels;
        // Both chunks change how the pixels look, so dropping them would alter the printed
        // picture.
        QTest::newRow("gamma and transparency stay") << withChunks(chunk("gAMA", bigEndian(45455)) + chunk("tRNS", QByteArray(6, '\0')))
                                                      << QStringList{QStringLiteral("IHDR"), QStringLiteral("pHYs"), QStringLiteral("gAMA"),
                                                                     QStringLiteral("tRNS"), QStringLiteral("IDAT"), QStringLiteral("IEND")};
        QByteArray cut = withChunks(QByteArray());
        // Offset 33 is just behind the header: 8 bytes of signature, then 25 of IHDR (4 length, 4
        // type, 13 data, 4 checksum). The chunk claims 1 GiB but only some bytes follow. Nothing
        // from there on is kept, not even the pixel chunks that still come later.
        cut.insert(8 + 25, bigEndian(1 << 30) + "zTXt" + QByteArray(20, 'x'));
        QTest::newRow("a chunk longer than the file ends it") << cut << QStringList{QStringLiteral("IHDR")};
    }

    void pixelChunksOnly()
    {
        QFETCH(QByteArray, png);
        QFETCH(QStringList, kept);
        const QByteArray out = TicketResource::pixelChunksOnly(png);
        QCOMPARE(HostilePng::chunkTypes(out), kept);
        QCOMPARE(out.left(8), png.left(8));
    }

    // The JPEG still has its comment after this step; the JPEG row of hostileTickets checks that
    // none of it stays on the decoded image.
    void otherBytesPassUnchanged()
    {
        QCOMPARE(TicketResource::pixelChunksOnly(m_jpeg), m_jpeg);
        // Eleven bytes of header and one pixel. The pixel is a zero byte, so the length must be
        // given.
        const QByteArray pgm("P5\n1 1\n255\n\0", 12);
        QCOMPARE(TicketResource::pixelChunksOnly(pgm), pgm);
    }

    // The second ticket finds what the first decoded, and still counts it against its budget.
    void secondTicketDecodesNothing_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("a file") << QStringLiteral("%1/bomb.png") << QStringLiteral("%1/bomb.png");
        // The second name differs in three ways at once: a file URL, a detour through "sub" and a
        // symlink.
        QTest::newRow("the file under another name") << QStringLiteral("%1/bomb.png") << QStringLiteral("file://%1/sub/../link.png");
        QTest::newRow("a data: URI") << HostilePng::dataUri(m_bomb) << HostilePng::dataUri(m_bomb);
    }

    void secondTicketDecodesNothing()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        if (first.contains(QLatin1String("%1")))
            first = first.arg(m_dir.path());
        if (second.contains(QLatin1String("%1")))
            second = second.arg(m_dir.path());
        ImageCache cache;
        const Ticket one = printTicket({first}, &cache);
        const Ticket two = printTicket({second}, &cache);
        QCOMPARE(one.decodes, 1);
        QCOMPARE(two.decodes, 0);
        // A find in the cache costs the ticket as much of its budget as a decode, so what a ticket
        // may load does not depend on the tickets before it.
        QCOMPARE(two.bytes, one.bytes);
        QCOMPARE(two.images.value(second), one.images.value(first));
        QCOMPARE(cache.count(), 1);
    }

    // Without a cache of its own a ticket uses its thread's: a second ticket on the thread
    // decodes nothing, a ticket on another thread decodes for itself.
    void ticketsOfOneThreadShareItsCache()
    {
        // The thread's cache outlives the tickets, so the first count is 1 only if nothing on this
        // thread has loaded the same payload before. The keyword keeps this one apart from m_bomb.
        const QString name = HostilePng::dataUri(HostilePng::withChunks(HostilePng::zTXt(10, "thread")));
        QCOMPARE(printTicket({name}, nullptr).decodes, 1);
        QCOMPARE(printTicket({name}, nullptr).decodes, 0);
        // The launch policy matters: a deferred task would run on this thread inside get(), find
        // the cached image and give 0.
        QCOMPARE(std::async(std::launch::async, [&] { return printTicket({name}, nullptr).decodes; }).get(), 1);
    }

    void changedFileIsDecodedAgain_data()
    {
        QTest::addColumn<QSize>("rewritten");  // same size in bytes when the pictures are alike
        QTest::addColumn<bool>("sameBytes");
        QTest::newRow("new size") << QSize(3, 2) << false;
        QTest::newRow("same size, new time") << QSize(1, 1) << true;
    }

    void changedFileIsDecodedAgain()
    {
        QFETCH(QSize, rewritten);
        QFETCH(bool, sameBytes);
        // The row's name is part of the file name, so the rows do not rewrite each other's file.
        const QString file = path(QStringLiteral("changing-%1.png").arg(QTest::currentDataTag()));
        QImage before(1, 1, QImage::Format_RGB32);
        before.fill(Qt::black);
        QVERIFY(before.save(file));
        const qint64 oldSize = QFileInfo(file).size();
        ImageCache cache;
        QCOMPARE(printTicket({file}, &cache).images.value(file).pixel(0, 0), QColor(Qt::black).rgb());

        QImage after(rewritten, QImage::Format_RGB32);
        after.fill(Qt::white);
        QVERIFY(after.save(file));
        // Shows that the row tests what it says: with equal sizes only the time can tell the cache
        // that the file changed.
        QCOMPARE(QFileInfo(file).size() == oldSize, sameBytes);
        // The time a second later than the first writing, which may have been in the same tick.
        QFile touched(file);
        // ReadWrite, because WriteOnly alone would empty the file just saved. The time can be set
        // only on an open file.
        QVERIFY(touched.open(QIODevice::ReadWrite));
        QVERIFY(touched.setFileTime(QFileInfo(file).lastModified().addSecs(1), QFileDevice::FileModificationTime));
        touched.close();
        const Ticket again = printTicket({file}, &cache);
        QCOMPARE(again.decodes, 1);
        QCOMPARE(again.images.value(file).size(), rewritten);
        QCOMPARE(again.images.value(file).pixel(0, 0), QColor(Qt::white).rgb());
    }

    // The whole spooler path in a process of its own: a ticket of hostile images, far within the
    // 16 MiB message limit, takes at most 256 MB beyond the idle printer and still prints.
    void hostileTicketMemory_data()
    {
        // The kind of images and how many; the test appends the folder to work in as the third
        // argument.
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("200 zTXt bombs as data: URIs") << QStringList{QStringLiteral("ztxt-data"), QStringLiteral("200")};
        QTest::newRow("1000 zTXt bombs as data: URIs") << QStringList{QStringLiteral("ztxt-data"), QStringLiteral("1000")};
        QTest::newRow("an 8 MiB file of text named 1000 ways") << QStringList{QStringLiteral("names"), QStringLiteral("1000")};
        QTest::newRow("20 different 8 MiB files of text") << QStringList{QStringLiteral("files"), QStringLiteral("20")};
        QTest::newRow("as many pixels as a ticket may have") << QStringList{QStringLiteral("pixels"), QStringLiteral("3")};
    }

    void hostileTicketMemory()
    {
        QFETCH(QStringList, arguments);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QProcess probe;
        // Starts from the full environment because setProcessEnvironment replaces all of it.
        // AddressSanitizer's quarantine holds on to freed memory, which would count in the probe's
        // peak, so its options are changed for the probe alone.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QByteArray asan = qgetenv("ASAN_OPTIONS");
        if (!asan.isEmpty())
            environment.insert(QStringLiteral("ASAN_OPTIONS"), QString::fromLatin1(withoutSanitizerQuarantine(asan)));
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(TICKET_MEMORY_PROBE_BIN), arguments << folder.path());
        // False on a timeout and also when the probe could not start. On the early return the
        // QProcess destructor kills a probe that still runs.
        QVERIFY2(probe.waitForFinished(TestTime::scaled(120000)), "the probe did not end");
        const QByteArray log = probe.readAllStandardError();
        QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0, log.right(2000).constData());
        // Three pairs of a label and its value, so the values are words 1, 3 and 5. The check of
        // the count keeps the at() calls below within the list.
        const QList<QByteArray> words = probe.readAllStandardOutput().simplified().split(' ');
        QCOMPARE(words.size(), 6);
        const qint64 idleKb = words.at(1).toLongLong();
        const qint64 peakKb = words.at(3).toLongLong();
        QVERIFY(idleKb > 0);
        qInfo("idle %lld kB, peak %lld kB, printed in %s ms", idleKb, peakKb, words.at(5).constData());
        QVERIFY2(peakKb - idleKb < kMemoryBoundKb, qPrintable(QString::number(peakKb - idleKb)));
        // The warm-up ticket and the hostile one.
        QCOMPARE(QDir(folder.filePath(QStringLiteral("out"))).entryList({QStringLiteral("*.pdf")}, QDir::Files).size(), 2);
    }

    void cacheKeepsTheMostRecentlyUsed()
    {
        QImage image(16, 16, QImage::Format_RGB32);  // 1 KiB
        image.fill(Qt::black);
        // Room for exactly two of the 1 KiB images, so the third insert has to push one out.
        ImageCache cache(2 * image.sizeInBytes());
        cache.insert(QStringLiteral("a"), 1, 1, image);
        cache.insert(QStringLiteral("b"), 1, 1, image);
        // This find also marks "a" as just used, which leaves "b" the oldest. Without it "a" would
        // go when "c" comes in.
        QVERIFY(!cache.find(QStringLiteral("a"), 1, 1).isNull());
        cache.insert(QStringLiteral("c"), 1, 1, image);
        QVERIFY(cache.find(QStringLiteral("b"), 1, 1).isNull());
        QVERIFY(!cache.find(QStringLiteral("a"), 1, 1).isNull());
        QVERIFY(!cache.find(QStringLiteral("c"), 1, 1).isNull());
        QCOMPARE(cache.bytes(), 2 * image.sizeInBytes());
        QVERIFY(cache.find(QStringLiteral("c"), 2, 1).isNull());  // another size: gone
        QCOMPARE(cache.count(), 1);
        // 64 x 64 pixels of 4 bytes are 16 KiB, more than the whole cache of 2 KiB, so the image
        // is not kept. Its pixels are never set, as only the size matters.
        const QImage large(64, 64, QImage::Format_RGB32);
        cache.insert(QStringLiteral("large"), 1, 1, large);
        QVERIFY(cache.find(QStringLiteral("large"), 1, 1).isNull());
        QVERIFY(cache.bytes() <= 2 * image.sizeInBytes());
    }
};

// Makes the main function with an application object and runs the private slots in the order of
// their declaration.
QTEST_MAIN(TestTicketImages)
#include "tst_ticketimages.moc"
