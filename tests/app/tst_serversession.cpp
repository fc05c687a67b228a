// The server session on its own, without a window: a real QWebSocket client against a small
// STOMP peer on a QWebSocketServer in this process, with the session's time on a manual timer
// source, so that intervals of seconds pass at once and in a known order.
#include "inprocessstomppeer.h"
#include "linerate.h"
#include "logger.h"
#include "printlogcapture.h"
#include "printervocabulary.h"
#include "serversession.h"
#include "sessiontimersource.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QSignalSpy>
#include <QtTest>

using SessionStep::State;
using SessionStep::Timer;

namespace {
// Runs a ServerSession against an in-process STOMP peer and steps its timers by hand. Two kinds of
// time meet here: the sockets are real, so whatever crosses them is awaited with QTRY or qWaitFor,
// while the intervals pass only when a test calls advance(). init() builds log capture, peer,
// timers and session anew for each case, and cleanup() takes them down and puts shared settings
// back. Most cases begin with subscribe() or with the same calls and a peer that does not answer
// CONNECT, then compare the peer's frames, the session's state and the time left on a timer.
QMap<QString, QVariant> settingsFor(quint16 port, bool ping)
{
    return {{QStringLiteral("serverUrl"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("serverPort"), port},
            {QStringLiteral("DevID"), QStringLiteral("7")},
            {QStringLiteral("useSSL"), false},
            {QStringLiteral("ping"), ping}};
}

// The colon is part of what is compared, so a longer name that begins with the key does not match.
// For "id:0" and key "id" the text from position 3 on is returned, "0". The first match wins, as
// STOMP has it for repeated headers; a missing header gives a null string.
QString header(const serverMassage &frame, const QString &key)
{
    for (const QString &line : frame.headers) {
        if (line.startsWith(key + QLatin1Char(':')))
            return line.mid(key.size() + 1);
    }
    return QString();
}

QString messageFrame(const QString &body)
{
    // The blank line ends the headers and the NUL ends the frame; without the NUL the receiver
    // could not tell where the body stops.
    return QStringLiteral("MESSAGE\ndestination:/device/7/command\nsubscription:0\nmessage-id:1\n\n") + body
        + QChar(u'\0');
}

const QString ticketBody = QStringLiteral(R"({"event":"print","data":{"ticketTemplate":{"patternRu":"<p>A17</p>"}}})");
} // namespace

class ServerSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void connectsAndSubscribes();
    void serverCommands_data();
    void serverCommands();
    void connectGivenUp_data();
    void connectGivenUp();
    void reconnectsOneIntervalAfterTheServerCloses();
    void statusEventsOncePerChange();
    void stateAfterEverySubscription();
    void leaveUnsubscribesAndCloses();
    void endLeavesNothingToFire();
    void slowAndDeadLink();
    void pongRoundTrips_data();
    void pongRoundTrips();
    void pingsOnePeriodApart();
    void messagesKeepTheLinkAlive();
    void framesBeforeConnected_data();
    void framesBeforeConnected();
    void silentHandshakeIsAbortedAndRetried();
    void serverAddress_data();
    void serverAddress();

private:
    // After a disconnection: one attempt, one reconnect interval later, and none before.
    void nextAttemptAfterTheInterval();
    // The session subscribed to the peer's channel /device/7/command.
    bool subscribe(bool ping = false);
    // The status names of the SEND frames the peer received, in order.
    QStringList statusesSent() const;

    // The session is declared last and so destroyed first, should cleanup() not have run: it works
    // with a bare pointer to the timers and a connection to the peer.
    std::unique_ptr<PrintLogCapture> m_log;
    std::unique_ptr<InProcessStompPeer> m_peer;
    std::unique_ptr<ManualTimerSource> m_timers;
    std::unique_ptr<ServerSession> m_session;
};

void ServerSessionTest::init()
{
    // Set up before the rest, so that lines logged while the other objects are built are captured
    // too.
    m_log = std::make_unique<PrintLogCapture>();
    // Each case logs as a freshly started agent would.
    LineRate::forgetAll();
    m_peer = std::make_unique<InProcessStompPeer>();
    QVERIFY2(m_peer->listen(), qPrintable(m_peer->errorString()));
    m_timers = std::make_unique<ManualTimerSource>();
    // The session gets a plain pointer; the fixture keeps ownership of the timers and has to
    // outlive the session with them.
    m_session = std::make_unique<ServerSession>(m_timers.get());
}

void ServerSessionTest::cleanup()
{
    // The session goes first because it still uses the timers and the peer; the log goes last so
    // that it catches what the others write on their way out.
    m_session.reset();
    m_timers.reset();
    // The ping log switch and the timings are shared by the whole process. Restoring them here,
    // and not at the end of a test, also covers a test that stopped at a failed check.
    Logger::setLogPing(false);
    SessionTimings::current() = SessionTimings();
    m_peer.reset();
    m_log.reset();
}

