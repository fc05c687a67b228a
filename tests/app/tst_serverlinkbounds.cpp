// The bounds on the server connection, on a real WebSocket client against the tests' raw STOMP
// server over ws:// and wss://: an endless handshake answer, and pongs to a server that stopped
// reading.
#include "nodepeer.h"
#include "privatenetwork.h"
#include "serverlinkbounds.h"
#include "testtime.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>
#include <QWebSocket>

// Drives a QWebSocket guarded by ServerLinkBounds against a scripted server process until one of
// the two bounds is hit, over plain and encrypted connections. Link bundles the client side: it
// opens the socket between the two calls the bounds need, and when exceeded arrives it notes the
// pending bytes and aborts. Each test starts its own server, waits for exactly one exceeded
// signal, checks how far past the bound the figure went, and then waits a little to see that the
// signal is not repeated. The key and certificate made once in initTestCase serve the encrypted
// rows.
class TestServerLinkBounds : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString keyFile() const { return m_dir.filePath(QStringLiteral("key.pem")); }
    QString certFile() const { return m_dir.filePath(QStringLiteral("cert.pem")); }

    // The client, trusting the test's own certificate over TLS; exceeded aborts it, as the
    // session does, after noting what was pending.
    struct Link
    {
        // The order of the members matters: bounds refers to socket and the spies to both, so
        // socket has to be built first and destroyed last.
        QWebSocket socket;
        ServerLinkBounds bounds{socket};
        // Connected before the lambda in the constructor, so the signal is already recorded when
        // that lambda aborts the socket.
        QSignalSpy exceeded{&bounds, &ServerLinkBounds::exceeded};
        QSignalSpy connected{&socket, &QWebSocket::connected};
        // Stays -1 until the bound is hit, which cannot be mistaken for a real byte count.
        qint64 pendingAtTrip = -1;

        Link(bool tls, const QString &certFile)
        {
            if (tls) {
                QSslConfiguration config = QSslConfiguration::defaultConfiguration();
                // Replaces the list of authorities instead of adding to it, so the test's
                // self-signed certificate is the one accepted.
                config.setCaCertificates(QSslCertificate::fromPath(certFile));
                socket.setSslConfiguration(config);
            }
            QObject::connect(&bounds, &ServerLinkBounds::exceeded, &socket, [this] {
                // Read before the abort, because aborting throws away the data that is waiting to
                // be written.
                pendingAtTrip = bounds.pendingWrite();
                socket.abort();
            });
        }

        void open(bool tls, quint16 port)
        {
            // The order beforeOpen, open, afterOpen belongs together; keeping it in this one
            // method means no test can leave out a step.
            bounds.beforeOpen();
            // The numeric address has to match the certificate's subjectAltName, or the TLS
            // handshake fails on the host check.
            socket.open(QUrl(QStringLiteral("%1://127.0.0.1:%2/vorta-dev-service").arg(tls ? "wss" : "ws").arg(port)));
            bounds.afterOpen();
        }
    };

    QStringList serverArgs(bool tls, const QStringList &more) const
    {
        QStringList args = more;
        if (tls)
            args << QStringLiteral("--key") << keyFile() << QStringLiteral("--cert") << certFile();
        return args;
    }

private slots:
    void initTestCase();
    void endlessHandshakeAnswer_data();
    void endlessHandshakeAnswer();
    void pongsToAServerThatDoesNotRead_data();
    void pongsToAServerThatDoesNotRead();
    void boundsAtTheirProductionValues();
};

void TestServerLinkBounds::initTestCase()
{
    TestNetwork::usePrivateNetwork();
    QVERIFY(m_dir.isValid());
    QProcess openssl;
    // The key is left without a passphrase so that the server can load it unattended, and the
    // address goes in as an IP entry because the client connects by number, not by name.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyFile(), QStringLiteral("-out"), certFile(),
                   QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // waitForFinished also returns false when openssl could not be started, so a missing program
    // ends up at this message too.
    QVERIFY2(openssl.waitForFinished(30000) && openssl.exitCode() == 0,
             qPrintable(QStringLiteral("openssl is needed: ") + QString::fromLocal8Bit(openssl.readAllStandardError())));
}

