// PrinterVexo on real pseudo-terminals (socat): the bytes a ticket puts on the line, the status
// bytes the printer sends back, and a device that disappears while the agent runs.
#include "printervexo.h"
#include "ptypair.h"
#include "testimages.h"
#include "testtime.h"
#include "vexoraster.h"

#include <QBuffer>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <sys/resource.h>

#include <memory>
#include <mutex>

namespace {

const QString kReady = QStringLiteral("PRINTER_STATUS_READY");
const QString kOffline = QStringLiteral("PRINTER_STATUS_OFFLINE");
const QString kLowPaper = QStringLiteral("PRINTER_STATUS_LOW_PAPER");
const QString kNoPaper = QStringLiteral("PRINTER_STATUS_NO_PAPER");
const QString kDoorOpen = QStringLiteral("PRINTER_STATUS_DOOR_OPEN");

constexpr int kPollMs = 30;

// Log lines of every thread, kept for checks; Qt Test's own handler still sees each message.
struct LogCapture
{
    static std::mutex mutex;
    static QStringList lines;
    static QtMessageHandler previous;

    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.append(message);
        }
        previous(type, context, message);
    }
    static void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
    }
    static int count(const QString &part)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const QString &line : qAsConst(lines))
            n += line.contains(part) ? 1 : 0;
        return n;
    }
};
std::mutex LogCapture::mutex;
QStringList LogCapture::lines;
QtMessageHandler LogCapture::previous = nullptr;

// An inline black box: the laid-out document is its height plus 4 dots above and below, and
// the box starts at dot (4, 4).
QString blackBoxHtml(int width, int height)
{
    return TestImages::boxHtml(width, height);
}

QVariantMap templateData(const QString &html)
{
    return {{QStringLiteral("htmlText"), html}};
}

// The 58 mm bytes of a 50 x 192 box at (4, 4) in a 300-row image, written out by hand:
// dots 4..53 are bits 4..7 of row byte 0, row bytes 1..5 whole and bits 0..5 of row byte 6.
QByteArray expected58ForBox()
{
    QByteArray bytes;
    for (int row = 0; row < 300; ++row) {
        QByteArray packet(72, '\0');
        if (row >= 4 && row < 196) {
            packet[19] = char(0xF0);
            for (int b = 20; b <= 24; ++b)
                packet[b] = char(0xFF);
            packet[25] = char(0x3F);
        }
        bytes.append(packet);
    }
    return bytes;
}

// The 80 mm bytes of the same box with topMargin 10 and bottomMargin 20: 230 rows sent bottom
// row first and mirrored, so the box covers sent rows 24..215 and dots 522..571.
QByteArray expected80ForBox()
{
    QByteArray bytes;
    for (int row = 0; row < 230; ++row) {
        QByteArray line(72, '\0');
        if (row >= 24 && row <= 215) {
            line[65] = char(0xFC);
            for (int b = 66; b <= 70; ++b)
                line[b] = char(0xFF);
            line[71] = char(0x0F);
        }
        bytes.append(line);
    }
    return bytes;
}

QList<QStringList> statusEvents(const QSignalSpy &spy)
{
    QList<QStringList> events;
    for (const QList<QVariant> &call : spy)
        if (call.at(0).toString() == QLatin1String("onStatusChanged"))
            events.append(call.at(1).toStringList());
    return events;
}

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

class TestPrinterVexo : public QObject
{
    Q_OBJECT

signals:
    void command(QString command, QVariant data);

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lineSettings_data();
    void lineSettings();
    void portAbsentAtStartIsOpenedWhenItAppears();
    void secondStartChangesNothing();

    void statusBytes_data();
    void statusBytes();
    void commandAnswers();
    void stopEndsPollingOnly();

    void template58_data();
    void template58();
    void template80WithMargins();
    void topLeftDot_data();
    void topLeftDot();
    void slowLineCountsBadParcels();
    void unsupportedAndBadCommands_data();
    void unsupportedAndBadCommands();
    void notStartedPrintsNothing_data();
    void notStartedPrintsNothing();

    void deviceGoesAwayOnPrinterThread();

    void stalledLineGivesTicketsUp_data();
    void stalledLineGivesTicketsUp();
    void stopEndsAStalledTicketAtOnce_data();
    void stopEndsAStalledTicketAtOnce();