bool ServerSessionTest::subscribe(bool ping)
{
    m_session->setSettings(settingsFor(m_peer->port(), ping));
    // These two calls work out the address and the channel from the settings and keep them in the
    // session, so they come after setSettings and before open.
    m_session->getServerAdres();
    m_session->getSubPath();
    m_session->open();
    // A bound for a loaded machine, not a wait: both ends are in this process.
    return QTest::qWaitFor([this] {
        // Both conditions are needed: the session may already be Connected while its SUBSCRIBE is
        // still on the way to the peer.
        return m_session->state() == State::Connected && m_peer->framesOf(QStringLiteral("SUBSCRIBE")).size() == 1;
    }, 10000);
}

QStringList ServerSessionTest::statusesSent() const
{
    QStringList names;
    for (const serverMassage &frame : m_peer->framesOf(QStringLiteral("SEND")))
        names << QJsonDocument::fromJson(frame.body.toUtf8()).object().value(QStringLiteral("data")).toString();
    return names;
}

void ServerSessionTest::nextAttemptAfterTheInterval()
{
    QCOMPARE(m_session->state(), State::NoConnection);
    // A failed check in here returns from this helper alone; callers that go on afterwards have to
    // ask currentTestFailed().
    QCOMPARE(m_timers->remainingMs(Timer::Reconnect), 3000);
    // 2999 ms leave the session idle and the one after them starts the attempt, which pins the
    // interval from both sides.
    m_timers->advance(2999);
    QCOMPARE(m_session->state(), State::NoConnection);
    m_timers->advance(1);
    QCOMPARE(m_session->state(), State::Connecting);
    // Counts since the session was made, so the helper fits the first reconnection of a test and
    // no later one.
    QCOMPARE(m_session->reconnects(), 1);
}

void ServerSessionTest::connectsAndSubscribes()
{
    // Created before the connection is opened, or the change to Connecting would be missed.
    QSignalSpy states(m_session.get(), &ServerSession::stateChanged);
    QVERIFY(m_session->subscribedSince().isNull());
    QVERIFY(subscribe());
    QCOMPARE(m_session->serverUrl(), QStringLiteral("ws://127.0.0.1:%1/vorta-dev-service").arg(m_peer->port()));

    const QList<serverMassage> frames = m_peer->frames();
    // CONNECT has to come first: the subscription may go out only once the peer has answered it
    // with CONNECTED.
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames.at(0).command, QStringLiteral("CONNECT"));
    QCOMPARE(frames.at(1).command, QStringLiteral("SUBSCRIBE"));
    QCOMPARE(header(frames.at(1), QStringLiteral("id")), QStringLiteral("0"));
    QCOMPARE(header(frames.at(1), QStringLiteral("destination")), QStringLiteral("/device/7/command"));

    QCOMPARE(states.size(), 2);
    QCOMPARE(states.at(0).at(0).value<State>(), State::Connecting);
    QCOMPARE(states.at(1).at(0).value<State>(), State::Connected);
    QVERIFY(m_session->subscribedSince().isValid());
    QVERIFY(m_session->lastFrameAt().isValid());
    QCOMPARE(m_session->linkQuality(), ServerSession::stateText(State::Connected));
    // The first connection is not counted as a reconnection.
    QCOMPARE(m_session->reconnects(), 0);
    // The handshake's timers are over; with pings off no ping is due.
    QVERIFY(!m_timers->isActive(Timer::Open));
    QVERIFY(!m_timers->isActive(Timer::ConnectRetry));
    QVERIFY(!m_timers->isActive(Timer::Ping));
}

void ServerSessionTest::serverCommands_data()
{
    QTest::addColumn<QString>("body");
    // False where the body must be dropped without a command; the html column is then not looked
    // at.
    QTest::addColumn<bool>("isCommand");
    QTest::addColumn<QString>("html");

    QTest::newRow("print") << ticketBody << true << QStringLiteral("<p>A17</p>");
    QTest::newRow("PRINT, case ignored") << QStringLiteral(R"({"event":"PRINT","data":{"ticketTemplate":{"patternRu":"x"}}})")
                                         << true << QStringLiteral("x");
    QTest::newRow("print without a ticket: empty text") << QStringLiteral(R"({"event":"print"})") << true << QString("");
    // A number is turned into its text, not dropped.
    QTest::newRow("number as the text") << QStringLiteral(R"({"event":"print","data":{"ticketTemplate":{"patternRu":17}}})")
                                        << true << QStringLiteral("17");
    QTest::newRow("unknown event") << QStringLiteral(R"({"event":"reboot"})") << false << QString();
    // Valid JSON, but the event sits inside an array and not in an object at the top, so it is no
    // command.
    QTest::newRow("array") << QStringLiteral(R"([{"event":"print"}])") << false << QString();
    QTest::newRow("not JSON") << QStringLiteral("{event") << false << QString();
    QTest::newRow("empty body") << QString() << false << QString();
}

