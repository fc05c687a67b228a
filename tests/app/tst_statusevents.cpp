// Printer notifications turned into STOMP SEND frames: the status event reaching a stompjs
// subscriber through the real broker, and the exact frame bytes seen at a scripted server.
#include "nodepeer.h"
#include "privatecupsd.h"
#include "sessionfixture.h"
#include "testtime.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include "config.h"

#include <QFile>
#include <QtTest>

using SessionFixture::Agent;

namespace {
// Drives a real agent window against Node.js peers and checks which printer events leave it as
// STOMP SEND frames. Two tests put a broker between the agent and a subscriber and read the
// delivered JSON. The data-driven test uses a scripted server instead, whose events carry the
// received bytes as hex, and compares whole frames. In each test the peers are up before the agent
// starts, and the ini is written before the agent is created. Because the printer reports itself
// first, the tests wait for that start before they cause an event of their own.
QByteArray bytesOf(const QJsonObject &e)
{
    return QByteArray::fromHex(e.value(QStringLiteral("hex")).toString().toLatin1());
}

// The newline after SEND makes this match the whole command word, so other STOMP commands in the
// server's events are passed over.
bool isSend(const QJsonObject &e)
{
    return e.value(QStringLiteral("event")).toString() == QLatin1String("message") && bytesOf(e).startsWith("SEND\n");
}

// Keeps the order of the server's event list, which frames() relies on when it takes frames from
// both ends.
QList<QByteArray> sendFrames(NodePeer &server)
{
    QList<QByteArray> frames;
    for (const QJsonObject &e : server.events()) {
        if (isSend(e))
            frames << bytesOf(e);
    }
    return frames;
}

// Spells out the exact bytes: the command, one header, a blank line, then indented JSON with its
// keys in alphabetical order and a final newline. The NUL that ends a STOMP frame is added as a
// separate char, because text appended from a C string would stop at it. One newline follows the
// NUL. For "7" and "PRINTER_STATUS_OK" the header is destination:/app/device/7 and the data field
// holds PRINTER_STATUS_OK.
QByteArray statusFrame(const QByteArray &devId, const QByteArray &status)
{
    return "SEND\ndestination:/app/device/" + devId + "\n\n{\n    \"data\": \"" + status
        + "\",\n    \"event\": \"printer_change_status\"\n}\n" + '\0' + '\n';
}

// A printer that prints to files and watches no queue: it reports itself ready once it starts,
// so each test knows the first event of a connection.
QByteArray filePrinterGroup(const QString &folder)
{
    return "[Printer]\nprinterType=typical\noutputFile=" + folder.toUtf8() + "\n";
}

// Markers that frames() sends just before and just after the row's event. One data row repeats the
// first of them as a literal, so the two spellings must stay the same.
const QString before = QStringLiteral("PRINTER_STATUS_BEFORE");
const QString after = QStringLiteral("PRINTER_STATUS_AFTER");
} // namespace

class StatusEventsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void statusReachesSubscriber();
    void printerStatusEndToEnd();
    void frames_data();
    void frames();
};

// Runs once before the tests, so the private path is checked and the short timings are set before
// an agent is created.
void StatusEventsTest::initTestCase()
{
    IniFixture::requirePrivatePath();
    SessionFixture::useShortTimings();
}

void StatusEventsTest::statusReachesSubscriber()
{
    NodePeer broker(QStringLiteral("broker.js"));
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    NodePeer client(QStringLiteral("stomp-client.js"));
    // NoWait returns without waiting for the peer, so the connected event is awaited separately
    // before the subscribe command goes out.
    QVERIFY2(client.start({QStringLiteral("--url"), broker.url()}, NodePeer::NoWait), qPrintable(client.errorString()));
    QVERIFY2(client.waitForEvent(QStringLiteral("connected")), qPrintable(client.errorString()));
    QVERIFY2(client.command({{QStringLiteral("cmd"), QStringLiteral("subscribe")},
                             {QStringLiteral("destination"), QStringLiteral("/app/device/7")}}),
             qPrintable(client.errorString()));

    QTemporaryDir output;
    QVERIFY(output.isValid());
    // The device id given here becomes the last part of the destination, so it has to match the
    // /app/device/7 subscribed to above.
    SessionFixture::writeCommonIni(broker.port(), "7", QByteArray(), filePrinterGroup(output.path()));
    Agent agent;
    agent.start();
    QTRY_COMPARE(agent.state(), MainWindow::Connected);
    // The printer's own first state, once subscribed.
    QVERIFY2(client.waitFor([](const QJsonObject &e) {
                 return e.value(QStringLiteral("event")) == QLatin1String("message")
                     && e.value(QStringLiteral("body")).toString().contains(QLatin1String("PRINTER_STATUS_READY"));
             }, 10000),
             qPrintable(client.errorString()));

    // What the printer manager's objectChanged delivers to the window on the GUI thread.
    agent.window->onObjectChanged(QStringLiteral("onStatusChanged"), QStringList{QStringLiteral("PRINTER_STATUS_PAPER_OUT")});
    QJsonObject message;
    QVERIFY2(client.waitFor([](const QJsonObject &e) {
                 return e.value(QStringLiteral("event")) == QLatin1String("message")
                     && e.value(QStringLiteral("body")).toString().contains(QLatin1String("PAPER_OUT"));
             }, 5000, &message),
             qPrintable(client.errorString()));
    QCOMPARE(message.value(QStringLiteral("destination")).toString(), QStringLiteral("/app/device/7"));
    const QJsonDocument event = QJsonDocument::fromJson(message.value(QStringLiteral("body")).toString().toUtf8());
    QVERIFY(event.isObject());
    // Comparing the whole object also fails on an extra field, not just on a wrong value.
    QCOMPARE(event.object(), (QJsonObject{{QStringLiteral("data"), QStringLiteral("PRINTER_STATUS_PAPER_OUT")},
                                          {QStringLiteral("event"), QStringLiteral("printer_change_status")}}));
    QVERIFY(agent.log.contains(QStringLiteral("Printer state changed :"), QtInfoMsg));
}