    void productionStatusPoll();
    void productionPacketWait();
    void productionGiveUp();
    void productionPortName();

private:
    QVariantMap portSettings(QVariantMap extra = {}) const
    {
        extra.insert(QStringLiteral("portName"), m_pty->agentPath());
        return extra;
    }
    // Exactly count bytes arrive, and nothing after them.
    QByteArray readSent(int count)
    {
        QByteArray sent = m_pty->read(count, 5000);
        sent.append(m_pty->read(1, 100));
        return sent;
    }
    void expectNothingOnLine()
    {
        // A short read: nothing written must also mean nothing arrives later.
        const QByteArray stray = m_pty->read(1, 300);
        QVERIFY2(stray.isEmpty(), stray.toHex().constData());
    }

    // Everything the line holds, read until it has been quiet for a while.
    QByteArray drainLine()
    {
        QByteArray all;
        for (;;) {
            const QByteArray part = m_pty->read(1 << 20, 500);
            if (part.isEmpty())
                return all;
            all += part;
        }
    }

    std::unique_ptr<PtyPair> m_pty;
};

namespace {

// The waits of one test, put back afterwards.
struct TimingsGuard
{
    VexoTimings saved = VexoTimings::current();
    ~TimingsGuard() { VexoTimings::current() = saved; }
};

QString takesNoData(const QString &port)
{
    return QStringLiteral("vexo port \"%1\" takes no data: ticket given up after").arg(port);
}

} // namespace

void TestPrinterVexo::initTestCase()
{
    VexoTimings::current().statusPollMs = kPollMs;
    LogCapture::previous = qInstallMessageHandler(&LogCapture::handler);
}

void TestPrinterVexo::init()
{
    LogCapture::clear();
    // A fresh pair for every test: no stale bytes from the one before.
    m_pty = std::make_unique<PtyPair>();
    QString error;
    QVERIFY2(m_pty->start(&error), qPrintable(error));
}

void TestPrinterVexo::cleanup()
{
    m_pty.reset();
}

void TestPrinterVexo::lineSettings_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("twoStopBits");

    QTest::newRow("58 mm: 2 stop bits") << int(Vexo58) << true;
    QTest::newRow("80 mm: 1 stop bit") << int(Vexo80) << false;
}

void TestPrinterVexo::lineSettings()
{
    QFETCH(int, kind);
    QFETCH(bool, twoStopBits);

    PrinterVexo printer(PrinterType(kind), portSettings());
    QTest::ignoreMessage(QtDebugMsg, "Printer is ready");
    QVERIFY(printer.start());

    termios tio {};
    QVERIFY2(m_pty->agentLine(&tio), "cannot read the line settings of the agent's end");
    QCOMPARE(cfgetospeed(&tio), speed_t(B1500000));
    QCOMPARE(cfgetispeed(&tio), speed_t(B1500000));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(bool(tio.c_cflag & PARENB), false);
    QCOMPARE(bool(tio.c_cflag & CSTOPB), twoStopBits);
    QCOMPARE(bool(tio.c_cflag & CRTSCTS), true);
}