void ServerSessionTest::serverCommands()
{
    QFETCH(QString, body);
    QFETCH(bool, isCommand);
    QFETCH(QString, html);
    QVERIFY(subscribe());
    QSignalSpy commands(m_session.get(), &ServerSession::commandReceived);
    m_peer->sendText(messageFrame(body));
    // A ticket after it: once that one is there, the first has had its turn.
    m_peer->sendText(messageFrame(QStringLiteral(R"({"event":"print","data":{"ticketTemplate":{"patternRu":"end"}}})")));
    // The closing ticket is a command in each row, so the total is 2 when the body under test was
    // one and 1 when it was dropped.
    QTRY_COMPARE(commands.size(), isCommand ? 2 : 1);

    const auto payloadOf = [&](int i) { return commands.at(i).at(0).value<ServerCommand>(); };
    // Checking that the last command is the closing ticket proves the order, so index 0 below can
    // only be the body under test.
    QCOMPARE(payloadOf(commands.size() - 1).payload.toMap().value(QStringLiteral("htmlText")).toString(),
             QStringLiteral("end"));
    if (!isCommand)
        return;
    const ServerCommand command = payloadOf(0);
    QCOMPARE(command.printerCommand, QStringLiteral("printtemplate"));
    // Exactly one key: the printer reads a missing style sheet as none.
    QCOMPARE(command.payload.toMap().keys(), QStringList{QStringLiteral("htmlText")});
    // Read back with the printer's own reader, so both sides of the payload are checked against
    // each other.
    QCOMPARE(TicketPayload::fromVariant(command.payload).htmlText, html);
    QCOMPARE(m_session->state(), State::Connected);
}

void ServerSessionTest::connectGivenUp_data()
{
    QTest::addColumn<bool>("answerError"); // the server answers each CONNECT with ERROR, or is silent
    QTest::addColumn<int>("attempts");

    QTest::newRow("silent server, three CONNECT frames") << false << 3;
    QTest::newRow("ERROR answers, three CONNECT frames") << true << 3;
    QTest::newRow("the number is the setting: two") << false << 2;
}

void ServerSessionTest::connectGivenUp()
{
    QFETCH(bool, answerError);
    QFETCH(int, attempts);
    // Checks the default before it is changed; the two rows with three attempts rest on it, and it
    // shows that cleanup() put the value back after an earlier row.
    QCOMPARE(SessionTimings::current().connectAttempts, 3);
    SessionTimings::current().connectAttempts = attempts;
    m_peer->setAnswerConnect(false);
    m_session->setSettings(settingsFor(m_peer->port(), false));
    m_session->getServerAdres();
    m_session->open();
    // Counts whole lines that are equal, so "Resend CONNECT" is not taken for "Send CONNECT".
    const auto linesOf = [this](const QString &line) { return m_log->messages(QtInfoMsg).count(line); };
    const auto connectArrives = [&](int sent) {
        // Waits for the exact number of frames, so that with ERROR answers each CONNECT gets one
        // reply and the next is not answered ahead of time.
        if (!QTest::qWaitFor([&] { return m_peer->framesOf(QStringLiteral("CONNECT")).size() == sent; }, 10000))
            return false;
        if (answerError)
            m_peer->sendText(QStringLiteral("ERROR\nmessage:no\n\nrefused") + QChar(u'\0'));
        return true;
    };
    QVERIFY(connectArrives(1));
    QCOMPARE(linesOf(QStringLiteral("Send CONNECT")), 1);

    // For three attempts: with sent = 2 there are 0 resend lines after 4999 ms and 1 after 5000;
    // with sent = 3 there is 1 and then 2. For two attempts the loop runs once.
    for (int sent = 2; sent <= attempts; ++sent) {
        QCOMPARE(m_timers->remainingMs(Timer::ConnectRetry), 5000);
        // Not a moment early, and once per interval.
        m_timers->advance(4999);
        QCOMPARE(linesOf(QStringLiteral("Resend CONNECT")), sent - 2);
        m_timers->advance(1);
        QCOMPARE(linesOf(QStringLiteral("Resend CONNECT")), sent - 1);
        QVERIFY(connectArrives(sent));
    }
    // Each ERROR is logged, yet it neither shortens the wait nor stops the repeats.
    if (answerError)
        QTRY_COMPARE(m_log->messages(QtInfoMsg).filter(QStringLiteral("error: \"refused\"")).size(), attempts);
    QCOMPARE(linesOf(QStringLiteral("Send CONNECT")), 1);
    // Held one retry interval after the last CONNECT, to the millisecond.
    const QString givenUp = QStringLiteral("no CONNECTED in answer to %1 CONNECT frames, connection given up").arg(attempts);
    // On the manual clock the frames of the three-attempt rows leave at 0, 5000 and 10000 ms, and
    // the connection is given up at 15000.
    m_timers->advance(4999);
    QVERIFY(!m_log->contains(QtWarningMsg, givenUp));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(givenUp));
    m_timers->advance(1);
    // The reason and the code are read at the peer, so a socket that was merely dropped without a
    // proper close would not pass.
    QTRY_COMPARE(m_peer->closeReasons(), QStringList{QStringLiteral("no answer to CONNECT")});
    QCOMPARE(m_peer->closeCodes(), QList<int>{1000});
    QTRY_COMPARE(m_session->state(), State::NoConnection);
    QCOMPARE(m_peer->framesOf(QStringLiteral("CONNECT")).size(), attempts);
    QCOMPARE(m_log->messages(QtWarningMsg).filter(QStringLiteral("connection given up")).size(), 1);

    // Then as after any disconnection: a new connection after the reconnect interval, and
    // CONNECT on it.
    nextAttemptAfterTheInterval();
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE(m_peer->connections(), 2);
    // The new connection starts again with a CONNECT of its own, one more than the frames of the
    // first.
    QTRY_COMPARE(m_peer->framesOf(QStringLiteral("CONNECT")).size(), attempts + 1);
}

