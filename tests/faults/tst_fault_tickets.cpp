// Hostile tickets against the real agent binary through the real broker: images that name a
// FIFO or a device print as nothing within a bound, the next ticket still prints; thousands of
// tickets at once and images that would decode to gigabytes stay within the memory bound, and at SIGTERM every ticket is printed, refused
// or counted as not printed, none lost without a word.
#include "agentprocess.h"
#include "faultsupport.h"
#include "hostileimages.h"
#include "nodepeer.h"
#include "residentmemory.h"
#include "testtime.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The most characters of a ticket's text the agent logs (docs/limits.md).
constexpr int kLoggedTicketChars = 300;

// The numbers the log lines matching pattern carry in their first capture, summed.
int summed(const QString &log, const QString &pattern)
{
    int sum = 0;
    auto it = QRegularExpression(pattern).globalMatch(log);
    while (it.hasNext())
        sum += it.next().captured(1).toInt();
    return sum;
}

} // namespace

class FaultTicketsTest : public QObject
{
    Q_OBJECT

    NodePeer m_broker{QStringLiteral("broker.js")};
    NodePeer m_client{QStringLiteral("stomp-client.js")};
    QTemporaryDir m_dir;

    bool startAgent(AgentProcess &agent, const QString &devId, const QString &printer, QString *why)
    {
        const QString ini = QStringLiteral("[Common]\nserverUrl=127.0.0.1\nserverPort=%1\nDevID=%2\n"
                                           "browserstart=false\nping=false\n[Printer]\n%3")
                                .arg(m_broker.port()).arg(devId, printer);
        if (!agent.writeIni(ini.toUtf8()) || !agent.start()) {
            *why = agent.errorString();
            return false;
        }
        const QString channel = QStringLiteral("/device/%1/command").arg(devId);
        if (!m_broker.waitFor([&](const QJsonObject &e) {
                return e.value(QStringLiteral("event")) == QLatin1String("subscribe")
                    && e.value(QStringLiteral("destination")).toString() == channel;
            }, 15000)) {
            *why = m_broker.errorString() + QLatin1Char('\n') + agent.errorString();
            return false;
        }
        return true;
    }

    // An agent whose spooler printer prints every ticket to a PDF file in folder.
    bool startFilePrinter(AgentProcess &agent, const QString &devId, const QString &folder, QString *why)
    {
        return startAgent(agent, devId, QStringLiteral("printerType=typical\noutputFile=%1\n").arg(folder), why);
    }

    bool send(const QString &devId, const QString &body)
    {
        return m_client.send({{QStringLiteral("cmd"), QStringLiteral("publish")},
                              {QStringLiteral("destination"), QStringLiteral("/device/%1/command").arg(devId)},
                              {QStringLiteral("body"), body}});
    }

private slots:
    void initTestCase()
    {
        Faults::usePrivateNetwork();
        const QString why = E2e::prepareTicketRun(m_dir, m_broker, m_client);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    void cleanupTestCase()
    {
        m_client.stop();
        m_broker.stop();
    }

    void imagesThatWouldBlock_data()
    {
        QTest::addColumn<QString>("src");  // %1: the test folder
        QTest::addColumn<QString>("reason");
        QTest::newRow("a FIFO") << QStringLiteral("%1/fifo.png") << QStringLiteral("a FIFO");
        QTest::newRow("/dev/zero") << QStringLiteral("/dev/zero") << QStringLiteral("a device");
    }

    void imagesThatWouldBlock()
    {
        QFETCH(QString, src);
        QFETCH(QString, reason);
        const QString fifo = m_dir.filePath(QStringLiteral("fifo.png"));
        if (!QFileInfo::exists(fifo))
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (src.contains(QLatin1String("%1")))
            src = src.arg(m_dir.path());
        const QString devId = QString::number(41 + QTest::currentDataTag()[0]);
        const QString folder = m_dir.filePath(QStringLiteral("images-") + devId);
        AgentProcess agent;
        QString why;
        QVERIFY2(startFilePrinter(agent, devId, folder, &why), qPrintable(why));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(send(devId, Faults::ticketBody(1).replace(QStringLiteral("<p>TICKET-1-END</p>"),
                         QStringLiteral("<p>TICKET-1-END</p><img src=\\\"%1\\\"><img src=\\\"%1\\\" width=\\\"40\\\">").arg(src))));
        QVERIFY(send(devId, Faults::ticketBody(2)));
        // Both within a bound that holds on a busy machine; what it guards against never ends.
        QTRY_VERIFY_WITH_TIMEOUT(Faults::printedTickets(folder).value(2) == 1, TestTime::scaled(30000));
        qInfo("both tickets printed %lld ms after the first was sent", timer.elapsed());
        QCOMPARE(Faults::printedTickets(folder), (QMap<int, int>{{1, 1}, {2, 1}}));
        const QStringList warnings = agent.logLines(QStringLiteral("not loaded"), QStringLiteral("WARNING"));
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(QStringLiteral("\"%1\" not loaded: %2").arg(src, reason)), qPrintable(warnings.first()));
        // Each ticket's text is in the log once.
        QCOMPARE(agent.logLines(QStringLiteral("TICKET-2-END")).size(), 1);
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
    }