void TestServerLinkBounds::endlessHandshakeAnswer_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<qint64>("most"); // the bytes that may arrive before the check
    // One read past the bound; over TLS what one pass decrypts, which can be two reads' worth.
    const qint64 bound = ServerLinkBounds::MaxHandshakeAnswer;
    for (const bool tls : {false, true}) {
        const char *scheme = tls ? "wss" : "ws";
        // With the bound at 65536 the most allowed is 131072 bytes for ws and 196608 for wss.
        QTest::addRow("%s, header lines without end", scheme) << tls << QStringLiteral("lines") << (tls ? 3 : 2) * bound;
        QTest::addRow("%s, one line without end", scheme) << tls << QStringLiteral("line") << (tls ? 3 : 2) * bound;
    }
}

void TestServerLinkBounds::endlessHandshakeAnswer()
{
    QFETCH(bool, tls);
    QFETCH(QString, mode);
    QFETCH(qint64, most);

    NodePeer server(QStringLiteral("raw-stomp-server.js"));
    QVERIFY2(server.start(serverArgs(tls, {QStringLiteral("--handshake"), mode})), qPrintable(server.errorString()));
    Link link(tls, certFile());
    // Has to be registered before the message is logged, and the test fails if the message does
    // not come, so this line checks the warning as well as silencing it.
    QTest::ignoreMessage(QtWarningMsg, "server handshake answer reached the limit of 65536 bytes without its end, "
                                       "connection attempt aborted");
    link.open(tls, server.port());
    QTRY_COMPARE_WITH_TIMEOUT(link.exceeded.count(), 1, TestTime::scaled(5000));
    const qint64 seen = link.bounds.handshakeBytes();
    qInfo("%lld bytes of the answer taken", seen);
    // The lower limit shows that the attempt was not cut off early, the upper one that the client
    // stopped taking bytes soon after the bound.
    QVERIFY2(seen >= ServerLinkBounds::MaxHandshakeAnswer && seen <= most,
             qPrintable(QString::number(seen)));
    // The answer never reached its end, so the socket must not have reported a connection.
    QCOMPARE(link.connected.count(), 0);
    QTRY_COMPARE(link.socket.state(), QAbstractSocket::UnconnectedState);
    QTest::qWait(50); // nothing more is reported for the aborted attempt
    QCOMPARE(link.exceeded.count(), 1);
}

void TestServerLinkBounds::pongsToAServerThatDoesNotRead_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("ws") << false;
    QTest::newRow("wss: the encrypted backlog counts") << true;
}

void TestServerLinkBounds::pongsToAServerThatDoesNotRead()
{
    QFETCH(bool, tls);

    NodePeer server(QStringLiteral("raw-stomp-server.js"));
    QVERIFY2(server.start(serverArgs(tls, {})), qPrintable(server.errorString()));
    Link link(tls, certFile());
    link.open(tls, server.port());
    QTRY_COMPARE_WITH_TIMEOUT(link.connected.count(), 1, TestTime::scaled(10000));
    // A handshake answer far below the bound leaves the connection alone.
    QVERIFY(link.bounds.handshakeBytes() > 0 && link.bounds.handshakeBytes() < 1024);

    // A pattern, since the number of waiting bytes depends on how the reads fall; the limit in it
    // is the fixed 8 MiB.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
        "^\\d+ bytes waiting to be sent to the server, above the limit of 8388608 bytes: the server does not read, "
        "connection dropped and opened again$")));
    // A pong has to carry its ping's payload back, so each 125-byte ping adds at least that much
    // to what the client must send, while the server takes none of it.
    QVERIFY2(server.command({{"cmd", "pingflood"}, {"size", 125}}), qPrintable(server.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(link.exceeded.count(), 1, TestTime::scaled(30000));
    qInfo("%lld bytes pending when the bound was hit", link.pendingAtTrip);
    // Checked after each read: one read's pongs at most past the bound.
    QVERIFY2(link.pendingAtTrip > ServerLinkBounds::MaxPendingWrite
                 && link.pendingAtTrip < 2 * ServerLinkBounds::MaxPendingWrite,
             qPrintable(QString::number(link.pendingAtTrip)));
    QTRY_COMPARE(link.socket.state(), QAbstractSocket::UnconnectedState);
    QTest::qWait(50);
    // Still one: the backlog is reported once, not again for pings that were already on their way.
    QCOMPARE(link.exceeded.count(), 1);
}

void TestServerLinkBounds::boundsAtTheirProductionValues()
{
    // The tests above take their limits from these constants and would follow a change to them;
    // here the numbers are fixed.
    QCOMPARE(ServerLinkBounds::MaxHandshakeAnswer, qint64(64 * 1024));
    QCOMPARE(ServerLinkBounds::MaxPendingWrite, qint64(8 * 1024 * 1024));
}

QTEST_GUILESS_MAIN(TestServerLinkBounds)
#include "tst_serverlinkbounds.moc"
