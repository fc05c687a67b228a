// The real agent binary against a raw STOMP server that sends its frames cut into several
// messages, as binary messages, malformed, huge, or never answers CONNECT. Every case ends with a
// ticket that must print; the huge ones also keep the agent's peak memory below a bound.
#include "agentprocess.h"
#include "faultsupport.h"
#include "nodepeer.h"
#include "residentmemory.h"
#include "testtime.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const int messageLimit = 16 * 1024 * 1024;
// The agent's peak resident memory under any of these inputs. An agent built with a sanitizer
// keeps freed memory in quarantine and shadows all of it: the bound is the uninstrumented
// build's.
const qint64 peakBoundKb = 300 * 1024;
// Lines of one kind the agent logs in a minute before it only counts them.
const int LineRateLines = 20;
#ifdef VDS_SANITIZED_AGENT
const bool checkPeak = false;
#else
const bool checkPeak = true;
#endif

QString eventOf(const QJsonObject &e)
{
    return e.value(QStringLiteral("event")).toString();
}

auto frameOn(const QString &command, int conn)
{
    return [command, conn](const QJsonObject &e) {
        return eventOf(e) == QLatin1String("frame") && e.value(QStringLiteral("command")).toString() == command
            && e.value(QStringLiteral("conn")).toInt() == conn;
    };
}

auto eventOn(const QString &name, int conn)
{
    return [name, conn](const QJsonObject &e) { return eventOf(e) == name && e.value(QStringLiteral("conn")).toInt() == conn; };
}

// A print event whose ticket carries its number, as raw UTF-8 (not JSON escapes), so that a cut
// can fall inside a character.
QString utf8TicketBody(int number)
{
    return QStringLiteral("{\"event\":\"print\",\"data\":{\"ticketTemplate\":{\"patternRu\":"
                          "\"<html><body><p>TICKET-%1-END Жж</p></body></html>\"}}}").arg(number);
}

} // namespace

class FaultServerLinkTest : public QObject
{
    Q_OBJECT

    QString m_why;

    bool fail(const QString &why)
    {
        m_why = why;
        return false;
    }

    // The agent on the server's port, printing into folder, subscribed on connection conn.
    bool startAgent(AgentProcess &agent, NodePeer &server, const QString &folder, int conn = 1)
    {
        const QByteArray ini = "[Common]\nserverUrl=127.0.0.1\nserverPort=" + QByteArray::number(server.port())
            + "\nDevID=1\nbrowserstart=false\nping=false\n[Printer]\nprinterType=typical\noutputFile="
            + folder.toUtf8() + "\n";
        if (!agent.writeIni(ini))
            return fail(QStringLiteral("cannot write the INI file"));
        if (!agent.start())
            return fail(agent.errorString());
        return waitSubscribed(server, conn);
    }

    bool waitSubscribed(NodePeer &server, int conn, int timeoutMs = 15000)
    {
        if (!server.waitFor(frameOn(QStringLiteral("SUBSCRIBE"), conn), timeoutMs))
            return fail(server.errorString());
        return true;
    }

    // One whole ticket with that number must print, and nothing else.
    bool ticketPrints(NodePeer &server, const QString &folder, int number)
    {
        const int before = Faults::fileCount(folder);
        if (!server.command({{"cmd", "message"}, {"body", Faults::ticketBody(number)}}))
            return fail(server.errorString());
        QElapsedTimer timer;
        timer.start();
        while (Faults::printedTickets(folder).value(number) < 1) {
            if (timer.hasExpired(30000))
                return fail(QStringLiteral("ticket %1 did not print").arg(number));
            QTest::qWait(50);
        }
        if (Faults::fileCount(folder) != before + 1)
            return fail(QStringLiteral("%1 files instead of %2").arg(Faults::fileCount(folder)).arg(before + 1));
        return true;
    }

private slots:
    void initTestCase();
    void cutAndBinaryTickets_data();
    void cutAndBinaryTickets();
    void malformedThenTicket_data();
    void malformedThenTicket();
    void hugeMessages_data();
    void hugeMessages();
    void commandLinesCutBetweenMessages();
    void keptFrameDroppedAtDisconnection();
    void unansweredConnectAtProductionDefaults();
    void serverTextBoundedInTheLog_data();
    void serverTextBoundedInTheLog();
    void endlessHandshakeAnswer_data();
    void endlessHandshakeAnswer();
    void serverThatDoesNotReadItsPongs();
};

