// The status module as the agent and callers use it: a private CUPS spooler with three queues,
// and a separate writer process that publishes and changes real shared status blocks.
#include "kvr_bidiwriter.h"
#include "kvr_statusrows.h"
#include "kvrstatusback.h"
#include "kvr_queues.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Shared memory names are system-wide: the process id keeps parallel runs apart.
const QString kTag = QString::number(QCoreApplication::applicationPid());
const QString kBlockQueue = QStringLiteral("kvr-usb-") + kTag;  // the writer publishes its block
const QString kLanQueue = QStringLiteral("kvr-lan-") + kTag;    // no block ever
const QString kComQueue = QStringLiteral("kvr-com-") + kTag;    // no block ever, port name holds COM

// The longest prefix of "/BIDI_" + name that fits 255 bytes without splitting a character.
QString expectedBlockName(const QString &printer)
{
    const QString full = QStringLiteral("/BIDI_") + printer;
    QString name;
    for (const QChar ch : full) {
        if ((name + ch).toUtf8().size() > 255)
            break;
        name += ch;
    }
    return name;
}

struct DataEvent
{
    uint32_t area;
    QByteArray bytes;
};

std::mutex g_mutex;
std::vector<uint32_t> g_statuses;
std::vector<DataEvent> g_data;
std::atomic<int> g_dataCalls{0};
std::atomic<int> g_statusCalls{0};

void onStatus(uint32_t status)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_statuses.push_back(status);
    ++g_statusCalls;
}

void onData(const uint8_t *data, uint32_t length, uint32_t area)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_data.push_back({area, QByteArray(reinterpret_cast<const char *>(data), int(length))});
    ++g_dataCalls;
}

// Reads the module and cancels from inside the callback, on the polling thread itself.
void onStatusCancelling(uint32_t status)
{
    onStatus(status);
    onStatus(uint32_t(BidiGetStatus()));
    BidiCancelStatusBack();
}

void resetEvents()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_statuses.clear();
    g_data.clear();
    g_dataCalls = 0;
    g_statusCalls = 0;
}

std::vector<uint32_t> statuses()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_statuses;
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

int32_t openW(const QString &name)
{
    return BidiOpenMonPrinterW(reinterpret_cast<const KvrWChar *>(name.utf16()));
}

// Waits until the polling thread has run `cycles` more cycles; a data area of length 1 is
// reported once per cycle, which makes it the clock of the thread.
bool waitCycles(int cycles)
{
    const int target = g_dataCalls + cycles;
    QElapsedTimer t;
    t.start();
    while (g_dataCalls < target && t.elapsed() < 5000)
        QThread::msleep(5);
    return g_dataCalls >= target;
}

} // namespace

class TestKvrStatusBack : public QObject
{
    Q_OBJECT

private:
    PrivateCupsd m_cupsd;
    KvrBidiWriter m_writer;
    int m_baseThreads = 0;

