// A server that sends garbage: random bytes as text and binary messages, messages of 10 MB,
// thousands of frames at once, a frame cut off by the end of the connection. Afterwards the
// agent is still connected (or connected again) and prints the next ticket.
#include "faultsupport.h"
#include "nodepeer.h"
#include "sessionfixture.h"
#include "testtime.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using SessionFixture::Agent;

// Starts a fresh scripted server and a fresh Agent for each data row, has the server misbehave or
// pack several frames into one message, and judges the result from the ticket files and the
// agent's log. The data functions supply the server commands as JSON or as their parts. In both
// tests the server starts first, because its port goes into the INI settings, which are written
// before the agent is built. The tests then wait for Connected before sending anything.
class FaultServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void survivesGarbage_data();
    void survivesGarbage();
    void severalFramesInOneMessage_data();
    void severalFramesInOneMessage();
};

void FaultServerTest::initTestCase()
{
    Faults::usePrivateNetwork();
    IniFixture::requirePrivatePath();
    SessionFixture::useShortTimings();
}

void FaultServerTest::survivesGarbage_data()
{
    // The object goes to the server unchanged as its command, so a new fault needs only a new row.
    // The flag decides whether a second connection is awaited or no disconnection at all is
    // tolerated.
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<bool>("connectionEnds");
    QTest::addColumn<QString>("logged"); // a line the agent must have logged about the fault

    QTest::newRow("2000 random messages, text and binary")
        << QJsonObject{{"cmd", "random"}, {"count", 2000}, {"maxSize", 600}, {"seed", 7}} << false
        << QStringLiteral("Binary message received");
    // 10 * 1024 * 1024 is 10485760 bytes, below the 16777216 that tst_fault_serverlink.cpp expects
    // to be accepted, so this row requires the connection to stay up.
    QTest::newRow("10 MB text message")
        << QJsonObject{{"cmd", "big"}, {"size", 10 * 1024 * 1024}, {"binary", false}} << false
        << QStringLiteral("Text message received");
    QTest::newRow("10 MB binary message")
        << QJsonObject{{"cmd", "big"}, {"size", 10 * 1024 * 1024}, {"binary", true}} << false
        << QStringLiteral("Binary message received");
    QTest::newRow("5000 frames at once")
        << QJsonObject{{"cmd", "flood"}, {"count", 5000}} << false << QStringLiteral("Message data is empty!");
    // The frame announces 1048576 bytes but only 1000 are sent, so it can never complete.
    QTest::newRow("connection ends inside a frame")
        << QJsonObject{{"cmd", "cutFrame"}, {"declared", 1 << 20}, {"sent", 1000}} << true
        << QStringLiteral("WebSocket disconnected");
}

void FaultServerTest::survivesGarbage()
{
    QFETCH(QJsonObject, fault);
    QFETCH(bool, connectionEnds);
    QFETCH(QString, logged);

    // Declared before the server and the agent, so it is destroyed after both and the folder
    // outlives whatever may still print into it.
    QTemporaryDir output;
    QVERIFY(output.isValid());
    NodePeer server(QStringLiteral("../faults/fault-server.js"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "1", "ping=false\n",
                                   "[Printer]\nprinterType=typical\noutputFile=" + output.path().toUtf8() + "\n");
    Agent agent;
    agent.start();
    QVERIFY2(server.waitForEvent(QStringLiteral("connect"), 10000), qPrintable(server.errorString()));
    QTRY_COMPARE(agent.state(), MainWindow::Connected);

    QElapsedTimer timer;
    timer.start();
    QVERIFY2(server.command(fault, 30000), qPrintable(server.errorString()));
    // Must come before the state check below: until the fault has reached the agent, Connected
    // could still describe the old connection, and the cut-frame row would pass too early.
    QVERIFY2(agent.log.waitFor(logged, 30000), qPrintable(logged));
    if (connectionEnds)
        QVERIFY2(server.waitForEvent(QStringLiteral("connect"), 10000), "the agent did not connect again");
    // Still answering: the next ticket is printed, and the garbage took no ticket of its own.
    QTRY_COMPARE_WITH_TIMEOUT(agent.state(), MainWindow::Connected, TestTime::scaled(10000));
    QVERIFY2(server.command({{"cmd", "ticket"}, {"body", Faults::ticketBody(1)}}), qPrintable(server.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(Faults::fileCount(output.path()), 1, TestTime::scaled(30000));
    QTest::qWait(200); // nothing else may follow the one ticket
    // Maps ticket number to times printed, so a wrong ticket or a second copy fails here even
    // after the file count was reached.
    QCOMPARE(Faults::printedTickets(output.path()), (QMap<int, int>{{1, 1}}));
    qInfo("fault handled and ticket printed in %lld ms", timer.elapsed());
    // A silent reconnect would also end in Connected with the ticket printed; only the log tells
    // it apart.
    if (!connectionEnds)
        QCOMPARE(agent.log.count(QStringLiteral("WebSocket disconnected")), 0);
}

void FaultServerTest::severalFramesInOneMessage_data()
{
    QTest::addColumn<int>("tickets");
    QTest::addColumn<QString>("between");

    QTest::newRow("two frames back to back") << 2 << QString();
    // The separator holds three line ends in a row, LF, CR LF and LF, which must neither spoil the
    // following frame nor count as a ticket.
    QTest::newRow("two frames with heart-beats between") << 2 << QStringLiteral("\n\r\n\n");
    QTest::newRow("five frames") << 5 << QStringLiteral("\n");
}

void FaultServerTest::severalFramesInOneMessage()
{
    QFETCH(int, tickets);
    QFETCH(QString, between);

    QTemporaryDir output;
    QVERIFY(output.isValid());
    NodePeer server(QStringLiteral("../faults/fault-server.js"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    SessionFixture::writeCommonIni(server.port(), "1", "ping=false\n",
                                   "[Printer]\nprinterType=typical\noutputFile=" + output.path().toUtf8() + "\n");
    Agent agent;
    agent.start();
    QTRY_COMPARE(agent.state(), MainWindow::Connected);

    QJsonArray bodies;
    // Filled in step with the bodies: five tickets give the keys 1 to 5, each with the value 1.
    QMap<int, int> expected;
    for (int i = 1; i <= tickets; ++i) {
        bodies.append(Faults::ticketBody(i));
        expected.insert(i, 1);
    }
    // All the frames travel in one message, so an agent that stopped after the first would leave
    // one file and the wait below would time out.
    QVERIFY2(server.command({{"cmd", "tickets"}, {"bodies", bodies}, {"between", between}}),
             qPrintable(server.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(Faults::fileCount(output.path()), tickets, TestTime::scaled(30000));
    QTest::qWait(200); // nothing else may follow
    QCOMPARE(Faults::printedTickets(output.path()), expected);
    // A frame split in the wrong place could leave a broken remainder although every ticket
    // printed; that would show up as a parsing error.
    QCOMPARE(agent.log.count(QStringLiteral("Error JSON parsing")), 0);
}

QTEST_MAIN(FaultServerTest)
#include "tst_fault_server.moc"