void ServerSessionTest::reconnectsOneIntervalAfterTheServerCloses()
{
    QVERIFY(subscribe());
    m_peer->closeClients();
    QTRY_COMPARE(m_session->state(), State::NoConnection);
    // The time and the quality text belong to one subscription and have to be gone once it ends,
    // or the old values would be shown for a dead link.
    QVERIFY(m_session->subscribedSince().isNull());
    QVERIFY(m_session->linkQuality().isEmpty());
    QCOMPARE(m_timers->remainingMs(Timer::Reconnect), 3000);

    m_timers->advance(3000);
    // The id counter is never reset.
    QTRY_COMPARE(m_peer->framesOf(QStringLiteral("SUBSCRIBE")).size(), 2);
    QCOMPARE(m_session->state(), State::Connected);
    // The first subscription had id 0, so the second on the same session has 1, although the
    // connection is a new one.
    QCOMPARE(header(m_peer->framesOf(QStringLiteral("SUBSCRIBE")).last(), QStringLiteral("id")), QStringLiteral("1"));
    QCOMPARE(m_peer->connections(), 2);
}

void ServerSessionTest::statusEventsOncePerChange()
{
    // Before any connection: kept for the subscription, not sent.
    m_session->printerStatus({QStringLiteral("PRINTER_STATUS_PAPER_OUT")});
    QVERIFY(subscribe());
    // One frame, although the status was reported before there was a connection: it was kept and
    // sent after SUBSCRIBE.
    QTRY_COMPARE(m_peer->framesOf(QStringLiteral("SEND")).size(), 1);
    const serverMassage first = m_peer->framesOf(QStringLiteral("SEND")).first();
    QCOMPARE(header(first, QStringLiteral("destination")), QStringLiteral("/app/device/7"));
    // Compared as a whole, layout included; QJsonObject keeps its keys sorted, which puts data
    // before event.
    QCOMPARE(first.body, QStringLiteral("{\n    \"data\": \"PRINTER_STATUS_PAPER_OUT\",\n    \"event\": \"printer_change_status\"\n}"));

    // The same state again costs the server nothing; a change is sent.
    m_session->printerStatus({QStringLiteral("PRINTER_STATUS_PAPER_OUT")});
    m_session->printerStatus({QStringLiteral("PRINTER_STATUS_DOOR_OPEN")});
    // An empty list means that nothing is wrong, and goes out as PRINTER_STATUS_READY.
    m_session->printerStatus({});
    QTRY_COMPARE(m_peer->framesOf(QStringLiteral("SEND")).size(), 3);
    const QList<serverMassage> sends = m_peer->framesOf(QStringLiteral("SEND"));
    QVERIFY2(sends.at(1).body.contains(QLatin1String("\"PRINTER_STATUS_DOOR_OPEN\"")), qPrintable(sends.at(1).body));
    QVERIFY2(sends.at(2).body.contains(QLatin1String("\"PRINTER_STATUS_READY\"")), qPrintable(sends.at(2).body));
}