    void openBlockQueue()
    {
        QCOMPARE(BidiOpenMonPrinter(kBlockQueue.toUtf8().constData()), 1);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_cupsd.start(&error), qPrintable(error));
        QVERIFY2(addQueue(m_cupsd, kBlockQueue, QStringLiteral("socket://127.0.0.1:9"), &error), qPrintable(error));
        QVERIFY2(addQueue(m_cupsd, kLanQueue, QStringLiteral("socket://127.0.0.1:9"), &error), qPrintable(error));
        QVERIFY2(addQueue(m_cupsd, kComQueue, QStringLiteral("socket://COM7:9100"), &error), qPrintable(error));
        QVERIFY2(m_writer.start(QStringLiteral(KVR_BIDI_WRITER)), KVR_BIDI_WRITER);
        QVERIFY(m_writer.create(QStringLiteral("/BIDI_") + kBlockQueue));
        m_baseThreads = threadCount();
    }

    void cleanup()
    {
        BidiCloseMonPrinter();
        resetEvents();
        QVERIFY(m_writer.setStatus(0x10, 0, 0, 0x0F, 0));
        for (int area = 1; area <= 3; ++area)
            QVERIFY(m_writer.setArea(area, 0, {}));
        QTRY_COMPARE(threadCount(), m_baseThreads);
    }

    void cleanupTestCase()
    {
        m_cupsd.stop();
    }

    void readsStatusFromTheSharedBlock_data() { addStatusRows(); }
    void readsStatusFromTheSharedBlock()
    {
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(int, c);
        QFETCH(int, d);
        QFETCH(quint32, offline);
        QFETCH(quint32, status);
        openBlockQueue();
        QVERIFY(m_writer.setStatus(a, b, c, d, offline));
        QCOMPARE(quint32(BidiGetStatus()), status);
    }

    void openReadCloseCycle()
    {
        QCOMPARE(openW(kBlockQueue), 1);
        QVERIFY(m_writer.setStatus(0x3C, 0x20, 0x0C, 0, 0));
        QCOMPARE(BidiGetStatus(), 0x09A);
        QVERIFY(m_writer.setStatus(0x1C, 0x00, 0x00, 0, 0));
        QCOMPARE(BidiGetStatus(), 0x010);
        QCOMPARE(BidiCloseMonPrinter(), 1);
        QCOMPARE(BidiCloseMonPrinter(), 1);
        QElapsedTimer t;
        t.start();
        QCOMPARE(BidiGetStatus(), 1024);
        QVERIFY2(t.elapsed() < 1000, "a closed module must not wait for the block");
        // Opening again while open only replaces the name.
        openBlockQueue();
        QCOMPARE(openW(kBlockQueue), 1);
        QCOMPARE(BidiGetStatus(), 0x010);
    }

    void getStatusWhileNeverOpenedGives1024()
    {
        QCOMPARE(BidiGetStatus(), 1024);
    }

    void unconvertibleNameOpensNothing()
    {
        openBlockQueue();
        QCOMPARE(BidiGetStatus(), 0);
        const char16_t lone[] = {u'k', 0xD800, u'v', 0};
        QCOMPARE(BidiOpenMonPrinterW(reinterpret_cast<const KvrWChar *>(lone)), 0);
        QElapsedTimer t;
        t.start();
        QCOMPARE(BidiGetStatus(), 1024);
        QVERIFY2(t.elapsed() < 1000, "nothing is open, so there is nothing to wait for");
        QCOMPARE(BidiSetStatusBackFunction(onStatus), 0);
        QCOMPARE(BidiOpenMonPrinter(nullptr), 1);
    }

    void blockThatIsTooShortFailsTheRead()
    {
        openBlockQueue();
        QVERIFY(m_writer.truncate(100));
        QCOMPARE(BidiGetStatus(), 1024);
        QVERIFY(m_writer.truncate(332));
        QCOMPARE(BidiGetStatus(), 0);
    }

    void longNamesAreCutInTheBlockName_data()
    {
        QTest::addColumn<QString>("printer");
        QTest::addColumn<bool>("wide");
        const QString zhe(QChar(0x0416));
        QTest::newRow("300 ascii, 8-bit") << (kTag + QString(300, QLatin1Char('n'))).left(300) << false;
        QTest::newRow("300 ascii, UTF-16") << (kTag + QString(300, QLatin1Char('w'))).left(300) << true;
        QTest::newRow("two-byte characters, UTF-16") << (kTag + zhe.repeated(200)) << true;
    }
    void longNamesAreCutInTheBlockName()
    {
        QFETCH(QString, printer);
        QFETCH(bool, wide);
        const QString block = expectedBlockName(printer);
        QVERIFY(block.size() < printer.size());
        KvrBidiWriter writer;
        QVERIFY(writer.start(QStringLiteral(KVR_BIDI_WRITER)));
        QVERIFY(writer.create(block));
        QVERIFY(writer.setStatus(0x14, 0x04, 0x03, 0, 0));
        QCOMPARE(wide ? openW(printer) : BidiOpenMonPrinter(printer.toUtf8().constData()), 1);
        QCOMPARE(BidiGetStatus(), 0x154);
    }

    void missingBlockIsRetriedByPortKind_data()
    {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<int>("boundMs");
        QTest::newRow("network port: 20 retries") << kLanQueue << 2000;
        QTest::newRow("port name with COM: 35 retries") << kComQueue << 3500;
    }
    void missingBlockIsRetriedByPortKind()
    {
        QFETCH(QString, queue);
        QFETCH(int, boundMs);
        QCOMPARE(openW(queue), 1);
        QElapsedTimer t;
        t.start();
        QCOMPARE(BidiGetStatus(), 1024);
        const qint64 elapsed = t.elapsed();
        qInfo("read of a missing block gave up after %lld ms", elapsed);
        QVERIFY2(elapsed >= boundMs - 5, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < boundMs + 1000, qPrintable(QString::number(elapsed)));
    }

    void callbacksNeedAnOpenPrinter()
    {
        const int before = threadCount();
        QCOMPARE(BidiSetCallBackFunction(onStatus, onData), 0);
        QCOMPARE(BidiSetStatusBackFunction(onStatus), 0);
        QCOMPARE(threadCount(), before);
        QCOMPARE(g_statusCalls.load(), 0);
        QCOMPARE(BidiCancelStatusBack(), 1);
        QCOMPARE(BidiCancelCallBackFunction(), 1);
    }

    void statusCallbackHearsOnlyChanges()
    {
        openBlockQueue();
        QVERIFY(m_writer.setStatus(0x20, 0, 0, 0, 0));
        QVERIFY(m_writer.setArea(1, 1, QByteArray(1, 'c')));
        QCOMPARE(BidiSetCallBackFunction(onStatus, onData), 1);
        QCOMPARE(threadCount(), m_baseThreads + 1);
        QTRY_COMPARE(g_statusCalls.load(), 1);
        QVERIFY(waitCycles(10));
        QVERIFY(m_writer.setStatus(0x20, 0, 0, 0x55, 0));  // other bytes, same word
        QVERIFY(waitCycles(10));
        QCOMPARE(statuses(), std::vector<uint32_t>({0x8}));

        QVERIFY(m_writer.setStatus(0x14, 0x04, 0x03, 0, 0));
        QTRY_COMPARE(g_statusCalls.load(), 2);
        QVERIFY(m_writer.setStatus(0x10, 0, 0, 0x0F, 0));
        QTRY_COMPARE(g_statusCalls.load(), 3);
        QVERIFY(m_writer.setStatus(0x00, 0, 0, 0x00, 1));
        QTRY_COMPARE(g_statusCalls.load(), 4);
        QVERIFY(waitCycles(10));
        QCOMPARE(statuses(), std::vector<uint32_t>({0x8, 0x154, 0x0, 0x1}));
    }

    void normalStatusAtStartIsNotReported()
    {
        openBlockQueue();
        QVERIFY(m_writer.setArea(2, 1, QByteArray(1, 'n')));
        QCOMPARE(BidiSetCallBackFunction(onStatus, onData), 1);
        QVERIFY(waitCycles(10));
        QCOMPARE(g_statusCalls.load(), 0);
        QVERIFY(m_writer.setStatus(0x38, 0, 0, 0, 0));
        QTRY_COMPARE(statuses(), std::vector<uint32_t>({0x8}));
    }

    void readFailuresAreNeverReported()
    {
        openBlockQueue();
        QVERIFY(m_writer.setStatus(0x40, 0, 0, 0, 0));
        QVERIFY(m_writer.setArea(3, 1, QByteArray(1, 'f')));
        QCOMPARE(BidiSetStatusBackFunction(onStatus), 1);
        QTRY_COMPARE(statuses(), std::vector<uint32_t>({0x100}));
        QVERIFY(m_writer.truncate(10));
        // Several failed reads of a short block, each followed by the 25 ms pause.
        QTest::qWait(300);
        QVERIFY(m_writer.truncate(332));
        QVERIFY(m_writer.setStatus(0x40, 0, 0, 0, 0));
        QVERIFY(m_writer.setStatus(0x58, 0x08, 0, 0, 0));
        QTRY_COMPARE(statuses(), std::vector<uint32_t>({0x100, 0x120}));
    }

    void dataCallbackHearsEveryNonEmptyArea()
    {
        QByteArray full;
        for (int i = 0; i < 104; ++i)
            full.append(char(i + 1));
        openBlockQueue();
        QVERIFY(m_writer.setArea(1, 3, QByteArray("\x01\x02\x03", 3)));
        QVERIFY(m_writer.setArea(2, 0, QByteArray("unused")));
        QVERIFY(m_writer.setArea(3, 200, full));  // length field past the area's end
        QCOMPARE(BidiSetCallBackFunction(onStatus, onData), 1);
        QVERIFY(waitCycles(12));
        QCOMPARE(BidiCancelCallBackFunction(), 1);
        const int afterCancel = g_dataCalls;

        std::vector<DataEvent> events;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            events = g_data;
        }
        QVERIFY(events.size() >= 12);
        QCOMPARE(events.size() % 2, std::size_t(0));
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (i % 2 == 0) {
                QCOMPARE(events[i].area, 1u);
                QCOMPARE(events[i].bytes, QByteArray("\x01\x02\x03", 3));
            } else {
                QCOMPARE(events[i].area, 3u);
                QCOMPARE(events[i].bytes, full);
            }
        }
        // Cancelling keeps the printer open, and no callback follows it.
        QTRY_COMPARE(threadCount(), m_baseThreads);
        QCOMPARE(g_dataCalls.load(), afterCancel);
        QVERIFY(m_writer.setStatus(0x1C, 0, 0, 0, 0));
        QCOMPARE(BidiGetStatus(), 0x10);
        QCOMPARE(g_statusCalls.load(), 0);
    }

    void pollingWithoutStatusCallbackEndsAtOnce()
    {
        openBlockQueue();
        QVERIFY(m_writer.setArea(1, 2, QByteArray("ab")));
        QCOMPARE(BidiSetCallBackFunction(nullptr, onData), 1);
        QTRY_COMPARE(threadCount(), m_baseThreads);
        QCOMPARE(g_dataCalls.load(), 0);
    }

    void closingStopsThePolling()
    {
        openBlockQueue();
        QVERIFY(m_writer.setArea(1, 1, QByteArray(1, 'x')));
        QCOMPARE(BidiSetCallBackFunction(onStatus, onData), 1);
        QVERIFY(waitCycles(3));
        QElapsedTimer t;
        t.start();
        QCOMPARE(BidiCloseMonPrinter(), 1);
        QVERIFY2(t.elapsed() <= 1100, qPrintable(QString::number(t.elapsed())));
        const int afterClose = g_dataCalls;
        QTRY_COMPARE(threadCount(), m_baseThreads);
        QCOMPARE(g_dataCalls.load(), afterClose);
        QCOMPARE(BidiGetStatus(), 1024);
    }

    void registeringAgainReplacesThePolling()
    {
        openBlockQueue();
        QVERIFY(m_writer.setStatus(0x20, 0, 0, 0, 0));
        QVERIFY(m_writer.setArea(1, 1, QByteArray(1, 'r')));
        QCOMPARE(BidiSetCallBackFunction(onStatus, onData), 1);
        QTRY_COMPARE(g_statusCalls.load(), 1);
        QCOMPARE(BidiSetStatusBackFunction(onStatus), 1);
        // The new thread starts from scratch and reports the current word once more.
        QTRY_COMPARE(g_statusCalls.load(), 2);
        QTRY_COMPARE(threadCount(), m_baseThreads + 1);
        const int dataCalls = g_dataCalls;
        QVERIFY(m_writer.setStatus(0x5C, 0, 0, 0, 0));
        QTRY_COMPARE(statuses(), std::vector<uint32_t>({0x8, 0x8, 0x110}));
        QCOMPARE(g_dataCalls.load(), dataCalls);  // the new registration has no data callback
    }

    void callbackMayCallTheModule()
    {
        openBlockQueue();
        QVERIFY(m_writer.setStatus(0x1C, 0, 0, 0, 0));
        QCOMPARE(BidiSetStatusBackFunction(onStatusCancelling), 1);
        QTRY_COMPARE(threadCount(), m_baseThreads);
        QCOMPARE(statuses(), std::vector<uint32_t>({0x10, 0x10}));
        QCOMPARE(BidiGetStatus(), 0x10);  // cancelling kept the printer open
    }

    // Opening, closing, reading and registering from several threads at once, while a
    // polling thread runs. Run under ThreadSanitizer this shows the shared state is guarded.
    void concurrentUseIsSafe()
    {
        openBlockQueue();
        QVERIFY(m_writer.setStatus(0x14, 0x04, 0x03, 0, 0));
        QVERIFY(m_writer.setArea(1, 4, QByteArray("race")));
        const QByteArray name = kBlockQueue.toUtf8();
        std::atomic<bool> stop{false};
        std::atomic<int> badReads{0};
        std::thread reader([&] {
            while (!stop) {
                const int32_t s = BidiGetStatus();
                if (s != 0x154 && s != 1024)
                    ++badReads;
            }
        });
        std::thread opener([&] {
            for (int i = 0; i < 200 && !stop; ++i) {
                BidiOpenMonPrinter(name.constData());
                if (i % 3 == 0)
                    BidiCloseMonPrinter();
            }
        });
        for (int i = 0; i < 20; ++i) {
            BidiOpenMonPrinter(name.constData());
            BidiSetCallBackFunction(onStatus, onData);
            QThread::msleep(10);
            if (i % 2)
                BidiCancelStatusBack();
        }
        opener.join();
        stop = true;
        reader.join();
        QCOMPARE(BidiCloseMonPrinter(), 1);
        QCOMPARE(badReads.load(), 0);
        for (uint32_t s : statuses())
            QCOMPARE(s, 0x154u);
        QTRY_COMPARE(threadCount(), m_baseThreads);
    }

    // Last: the spooler goes away.
    void openFailsWithoutSpooler()
    {
        stopSpooler(m_cupsd);
        QCOMPARE(BidiOpenMonPrinter(kBlockQueue.toUtf8().constData()), 0);
        QCOMPARE(openW(kBlockQueue), 0);
    }
};

QTEST_GUILESS_MAIN(TestKvrStatusBack)
#include "tst_kvrstatusback.moc"