void StatusEventsTest::printerStatusEndToEnd()
{
    // A real printer watching a queue of a private CUPS scheduler: a paused queue travels
    // monitor -> printer thread -> printer manager -> window -> broker -> subscriber.
    PrivateCupsd cupsd;
    // The queue has to exist before the agent starts, since the ini below names it as the printer
    // to watch.
    QString error;
    QVERIFY2(cupsd.start(&error), qPrintable(error));
    QVERIFY2(cupsd.addTestBackendQueue(QStringLiteral("Watched"), &error), qPrintable(error));

    NodePeer broker(QStringLiteral("broker.js"));
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    NodePeer client(QStringLiteral("stomp-client.js"));
    QVERIFY2(client.start({QStringLiteral("--url"), broker.url()}, NodePeer::NoWait), qPrintable(client.errorString()));
    QVERIFY2(client.waitForEvent(QStringLiteral("connected")), qPrintable(client.errorString()));
    QVERIFY2(client.command({{QStringLiteral("cmd"), QStringLiteral("subscribe")},
                             {QStringLiteral("destination"), QStringLiteral("/app/device/8")}}),
             qPrintable(client.errorString()));

    QTemporaryDir output;
    QVERIFY(output.isValid());
    SessionFixture::writeCommonIni(broker.port(), "8", QByteArray(),
                                   "[Printer]\nprinterType=typical\nprinterName=Watched\nupdateInterval=200\noutputFile="
                                       + output.path().toUtf8() + "\n");
    // The printer thread may log its start before the test's capture is installed (it starts
    // inside init), so count in the day's log file, which has every line.
    const auto dayLogCount = [](const QString &text) {
        // The file name holds today's date and is worked out on each call. A file that cannot be
        // opened counts as 0, which covers a first run with no log yet.
        QFile file(configurationFolder() + QStringLiteral("/logs/") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
                   + QStringLiteral("-VortaDevService.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).count(text) : 0;
    };
    // The day's log may already hold starts from earlier runs. With 2 lines there beforehand, the
    // wait below ends once a third appears.
    const int startsBefore = dayLogCount(QStringLiteral("PrinterWrapperInterface started!"));
    Agent agent;
    agent.start();
    QTRY_COMPARE(agent.state(), MainWindow::Connected);
    // Wait for the printer thread before pausing the queue, so that the pause happens while the
    // printer is being watched.
    QTRY_VERIFY_WITH_TIMEOUT(dayLogCount(QStringLiteral("PrinterWrapperInterface started!")) > startsBefore, TestTime::scaled(15000));

    QVERIFY(cupsd.run(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("test"), QStringLiteral("Watched")}));
    QJsonObject message;
    QVERIFY2(client.waitFor([](const QJsonObject &e) {
                 return e.value(QStringLiteral("event")) == QLatin1String("message")
                     && e.value(QStringLiteral("body")).toString().contains(QLatin1String("PRINTER_STATUS_PAUSED"));
             }, 10000, &message),
             qPrintable(client.errorString()));
    QCOMPARE(message.value(QStringLiteral("destination")).toString(), QStringLiteral("/app/device/8"));
    const QJsonDocument event = QJsonDocument::fromJson(message.value(QStringLiteral("body")).toString().toUtf8());
    QCOMPARE(event.object(), (QJsonObject{{QStringLiteral("data"), QStringLiteral("PRINTER_STATUS_PAUSED")},
                                          {QStringLiteral("event"), QStringLiteral("printer_change_status")}}));
    // Stops the agent while the broker, the subscriber and the scheduler are still running.
    agent.stop();
}

void StatusEventsTest::frames_data()
{
    QTest::addColumn<QByteArray>("devId");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QByteArray>("frame"); // empty: nothing is sent

    // Wraps the names as a QStringList inside a QVariant, the form the window receives. An empty
    // call still gives a list with no entries, not an invalid QVariant.
    const auto list = [](std::initializer_list<const char *> names) {
        QStringList l;
        for (const char *n : names)
            l << QString::fromLatin1(n);
        return QVariant(l);
    };
    QTest::newRow("status change") << QByteArray("7") << "onStatusChanged" << list({"PRINTER_STATUS_DOOR_OPEN"})
                                   << statusFrame("7", "PRINTER_STATUS_DOOR_OPEN");
    QTest::newRow("device id 17") << QByteArray("17") << "onStatusChanged" << list({"PRINTER_STATUS_OK"})
                                  << statusFrame("17", "PRINTER_STATUS_OK");
    // The more severe name stands second in the list, so simply taking the first one would fail
    // this row.
    QTest::newRow("two names: the most severe")
        << QByteArray("7") << "onStatusChanged" << list({"PRINTER_STATUS_LOW_PAPER", "PRINTER_STATUS_DOOR_OPEN"})
        << statusFrame("7", "PRINTER_STATUS_DOOR_OPEN");
    QTest::newRow("no names: ready") << QByteArray("7") << "onStatusChanged" << list({})
                                     << statusFrame("7", "PRINTER_STATUS_READY");
    // frames() has just sent this same status as its first marker, so the row is a repeat and must
    // add no frame.
    QTest::newRow("the state already sent: nothing") << QByteArray("7") << "onStatusChanged"
                                                     << list({"PRINTER_STATUS_BEFORE"}) << QByteArray();
    // This row and the three after it use commands other than onStatusChanged, with number and map
    // payloads, and expect no frame.
    QTest::newRow("jobs count: nothing") << QByteArray("7") << "onJobsCountChanged" << QVariant(3) << QByteArray();
    QTest::newRow("jobs count 0: nothing") << QByteArray("7") << "onJobsCountChanged" << QVariant(0) << QByteArray();
    QTest::newRow("jobs count answer: nothing") << QByteArray("7") << "onJobsCount" << QVariant(2) << QByteArray();
    QTest::newRow("printer settings map: nothing")
        << QByteArray("7") << "onPrinterSettings"
        << QVariant(QVariantMap{{QStringLiteral("printerName"), QStringLiteral("PDF")}}) << QByteArray();
}

void StatusEventsTest::frames()
{
    QFETCH(QByteArray, devId);
    QFETCH(QString, command);
    QFETCH(QVariant, data);
    QFETCH(QByteArray, frame);

    // A scripted server records the raw bytes, which a subscriber behind a broker would not see.
    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start({QStringLiteral("--auto"), QStringLiteral("connected")}), qPrintable(server.errorString()));
    QTemporaryDir output;
    QVERIFY(output.isValid());
    SessionFixture::writeCommonIni(server.port(), devId, QByteArray(), filePrinterGroup(output.path()));
    Agent agent;
    agent.start();
    QTRY_COMPARE(agent.state(), MainWindow::Connected);
    // The printer's first state comes before anything the row sends.
    QVERIFY2(server.waitFor([&](const QJsonObject &e) { return isSend(e) && bytesOf(e).contains("PRINTER_STATUS_READY"); }),
             qPrintable(server.errorString()));

    // Puts the window into a known last-sent state, so the row's event is judged against this
    // marker and not against the printer's start.
    agent.window->onObjectChanged(QStringLiteral("onStatusChanged"), QStringList{before});
    agent.window->onObjectChanged(command, data);
    // A status event after it; once that is seen, the row's frame (if any) came before it.
    agent.window->onObjectChanged(QStringLiteral("onStatusChanged"), QStringList{after});
    QVERIFY2(server.waitFor([&](const QJsonObject &e) { return isSend(e) && bytesOf(e).contains("PRINTER_STATUS_AFTER"); }),
             qPrintable(server.errorString()));

    // For the "status change" row the list is READY, BEFORE, DOOR_OPEN, AFTER. Taking two from the
    // front and one from the back leaves DOOR_OPEN. For a row that sends nothing, the list has
    // three entries and ends up empty, so an unexpected extra frame shows up here as well.
    QList<QByteArray> frames = sendFrames(server);
    QCOMPARE(frames.takeFirst(), statusFrame(devId, "PRINTER_STATUS_READY"));
    QCOMPARE(frames.takeFirst(), statusFrame(devId, before.toLatin1()));
    QCOMPARE(frames.takeLast(), statusFrame(devId, after.toLatin1()));
    if (frame.isEmpty())
        QCOMPARE(frames, QList<QByteArray>());
    else
        QCOMPARE(frames, QList<QByteArray>{frame});
}

QTEST_MAIN(StatusEventsTest)
#include "tst_statusevents.moc"