// The server away or not yet subscribed while the printer changes: nothing is sent then, and
// every SUBSCRIBE (the first and each one after a reconnection) is followed by the current
// state, once.
void ServerSessionTest::stateAfterEverySubscription()
{
    m_session->printerStatus({QStringLiteral("PRINTER_STATUS_PAUSED")});
    // Replaces the status before it: what is kept is the latest state, not a queue of changes.
    m_session->printerStatus({QStringLiteral("PRINTER_STATUS_OFFLINE")});
    // With the peer silent the test itself decides when CONNECTED comes, and can put a status
    // change in between.
    m_peer->setAnswerConnect(false);
    m_session->setSettings(settingsFor(m_peer->port(), false));
    m_session->getServerAdres();
    m_session->getSubPath();
    m_session->open();
    QTRY_COMPARE(m_peer->framesOf(QStringLiteral("CONNECT")).size(), 1);
    // Connected, but until CONNECTED nothing may be sent: the frames' order at the peer shows it.
    m_session->printerStatus({QStringLiteral("PRINTER_STATUS_DOOR_OPEN")});
    m_peer->sendText(QStringLiteral("CONNECTED\nversion:1.2\n\n") + QChar(u'\0'));
    QTRY_COMPARE(m_peer->framesOf(QStringLiteral("SEND")).size(), 1);
    QStringList order;
    for (const serverMassage &frame : m_peer->frames())
        order << frame.command;
    QCOMPARE(order, (QStringList{QStringLiteral("CONNECT"), QStringLiteral("SUBSCRIBE"), QStringLiteral("SEND")}));
    // One name, the latest: the two earlier states were overtaken before the subscription and must
    // not be sent late.
    QCOMPARE(statusesSent(), QStringList{QStringLiteral("PRINTER_STATUS_DOOR_OPEN")});

    // The same state again is not news; the next one is.
    m_session->printerStatus({QStringLiteral("PRINTER_STATUS_DOOR_OPEN")});
    m_session->printerStatus({});
    QTRY_COMPARE(m_peer->framesOf(QStringLiteral("SEND")).size(), 2);
    QCOMPARE(statusesSent(), (QStringList{QStringLiteral("PRINTER_STATUS_DOOR_OPEN"), QStringLiteral("PRINTER_STATUS_READY")}));

    // A new connection: after its SUBSCRIBE the unchanged state is sent again.
    m_peer->setAnswerConnect(true);
    m_peer->closeClients();
    QTRY_COMPARE(m_session->state(), State::NoConnection);
    m_timers->advance(3000);
    // Nothing changed at the printer here; the third SEND comes from the new subscription alone.
    // READY is therefore in the list twice, once as a change and once as the state after
    // reconnecting.
    QTRY_COMPARE(m_peer->framesOf(QStringLiteral("SEND")).size(), 3);
    QCOMPARE(m_peer->connections(), 2);
    QCOMPARE(statusesSent(), (QStringList{QStringLiteral("PRINTER_STATUS_DOOR_OPEN"), QStringLiteral("PRINTER_STATUS_READY"),
                                          QStringLiteral("PRINTER_STATUS_READY")}));
    QCOMPARE(m_peer->frames().last().command, QStringLiteral("SEND"));
    // The last two frames show the order on the new connection: a state sent before its SUBSCRIBE
    // would swap them.
    QCOMPARE(m_peer->frames().at(m_peer->frames().size() - 2).command, QStringLiteral("SUBSCRIBE"));
}

void ServerSessionTest::leaveUnsubscribesAndCloses()
{
    QVERIFY(subscribe());
    m_session->leave();
    // The state changes within the call, while the frame and the close still have to travel; that
    // is why the next check waits.
    QCOMPARE(m_session->state(), State::NoConnection);
    QTRY_COMPARE(m_peer->closeCodes(), QList<int>{1000});
    const QList<serverMassage> frames = m_peer->frames();
    QCOMPARE(frames.last().command, QStringLiteral("UNSUBSCRIBE"));
    // The id has to be that of the SUBSCRIBE, which is how STOMP finds the subscription to end.
    QCOMPARE(header(frames.last(), QStringLiteral("id")), QStringLiteral("0"));
    QCOMPARE(header(frames.last(), QStringLiteral("destination")), QStringLiteral("/device/7/command"));
}

void ServerSessionTest::endLeavesNothingToFire()
{
    // With pings on, a ping timer is running when the end comes, so there is something to be
    // cancelled.
    QVERIFY(subscribe(true));
    m_session->end();
    QTRY_COMPARE(m_peer->closeCodes(), QList<int>{1000});
    // Waits for the disconnection to be handled, since that is the moment at which a reconnect
    // timer would normally be started.
    QTRY_COMPARE(m_session->socket().state(), QAbstractSocket::UnconnectedState);
    // The disconnection that the close brings arms no timer either.
    QVERIFY2(!m_timers->fireNext(), "a timer is left after the end");
    QCOMPARE(m_session->state(), State::NoConnection);
    // No second connection was made.
    QCOMPARE(m_peer->connections(), 1);
}

void ServerSessionTest::slowAndDeadLink()
{
    QVERIFY(subscribe(true));
    QCOMPARE(m_timers->remainingMs(Timer::Ping), 1000);

    // A ping whose pong has not come when the threshold passes: low quality; the pong, fast on
    // this machine's clock, makes it good again.
    QSignalSpy states(m_session.get(), &ServerSession::stateChanged);
    m_timers->advance(1000);
    // 200 ms still counts as good, so the timer is set to the first millisecond that is late.
    QCOMPARE(m_timers->remainingMs(Timer::PongLate), 201);
    m_timers->advance(201);
    QCOMPARE(m_session->state(), State::LowQuality);
    QCOMPARE(m_session->linkQuality(), ServerSession::stateText(State::LowQuality));
    // The pong comes over the real socket, so it has to be awaited; the ping timer runs again once
    // it has been handled.
    QTRY_VERIFY(m_timers->isActive(Timer::Ping));
    QCOMPARE(m_session->state(), State::Connected);
    // A pong ends the watch for a dead link; it starts anew with the next ping.
    QVERIFY(!m_timers->isActive(Timer::PongTimeout));

    // The next ping meets a server that is heard no more: the whole dead-link limit after the last
    // pong, the connection is dropped and opened again.
    QCOMPARE(m_timers->remainingMs(Timer::Ping), 1000);
    m_timers->advance(1000);
    // The limit of 30000 ms runs from the last pong, not from the ping. That pong came at 1201 on
    // the manual clock and the ping goes out at 2201, so 1000 ms are already used up and the
    // deadline is 31201.
    QCOMPARE(m_timers->remainingMs(Timer::PongTimeout), 29000);
    QTest::ignoreMessage(QtWarningMsg, "no pong, connection lost: nothing heard from the server for 30000 ms");
    m_timers->advance(29000);
    QTRY_COMPARE(m_session->state(), State::NoConnection);
    QCOMPARE(m_timers->remainingMs(Timer::Reconnect), 3000);
    // Connections made less connections open: one was dropped, and the new attempt still waits for
    // the reconnect timer.
    QTRY_COMPARE(m_peer->connections() - m_peer->openConnections(), 1);
}