    // Images whose decoding would take gigabytes: small PNGs whose text chunks inflate to
    // megabytes, and one file of text under many names. The agent grows by less than 256 MB and
    // the next ticket prints.
    void hostileImages_data()
    {
        QTest::addColumn<QStringList>("sources");  // %1: the test folder
        QStringList bombs;
        for (int i = 0; i < 200; ++i)
            bombs << HostilePng::dataUri(HostilePng::withChunks(HostilePng::zTXt(4 * 1000 * 1000, "Comment" + QByteArray::number(i))));
        QTest::newRow("200 zTXt bombs as data: URIs") << bombs;
        QStringList names;
        for (int i = 0; i < 1000; ++i)
            names << QStringLiteral("%1/") + QStringLiteral("./").repeated(i) + QStringLiteral("text.png");
        QTest::newRow("an 8 MiB PNG of text named 1000 ways") << names;
    }

    void hostileImages()
    {
        QFETCH(QStringList, sources);
        const QString text = m_dir.filePath(QStringLiteral("text.png"));
        if (!QFileInfo::exists(text))
            QVERIFY(HostilePng::write(text, HostilePng::textPng(8 * 1024 * 1024)));
        // The agent of this row is measured for its live memory (residentmemory.h).
        const QByteArray asan = qgetenv("ASAN_OPTIONS");
        if (!asan.isEmpty())
            qputenv("ASAN_OPTIONS", withoutSanitizerQuarantine(asan));
        const auto restore = qScopeGuard([&] {
            if (!asan.isEmpty())
                qputenv("ASAN_OPTIONS", asan);
        });
        const QString devId = QString::number(70 + QTest::currentDataTag()[0]);
        const QString folder = m_dir.filePath(QStringLiteral("hostile-") + devId);
        AgentProcess agent;
        QString why;
        QVERIFY2(startFilePrinter(agent, devId, folder, &why), qPrintable(why));
        QVERIFY(send(devId, Faults::ticketBody(1)));
        QTRY_VERIFY_WITH_TIMEOUT(Faults::printedTickets(folder).value(1) == 1, TestTime::scaled(30000));
        const qint64 idleKb = residentKb(QString::number(agent.processId()));
        QString images;
        for (const QString &source : sources)
            images += QStringLiteral("<img src=\\\"%1\\\">").arg(source.contains(QLatin1String("%1")) ? source.arg(m_dir.path()) : source);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(send(devId, Faults::ticketBody(2).replace(QStringLiteral("<p>TICKET-2-END</p>"), QStringLiteral("<p>TICKET-2-END</p>") + images)));
        QVERIFY(send(devId, Faults::ticketBody(3)));
        QTRY_VERIFY_WITH_TIMEOUT(Faults::printedTickets(folder).value(3) == 1, TestTime::scaled(60000));
        const qint64 peakKb = peakResidentKb(agent.processId());
        qInfo("idle %lld kB, peak %lld kB; ticket 3 printed %lld ms after ticket 2 was sent", idleKb, peakKb, timer.elapsed());
        QVERIFY(idleKb > 0);
        QVERIFY2(peakKb - idleKb < 256 * 1000 * kResidentPerUsedByte, qPrintable(QString::number(peakKb - idleKb)));
        QCOMPARE(Faults::printedTickets(folder), (QMap<int, int>{{1, 1}, {2, 1}, {3, 1}}));
        QCOMPARE(agent.logLines(QStringLiteral("not loaded"), QStringLiteral("WARNING")).size(), 0);
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
    }