void TestPrinterVexo::portAbsentAtStartIsOpenedWhenItAppears()
{
    // A USB-serial printer plugged in after the agent started: reported offline at once, tried
    // on every poll without a log line each, printing as soon as the device is there.
    m_pty->stopRelay();
    PrinterVexo printer(Vexo58, portSettings());
    QSignalSpy spy(&printer, &PrinterWrapperInterface::objectChanged);

    QTest::ignoreMessage(QtDebugMsg, "Printer is not ready");
    QVERIFY(printer.start());
    QCOMPARE(statusEvents(spy), QList<QStringList>{{kOffline}});
    QCOMPARE(printer.getCurrentStatus(), QStringList{kOffline});

    // A ticket meanwhile says why it is not printed.
    printer.executeCommand(QStringLiteral("printtemplate"), templateData(QStringLiteral("<p>1</p>")));
    QCOMPARE(LogCapture::count(QStringLiteral("is closed: nothing written")), 1);

    QTest::qWait(10 * kPollMs); // ten polls, each trying the port
    QCOMPARE(statusEvents(spy).size(), 1);
    QCOMPARE(LogCapture::count(QStringLiteral("cannot be opened")), 1);

    QString error;
    QVERIFY2(m_pty->start(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(LogCapture::count(QStringLiteral("open again")) == 1, TestTime::scaled(5000));
    // The printer sends its status byte now and then, as a real one does (a poll that finds
    // none between two bytes reads as offline again).
    QElapsedTimer timer;
    timer.start();
    while (!statusEvents(spy).contains(QStringList{kReady}) && !timer.hasExpired(10000)) {
        QVERIFY(m_pty->write(QByteArray(1, '\x02')));
        QTest::qWait(5 * kPollMs);
    }
    QCOMPARE(statusEvents(spy).mid(0, 2), (QList<QStringList>{{kOffline}, {kReady}}));
    printer.executeCommand(QStringLiteral("printtemplate"), templateData(blackBoxHtml(50, 192)));
    QVERIFY(!m_pty->read(1, 5000).isEmpty());
}

void TestPrinterVexo::secondStartChangesNothing()
{
    PrinterVexo printer(Vexo80, portSettings());
    QVERIFY(printer.start());
    QTest::ignoreMessage(QtWarningMsg, "error : printer already started");
    QVERIFY(printer.start());
    QCOMPARE(LogCapture::count(QStringLiteral("Printer is ready")), 1);
}

void TestPrinterVexo::statusBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QStringList>>("events");

    // Each poll takes one byte; after the last byte the line is silent, which reads as offline.
    QTest::newRow("02 02 AA gives one READY")
        << QByteArray("\x02\x02\xAA", 3) << QList<QStringList>{{kReady}, {kOffline}};
    QTest::newRow("04 after READY, then 06 keeps it")
        << QByteArray("\x02\x04\x06\x06", 4) << QList<QStringList>{{kReady}, {kLowPaper}, {kOffline}};
    QTest::newRow("06 first keeps the empty list")
        << QByteArray("\x06\x02", 2) << QList<QStringList>{{kReady}, {kOffline}};
    QTest::newRow("silence gives one OFFLINE") << QByteArray() << QList<QStringList>{{kOffline}};
    QTest::newRow("03 and 07 are door open, 05 no paper")
        << QByteArray("\x03\x07\x05", 3) << QList<QStringList>{{kDoorOpen}, {kNoPaper}, {kOffline}};
    QTest::newRow("01, FF and 09 read as OFFLINE")
        << QByteArray("\x02\x01\x02\xFF\x02\x09\x02", 7)
        << QList<QStringList>{{kReady}, {kOffline}, {kReady}, {kOffline}, {kReady}, {kOffline}, {kReady}, {kOffline}};
}

void TestPrinterVexo::statusBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QStringList>, events);

    // Written before start: they wait in the line, so the first poll already finds them.
    QVERIFY(m_pty->write(bytes));
    PrinterVexo printer(Vexo58, portSettings());
    QSignalSpy spy(&printer, &PrinterWrapperInterface::objectChanged);
    QVERIFY(printer.start());

    QTRY_COMPARE_WITH_TIMEOUT(statusEvents(spy).size(), events.size(), TestTime::scaled(5000));
    // Further silent polls must not repeat the last state.
    QTest::qWait(5 * kPollMs);
    QCOMPARE(statusEvents(spy), events);
    QCOMPARE(printer.getCurrentStatus(), events.last());
    QCOMPARE(spy.first().at(1).userType(), int(QMetaType::QStringList));
}

void TestPrinterVexo::commandAnswers()
{
    const QVariantMap settings = portSettings({{QStringLiteral("topMargin"), 5}});
    PrinterVexo printer(Vexo80, settings);
    QSignalSpy spy(&printer, &PrinterWrapperInterface::objectChanged);
    QVERIFY(printer.start());
    QVERIFY(m_pty->write(QByteArray("\x04", 1)));
    QTRY_COMPARE(printer.getCurrentStatus(), QStringList{kLowPaper});
    spy.clear();

    printer.executeCommand(QStringLiteral("getjobscount"), QVariant());
    printer.executeCommand(QStringLiteral("getstatus"), QVariant());
    printer.executeCommand(QStringLiteral("getprintersettings"), QVariant());
    QCOMPARE(spy.size(), 3);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("onJobsCount"));
    QCOMPARE(spy.at(0).at(1), QVariant(0));
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("onStatusChanged"));
    QCOMPARE(spy.at(1).at(1).toStringList(), QStringList{kLowPaper});
    QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral("onPrinterSettings"));
    QCOMPARE(spy.at(2).at(1).toMap(), settings);
}