void ServerSessionTest::pongRoundTrips_data()
{
    // Round trips in milliseconds, handed in one after another; states holds the name expected
    // after each.
    QTest::addColumn<QList<int>>("roundTrips");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<int>("warnings");
    QTest::addColumn<bool>("logPing");

    QTest::newRow("150 ms is good") << QList<int>{150} << QStringList{"Connected"} << 0 << false;
    // This row and the next stand on the two sides of the threshold: 200 is the last good value
    // and 201 the first slow one.
    QTest::newRow("200 ms is good") << QList<int>{200} << QStringList{"Connected"} << 0 << false;
    QTest::newRow("201 ms is low quality") << QList<int>{201} << QStringList{"LowQuality"} << 1 << false;
    QTest::newRow("280 ms is low quality") << QList<int>{280} << QStringList{"LowQuality"} << 1 << false;
    QTest::newRow("back to good at 200 ms") << QList<int>{201, 200} << QStringList{"LowQuality", "Connected"} << 1
                                            << false;
    QTest::newRow("fast pongs stay good") << QList<int>{0, 0, 0} << QStringList{"Connected", "Connected", "Connected"}
                                          << 0 << false;
    // Two warnings although the state changes once: each slow pong is reported, not just the
    // change to low quality.
    QTest::newRow("slow, slow, fast") << QList<int>{350, 350, 0}
                                      << QStringList{"LowQuality", "LowQuality", "Connected"} << 2 << false;
    QTest::newRow("fast, slow, fast") << QList<int>{0, 350, 0} << QStringList{"Connected", "LowQuality", "Connected"}
                                      << 1 << false;
    QTest::newRow("ping log switch on") << QList<int>{5} << QStringList{"Connected"} << 0 << true;
}

// Pongs handed in with chosen round trips; pings are off, so no real pong comes between them.
void ServerSessionTest::pongRoundTrips()
{
    QFETCH(QList<int>, roundTrips);
    QFETCH(QStringList, states);
    QFETCH(int, warnings);
    QFETCH(bool, logPing);
    Logger::setLogPing(logPing);
    QVERIFY(subscribe());
    for (int i = 0; i < roundTrips.size(); ++i) {
        // Calls the handler directly, because a real pong on this machine would be fast and its
        // round trip could not be chosen.
        m_session->pong_(quint64(roundTrips.at(i)), QByteArrayLiteral("test ping"));
        QCOMPARE(SessionStep::stateName(m_session->state()), states.at(i));
        QCOMPARE(m_session->linkQuality(), ServerSession::stateText(m_session->state()));
        // The next ping one period after each pong.
        QCOMPARE(m_timers->remainingMs(Timer::Ping), 1000);
    }
    QCOMPARE(m_log->messages(QtWarningMsg).count(QStringLiteral("low quality connection")), warnings);
    // The row with the log switch on has a single pong, so the line for the last round trip is the
    // one line expected.
    const QString line = QStringLiteral("ping=%1 payload=\"test ping\"").arg(roundTrips.last());
    QCOMPARE(m_log->messages(QtDebugMsg).count(line), logPing ? 1 : 0);
    // Counts by prefix besides the exact line, so a ping line with another number or payload is
    // noticed as well.
    int pingLines = 0;
    for (const QString &debug : m_log->messages(QtDebugMsg))
        pingLines += debug.startsWith(QLatin1String("ping=")) ? 1 : 0;
    QCOMPARE(pingLines, logPing ? 1 : 0);
    // Slow answers are not a dead link.
    QVERIFY(!m_log->contains(QtWarningMsg, QStringLiteral("no pong, connection lost")));
    QCOMPARE(m_peer->connections(), 1);
    QCOMPARE(m_peer->openConnections(), 1);
}

