// Printer notifications turned into STOMP SEND frames: the status event reaching a stompjs
// subscriber through the real broker, and the exact frame bytes seen at a scripted server.
#include "nodepeer.h"
#include "privatecupsd.h"
#include "sessionfixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include "config.h"

#include <QFile>
#include <QtTest>

using SessionFixture::Agent;

namespace {
QByteArray bytesOf(const QJsonObject &e)
{
    return QByteArray::fromHex(e.value(QStringLiteral("hex")).toString().toLatin1());
}

bool isSend(const QJsonObject &e)
{
    return e.value(QStringLiteral("event")).toString() == QLatin1String("message") && bytesOf(e).startsWith("SEND\n");
}

QList<QByteArray> sendFrames(NodePeer &server)
{
    QList<QByteArray> frames;
    for (const QJsonObject &e : server.events()) {
        if (isSend(e))
            frames << bytesOf(e);
    }
    return frames;
}

QByteArray statusFrame(const QByteArray &devId, const QByteArray &status)
{
    return "SEND\ndestination:/app/device/" + devId + "\n\n{\n    \"data\": \"" + status
        + "\",\n    \"event\": \"printer_change_status\"\n}\n" + '\0' + '\n';
}

const QStringList controlStatus{QStringLiteral("PRINTER_STATUS_CONTROL")};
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
    void droppedWhileDisconnected();
};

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
    QVERIFY2(client.start({QStringLiteral("--url"), broker.url()}, NodePeer::NoWait), qPrintable(client.errorString()));
    QVERIFY2(client.waitForEvent(QStringLiteral("connected")), qPrintable(client.errorString()));
    QVERIFY2(client.command({{QStringLiteral("cmd"), QStringLiteral("subscribe")},
                             {QStringLiteral("destination"), QStringLiteral("/app/device/7")}}),
             qPrintable(client.errorString()));

    SessionFixture::writeCommonIni(broker.port(), "7");
    Agent agent;
    agent.start();
    QTRY_COMPARE(agent.state(), int(MainWindow::Connected));

    // What the printer manager's objectChanged delivers to the window on the GUI thread.
    agent.window->onObjectChanged(QStringLiteral("onStatusChanged"), QStringList{QStringLiteral("PRINTER_STATUS_PAPER_OUT")});
    QJsonObject message;
    QVERIFY2(client.waitForEvent(QStringLiteral("message"), 5000, &message), qPrintable(client.errorString()));
    QCOMPARE(message.value(QStringLiteral("destination")).toString(), QStringLiteral("/app/device/7"));
    const QJsonDocument event = QJsonDocument::fromJson(message.value(QStringLiteral("body")).toString().toUtf8());
    QVERIFY(event.isObject());
    QCOMPARE(event.object(), (QJsonObject{{QStringLiteral("data"), QStringLiteral("PRINTER_STATUS_PAPER_OUT")},
                                          {QStringLiteral("event"), QStringLiteral("printer_change_status")}}));
    QVERIFY(agent.log.contains(QStringLiteral("Printer state changed :"), QtInfoMsg));
}