void TestPrinterVexo::stopEndsPollingOnly()
{
    PrinterVexo printer(Vexo58, portSettings());
    QSignalSpy spy(&printer, &PrinterWrapperInterface::objectChanged);
    QVERIFY(printer.start());
    QVERIFY(m_pty->write(QByteArray("\x02", 1)));
    // The ready byte is taken; the empty poll after it may already have said offline, one poll
    // interval later, before this thread looks.
    QTRY_VERIFY_WITH_TIMEOUT(statusEvents(spy).contains(QStringList{kReady}), TestTime::scaled(5000));
    printer.stop();
    const QList<QStringList> atStop = statusEvents(spy);

    QVERIFY(m_pty->write(QByteArray("\x05", 1)));
    QTest::qWait(5 * kPollMs);  // polls would have taken the byte by now
    QCOMPARE(statusEvents(spy), atStop);

    // The port stays open and the printer started: a ticket still goes out.
    printer.executeCommand(QStringLiteral("printtemplate"), templateData(blackBoxHtml(50, 192)));
    QCOMPARE(readSent(300 * 72), expected58ForBox());
}

void TestPrinterVexo::template58_data()
{
    QTest::addColumn<bool>("useBuffer");
    QTest::newRow("buffered, packet by packet") << true;
    QTest::newRow("unbuffered, one write") << false;
}

void TestPrinterVexo::template58()
{
    QFETCH(bool, useBuffer);

    // Margins are ignored by the 58 mm printer.
    PrinterVexo printer(Vexo58, portSettings({{QStringLiteral("UseBuffer"), useBuffer},
                                             {QStringLiteral("topMargin"), 10},
                                             {QStringLiteral("bottomMargin"), 20}}));
    QVERIFY(printer.start());
    printer.executeCommand(QStringLiteral("printtemplate"), templateData(blackBoxHtml(50, 192)));

    const QByteArray sent = readSent(300 * 72);
    QCOMPARE(sent.size(), 300 * 72);
    QCOMPARE(sent, expected58ForBox());
    QCOMPARE(LogCapture::count(QStringLiteral("Bytes write to port:   21600")), useBuffer ? 0 : 1);
    QCOMPARE(LogCapture::count(QStringLiteral("bad parcels")), 0);
}

void TestPrinterVexo::template80WithMargins()
{
    PrinterVexo printer(Vexo80, portSettings({{QStringLiteral("topMargin"), 10},
                                             {QStringLiteral("bottomMargin"), QStringLiteral("20")}}));
    QVERIFY(printer.start());
    printer.executeCommand(QStringLiteral("printtemplate"), templateData(blackBoxHtml(50, 192)));

    const QByteArray sent = readSent(16560);
    QCOMPARE(sent.size(), 16560);
    QCOMPARE(sent.left(20 * 72), QByteArray(20 * 72, '\0'));
    QCOMPARE(sent, expected80ForBox());
    QCOMPARE(LogCapture::count(QStringLiteral("Data size =  16560")), 1);
}

void TestPrinterVexo::topLeftDot_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("value");

    QTest::newRow("58 mm: bit 0 of byte 19 of the first packet") << int(Vexo58) << 416 << 19 << 0x01;
    QTest::newRow("80 mm: bit 7 of the last byte") << int(Vexo80) << 576 << 71 << 0x80;
}