// Real pings to the peer, which echoes their payload in its pongs: one ping per period after
// each pong, each pong good on this machine.
void ServerSessionTest::pingsOnePeriodApart()
{
    Logger::setLogPing(true);
    QVERIFY(subscribe(true));
    const auto pongs = [this] {
        int n = 0;
        // The round trip is measured in real time and cannot be foretold, so the text before and
        // after the number is matched instead.
        for (const QString &debug : m_log->messages(QtDebugMsg))
            n += debug.startsWith(QLatin1String("ping=")) && debug.endsWith(QLatin1String(" payload=\"test ping\"")) ? 1 : 0;
        return n;
    };
    // In each round nothing new is logged at 999 ms and one more pong after 1000, so after three
    // rounds there are three.
    for (int round = 1; round <= 3; ++round) {
        QCOMPARE(m_timers->remainingMs(Timer::Ping), 1000);
        m_timers->advance(999);
        QCOMPARE(pongs(), round - 1);
        m_timers->advance(1);
        // The next ping is not planned while an answer is outstanding; the pong that is awaited in
        // the next line plans it.
        QVERIFY(!m_timers->isActive(Timer::Ping));
        QTRY_COMPARE(pongs(), round);
    }
    QVERIFY(!m_log->contains(QtWarningMsg, QStringLiteral("no pong, connection lost")));
}

void ServerSessionTest::messagesKeepTheLinkAlive()
{
    QVERIFY(subscribe(true));
    // One pong on this connection, so that the check counts.
    m_timers->advance(1000);
    QTRY_VERIFY(m_timers->isActive(Timer::Ping));
    m_timers->advance(1000);
    QCOMPARE(m_timers->remainingMs(Timer::PongTimeout), 29000);

    // Unanswered pings, but a message 20 s in: the deadline moves to 30 s after the message.
    m_timers->advance(20000);
    QSignalSpy commands(m_session.get(), &ServerSession::commandReceived);
    m_peer->sendText(messageFrame(ticketBody));
    QTRY_COMPARE(commands.size(), 1);
    // Brings the clock to 31 s, where the connection would have been dropped without the message.
    m_timers->advance(9000);
    // A message proves that the server is there but does not answer the ping, so the quality stays
    // low until a pong comes.
    QCOMPARE(m_session->state(), State::LowQuality);
    QCOMPARE(m_timers->remainingMs(Timer::PongTimeout), 21000); // 30 s after the message, at 52 s
    QCOMPARE(m_peer->openConnections(), 1);
}

void ServerSessionTest::framesBeforeConnected_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("logged");

    // The carriage return stays part of the command word, as the logged text shows, so this does
    // not count as CONNECTED.
    QTest::newRow("CONNECTED with carriage returns")
        << QStringLiteral("CONNECTED\r\nversion:1.2\r\n\r\n") + QChar(0) << "Connecting" << "Get message: \"CONNECTED\\r\"";
    QTest::newRow("unknown command") << QStringLiteral("RECEIPT\nreceipt-id:1\n\n") + QChar(0) << "Connecting"
                                     << "Get message: \"RECEIPT\"";
    // Command words are compared with their case, unlike the event names inside a message body.
    QTest::newRow("lower-case connected") << QStringLiteral("connected\nversion:1.2\n\n") + QChar(0) << "Connecting"
                                          << "Get message: \"connected\"";
    // The one row that changes the state; the repeat of CONNECT and the later success are the same
    // as for the others.
    QTest::newRow("ERROR: shown, CONNECT still repeated")
        << QStringLiteral("ERROR\nmessage:no\n\nrefused") + QChar(0) << "ConnectionError" << "error: \"refused\"";
}

void ServerSessionTest::framesBeforeConnected()
{
    QFETCH(QString, frame);
    QFETCH(QString, state);
    QFETCH(QString, logged);
    m_peer->setAnswerConnect(false);
    m_session->setSettings(settingsFor(m_peer->port(), false));
    m_session->getServerAdres();
    m_session->getSubPath();
    m_session->open();
    QTRY_COMPARE(m_peer->framesOf(QStringLiteral("CONNECT")).size(), 1);

    // A frame, then a MESSAGE after it: once the MESSAGE is decoded, the frame has had its turn.
    QSignalSpy commands(m_session.get(), &ServerSession::commandReceived);
    // Both frames travel in one WebSocket message, so the session has to split them at the NUL. It
    // also shows that a ticket is taken before the subscription exists.
    m_peer->sendText(frame + messageFrame(ticketBody));
    QTRY_COMPARE(commands.size(), 1);
    QVERIFY2(m_log->all().contains(logged), qPrintable(m_log->all().join(QLatin1Char('\n'))));
    QCOMPARE(SessionStep::stateName(m_session->state()), state);
    // None of the frames may pass for CONNECTED, or a SUBSCRIBE would be here already.
    QCOMPARE(m_peer->framesOf(QStringLiteral("SUBSCRIBE")).size(), 0);
    // The retry timer has to have survived the frame: one interval later the second CONNECT
    // arrives.
    m_timers->advance(5000);
    QTRY_COMPARE(m_peer->framesOf(QStringLiteral("CONNECT")).size(), 2);

    // Still listening, and the id 0 was not used up; sent as bytes, as some servers do, and read
    // as text is.
    m_peer->sendBinary(QByteArray("CONNECTED\nversion:1.2\n\n", 24) + '\0');
    QTRY_COMPARE(m_peer->framesOf(QStringLiteral("SUBSCRIBE")).size(), 1);
    // Compared as bytes: SUBSCRIBE leaves as a binary message and has a newline after the closing
    // NUL.
    QCOMPARE(m_peer->binaryMessages().last(),
             QByteArray("SUBSCRIBE\nid:0\ndestination:/device/7/command\n\n") + '\0' + '\n');
    QVERIFY(m_log->contains(QtInfoMsg, QStringLiteral("Binary message received")));
    QCOMPARE(m_session->state(), State::Connected);
    // CONNECTED stops the repeats, which would otherwise go on and end in giving up a working
    // connection.
    QVERIFY(!m_timers->isActive(Timer::ConnectRetry));
}