void FaultServerLinkTest::initTestCase()
{
    Faults::usePrivateNetwork();
    const QString missing = E2e::missingPdfTools();
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

void FaultServerLinkTest::cutAndBinaryTickets_data()
{
    QTest::addColumn<QJsonObject>("how"); // added to the "message" command
    QTest::addColumn<int>("messages");   // WebSocket messages the frame arrives in

    QTest::newRow("binary, as Spring sends a byte[] payload")
        << QJsonObject{{"binary", true}, {"contentType", "application/octet-stream"}} << 1;
    QTest::newRow("text cut in the body") << QJsonObject{{"bodyCuts", QJsonArray{30}}} << 2;
    QTest::newRow("text cut inside the command line") << QJsonObject{{"cuts", QJsonArray{4}}} << 2;
    QTest::newRow("text cut inside the headers") << QJsonObject{{"cuts", QJsonArray{20}}} << 2;
    QTest::newRow("text cut just before the NUL") << QJsonObject{{"cuts", QJsonArray{-1}}} << 2;
    QTest::newRow("text in five pieces, heart-beats after")
        << QJsonObject{{"cuts", QJsonArray{3, 9}}, {"bodyCuts", QJsonArray{10, 40}}, {"heartbeats", "\n"}} << 5;
    QTest::newRow("binary cut inside a Cyrillic character")
        << QJsonObject{{"binary", true}, {"bodyCuts", QJsonArray{int(QByteArray(R"({"event":"print","data":{"ticketTemplate":{"patternRu":"<html><body><p>TICKET-1-END )").size()) + 1}}}
        << 2;
}

void FaultServerLinkTest::cutAndBinaryTickets()
{
    QFETCH(QJsonObject, how);
    QFETCH(int, messages);

    QTemporaryDir output;
    QVERIFY(output.isValid());
    NodePeer server(QStringLiteral("raw-stomp-server.js"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    AgentProcess agent;
    QVERIFY2(startAgent(agent, server, output.path()), qPrintable(m_why));

    QJsonObject command = how;
    command.insert(QStringLiteral("cmd"), QStringLiteral("message"));
    command.insert(QStringLiteral("body"), utf8TicketBody(1));
    QVERIFY2(server.command(command), qPrintable(server.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(Faults::printedTickets(output.path()).value(1), 1, TestTime::scaled(30000));
    const QString text = E2e::pdfText(E2e::pdfFiles(output.path()).value(0));
    QVERIFY2(text.contains(QStringLiteral("TICKET-1-END Жж")), qPrintable(text));

    const bool binary = how.value(QStringLiteral("binary")).toBool();
    // Text messages: CONNECTED and heart-beats too.
    const int heartbeats = how.contains(QStringLiteral("heartbeats")) ? 1 : 0;
    const QString received = binary ? QStringLiteral("Binary message received") : QStringLiteral("Text message received");
    const int receivedCount = binary ? messages : messages + 1 + heartbeats;
    // The heart-beat may be logged after the ticket went to the printer.
    QVERIFY2(agent.waitForLog(received, receivedCount), qPrintable(agent.errorString()));
    QCOMPARE(agent.logLines(received, QStringLiteral("INFO")).size(), receivedCount);
    QCOMPARE(agent.logLines(QStringLiteral("Incomplete frame kept")).size(), messages - 1);
    QCOMPARE(agent.logLines(QStringLiteral("Get message: \"MESSAGE\"")).size(), 1);
    QCOMPARE(agent.logLines(QStringLiteral("dropped")).size(), 0);
    QCOMPARE(agent.logLines(QStringLiteral("Error JSON parsing")).size(), 0);

    // The next ticket, whole, prints too: nothing of the first one was left behind.
    QVERIFY2(ticketPrints(server, output.path(), 2), qPrintable(m_why));
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
}

void FaultServerLinkTest::malformedThenTicket_data()
{
    QTest::addColumn<QJsonArray>("sent");   // "raw" commands, in order
    QTest::addColumn<QString>("logged");     // a line the agent logs about them
    QTest::addColumn<int>("loggedLines");

    QTest::newRow("an unfinished frame, then a whole one")
        << QJsonArray{QJsonObject{{"data", "MESSAGE\ndestination:/device/1/command\n\n{\"event\":\"pri"}}}
        << QStringLiteral("incomplete server frame dropped, a new frame began: 52 bytes") << 1;
    QTest::newRow("the beginning of a command line alone")
        << QJsonArray{QJsonObject{{"data", "MESS"}}} << QStringLiteral("a new frame began: 4 bytes") << 1;
    QTest::newRow("text that is no frame") << QJsonArray{QJsonObject{{"data", "hello, agent"}}}
                                           << QStringLiteral("Get message: \"hello, agent\"") << 1;
    QTest::newRow("invalid UTF-8 as a binary message") << QJsonArray{QJsonObject{{"hex", "4d4553534147450a0afffe00"}, {"binary", true}}}
                                                       << QStringLiteral("Error JSON parsing") << 1;
    QTest::newRow("a frame with CR LF line ends") << QJsonArray{QJsonObject{{"data", QStringLiteral("MESSAGE\r\n\r\n{}") + QChar(0)}}}
                                                  << QStringLiteral("Get message: \"MESSAGE\\r\"") << 1;
    QTest::newRow("a binary frame over the limit in pieces")
        << QJsonArray{} << QStringLiteral("server frame spread over several messages is above the limit") << 1;
}

void FaultServerLinkTest::malformedThenTicket()
{
    QFETCH(QJsonArray, sent);
    QFETCH(QString, logged);
    QFETCH(int, loggedLines);

    QTemporaryDir output;
    QVERIFY(output.isValid());
    NodePeer server(QStringLiteral("raw-stomp-server.js"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    AgentProcess agent;
    QVERIFY2(startAgent(agent, server, output.path()), qPrintable(m_why));

    if (sent.isEmpty()) {
        // 20 MiB spread over 1 MiB binary messages: each message is allowed, the frame is not.
        QJsonObject answer;
        QVERIFY2(server.command({{"cmd", "spread"}, {"size", 20 << 20}, {"chunk", 1 << 20}, {"binary", true}}, 5000, &answer),
                 qPrintable(server.errorString()));
        QVERIFY2(server.waitForEvent(QStringLiteral("sent"), 30000), qPrintable(server.errorString()));
        QVERIFY2(agent.waitForLog(QStringLiteral("rest of the server frame above the limit"), 1, 30000),
                 qPrintable(agent.errorString()));
        const QStringList over = agent.logLines(logged, QStringLiteral("WARNING"));
        QCOMPARE(over.size(), 1);
        // Sixteen 1 MiB messages fit the limit; the seventeenth is too many; the rest is skipped.
        QVERIFY2(over.first().contains(QStringLiteral(": %1 bytes dropped").arg(17 << 20)), qPrintable(over.first()));
        const QStringList rest = agent.logLines(QStringLiteral("rest of the server frame above the limit"));
        QVERIFY2(rest.first().contains(QStringLiteral(": %1 bytes dropped").arg((20 << 20) - (17 << 20))), qPrintable(rest.first()));
        QCOMPARE(agent.logLines(QStringLiteral("WebSocket disconnected")).size(), 0);
        const qint64 peak = peakResidentKb(agent.processId());
        qInfo("20 MiB frame in 1 MiB messages: agent peak %lld kB", peak);
        QVERIFY2(peak > 0 && (!checkPeak || peak < peakBoundKb), qPrintable(QString::number(peak)));
    } else {
        for (const QJsonValue &v : sent) {
            QJsonObject command = v.toObject();
            command.insert(QStringLiteral("cmd"), QStringLiteral("raw"));
            QVERIFY2(server.command(command), qPrintable(server.errorString()));
        }
    }
    QVERIFY2(ticketPrints(server, output.path(), 1), qPrintable(m_why));
    QCOMPARE(agent.logLines(logged).size(), loggedLines);
    QCOMPARE(Faults::printedTickets(output.path()), (QMap<int, int>{{1, 1}}));
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
}

void FaultServerLinkTest::hugeMessages_data()
{
    QTest::addColumn<QJsonObject>("huge");
    QTest::addColumn<QString>("reason"); // the reason of the agent's close frame; empty: accepted

    QTest::newRow("40 MiB text message in one frame")
        << QJsonObject{{"size", 40 << 20}} << QStringLiteral("Maximum framesize exceeded.");
    QTest::newRow("40 MiB binary message in one frame")
        << QJsonObject{{"size", 40 << 20}, {"binary", true}} << QStringLiteral("Maximum framesize exceeded.");
    QTest::newRow("40 MiB text message in 1 MiB frames")
        << QJsonObject{{"size", 40 << 20}, {"fragment", 1 << 20}} << QStringLiteral("Received message is too big.");
    QTest::newRow("one byte above the limit")
        << QJsonObject{{"size", messageLimit + 1}, {"binary", true}} << QStringLiteral("Maximum framesize exceeded.");
    QTest::newRow("a text message of exactly the limit is taken") << QJsonObject{{"size", messageLimit}} << QString();
    QTest::newRow("a binary message of exactly the limit is taken")
        << QJsonObject{{"size", messageLimit}, {"binary", true}} << QString();
}

void FaultServerLinkTest::hugeMessages()
{
    QFETCH(QJsonObject, huge);
    QFETCH(QString, reason);

    QTemporaryDir output;
    QVERIFY(output.isValid());
    NodePeer server(QStringLiteral("raw-stomp-server.js"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    AgentProcess agent;
    QVERIFY2(startAgent(agent, server, output.path()), qPrintable(m_why));

    QElapsedTimer timer;
    timer.start();
    QJsonObject command = huge;
    command.insert(QStringLiteral("cmd"), QStringLiteral("huge"));
    QVERIFY2(server.command(command, 30000), qPrintable(server.errorString()));
    if (reason.isEmpty()) {
        // Taken whole: parsed as one frame, no event in it, the connection kept.
        QVERIFY2(agent.waitForLog(QStringLiteral("Get message: \"MESSAGE\""), 1, 60000), qPrintable(agent.errorString()));
        QVERIFY2(agent.waitForLog(QStringLiteral("JSON to map:"), 1, 60000), qPrintable(agent.errorString()));
        QCOMPARE(agent.logLines(QStringLiteral("WebSocket disconnected")).size(), 0);
        QVERIFY2(ticketPrints(server, output.path(), 1), qPrintable(m_why));
    } else {
        QVERIFY2(server.waitFor(eventOn(QStringLiteral("close"), 1), 30000), qPrintable(server.errorString()));
        QVERIFY2(agent.waitForLog(QStringLiteral("server message above the limit"), 1, 10000), qPrintable(agent.errorString()));
        const QStringList refused = agent.logLines(QStringLiteral("server message above the limit"), QStringLiteral("WARNING"));
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused.first().contains(QStringLiteral("limit of %1 bytes").arg(messageLimit)), qPrintable(refused.first()));
        const QStringList closed = agent.logLines(QStringLiteral("WebSocket disconnected"), QStringLiteral("INFO"));
        QCOMPARE(closed.size(), 1);
        QVERIFY2(closed.first().contains(QStringLiteral("close code: 1009 reason: \"%1\"").arg(reason)),
                 qPrintable(closed.first()));
        // The agent goes on: a new connection after the usual delay, and the next ticket prints.
        QVERIFY2(waitSubscribed(server, 2), qPrintable(m_why));
        QVERIFY2(ticketPrints(server, output.path(), 1), qPrintable(m_why));
    }
    const qint64 peak = peakResidentKb(agent.processId());
    qInfo("%s: agent peak %lld kB, handled and next ticket printed in %lld ms", QTest::currentDataTag(), peak,
          timer.elapsed());
    QVERIFY2(peak > 0 && (!checkPeak || peak < peakBoundKb), qPrintable(QString::number(peak)));
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
}

void FaultServerLinkTest::commandLinesCutBetweenMessages()
{
    // Each message ends inside the next frame's command line: the second message is as long as
    // the frame it completes, which must not be taken for that frame.
    QTemporaryDir output;
    QVERIFY(output.isValid());
    NodePeer server(QStringLiteral("raw-stomp-server.js"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    AgentProcess agent;
    QVERIFY2(startAgent(agent, server, output.path()), qPrintable(m_why));

    const QString rest = QStringLiteral("AGE\ndestination:/device/1/command\n\n");
    for (const QString &data : {QStringLiteral("MESS"), rest + Faults::ticketBody(1) + QChar(0) + QStringLiteral("MESS"),
                                rest + Faults::ticketBody(2) + QChar(0)}) {
        QVERIFY2(server.command({{"cmd", "raw"}, {"data", data}}), qPrintable(server.errorString()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(Faults::fileCount(output.path()), 2, TestTime::scaled(30000));
    QCOMPARE(Faults::printedTickets(output.path()), (QMap<int, int>{{1, 1}, {2, 1}}));
    QCOMPARE(agent.logLines(QStringLiteral("dropped")).size(), 0);
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
}

void FaultServerLinkTest::keptFrameDroppedAtDisconnection()
{
    QTemporaryDir output;
    QVERIFY(output.isValid());
    NodePeer server(QStringLiteral("raw-stomp-server.js"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    AgentProcess agent;
    QVERIFY2(startAgent(agent, server, output.path()), qPrintable(m_why));

    // The first part of a ticket, then the connection ends: that part is not printed, and the
    // same ticket sent whole on the next connection prints once.
    QVERIFY2(server.command({{"cmd", "raw"}, {"data", "MESSAGE\ndestination:/device/1/command\n\n" + Faults::ticketBody(1).left(40)}}),
             qPrintable(server.errorString()));
    QVERIFY2(agent.waitForLog(QStringLiteral("Incomplete frame kept")), qPrintable(agent.errorString()));
    QVERIFY2(server.command({{"cmd", "drop"}}), qPrintable(server.errorString()));
    QVERIFY2(agent.waitForLog(QStringLiteral("incomplete server frame dropped at the end of the connection: 79 bytes")),
             qPrintable(agent.errorString()));
    QVERIFY2(agent.waitForLog(QStringLiteral("without a close frame")), qPrintable(agent.errorString()));
    QVERIFY2(waitSubscribed(server, 2), qPrintable(m_why));
    QVERIFY2(ticketPrints(server, output.path(), 1), qPrintable(m_why));
    QCOMPARE(Faults::printedTickets(output.path()), (QMap<int, int>{{1, 1}}));
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
}

void FaultServerLinkTest::unansweredConnectAtProductionDefaults()
{
    // The production intervals: CONNECT every 5 s, given up 5 s after the third, the next
    // connection 3 s after that.
    QTemporaryDir output;
    QVERIFY(output.isValid());
    NodePeer server(QStringLiteral("raw-stomp-server.js"));
    QVERIFY2(server.start({QStringLiteral("--connect"), QStringLiteral("none")}), qPrintable(server.errorString()));
    AgentProcess agent;
    const QByteArray ini = "[Common]\nserverUrl=127.0.0.1\nserverPort=" + QByteArray::number(server.port())
        + "\nbrowserstart=false\nping=false\n[Printer]\nprinterType=typical\noutputFile=" + output.path().toUtf8() + "\n";
    QVERIFY(agent.writeIni(ini));
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));

    for (int i = 0; i < 3; ++i)
        QVERIFY2(server.waitFor(frameOn(QStringLiteral("CONNECT"), 1), 15000), qPrintable(server.errorString()));
    QJsonObject close;
    QVERIFY2(server.waitFor(eventOn(QStringLiteral("close"), 1), 10000, &close), qPrintable(server.errorString()));
    QCOMPARE(close.value(QStringLiteral("code")).toInt(), 1000);
    QCOMPARE(close.value(QStringLiteral("reason")).toString(), QStringLiteral("no answer to CONNECT"));
    QVERIFY2(server.waitFor([](const QJsonObject &e) {
                 return eventOf(e) == QLatin1String("connection") && e.value(QStringLiteral("conn")).toInt() == 2;
             }, 10000), qPrintable(server.errorString()));
    // The agent logs its CONNECT after the connection; the log is written in order.
    QVERIFY2(agent.waitForLog(QStringLiteral("Send CONNECT"), 2), qPrintable(agent.errorString()));

    // Timed by the agent's own log lines, each written before its timer is armed or after it
    // fired: the peer sees the frames late on a busy machine. The log's clock is the wall clock,
    // which time synchronisation may slew by a few ms; a coarse timer would be up to 5 % early,
    // which the lower bounds still catch.
    const QList<qint64> sent = agent.logTimes(QStringLiteral("Send CONNECT"));
    const QList<qint64> resent = agent.logTimes(QStringLiteral("Resend CONNECT"));
    const QList<qint64> givenUp = agent.logTimes(QStringLiteral("no CONNECTED in answer to 3 CONNECT frames, connection given up"));
    const QList<qint64> connected = agent.logTimes(QStringLiteral("WebSocket connected:"));
    QCOMPARE(sent.size(), 2); // the second on the next connection
    QCOMPARE(resent.size(), 2);
    QCOMPARE(givenUp.size(), 1);
    const QList<qint64> connects{sent.first(), resent.at(0), resent.at(1)};
    for (int i = 1; i < connects.size(); ++i) {
        const qint64 gap = AgentProcess::msBetween(connects.at(i - 1), connects.at(i));
        QVERIFY2(gap >= 4990 && gap < 5000 + TestTime::scaled(1000), qPrintable(QString::number(gap)));
    }
    // A fourth CONNECT (20 s) would not fit.
    const qint64 held = AgentProcess::msBetween(sent.first(), givenUp.first());
    QVERIFY2(held >= 14990 && held < 15000 + TestTime::scaled(4000), qPrintable(QString::number(held)));
    const qint64 pause = AgentProcess::msBetween(givenUp.first(), connected.at(1));
    QVERIFY2(pause >= 2990 && pause < 3000 + TestTime::scaled(3000), qPrintable(QString::number(pause)));
    QCOMPARE(agent.logLines(QStringLiteral("Resend CONNECT")).size(), 2);
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
}

void FaultServerLinkTest::serverTextBoundedInTheLog_data()
{
    QTest::addColumn<QString>("frame");   // sent "repeat" times in each of "messages" messages
    QTest::addColumn<int>("repeat");
    QTest::addColumn<int>("messages");
    QTest::addColumn<QString>("needle");  // the line each frame gives, while below its rate
    QTest::addColumn<int>("lines");       // how many of them the log has
    QTest::addColumn<int>("maxLogKb");    // the growth of the day's log

    const QString control15MB(15 * 1000 * 1000, QChar(1));
    QTest::newRow("three ERROR frames of 15 MB of control characters")
        << QStringLiteral("ERROR\nmessage:") + QString(1000 * 1000, QChar(1)) + QStringLiteral("\n\n") + control15MB.left(14 * 1000 * 1000)
               + QChar(0)
        << 1 << 3 << QStringLiteral("error: \"\\u0001") << 3 << 64;
    QTest::newRow("20 000 small ERROR frames")
        << QStringLiteral("ERROR\nmessage:bad\n\nno such destination") + QChar(0) << 2000 << 10
        << QStringLiteral("Get message: \"ERROR\"") << LineRateLines << 64;
    QTest::newRow("100 000 RECEIPT frames") << QStringLiteral("RECEIPT\nreceipt-id:7\n\n") + QChar(0) << 5000 << 20
                                            << QStringLiteral("Get message: \"RECEIPT\"") << LineRateLines << 64;
    QTest::newRow("30 unparsed command lines of 10 000 control characters")
        << QString(10000, QChar(1)) + QStringLiteral("\n\n") + QChar(0) << 1 << 30
        << QStringLiteral("Get message: \"\\u0001") << LineRateLines << 64;
}

// A server can send whatever text it likes as often as it likes: the log takes a bounded cut of
// each text and a bounded number of lines a minute, and the next ticket still prints.
void FaultServerLinkTest::serverTextBoundedInTheLog()
{
    QFETCH(QString, frame);
    QFETCH(int, repeat);
    QFETCH(int, messages);
    QFETCH(QString, needle);
    QFETCH(int, lines);
    QFETCH(int, maxLogKb);

    QTemporaryDir output;
    QVERIFY(output.isValid());
    NodePeer server(QStringLiteral("raw-stomp-server.js"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    AgentProcess agent;
    QVERIFY2(startAgent(agent, server, output.path()), qPrintable(m_why));
    const int before = agent.log().toUtf8().size();

    for (int i = 0; i < messages; ++i)
        QVERIFY2(server.command({{"cmd", "raw"}, {"data", frame}, {"repeat", repeat}}, 60000), qPrintable(server.errorString()));
    QVERIFY2(ticketPrints(server, output.path(), 1), qPrintable(m_why));

    const QString log = agent.log();
    const int grownKb = (log.toUtf8().size() - before) / 1024;
    const qint64 peakKb = peakResidentKb(QString::number(agent.processId()));
    qInfo("log grew by %d kB, peak resident memory %lld kB", grownKb, peakKb);
    QVERIFY2(grownKb <= maxLogKb, qPrintable(QString::number(grownKb)));
    if (checkPeak)
        QVERIFY2(peakKb < peakBoundKb, qPrintable(QString::number(peakKb)));
    // Every line of outside text carries its cut note when it was longer than its bound.
    if (frame.size() > 10000)
        QVERIFY(log.contains(QLatin1String("... cut, characters: ")));
    // Within one minute only the first lines of a kind are logged; the rest wait for the summary.
    QCOMPARE(agent.logLines(needle).size(), lines);
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
}

void FaultServerLinkTest::endlessHandshakeAnswer_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("101, then header lines without end") << QStringLiteral("lines");
    QTest::newRow("101, then one line without end") << QStringLiteral("line");
}

void FaultServerLinkTest::endlessHandshakeAnswer()
{
    QFETCH(QString, mode);

    // The first connection gets the endless answer, the next one a server that works.
    QTemporaryDir output;
    QVERIFY(output.isValid());
    NodePeer server(QStringLiteral("raw-stomp-server.js"));
    QVERIFY2(server.start({QStringLiteral("--handshake"), mode, QStringLiteral("--floods"), QStringLiteral("1")}),
             qPrintable(server.errorString()));
    AgentProcess agent;
    QElapsedTimer timer;
    timer.start();
    QVERIFY2(startAgent(agent, server, output.path(), 2), qPrintable(m_why));
    const qint64 subscribedMs = timer.elapsed();

    QJsonObject flooded;
    QVERIFY2(server.waitFor(eventOn(QStringLiteral("flooded"), 1), 5000, &flooded), qPrintable(server.errorString()));
    const QString warning = QStringLiteral("server handshake answer reached the limit of 65536 bytes without its end, "
                                           "connection attempt aborted");
    QCOMPARE(agent.logLines(warning, QStringLiteral("WARNING")).size(), 1);
    // Given up at the bound, not at the open time-out.
    QCOMPARE(agent.logLines(QStringLiteral("no answer from server")).size(), 0);
    QVERIFY2(ticketPrints(server, output.path(), 1), qPrintable(m_why));
    const qint64 peak = peakResidentKb(agent.processId());
    qInfo("%s: the server wrote %lld bytes in %lld ms before the agent ended it; subscribed to the next server after "
          "%lld ms; agent peak %lld kB",
          QTest::currentDataTag(), qint64(flooded.value(QStringLiteral("bytes")).toDouble()),
          qint64(flooded.value(QStringLiteral("ms")).toDouble()), subscribedMs, peak);
    QVERIFY2(peak > 0 && (!checkPeak || peak < peakBoundKb), qPrintable(QString::number(peak)));
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
}

void FaultServerLinkTest::serverThatDoesNotReadItsPongs()
{
    QTemporaryDir output;
    QVERIFY(output.isValid());
    NodePeer server(QStringLiteral("raw-stomp-server.js"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    AgentProcess agent;
    QVERIFY2(startAgent(agent, server, output.path()), qPrintable(m_why));
    const qint64 before = peakResidentKb(agent.processId());

    // Pings of 125 bytes as fast as the agent takes them, and the server reads nothing more.
    QElapsedTimer timer;
    timer.start();
    QVERIFY2(server.command({{"cmd", "pingflood"}, {"size", 125}}), qPrintable(server.errorString()));
    const QString warning = QStringLiteral("bytes waiting to be sent to the server, above the limit of 8388608 bytes: "
                                           "the server does not read, connection dropped and opened again");
    QVERIFY2(agent.waitForLog(warning, 1, 30000), qPrintable(agent.errorString()));
    const qint64 droppedMs = timer.elapsed();
    QVERIFY2(waitSubscribed(server, 2), qPrintable(m_why));
    const qint64 subscribedMs = timer.elapsed();
    QVERIFY2(ticketPrints(server, output.path(), 1), qPrintable(m_why));
    QCOMPARE(agent.logLines(warning, QStringLiteral("WARNING")).size(), 1);
    const qint64 peak = peakResidentKb(agent.processId());
    qInfo("pongs to a server that does not read: dropped after %lld ms, subscribed again after %lld ms; agent peak "
          "%lld kB (%lld kB before)", droppedMs, subscribedMs, peak, before);
    // The 8 MiB backlog, what one read's pongs may add past it and the buffers around them: far
    // below the gigabytes an unbounded backlog reaches in seconds.
    QVERIFY2(peak > 0 && (!checkPeak || peak - before < 64 * 1024), qPrintable(QString::number(peak)));
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
}

QTEST_MAIN(FaultServerLinkTest)
#include "tst_fault_serverlink.moc"