void TestPrinterVexo::topLeftDot()
{
    QFETCH(int, kind);
    QFETCH(int, width);
    QFETCH(int, byte);
    QFETCH(int, value);

    PrinterVexo printer(PrinterType(kind), portSettings());
    QVERIFY(printer.start());
    QImage image(width, 1, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setPixel(0, 0, qRgb(0, 0, 0));
    printer.printBitmap(image);

    QByteArray expected(72, '\0');
    expected[byte] = char(value);
    QCOMPARE(readSent(72), expected);
}

void TestPrinterVexo::slowLineCountsBadParcels()
{
    // Nobody reads the far end: once the pty's buffer is full each packet's wait times out.
    const int savedWait = VexoTimings::current().packetWriteWaitMs;
    VexoTimings::current().packetWriteWaitMs = 10;
    PrinterVexo printer(Vexo58, portSettings());
    QVERIFY(printer.start());
    printer.executeCommand(QStringLiteral("printtemplate"), templateData(blackBoxHtml(50, 692)));
    VexoTimings::current().packetWriteWaitMs = savedWait;

    QCOMPARE(LogCapture::count(QStringLiteral("bad parcels: ")), 1);
    std::lock_guard<std::mutex> lock(LogCapture::mutex);
    for (const QString &line : qAsConst(LogCapture::lines))
        if (line.startsWith(QLatin1String("bad parcels: ")))
            QVERIFY2(line.mid(13).trimmed().toInt() > 0, qPrintable(line));
}

void TestPrinterVexo::unsupportedAndBadCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");

    const QString unsupported = QStringLiteral("\u0421ommand does not supported");
    const QString missing = QStringLiteral("Error command data : missing 'htmlText'");
    QTest::newRow("plain text") << "printplaintext" << QVariant("abc") << int(QtDebugMsg) << unsupported;
    QTest::newRow("plain text file") << "printplaintextfile" << QVariant("/etc/hostname") << int(QtDebugMsg) << unsupported;
    QTest::newRow("template without htmlText")
        << "printtemplate" << QVariant(QVariantMap{{"styleSheet", "p {}"}}) << int(QtWarningMsg) << missing;
    QTest::newRow("template as plain text") << "printtemplate" << QVariant("<p>1</p>") << int(QtWarningMsg) << missing;
}

void TestPrinterVexo::unsupportedAndBadCommands()
{
    QFETCH(QString, command);
    QFETCH(QVariant, data);
    QFETCH(int, type);
    QFETCH(QString, message);

    PrinterVexo printer(Vexo58, portSettings());
    QVERIFY(printer.start());
    QTest::ignoreMessage(QtMsgType(type), message.toUtf8().constData());
    printer.executeCommand(command, data);
    expectNothingOnLine();
}

void TestPrinterVexo::notStartedPrintsNothing_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QString>("warning");

    const QVariant html = templateData(QStringLiteral("<p>1</p>"));
    QTest::newRow("template") << "printtemplate" << html << "error print template text : printer not started";
    QTest::newRow("html") << "printformattedhtmltext" << html << "error print formatted html text : printer not started";
    QTest::newRow("plain text") << "printplaintext" << QVariant("1") << "error print plain text : printer not started";
    QTest::newRow("plain text file") << "printplaintextfile" << QVariant("/etc/hostname")
                                     << "error print plain text file : printer not started";
}

void TestPrinterVexo::notStartedPrintsNothing()
{
    QFETCH(QString, command);
    QFETCH(QVariant, data);
    QFETCH(QString, warning);

    PrinterVexo printer(Vexo80, portSettings());
    QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
    printer.executeCommand(command, data);
    expectNothingOnLine();
}

