// Command messages from the server, delivered by a real STOMP broker to the agent, and the
// "printtemplate" commands they become, seen at a printer that prints to PDF files.
#include "nodepeer.h"
#include "printermanager.h"
#include "sessionfixture.h"
#include "testtime.h"

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using SessionFixture::Agent;

namespace {
const QString printerLine = QStringLiteral("print formatted html text : text =");

QString printBody(const QString &patternRuJson)
{
    return QStringLiteral(R"({"event":"print","data":{"ticketTemplate":{"patternRu":%1},"ticketTemplateInfo":{"id":5}}})")
        .arg(patternRuJson);
}

// Lines of the printer thread announcing a document, in order.
QStringList printedTexts(const SessionFixture::LogCapture &log)
{
    QStringList lines;
    for (const SessionFixture::LogRecord &r : log.all()) {
        if (r.text.startsWith(printerLine))
            lines << r.text;
    }
    return lines;
}

QStringList pdfFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
}

QString pdfText(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {file, QStringLiteral("-")});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return QStringLiteral("<pdftotext failed: install poppler-utils (tools/install-deps test)>");
    return QString::fromUtf8(p.readAllStandardOutput());
}
} // namespace

class ServerMessagesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void commandBodies_data();
    void commandBodies();
    void ticketPrintedToFile();
    void ticketInHandIsPrintedBeforeShutdown();

private:
    bool publish(const QString &body);

    NodePeer m_broker{QStringLiteral("broker.js")};
    QTemporaryDir m_output;
    Agent m_agent;
};

void ServerMessagesTest::initTestCase()
{
    IniFixture::requirePrivatePath();
    SessionFixture::useShortTimings();
    QVERIFY(m_output.isValid());
    QVERIFY2(m_broker.start(), qPrintable(m_broker.errorString()));
}

void ServerMessagesTest::init()
{
    QDir(m_output.path()).removeRecursively();
    QDir().mkpath(m_output.path());
    SessionFixture::writeCommonIni(m_broker.port(), "11", QByteArray(),
                                   "[Printer]\nprinterType=typical\noutputFile=" + m_output.path().toUtf8() + "\n");
    // Without the link check: a megabyte of HTML keeps the window's thread busy long enough for a
    // pong to count as late (seen under ThreadSanitizer), and the rows check the link stays up.
    m_agent.start({{QStringLiteral("ping"), false}});
    QTRY_COMPARE(m_agent.state(), MainWindow::Connected);
}

void ServerMessagesTest::cleanup()
{
    m_agent.stop();
}

bool ServerMessagesTest::publish(const QString &body)
{
    // Sent by the broker itself, without content-type, so it delivers the body as it is.
    return m_broker.command({{QStringLiteral("cmd"), QStringLiteral("publish")},
                             {QStringLiteral("destination"), QStringLiteral("/device/11/command")},
                             {QStringLiteral("body"), body}});
}

void ServerMessagesTest::commandBodies_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("logLines");    // each logged at least once
    QTest::addColumn<QStringList>("absentLines"); // none of these logged
    QTest::addColumn<bool>("prints");
    QTest::addColumn<QString>("printedText"); // the debug-quoted htmlText the printer got

    const QStringList parsed{QStringLiteral("Message body :"), QStringLiteral("JSON to map:")};

    QTest::newRow("print event") << printBody(QStringLiteral(R"("<p>T-one</p>")")) << parsed << QStringList() << true
                                 << QStringLiteral(R"("<p>T-one</p>")");
    QTest::newRow("PRINT in capitals") << QStringLiteral(R"({"event":"PRINT","data":{"ticketTemplate":{"patternRu":"<p>T-two</p>"}}})")
                                       << parsed << QStringList() << true << QStringLiteral(R"("<p>T-two</p>")");
    QTest::newRow("unknown event") << QStringLiteral(R"({"event":"reload","data":{"ticketTemplate":{"patternRu":"x"}}})")
                                   << parsed << QStringList() << false << QString();
    QTest::newRow("not JSON") << QStringLiteral("this is not JSON") << QStringList{QStringLiteral("Error JSON parsing:")}
                              << QStringList{QStringLiteral("JSON to map:")} << false << QString();
    QTest::newRow("JSON array") << QStringLiteral(R"([{"event":"print"}])") << parsed << QStringList() << false << QString();
    QTest::newRow("empty body") << QString() << QStringList{QStringLiteral("Message data is empty!")}
                                << QStringList{QStringLiteral("Message body :")} << false << QString();
    QTest::newRow("print without patternRu") << QStringLiteral(R"({"event":"print","data":{"ticketTemplate":{}}})")
                                             << parsed << QStringList() << true << QStringLiteral(R"("")");
    QTest::newRow("print without data") << QStringLiteral(R"({"event":"print"})") << parsed << QStringList() << true
                                        << QStringLiteral(R"("")");
    QTest::newRow("patternRu a number") << printBody(QStringLiteral("42")) << parsed << QStringList() << true
                                        << QStringLiteral(R"("42")");
    QTest::newRow("patternRu an object") << printBody(QStringLiteral(R"({"a":"b"})")) << parsed << QStringList() << true
                                         << QStringLiteral(R"("")");
    QTest::newRow("data an array") << QStringLiteral(R"({"event":"print","data":[1,2]})") << parsed << QStringList()
                                   << true << QStringLiteral(R"("")");

    const QString big = QStringLiteral("<p>BIG</p><!--") + QString(1024 * 1024, QLatin1Char('x')) + QStringLiteral("-->");
    QTest::newRow("1 MB of HTML") << printBody(QLatin1Char('"') + big + QLatin1Char('"')) << parsed << QStringList()
                                  << true << QStringLiteral(R"("<p>BIG</p><!--xxxx)");
}