void ServerSessionTest::silentHandshakeIsAbortedAndRetried()
{
    // Takes the TCP connection and never answers the WebSocket upgrade; its sockets are its children.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> accepted;
    connect(&silent, &QTcpServer::newConnection, [&] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket *socket = silent.nextPendingConnection())
            accepted << socket;
    });
    m_session->setSettings(settingsFor(silent.serverPort(), false));
    m_session->getServerAdres();
    m_session->open();
    // The TCP connection stands from here on, so what follows tests a missing upgrade answer and
    // not a refused connection.
    QTRY_COMPARE(accepted.size(), 1);
    QCOMPARE(m_session->state(), State::Connecting);
    // This timer covers the time before the WebSocket is open; the CONNECT retries have a timer of
    // their own.
    QCOMPARE(m_timers->remainingMs(Timer::Open), 10000);

    QTest::ignoreMessage(QtWarningMsg, "no answer from server, connection attempt aborted");
    m_timers->advance(10000);
    QTRY_COMPARE(m_session->state(), State::NoConnection);
    nextAttemptAfterTheInterval();
    if (QTest::currentTestFailed())
        return;
    // The second attempt reaches the same silent server, which shows that the aborted socket can
    // be opened again.
    QTRY_COMPARE(accepted.size(), 2);
}

void ServerSessionTest::serverAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("ssl");
    QTest::addColumn<QString>("devId");
    QTest::addColumn<QString>("expectedUrl");
    QTest::addColumn<QString>("expectedChannel");

    QTest::newRow("host and port") << "10.0.0.5" << "8080" << false << "1" << "ws://10.0.0.5:8080/vorta-dev-service"
                                   << "/device/1/command";
    QTest::newRow("SSL gives wss") << "10.0.0.5" << "8080" << true << "1" << "wss://10.0.0.5:8080/vorta-dev-service"
                                   << "/device/1/command";
    // The scheme in the setting is kept as written, even though the SSL switch asks for wss.
    QTest::newRow("a given scheme wins over SSL") << "ws://10.0.0.5" << "8080" << true << "1"
                                                  << "ws://10.0.0.5:8080/vorta-dev-service" << "/device/1/command";
    // A port that is no number, like port 0 below, leaves the port out of the address, so the
    // default of the scheme applies.
    QTest::newRow("port abc gives no port") << "10.0.0.5" << "abc" << false << "1" << "ws://10.0.0.5/vorta-dev-service"
                                            << "/device/1/command";
    QTest::newRow("port 0 gives no port") << "10.0.0.5" << "0" << false << "1" << "ws://10.0.0.5/vorta-dev-service"
                                          << "/device/1/command";
    QTest::newRow("device id 17") << "10.0.0.5" << "8080" << false << "17" << "ws://10.0.0.5:8080/vorta-dev-service"
                                  << "/device/17/command";
}

void ServerSessionTest::serverAddress()
{
    QFETCH(QString, url);
    QFETCH(QString, port);
    QFETCH(bool, ssl);
    QFETCH(QString, devId);
    QFETCH(QString, expectedUrl);
    QFETCH(QString, expectedChannel);

    m_session->setSettings({{QStringLiteral("serverUrl"), url},
                            {QStringLiteral("serverPort"), port},
                            {QStringLiteral("useSSL"), ssl},
                            {QStringLiteral("DevID"), devId}});
    // The call returns the address and also stores it, which is why serverUrl() gives the same
    // text afterwards; getSubPath() and subscriptionChannel() work as the same kind of pair.
    QCOMPARE(m_session->getServerAdres(), expectedUrl);
    QCOMPARE(m_session->getSubPath(), expectedChannel);
    QCOMPARE(m_session->serverUrl(), expectedUrl);
    QCOMPARE(m_session->subscriptionChannel(), expectedChannel);
}

// No window is needed, but the sockets and the waiting checks need an event loop, and this main
// provides it with a QCoreApplication.
QTEST_GUILESS_MAIN(ServerSessionTest)
#include "tst_serversession.moc"