void TestPrinterVexo::deviceGoesAwayOnPrinterThread()
{
    // As the agent runs it: the printer lives on its own thread, commands arrive queued.
    auto *thread = new QThread;
    auto *printer = new PrinterVexo(Vexo58, portSettings());
    connect(thread, &QThread::started, printer, &PrinterVexo::start);
    printer->moveToThread(thread);
    connect(this, &TestPrinterVexo::command, printer, &PrinterWrapperInterface::executeCommand, Qt::QueuedConnection);
    connect(printer, &QObject::destroyed, thread, &QThread::quit, Qt::DirectConnection);
    QList<QStringList> statuses;
    connect(printer, &PrinterWrapperInterface::objectChanged, this, [&statuses](const QString &name, const QVariant &data) {
        if (name == QLatin1String("onStatusChanged"))
            statuses.append(data.toStringList());
    });
    thread->start();
    auto finish = qScopeGuard([&] {
        QMetaObject::invokeMethod(printer, "deleteLater");
        thread->wait(5000);
        delete thread;
    });

    QVERIFY(m_pty->write(QByteArray("\x02", 1)));
    QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(QStringList{kReady}), TestTime::scaled(5000));

    // Unplugged: the port fails on the printer thread and is closed there.
    m_pty->stopRelay();
    QTRY_COMPARE_WITH_TIMEOUT(LogCapture::count(QStringLiteral("lost:")), 1, TestTime::scaled(5000));
    QTRY_COMPARE_WITH_TIMEOUT(statuses.last(), QStringList{kOffline}, TestTime::scaled(5000));

    // No busy loop on a dead port: the process stays mostly idle over a few hundred ms.
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(400);
    const double cpuUsed = cpuSeconds() - cpuBefore;
    QVERIFY2(cpuUsed < 0.5 * wall.elapsed() / 1000.0, qPrintable(QStringLiteral("%1 s of CPU").arg(cpuUsed)));

    // A print on the closed port is refused, and the thread still answers afterwards.
    emit command(QStringLiteral("printtemplate"), templateData(blackBoxHtml(50, 192)));
    const int before = statuses.size();
    emit command(QStringLiteral("getstatus"), QVariant());
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), before + 1, TestTime::scaled(5000));
    QCOMPARE(statuses.last(), QStringList{kOffline});
    QCOMPARE(LogCapture::count(QStringLiteral("is closed: nothing written")), 1);

    // Plugged in again under the same name: the polls reopen it and printing resumes.
    QString error;
    QVERIFY2(m_pty->start(&error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(LogCapture::count(QStringLiteral("open again")), 1, TestTime::scaled(5000));
    const int beforeReplug = statuses.size();
    QVERIFY(m_pty->write(QByteArray("\x02", 1)));
    QTRY_VERIFY_WITH_TIMEOUT(statuses.mid(beforeReplug).contains(QStringList{kReady}), TestTime::scaled(5000));
    emit command(QStringLiteral("printtemplate"), templateData(blackBoxHtml(50, 192)));
    QCOMPARE(readSent(300 * 72), expected58ForBox());
}

void TestPrinterVexo::stalledLineGivesTicketsUp_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("useBuffer");

    QTest::newRow("58 mm, packet by packet") << int(Vexo58) << true;
    QTest::newRow("58 mm, one write") << int(Vexo58) << false;
    QTest::newRow("80 mm") << int(Vexo80) << false;
}

void TestPrinterVexo::stalledLineGivesTicketsUp()
{
    QFETCH(int, kind);
    QFETCH(bool, useBuffer);

    TimingsGuard timings;
    VexoTimings::current().stallGiveUpMs = 300;
    // The 80 mm bytes expected below are those of these margins; the 58 mm printer ignores them.
    PrinterVexo printer(PrinterType(kind), portSettings({{QStringLiteral("UseBuffer"), useBuffer},
                                                         {QStringLiteral("topMargin"), 10},
                                                         {QStringLiteral("bottomMargin"), 20}}));
    QSignalSpy spy(&printer, &PrinterWrapperInterface::objectChanged);
    // The printer keeps saying it is ready: status bytes for a few dozen polls wait in the line.
    QVERIFY(m_pty->write(QByteArray(40, '\x02')));
    QVERIFY(printer.start());
    QTRY_COMPARE(statusEvents(spy).value(0), QStringList{kReady});

    // Then it takes nothing more: a ticket longer than what the line holds stops.
    QVERIFY(m_pty->pause());
    const QString tall = blackBoxHtml(50, 3000);
    const qint64 tallBytes = (kind == Vexo58 ? 3108 : 3038) * 72;
    QElapsedTimer clock;
    clock.start();
    printer.executeCommand(QStringLiteral("printtemplate"), templateData(tall));
    const qint64 took = clock.elapsed();
    QCOMPARE(LogCapture::count(takesNoData(m_pty->agentPath())), 1);
    QVERIFY2(took >= 300 && took < 3000, qPrintable(QString::number(took)));
    QCOMPARE(statusEvents(spy).last(), QStringList{kOffline});
    QCOMPARE(printer.getCurrentStatus(), QStringList{kOffline});

    // The printer's status bytes do not make it usable while it takes no data: it is reported
    // ready again only when the port has taken bytes. (A loaded machine's pty can find room for
    // a few bytes now and then even with its relay stopped.)
    const int offlineAt = statusEvents(spy).size();
    const auto readyWithoutData = [&] {
        return statusEvents(spy).mid(offlineAt).count(QStringList{kReady})
               > LogCapture::count(QStringLiteral("takes data again"));
    };
    const int readyBytes = LogCapture::count(QStringLiteral("data  \"02\""));
    QTRY_VERIFY(LogCapture::count(QStringLiteral("data  \"02\"")) >= readyBytes + 3);
    QVERIFY(!readyWithoutData());

    // The next ticket is tried, and given up in its turn.
    printer.executeCommand(QStringLiteral("printtemplate"), templateData(blackBoxHtml(50, 192)));
    QCOMPARE(LogCapture::count(takesNoData(m_pty->agentPath())), 2);
    QVERIFY(!readyWithoutData());

    // The printer takes data again: what was handed to the port arrives, whole rows only, and
    // less than the first ticket alone (the rest of both tickets was dropped).
    QVERIFY(m_pty->resume());
    const QByteArray drained = drainLine();
    QVERIFY(LogCapture::count(QStringLiteral("takes data again")) >= 1);
    QVERIFY2(drained.size() % 72 == 0, qPrintable(QString::number(drained.size())));
    QVERIFY2(drained.size() < tallBytes, qPrintable(QStringLiteral("%1 of %2").arg(drained.size()).arg(tallBytes)));
    // Its state comes from its status bytes again.
    const int beforeReady = statusEvents(spy).size();
    QElapsedTimer timer;
    timer.start();
    while (!statusEvents(spy).mid(beforeReady).contains(QStringList{kReady}) && !timer.hasExpired(10000)) {
        QVERIFY(m_pty->write(QByteArray(1, '\x02')));
        QTest::qWait(5 * kPollMs);
    }
    QVERIFY(statusEvents(spy).mid(beforeReady).contains(QStringList{kReady}));

    // The next ticket goes out whole, starting on a row.
    printer.executeCommand(QStringLiteral("printtemplate"), templateData(blackBoxHtml(50, 192)));
    const QByteArray expected = kind == Vexo58 ? expected58ForBox() : expected80ForBox();
    QCOMPARE(readSent(expected.size()), expected);
    QCOMPARE(LogCapture::count(takesNoData(m_pty->agentPath())), 2);
}