void ServerMessagesTest::commandBodies()
{
    QFETCH(QString, body);
    QFETCH(QStringList, logLines);
    QFETCH(QStringList, absentLines);
    QFETCH(bool, prints);
    QFETCH(QString, printedText);

    const int framesBefore = m_agent.log.count(QStringLiteral("Get message:"));
    QVERIFY2(publish(body), qPrintable(m_broker.errorString()));
    // A frame is handled in one go, so its lines are all there once its "Get message:" is.
    QVERIFY(m_agent.log.waitFor(QStringLiteral("Get message:"), 5000, -1, framesBefore + 1));
    for (const QString &line : logLines)
        QVERIFY2(m_agent.log.contains(line), qPrintable(line));
    for (const QString &line : absentLines)
        QVERIFY2(!m_agent.log.contains(line), qPrintable(line));

    // A good ticket after it: once that one is printed, the row's command (if any) has been
    // printed too, since commands reach the printer in order.
    QVERIFY2(publish(printBody(QStringLiteral(R"("<p>CONTROL</p>")"))), qPrintable(m_broker.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(printedTexts(m_agent.log).join(QLatin1Char('\n')).contains(QLatin1String("CONTROL")), TestTime::scaled(20000));

    const QStringList printed = printedTexts(m_agent.log);
    QCOMPARE(printed.size(), prints ? 2 : 1);
    if (prints)
        QVERIFY2(printed.first().contains(printedText), qPrintable(printed.first().left(200)));
    QVERIFY(printed.last().contains(QLatin1String("CONTROL")));

    if (QTest::currentDataTag() == QByteArray("not JSON"))
        QCOMPARE(m_agent.log.count(QStringLiteral("Error JSON parsing:"), QtWarningMsg), 1);
    QCOMPARE(m_agent.state(), MainWindow::Connected);
}

void ServerMessagesTest::ticketPrintedToFile()
{
    NodePeer client(QStringLiteral("stomp-client.js"));
    QVERIFY2(client.start({QStringLiteral("--url"), m_broker.url()}, NodePeer::NoWait), qPrintable(client.errorString()));
    QVERIFY2(client.waitForEvent(QStringLiteral("connected")), qPrintable(client.errorString()));

    // The same ticket twice prints twice; Cyrillic travels as JSON escapes.
    const QString body = printBody(QStringLiteral(R"("<p>\u0422\u0430\u043b\u043e\u043d A17</p>")"));
    for (int i = 0; i < 2; ++i) {
        QVERIFY2(client.command({{QStringLiteral("cmd"), QStringLiteral("publish")},
                                 {QStringLiteral("destination"), QStringLiteral("/device/11/command")},
                                 {QStringLiteral("body"), body}}),
                 qPrintable(client.errorString()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(pdfFiles(m_output.path()).size(), 2, TestTime::scaled(20000));
    QTRY_COMPARE_WITH_TIMEOUT(printedTexts(m_agent.log).size(), 2, TestTime::scaled(5000));
    // The window shows when the last ticket came.
    const auto *lastTicket = m_agent.window->findChild<QLabel *>(QStringLiteral("lblLastTicket"));
    QVERIFY(lastTicket);
    const QDateTime shown = QDateTime::fromString(lastTicket->text(), QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    QVERIFY2(shown.isValid() && qAbs(shown.secsTo(QDateTime::currentDateTime())) < 120, qPrintable(lastTicket->text()));
    for (const QString &name : pdfFiles(m_output.path())) {
        const QString path = QDir(m_output.path()).filePath(name);
        // A file may still be written when it appears.
        QTRY_VERIFY_WITH_TIMEOUT(pdfText(path).contains(QStringLiteral("Талон A17")), TestTime::scaled(10000));
    }
}

// The window's end stops the printer thread and waits for it: a ticket the printer has begun is
// finished, and nothing runs on that thread once the window is gone.
void ServerMessagesTest::ticketInHandIsPrintedBeforeShutdown()
{
    const QPointer<PrinterManager> manager = m_agent.window->findChild<PrinterManager *>();
    QVERIFY(manager);
    QVERIFY(manager->isStarted());
    const QPointer<QThread> thread = manager->printerThread();
    QVERIFY(thread);

    QVERIFY(publish(printBody(QStringLiteral(R"("<p>Last ticket B42</p>")"))));
    QTRY_VERIFY_WITH_TIMEOUT(printedTexts(m_agent.log).size() >= 1, TestTime::scaled(10000));
    m_agent.stop();

    // No event loop has run since the window went.
    QVERIFY(thread);
    QVERIFY(thread->isFinished());
    // The window took its printer manager with it.
    QVERIFY(!manager);
    const QStringList files = pdfFiles(m_output.path());
    QCOMPARE(files.size(), 1);
    QVERIFY(pdfText(QDir(m_output.path()).filePath(files.first())).contains(QStringLiteral("Last ticket B42")));
}

QTEST_MAIN(ServerMessagesTest)
#include "tst_servermessages.moc"