    void layoutsThatWouldHold_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<bool>("printed");  // false: refused
        const auto repeated = [](const QString &piece, int times) {
            QString out;
            for (int i = 0; i < times; ++i)
                out += piece;
            return out;
        };
        const QString marker = QStringLiteral("<p>TICKET-1-END</p>");
        QTest::newRow("tables 20 deep") << repeated(QStringLiteral("<table><tr><td>"), 20) + marker
                                               + repeated(QStringLiteral("</td></tr></table>"), 20)
                                        << QStringLiteral("ticket not printed: tables nested more than 8 deep") << false;
        QTest::newRow("100 000 nested bold") << marker + repeated(QStringLiteral("<b>"), 100000) + QStringLiteral("x")
                                             << QStringLiteral("ticket not printed: more than 256 elements nested") << false;
        QTest::newRow("one word of 2 M characters") << marker + QString(2000000, QLatin1Char('a'))
                                                    << QStringLiteral("ticket cut: more than 200000 characters of text") << true;
        // 1 MB of short paragraphs: cut to 2 000 elements, still more than 2 m of paper.
        QTest::newRow("paragraphs of 1 MB") << marker + repeated(QStringLiteral("<p>Талон А-042: пройдите к окну 7, ожидание 12 мин.</p>"), 16000)
                                            << QStringLiteral("ticket cut: more than 2000 elements") << true;
    }

    // A ticket whose layout would hold the printer for seconds to minutes, then a plain one: the
    // plain one prints in time, the first is refused or cut with one warning.
    void layoutsThatWouldHold()
    {
        QFETCH(QString, html);
        QFETCH(QString, warning);
        QFETCH(bool, printed);
        const QString devId = QString::number(61 + QTest::currentDataTag()[0]);
        const QString folder = m_dir.filePath(QStringLiteral("layout-") + devId);
        AgentProcess agent;
        QString why;
        QVERIFY2(startAgent(agent, devId, QStringLiteral("printerType=typical\noutputFile=%1\n").arg(folder), &why),
                 qPrintable(why));
        const qint64 idleKb = peakResidentKb(agent.processId());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(send(devId, E2e::printBody(QStringLiteral("<html><body>%1</body></html>").arg(html))));
        QVERIFY(send(devId, Faults::ticketBody(2)));
        QTRY_VERIFY_WITH_TIMEOUT(Faults::printedTickets(folder).value(2) == 1, TestTime::scaled(15000));
        const qint64 peakKb = peakResidentKb(agent.processId());
        qInfo("the next ticket printed %lld ms after the first was sent; peak RSS %lld kB (%lld kB before)", timer.elapsed(),
              peakKb, idleKb);
        QCOMPARE(Faults::printedTickets(folder).value(1), printed ? 1 : 0);
        QVERIFY2(peakKb - idleKb < 256 * 1024, qPrintable(QString::number(peakKb - idleKb)));
        QStringList bounds = agent.logLines(QStringLiteral("ticket "), QStringLiteral("WARNING"));
        bounds = bounds.filter(QRegularExpression(QStringLiteral("ticket (not printed|cut|words)")));
        QVERIFY2(!bounds.isEmpty() && bounds.first().contains(warning), qPrintable(bounds.join(QLatin1Char('\n'))));
        QCOMPARE(bounds.filter(warning).size(), 1);
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
    }

    // Three thousand tickets of about 5 kB at once, then SIGTERM while they print.
    void thousandsAtOnce()
    {
        const int count = 3000;
        const QString devId = QStringLiteral("60");
        const QString folder = m_dir.filePath(QStringLiteral("thousands"));
        AgentProcess agent;
        QString why;
        QVERIFY2(startFilePrinter(agent, devId, folder, &why), qPrintable(why));
        const QString padding = QStringLiteral("<!--") + QString(5000, QLatin1Char('x')) + QStringLiteral("-->");
        for (int i = 1; i <= count; ++i)
            QVERIFY2(send(devId, Faults::ticketBody(i).replace(QStringLiteral("</body>"), padding + QStringLiteral("</body>"))),
                     qPrintable(m_client.errorString()));
        for (int i = 0; i < count; ++i)
            QVERIFY2(m_client.waitFor([](const QJsonObject &e) {
                         return e.value(QStringLiteral("event")) == QLatin1String("ok")
                             && e.value(QStringLiteral("cmd")) == QLatin1String("publish");
                     }, 30000),
                     qPrintable(m_client.errorString()));
        // Every ticket has reached the agent: printed, refused or waiting.
        QElapsedTimer arrival;
        arrival.start();
        while (agent.logLines(QStringLiteral("Get message: \"MESSAGE\"")).size() < count) {
            QVERIFY2(agent.isRunning(), qPrintable(agent.errorString()));
            QVERIFY2(arrival.elapsed() < 120000, "the tickets did not all arrive");
            QTest::qWait(500);  // the log grows by megabytes: read it seldom
        }
        const qint64 peakKb = peakResidentKb(agent.processId());
        qInfo("peak resident memory with %d tickets received: %lld kB; %d printed so far", count, peakKb,
              Faults::fileCount(folder));
        QVERIFY(peakKb > 0);
        QVERIFY2(peakKb < 300 * 1024, qPrintable(QString::number(peakKb)));

        QElapsedTimer ending;
        ending.start();
        QVERIFY2(agent.terminate(20000), qPrintable(agent.errorString()));
        qInfo("ended %lld ms after SIGTERM", ending.elapsed());
        // The printer gets two seconds to print on, then up to three for the ticket in hand;
        // the rest of the end is the session's close.
        QVERIFY2(ending.elapsed() < 10000, qPrintable(QString::number(ending.elapsed())));

        const QString log = agent.log();
        // Ticket text is cut in the log: no 5000-character padding, each ticket once.
        QVERIFY(!log.contains(QString(kLoggedTicketChars + 1, QLatin1Char('x'))));
        QCOMPARE(log.count(QStringLiteral("TICKET-17-END")), 1);
        const int refused = agent.logLines(QStringLiteral("printer backlog full"), QStringLiteral("WARNING")).size();
        const int notPrinted = summed(log, QStringLiteral("WARNING [^\\n]*?(\\d+) tickets not printed"));
        const QMap<int, int> printed = Faults::printedTickets(folder);
        qInfo("%d printed, %d refused, %d not printed at the end", int(printed.size()), refused, notPrinted);
        for (auto it = printed.cbegin(); it != printed.cend(); ++it)
            QVERIFY2(it.key() > 0 && it.value() == 1, qPrintable(QStringLiteral("ticket %1 printed %2 times").arg(it.key()).arg(it.value())));
        QCOMPARE(int(printed.size()) + refused + notPrinted, count);
    }
};

QTEST_GUILESS_MAIN(FaultTicketsTest)
#include "tst_fault_tickets.moc"