void TestPrinterVexo::stopEndsAStalledTicketAtOnce_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("useBuffer");

    QTest::newRow("58 mm, packet by packet") << int(Vexo58) << true;
    QTest::newRow("80 mm") << int(Vexo80) << false;
}

void TestPrinterVexo::stopEndsAStalledTicketAtOnce()
{
    QFETCH(int, kind);
    QFETCH(bool, useBuffer);

    // A give-up time far beyond the test's: only the stop can end these tickets.
    TimingsGuard timings;
    VexoTimings::current().stallGiveUpMs = 600000;
    auto *thread = new QThread;
    QPointer<PrinterVexo> printer = new PrinterVexo(PrinterType(kind), portSettings({{QStringLiteral("UseBuffer"), useBuffer}}));
    connect(thread, &QThread::started, printer, &PrinterVexo::start);
    printer->moveToThread(thread);
    connect(this, &TestPrinterVexo::command, printer, &PrinterWrapperInterface::executeCommand, Qt::QueuedConnection);
    // As the printer manager ends it: the stop is asked for, then the printer finishes.
    connect(printer, &PrinterWrapperInterface::finished, thread, &QThread::quit, Qt::DirectConnection);
    connect(printer, &PrinterWrapperInterface::finished, printer, &QObject::deleteLater);
    thread->start();
    auto finish = qScopeGuard([&] {
        thread->requestInterruption();
        if (printer)
            QMetaObject::invokeMethod(printer, "finished", Qt::QueuedConnection);
        thread->wait(10000);
        delete thread;
    });

    QVERIFY(m_pty->pause());
    for (int i = 0; i < 3; ++i)
        emit command(QStringLiteral("printtemplate"), templateData(blackBoxHtml(50, 3000)));
    // The first ticket fills the line's buffer, then its writing stalls.
    QTRY_VERIFY_WITH_TIMEOUT(LogCapture::count(QStringLiteral("print formatted html text")) == 1, TestTime::scaled(10000));
    QTest::qWait(300);  // the ticket is held by the line by now
    QCOMPARE(LogCapture::count(QStringLiteral("printing stopped")), 0);

    QElapsedTimer clock;
    clock.start();
    thread->requestInterruption();
    QMetaObject::invokeMethod(printer, "finished", Qt::QueuedConnection);
    QVERIFY2(thread->wait(5000), "the printer thread did not end");
    const qint64 took = clock.elapsed();
    QVERIFY2(took < 1000, qPrintable(QString::number(took)));
    // The ticket in hand and the two waiting behind it each say what was not sent.
    QCOMPARE(LogCapture::count(QStringLiteral("printing stopped")), 3);
    QCOMPARE(LogCapture::count(QStringLiteral("takes no data")), 0);
    QVERIFY(m_pty->resume());
}