void StatusEventsTest::printerStatusEndToEnd()
{
    // A real printer watching a queue of a private CUPS scheduler: a paused queue travels
    // monitor -> printer thread -> printer manager -> window -> broker -> subscriber.
    PrivateCupsd cupsd;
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
        QFile file(configurationFolder() + QStringLiteral("/logs/") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
                   + QStringLiteral("-VortaDevService.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).count(text) : 0;
    };
    const int startsBefore = dayLogCount(QStringLiteral("PrinterWrapperInterface started!"));
    Agent agent;
    agent.start();
    QTRY_COMPARE(agent.state(), int(MainWindow::Connected));
    QTRY_VERIFY_WITH_TIMEOUT(dayLogCount(QStringLiteral("PrinterWrapperInterface started!")) > startsBefore, 15000);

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
    agent.stop();
}

void StatusEventsTest::frames_data()
{
    QTest::addColumn<QByteArray>("devId");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QByteArray>("frame"); // empty: nothing is sent

    QTest::newRow("status change") << QByteArray("7") << "onStatusChanged"
                                   << QVariant(QStringList{QStringLiteral("PRINTER_STATUS_DOOR_OPEN")})
                                   << statusFrame("7", "PRINTER_STATUS_DOOR_OPEN");
    QTest::newRow("device id 17") << QByteArray("17") << "onStatusChanged"
                                  << QVariant(QStringList{QStringLiteral("PRINTER_STATUS_OK")})
                                  << statusFrame("17", "PRINTER_STATUS_OK");
    QTest::newRow("two names: nothing") << QByteArray("7") << "onStatusChanged"
                                        << QVariant(QStringList{QStringLiteral("PRINTER_STATUS_PAPER_OUT"),
                                                                QStringLiteral("PRINTER_STATUS_DOOR_OPEN")})
                                        << QByteArray();
    QTest::newRow("no names: nothing") << QByteArray("7") << "onStatusChanged" << QVariant(QStringList()) << QByteArray();
    QTest::newRow("jobs count: empty body") << QByteArray("7") << "onJobsCountChanged" << QVariant(3)
                                            << QByteArray("SEND\ndestination:/app/device/7\n\n\0\n", 34);
    QTest::newRow("jobs count 0: empty body") << QByteArray("7") << "onJobsCountChanged" << QVariant(0)
                                              << QByteArray("SEND\ndestination:/app/device/7\n\n\0\n", 34);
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

    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start({QStringLiteral("--auto"), QStringLiteral("connected")}), qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), devId);
    Agent agent;
    agent.start();
    QTRY_COMPARE(agent.state(), int(MainWindow::Connected));

    agent.window->onObjectChanged(command, data);
    // A status event after it; once that is seen, the row's frame (if any) came before it.
    agent.window->onObjectChanged(QStringLiteral("onStatusChanged"), controlStatus);
    QVERIFY2(server.waitFor([&](const QJsonObject &e) { return isSend(e) && bytesOf(e).contains("PRINTER_STATUS_CONTROL"); }),
             qPrintable(server.errorString()));

    const QList<QByteArray> frames = sendFrames(server);
    QCOMPARE(frames.last(), statusFrame(devId, "PRINTER_STATUS_CONTROL"));
    if (frame.isEmpty()) {
        QCOMPARE(frames.size(), 1);
    } else {
        QCOMPARE(frames.size(), 2);
        QCOMPARE(frames.first(), frame);
    }
    QCOMPARE(agent.log.count(QStringLiteral("Printer state changed :"), QtInfoMsg), 2);
}

void StatusEventsTest::droppedWhileDisconnected()
{
    NodePeer server(QStringLiteral("scripted-server.js"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY2(server.command({{QStringLiteral("cmd"), QStringLiteral("stopListening")}}), qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "7");
    Agent agent;
    agent.start();
    QTRY_VERIFY(agent.countChanges(QStringLiteral("Ошибка подключения")) >= 1);

    agent.window->onObjectChanged(QStringLiteral("onStatusChanged"), QStringList{QStringLiteral("PRINTER_STATUS_OFFLINE")});
    // Logged and built, not sent.
    QVERIFY(agent.log.contains(QStringLiteral("Printer state changed :")));
    QVERIFY(agent.log.contains(QStringLiteral("PRINTER_STATUS_OFFLINE"), QtDebugMsg));

    // The server comes back; the agent connects (no CONNECTED yet, so not subscribed).
    QVERIFY2(server.command({{QStringLiteral("cmd"), QStringLiteral("startListening")}}), qPrintable(server.errorString()));
    QVERIFY2(server.waitFor([](const QJsonObject &e) { return bytesOf(e).startsWith("CONNECT\n"); }, 5000),
             qPrintable(server.errorString()));
    QTest::qWait(200); // time for a late frame that must not come
    QCOMPARE(sendFrames(server).size(), 0);

    // Connected but not yet subscribed: only the socket counts, the event goes out.
    QCOMPARE(agent.state(), int(MainWindow::Connecting));
    agent.window->onObjectChanged(QStringLiteral("onStatusChanged"), QStringList{QStringLiteral("PRINTER_STATUS_OK")});
    QVERIFY2(server.waitFor(isSend, 3000), qPrintable(server.errorString()));
    const QList<QByteArray> frames = sendFrames(server);
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.first(), statusFrame("7", "PRINTER_STATUS_OK"));
}

QTEST_MAIN(StatusEventsTest)
#include "tst_statusevents.moc"