// The production intervals and port name, through the printer's own code paths: each check
// fails when its default changes.

void TestPrinterVexo::productionStatusPoll()
{
    VexoTimings::current() = VexoTimings();
    QVERIFY(m_pty->write(QByteArray("\x02\x04", 2)));
    PrinterVexo printer(Vexo58, portSettings());
    VexoTimings::current().statusPollMs = kPollMs;
    QElapsedTimer clock;
    QList<qint64> at;
    connect(&printer, &PrinterWrapperInterface::objectChanged, [&](const QString &name) {
        if (name == QLatin1String("onStatusChanged"))
            at << clock.elapsed();
    });
    clock.start();
    QVERIFY(printer.start());
    // One byte a poll: READY at the first poll, LOW PAPER at the second.
    QTRY_VERIFY_WITH_TIMEOUT(at.size() >= 2, TestTime::scaled(3000));
    QVERIFY2(at.at(0) >= 470 && at.at(0) < 650, qPrintable(QString::number(at.at(0))));
    // The second poll comes a whole interval after the first one fired; the first one's report
    // may itself have been late (a busy machine), so the lower bound counts from the start.
    QVERIFY2(at.at(1) >= 2 * 470, qPrintable(QString::number(at.at(1))));
    const qint64 gap = at.at(1) - at.at(0);
    QVERIFY2(gap < TestTime::scaled(600), qPrintable(QString::number(gap)));
}

void TestPrinterVexo::productionPacketWait()
{
    PrinterVexo printer(Vexo58, portSettings());
    QVERIFY(printer.start());
    // Nobody reads the far end. First the line's buffer is filled, quickly.
    VexoTimings::current().packetWriteWaitMs = 10;
    printer.printBitmap(QImage(PrinterKinds::of(Vexo58).head.dotsPerRow, 600, QImage::Format_RGB32));
    QVERIFY(LogCapture::count(QStringLiteral("bad parcels: ")) == 1);
    LogCapture::clear();
    // Then each packet of a four-row image waits the production time in vain.
    VexoTimings::current() = VexoTimings();
    QImage small(PrinterKinds::of(Vexo58).head.dotsPerRow, 4, QImage::Format_RGB32);
    small.fill(Qt::white);
    QElapsedTimer clock;
    clock.start();
    printer.printBitmap(small);
    const qint64 took = clock.elapsed();
    VexoTimings::current().statusPollMs = kPollMs;
    QCOMPARE(LogCapture::count(QStringLiteral("bad parcels:  4")), 1);
    QVERIFY2(took >= 4 * 245 && took < 4 * 300, qPrintable(QString::number(took)));
}

void TestPrinterVexo::productionGiveUp()
{
    TimingsGuard timings;
    VexoTimings::current() = VexoTimings();
    VexoTimings::current().statusPollMs = kPollMs;
    PrinterVexo printer(Vexo80, portSettings());
    QVERIFY(printer.start());
    // The line's buffer takes the first kilobytes at once; then nothing moves.
    QVERIFY(m_pty->pause());
    QImage tall(576, 3000, QImage::Format_RGB32);
    tall.fill(Qt::white);
    QElapsedTimer clock;
    clock.start();
    printer.printBitmap(tall);
    const qint64 took = clock.elapsed();
    QCOMPARE(LogCapture::count(QStringLiteral("ticket given up after 4000 ms without progress")), 1);
    QVERIFY2(took >= 4000 && took < 5000, qPrintable(QString::number(took)));
}

void TestPrinterVexo::productionPortName()
{
    // No "portName" in the settings: the printer looks for its default port.
    PrinterVexo printer(Vexo58, QVariantMap());
    QVERIFY(printer.start());
    QCOMPARE(LogCapture::count(QStringLiteral("vexo port com4 cannot be opened")), 1);
}

QTEST_MAIN(TestPrinterVexo)
#include "tst_printervexo.moc"
