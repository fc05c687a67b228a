// The Windows build of the agent doing its main job under wine, against the same real peers as
// the Linux end-to-end tests: the STOMP broker and a stompjs client, a private CUPS scheduler
// reached through wine's spooler, pseudo-terminals behind COM4, the status module reading a
// real named file mapping, a recorder standing in for the browser, and the local echo endpoint
// reached from the Linux side.
#include "../e2e/e2esupport.h"
#include "brokersession.h"
#include "nodepeer.h"
#include "privatecupsd.h"
#include "ptypair.h"
#include "selfsignedwss.h"
#include "toolkittext.h"
#include "kvr_bidiwriter.h"
#include "testtime.h"
#include "wineagent.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextCodec>
#include <QWebSocket>
#include <QtTest>

#include <csignal>
#include <memory>

using E2e::pdfFiles;
using E2e::pdfText;
using E2e::printBody;

namespace {
const QString kTicketQueue = QString::fromUtf8("Талоны");  // a cups-pdf queue
const QString kKavrinQueue = QStringLiteral("KvrWine");    // a raw queue the status module opens

bool isMessageOn(const QJsonObject &e, const QString &destination)
{
    return e.value(QStringLiteral("event")) == QLatin1String("message")
        && e.value(QStringLiteral("destination")).toString() == destination;
}

QByteArray windows1251(const QString &text)
{
    return QTextCodec::codecForName("windows-1251")->fromUnicode(text);
}

// A ticket whose text is laid out with a TrueType font both builds have (wine's PostScript
// driver cannot print OpenType CFF fonts).
QString ticketHtml(const QString &number)
{
    return QStringLiteral("<div style=\"font-family:'DejaVu Sans'; font-size:24px\"><p><b>%1</b></p>"
                          "<p>Window 3</p></div>").arg(number);
}
} // namespace

class TestWineAgent : public QObject
{
    Q_OBJECT

    E2e::SpoolerAndBroker m_peers;
    QTemporaryDir m_dir;
    QString m_pdfOut;
    QString m_why;
    BrokerSession m_session{m_peers.broker};  // the agent last subscribed

    QByteArray commonGroup(const QString &devId, const QString &extra = QString()) const
    {
        return QStringLiteral("[Common]\r\nserverUrl=127.0.0.1\r\nserverPort=%1\r\nDevID=%2\r\n"
                              "browserstart=false\r\nping=false\r\n%3")
            .arg(m_peers.broker.port()).arg(devId, extra).toLatin1();
    }

    bool waitForSubscribe(AgentProcess &agent, const QString &devId)
    {
        if (m_session.waitForSubscribe(devId))
            return true;
        m_why = m_session.errorString() + QLatin1Char('\n') + agent.errorString() + QLatin1Char('\n') + agent.log().right(3000);
        return false;
    }

    bool subscribeClient(const QString &devId)
    {
        return m_peers.client.command({{QStringLiteral("cmd"), QStringLiteral("subscribe")},
                                 {QStringLiteral("destination"), QStringLiteral("/app/device/") + devId}});
    }

    bool publish(const QString &devId, const QString &body)
    {
        return m_peers.client.command({{QStringLiteral("cmd"), QStringLiteral("publish")},
                                 {QStringLiteral("destination"), QStringLiteral("/device/%1/command").arg(devId)},
                                 {QStringLiteral("body"), body}});
    }

    bool waitForStatus(const QString &devId, const QString &status, int timeoutMs = 15000)
    {
        return m_peers.client.waitFor([&](const QJsonObject &e) {
            if (!isMessageOn(e, QStringLiteral("/app/device/") + devId))
                return false;
            const QJsonObject o = QJsonDocument::fromJson(e.value(QStringLiteral("body")).toString().toUtf8()).object();
            return o.value(QStringLiteral("event")) == QLatin1String("printer_change_status")
                && o.value(QStringLiteral("data")) == status;
        }, timeoutMs);
    }

    // The agent's orderly end as the broker sees it: UNSUBSCRIBE, then the close code 1000.
    bool brokerSawOrderlyEnd()
    {
        if (m_session.waitForOrderlyEnd())
            return true;
        m_why = m_session.errorString();
        return false;
    }

    // The Linux pids of this prefix's agents that are not the supervisor: wine's processes show
    // their Windows command line.
    static QList<qint64> unsupervisedAgentPids()
    {
        QList<qint64> pids;
        const QByteArray prefixEntry = "WINEPREFIX=" + Wine::prefix().toLocal8Bit();
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs)) {
            QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
            QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
            if (!commandLine.open(QIODevice::ReadOnly) || !environment.open(QIODevice::ReadOnly))
                continue;
            const QByteArray command = commandLine.readAll();
            if (command.contains("VortaDevService.exe") && !command.contains("--supervise")
                && environment.readAll().split('\0').contains(prefixEntry))
                pids << pid.toLongLong();
        }
        return pids;
    }

private slots:
    void initTestCase()
    {
        const QString missing = Wine::missingComponents();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        const QString pdfTools = E2e::missingPdfTools();
        QVERIFY2(pdfTools.isEmpty(), qPrintable(pdfTools));
        QVERIFY(m_dir.isValid());
        QString error;
        // wine's spooler lists the queues of the scheduler CUPS_SERVER names, read anew by every
        // program it starts.
        const QString started = m_peers.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        m_pdfOut = m_peers.cupsd.root() + QStringLiteral("/out/pdf");
        QVERIFY2(m_peers.cupsd.addPdfQueue(kTicketQueue, m_pdfOut, &error), qPrintable(error));
        QVERIFY(m_peers.cupsd.run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), kKavrinQueue, QStringLiteral("-v"),
                                                       QStringLiteral("file:///dev/null"), QStringLiteral("-E")}));
    }

    void init()
    {
        // One prefix for all tests: each starts with no configuration and no logs, and with
        // no ticket left by another.
        QDir(Wine::programDataFolder()).removeRecursively();
        for (const QString &pdf : pdfFiles(m_pdfOut))
            QFile::remove(pdf);
    }

    void cleanupTestCase()
    {
        m_peers.stop();
    }

    // Start-up from an INI file in the ANSI code page with a Cyrillic queue name, a ticket on
    // that queue through wine's spooler, the daily log, the local echo endpoint, and the end.
    void ticketOnSpoolerQueue()
    {
        AgentProcess agent(Wine::agentLaunch);
        QVERIFY(agent.writeIni(commonGroup(QStringLiteral("61"))
                               + windows1251(QStringLiteral("[Printer]\r\nprinterType=typical\r\nprinterName=%1\r\n"
                                                            "pageSize=Custom\r\ncustomWidth=80\r\nupdateInterval=300\r\n")
                                                 .arg(kTicketQueue))));
        QVERIFY(subscribeClient(QStringLiteral("61")));
        QVERIFY2(agent.start(), qPrintable(agent.errorString()));
        QVERIFY2(waitForSubscribe(agent, QStringLiteral("61")), qPrintable(m_why));

        // The queue's name was decoded from windows-1251 and opened through winspool.
        QVERIFY2(agent.waitForLog(QStringLiteral("open printer :  \"%1\"").arg(kTicketQueue)),
                 qPrintable(agent.errorString() + agent.log().right(3000)));
        QVERIFY2(agent.logLines(QStringLiteral("open printer failed")).isEmpty(), qPrintable(agent.log().right(3000)));

        QVERIFY2(publish(QStringLiteral("61"), printBody(ticketHtml(QStringLiteral("A017")))),
                 qPrintable(m_peers.client.errorString()));
        QTRY_VERIFY2_WITH_TIMEOUT(pdfFiles(m_pdfOut).size() == 1,
                                  qPrintable(m_peers.cupsd.errorLog().right(2000) + agent.log().right(2000)), TestTime::scaled(60000));
        QVERIFY(m_peers.cupsd.waitQueueEmpty(kTicketQueue));
        const QString pdf = pdfFiles(m_pdfOut).first();
        // cups-pdf may still be finishing the file when the job has left the queue.
        QTRY_COMPARE_WITH_TIMEOUT(PdfCheck::pageSizesMm(pdf).size(), 1, TestTime::scaled(15000));
        // The content-length page as the agent gives it to the spooler: 80 mm wide and as long
        // as the ticket. (wine's PostScript driver takes a DEVMODE with DMPAPER_USER for one of
        // the PPD's own sizes and ignores its width and length, so the PDF has that size.)
        const QStringList paper = agent.logLines(QStringLiteral("Print: content length paper size ="));
        QVERIFY2(!paper.isEmpty(), qPrintable(agent.log().right(3000)));
        const QRegularExpressionMatch size =
            QRegularExpression(QStringLiteral("QSizeF\\(([\\d.]+), ([\\d.]+)\\)")).match(paper.first());
        QVERIFY2(size.hasMatch(), qPrintable(paper.first()));
        QCOMPARE(size.captured(1).toDouble(), 80.0);
        QVERIFY2(size.captured(2).toDouble() > 20 && size.captured(2).toDouble() < 120, qPrintable(paper.first()));
        const QString text = pdfText(pdf);
        QVERIFY2(text.contains(QLatin1String("A017")) && text.contains(QLatin1String("Window 3")), qPrintable(text));

        // The spooler monitor reads the queue through winspool (levels 2 and 6): its first read
        // succeeded and none failed since. wine's spooler reports a status of 0 and no waiting
        // job for every queue, so the server hears it ready, and nothing else changes.
        QVERIFY2(agent.waitForLog(QStringLiteral("Printer state changed : \"onStatusChanged\"")),
                 qPrintable(agent.log().right(3000)));
        QVERIFY2(waitForStatus(QStringLiteral("61"), QStringLiteral("PRINTER_STATUS_READY")),
                 qPrintable(m_peers.client.errorString() + agent.log().right(3000)));
        QVERIFY2(agent.logLines(QStringLiteral("error : get printer failed")).isEmpty(), qPrintable(agent.log().right(3000)));

        // The local echo endpoint answers a client on the Linux side.
        QWebSocket socket;
        QSignalSpy echoes(&socket, &QWebSocket::textMessageReceived);
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:45454")));
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::ConnectedState, TestTime::scaled(10000));
        socket.sendTextMessage(QString::fromUtf8("эхо 1"));
        QTRY_COMPARE_WITH_TIMEOUT(echoes.size(), 1, TestTime::scaled(10000));
        QCOMPARE(echoes.first().first().toString(), QString::fromUtf8("эхо 1"));
        socket.close();

        // WM_CLOSE (taskkill) ends it in order.
        QVERIFY2(agent.terminate(30000), qPrintable(agent.errorString()));
        QVERIFY2(brokerSawOrderlyEnd(), qPrintable(m_why));

        // The day's log file, in the configuration folder, with Windows line ends throughout.
        const QString logFile = agent.logFolder() + QLatin1Char('/')
            + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("-VortaDevService.log");
        QFile file(logFile);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(logFile));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.count('\n') > 20);
        QCOMPARE(bytes.count("\r\n"), bytes.count('\n'));
        QVERIFY(bytes.contains(kTicketQueue.toUtf8()));
        QVERIFY(QFile::remove(pdf));
    }

    // The INI file as Notepad on Windows 10 and 11 saves it (UTF-8 without a byte-order mark),
    // on a windows-1251 system: read as UTF-8, so the Cyrillic queue name reaches winspool
    // intact; the typos in it are in the day log, those found before the log opened included
    // (there is no console on Windows).
    void notepadUtf8IniAndItsWarnings()
    {
        AgentProcess agent(Wine::agentLaunch);
        QVERIFY(agent.writeIni(commonGroup(QStringLiteral("70"))
                               + QStringLiteral("[Log]\r\nLogDebug=true\r\n[Printr]\r\nx=1\r\n"
                                                "[Printer]\r\nprinterType=typical\r\nprinterName=%1\r\n"
                                                "pageSize=A77\r\nupdateInterval=300\r\n")
                                     .arg(kTicketQueue)
                                     .toUtf8()));
        QVERIFY(subscribeClient(QStringLiteral("70")));
        QVERIFY2(agent.start(), qPrintable(agent.errorString()));
        QVERIFY2(waitForSubscribe(agent, QStringLiteral("70")), qPrintable(m_why));
        QVERIFY2(agent.waitForLog(QStringLiteral("open printer :  \"%1\"").arg(kTicketQueue)),
                 qPrintable(agent.errorString() + agent.log().right(3000)));
        const QStringList once{
            QStringLiteral("read as UTF-8 (no byte-order mark)"),
            QStringLiteral("group \"Log\" key \"LogDebug\" read as \"logDebug\""),
            QStringLiteral("Error read log path from settings: logPath is not found!"),
            QStringLiteral("group [Printr] is not read by the agent: the nearest known group is [Printer]"),
            QStringLiteral("pageSize \"A77\" in [Printer] is not a paper size the agent knows"),
        };
        for (const QString &text : once)
            QVERIFY2(agent.logLines(text).size() == 1, qPrintable(text + QLatin1Char('\n') + agent.log().right(5000)));
        QVERIFY2(agent.terminate(30000), qPrintable(agent.errorString()));
        QVERIFY2(brokerSawOrderlyEnd(), qPrintable(m_why));
    }

    // A ticket without fonts of its own, printed to file by the Linux agent and by the Windows
    // agent under wine: the tickets' default font makes the pages equally long, within 3 %
    // (GDI and FreeType round glyph metrics differently).
    void defaultFontPageHeightMatchesLinux()
    {
        const QString ticket = QStringLiteral(
            "<p>Ваш номер</p><p style=\"font-size:24pt\"><b>A017</b></p>"
            "<p>Ожидайте вызова на табло. Длинная строка переносится по ширине ленты так, как её ждут шаблоны.</p>"
            "<table border=\"1\"><tr><td>Окно</td><td>5</td></tr></table><p>31.12.2026 18:00</p>");
        const QString printer = QStringLiteral("printerType=typical\r\npageSize=Custom\r\ncustomWidth=80\r\noutputFile=%1\r\n");
        QMap<QString, double> heights;
        for (const bool windows : {false, true}) {
            const QString folder = m_dir.filePath(windows ? QStringLiteral("font-win") : QStringLiteral("font-linux"));
            const QString devId = windows ? QStringLiteral("68") : QStringLiteral("69");
            std::unique_ptr<AgentProcess> owned(windows ? new AgentProcess(Wine::agentLaunch) : new AgentProcess());
            AgentProcess &agent = *owned;
            QVERIFY(agent.writeIni(commonGroup(devId) + QStringLiteral("[Printer]\r\n").toLatin1()
                                   + printer.arg(windows ? Wine::windowsPath(folder) : folder).toLatin1()));
            QVERIFY2(agent.start(), qPrintable(agent.errorString()));
            QVERIFY2(waitForSubscribe(agent, devId), qPrintable(m_why));
            QVERIFY2(publish(devId, printBody(ticket)), qPrintable(m_peers.client.errorString()));
            QTRY_VERIFY2_WITH_TIMEOUT(pdfFiles(folder).size() == 1, qPrintable(agent.log().right(2000)), TestTime::scaled(60000));
            QVERIFY2(agent.terminate(30000), qPrintable(agent.errorString()));
            const QVector<QSizeF> pages = PdfCheck::pageSizesMm(pdfFiles(folder).first());
            QCOMPARE(pages.size(), 1);
            heights.insert(windows ? QStringLiteral("windows") : QStringLiteral("linux"), pages.first().height());
        }
        const double linux = heights.value(QStringLiteral("linux"));
        const double windows = heights.value(QStringLiteral("windows"));
        qInfo("page height: Linux %.2f mm, Windows under wine %.2f mm", linux, windows);
        QVERIFY2(qAbs(windows - linux) <= 0.03 * linux, qPrintable(QStringLiteral("%1 mm and %2 mm").arg(linux).arg(windows)));
    }

    // A queue the spooler does not know: the monitor's open fails, a ticket is refused with its
    // reason, and the agent goes on.
    void unknownQueue()
    {
        AgentProcess agent(Wine::agentLaunch);
        QVERIFY(agent.writeIni(commonGroup(QStringLiteral("62"))
                               + "[Printer]\r\nprinterType=typical\r\nprinterName=NoSuchQueue\r\nupdateInterval=300\r\n"));
        QVERIFY(subscribeClient(QStringLiteral("62")));
        QVERIFY2(agent.start(), qPrintable(agent.errorString()));
        QVERIFY2(waitForSubscribe(agent, QStringLiteral("62")), qPrintable(m_why));
        // The server is told the printer cannot be used.
        QVERIFY2(waitForStatus(QStringLiteral("62"), QStringLiteral("PRINTER_STATUS_OFFLINE")),
                 qPrintable(m_peers.client.errorString() + agent.log().right(3000)));
        QVERIFY2(agent.waitForLog(QStringLiteral("error : open printer failed")), qPrintable(agent.log().right(3000)));
        QVERIFY2(publish(QStringLiteral("62"), printBody(ticketHtml(QStringLiteral("B001")))), qPrintable(m_peers.client.errorString()));
        QVERIFY2(agent.waitForLog(QStringLiteral("error : printer not found:  \"NoSuchQueue\"")), qPrintable(agent.log().right(3000)));
        QVERIFY(pdfFiles(m_pdfOut).isEmpty());
        // Opened again through winspool on every poll, logged once.
        QTest::qWait(3000); // some ten polls
        QCOMPARE(agent.logLines(QStringLiteral("error : open printer failed")).size(), 1);
        QVERIFY2(agent.terminate(30000), qPrintable(agent.errorString()));
        QVERIFY2(brokerSawOrderlyEnd(), qPrintable(m_why));
    }

    // An 80 mm serial printer on COM4, the default port, linked to a pseudo-terminal: the bytes
    // on the far end are those the Linux build writes for the same ticket.
    void serialTicketOnCom4()
    {
        // A ticket of pixels only, at its own size, in lines of a fixed height: glyphs are drawn
        // by each platform's font engine and differ in their anti-aliased edges, so only such a
        // ticket can come out the same dot for dot. The same absolute path names the picture for
        // both builds (wine's drive Z: is the root).
        QImage picture(400, 96, QImage::Format_RGB32);
        picture.fill(Qt::white);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (((x / 8) + (y / 8)) % 2 == 0 || x == y)
                    picture.setPixel(x, y, qRgb(0, 0, 0));
        const QString picturePath = m_dir.filePath(QStringLiteral("ticket.png"));
        QVERIFY(picture.save(picturePath));
        const QString ticket = printBody(QStringLiteral("<p style=\"line-height:120px; font-size:1px\"><img src=\"%1\"></p>"
                                                        "<p style=\"line-height:30px; font-size:1px\"><img src=\"%1\" width=\"100\" height=\"24\"></p>")
                                             .arg(picturePath));

        // The Linux build's bytes for this ticket.
        PtyPair linuxPty;
        QString error;
        QVERIFY2(linuxPty.start(&error), qPrintable(error));
        QByteArray expected;
        {
            AgentProcess linuxAgent;
            QVERIFY(linuxAgent.writeIni(commonGroup(QStringLiteral("63")).replace("\r\n", "\n")
                                        + QStringLiteral("[Printer]\nprinterType=vexo80\nportName=%1\n")
                                              .arg(linuxPty.agentPath()).toUtf8()));
            QVERIFY2(linuxAgent.start(), qPrintable(linuxAgent.errorString()));
            QVERIFY2(waitForSubscribe(linuxAgent, QStringLiteral("63")), qPrintable(m_why));
            QVERIFY2(linuxAgent.waitForLog(QStringLiteral("Printer is ready")), qPrintable(linuxAgent.errorString()));
            QVERIFY2(publish(QStringLiteral("63"), ticket), qPrintable(m_peers.client.errorString()));
            QVERIFY2(linuxAgent.waitForLog(QStringLiteral("Data size =")), qPrintable(linuxAgent.errorString()));
            const QString line = linuxAgent.logLines(QStringLiteral("Data size =")).first();
            const int size = line.section(QLatin1Char('='), -1).trimmed().toInt();
            QVERIFY(size > 0);
            expected = linuxPty.read(size, 10000);
            QCOMPARE(expected.size(), size);
            // The picture's dots are there: neither all white nor all black.
            QVERIFY(expected.count('\0') > 0 && expected.count('\0') < expected.size());
            QVERIFY2(linuxAgent.terminate(), qPrintable(linuxAgent.errorString()));
            QVERIFY2(brokerSawOrderlyEnd(), qPrintable(m_why));
        }

        PtyPair pty;
        QVERIFY2(pty.start(&error), qPrintable(error));
        const QString com4 = Wine::prefix() + QStringLiteral("/dosdevices/com4");
        QFile::remove(com4);
        QVERIFY(QFile::link(pty.agentPath(), com4));
        AgentProcess agent(Wine::agentLaunch);
        QVERIFY(agent.writeIni(commonGroup(QStringLiteral("64")) + "[Printer]\r\nprinterType=vexo80\r\n"));
        QVERIFY2(agent.start(), qPrintable(agent.errorString()));
        QVERIFY2(waitForSubscribe(agent, QStringLiteral("64")), qPrintable(m_why));
        QVERIFY2(agent.waitForLog(QStringLiteral("Printer is ready")), qPrintable(agent.log().right(3000)));
        QVERIFY2(publish(QStringLiteral("64"), ticket), qPrintable(m_peers.client.errorString()));
        const QByteArray got = pty.read(expected.size() + 1, 15000);
        QFile::remove(com4);
        QVERIFY2(agent.terminate(30000), qPrintable(agent.errorString()));
        QVERIFY2(brokerSawOrderlyEnd(), qPrintable(m_why));
        QCOMPARE(got.size(), expected.size());
        QVERIFY2(got == expected, "the Windows build wrote other bytes than the Linux build");
    }

    // The status module reads a real named file mapping Global\BIDI_<queue>, published by a
    // second Windows program as the printer's driver does; each change reaches the subscriber.
    void statusModuleOverNamedMapping()
    {
        KvrBidiWriter writer;
        QVERIFY(writer.start(QStringLiteral("wine"), {Wine::crossBin() + QStringLiteral("/bin/bidi_writer.exe")},
                             Wine::environment()));
        QVERIFY(writer.create(QStringLiteral("Global\\BIDI_") + kKavrinQueue));
        QVERIFY(writer.setStatus(0x10, 0, 0, 0x0F, 0));  // ready
        AgentProcess agent(Wine::agentLaunch);
        QVERIFY(agent.writeIni(commonGroup(QStringLiteral("65"))
                               + QStringLiteral("[Printer]\r\nprinterType=kavrin\r\nprinterName=%1\r\nupdateInterval=200\r\n")
                                     .arg(kKavrinQueue).toLatin1()));
        QVERIFY(subscribeClient(QStringLiteral("65")));
        QVERIFY2(agent.start(), qPrintable(agent.errorString()));
        QVERIFY2(waitForSubscribe(agent, QStringLiteral("65")), qPrintable(m_why));
        QVERIFY2(agent.waitForLog(QStringLiteral("open printer :  \"%1\"").arg(kKavrinQueue)), qPrintable(agent.log().right(3000)));

        QVERIFY(writer.setStatus(0x20, 0, 0, 0, 0));
        QVERIFY2(waitForStatus(QStringLiteral("65"), QStringLiteral("PRINTER_STATUS_DOOR_OPEN")),
                 qPrintable(m_peers.client.errorString() + agent.log().right(3000)));
        QVERIFY(writer.setStatus(0x1C, 0, 0, 0, 0));
        QVERIFY2(waitForStatus(QStringLiteral("65"), QStringLiteral("PRINTER_STATUS_CASHDRAWER_OPEN")),
                 qPrintable(m_peers.client.errorString() + agent.log().right(3000)));
        QVERIFY(agent.logLines(QStringLiteral("open printer failed")).isEmpty());
        QVERIFY2(agent.terminate(30000), qPrintable(agent.errorString()));
        QVERIFY2(brokerSawOrderlyEnd(), qPrintable(m_why));
    }

    // The browser is started with the Windows argument rules: browserparam split at single
    // spaces, each part quoted so that it arrives as one argument, quotes and all.
    void browserArguments()
    {
        const QString recorded = m_dir.filePath(QStringLiteral("browser.txt"));
        QFile::remove(recorded);
        const QString recorder = Wine::windowsPath(Wine::crossBin() + QStringLiteral("/tests/bin/browser_recorder.exe"));
        // On the command line, as a kiosk's shortcut gives them: the INI reader has escape rules
        // of its own for quotes and backslashes.
        const QString params = QString::fromUtf8(
            "--kiosk --app=\"http://127.0.0.1:8080/?a=1&b=2\"  C:\\Kiosk\\ --lang=ru Зал");
        AgentProcess agent([&](const QString &folder) {
            AgentProcess::Launch launch = Wine::agentLaunch(folder);
            launch.environment = [recorded] {
                QProcessEnvironment env = Wine::environment();
                env.insert(QStringLiteral("RECORDER_OUT"), Wine::windowsPath(recorded));
                return env;
            };
            return launch;
        });
        QVERIFY(agent.writeIni(QStringLiteral("[Common]\r\nserverUrl=127.0.0.1\r\nserverPort=%1\r\nDevID=66\r\n"
                                              "browserstart=true\r\nping=false\r\n")
                                   .arg(m_peers.broker.port()).toLatin1()));
        QVERIFY2(agent.start({QStringLiteral("-noping"), QStringLiteral("-b"), recorder, QStringLiteral("-bp"), params}),
                 qPrintable(agent.errorString()));
        QVERIFY2(waitForSubscribe(agent, QStringLiteral("66")), qPrintable(m_why));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(recorded).size() > 0, TestTime::scaled(20000));
        QFile file(recorded);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString line = QString::fromUtf8(file.readAll()).trimmed();
        QCOMPARE(line.section(QLatin1Char(' '), 1),
                 QString::fromUtf8("[--kiosk] [--app=\"http://127.0.0.1:8080/?a=1&b=2\"] [] [C:\\Kiosk\\] [--lang=ru] [Зал]"));
        QVERIFY2(agent.terminate(30000), qPrintable(agent.errorString()));
        QVERIFY2(brokerSawOrderlyEnd(), qPrintable(m_why));
        // The window's end stops the browser with it.
        QVERIFY2(agent.log().contains(QLatin1String("stop browser")), qPrintable(agent.log().right(2000)));
    }

    // A browser that ends without being asked (TerminateProcess, as taskkill /F does it) is
    // started again after the first back-off step, and both starts are logged.
    void browserKilledIsStartedAgain()
    {
        const QString recorded = m_dir.filePath(QStringLiteral("browser-restart.txt"));
        QFile::remove(recorded);
        const QString recorder = Wine::windowsPath(Wine::crossBin() + QStringLiteral("/tests/bin/browser_recorder.exe"));
        AgentProcess agent([&](const QString &folder) {
            AgentProcess::Launch launch = Wine::agentLaunch(folder);
            launch.environment = [recorded] {
                QProcessEnvironment env = Wine::environment();
                env.insert(QStringLiteral("RECORDER_OUT"), Wine::windowsPath(recorded));
                return env;
            };
            return launch;
        });
        QVERIFY(agent.writeIni(commonGroup(QStringLiteral("68"))));
        QVERIFY2(agent.start({QStringLiteral("-noping"), QStringLiteral("-bs"), QStringLiteral("-b"), recorder,
                              QStringLiteral("-bp"), QStringLiteral("--kiosk")}),
                 qPrintable(agent.errorString()));
        QVERIFY2(waitForSubscribe(agent, QStringLiteral("68")), qPrintable(m_why));
        const auto recordedLines = [&recorded] {
            QFile file(recorded);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                                  : QStringList();
        };
        QTRY_COMPARE_WITH_TIMEOUT(recordedLines().size(), 1, TestTime::scaled(20000));
        const QString first = recordedLines().first().section(QLatin1Char(' '), 0, 0);
        QString out;
        QVERIFY2(Wine::run({QStringLiteral("taskkill"), QStringLiteral("/F"), QStringLiteral("/PID"), first}, &out), qPrintable(out));
        QTRY_COMPARE_WITH_TIMEOUT(recordedLines().size(), 2, TestTime::scaled(15000));
        QVERIFY(recordedLines().at(1).section(QLatin1Char(' '), 0, 0) != first);
        QCOMPARE(agent.logLines(QStringLiteral("browser started: ")).size(), 2);
        QCOMPARE(agent.logLines(QStringLiteral("starting it again in 1000 ms")).size(), 1);
        QVERIFY2(agent.terminate(30000), qPrintable(agent.errorString()));
        QVERIFY2(brokerSawOrderlyEnd(), qPrintable(m_why));
    }

    // One agent per configuration: a second one started with the same C:/ProgramData folder waits
    // for the lock, then exits naming the running one, which goes on undisturbed.
    void secondAgentExits()
    {
        AgentProcess first(Wine::agentLaunch);
        QVERIFY(first.writeIni(commonGroup(QStringLiteral("69"))));
        QVERIFY2(first.start(), qPrintable(first.errorString()));
        QVERIFY2(waitForSubscribe(first, QStringLiteral("69")), qPrintable(m_why));
        AgentProcess second(Wine::agentLaunch);
        QVERIFY2(second.start(), qPrintable(second.errorString()));
        QCOMPARE(second.waitForExitCode(60000), 3);
        QCOMPARE(first.logLines(QStringLiteral("another VortaDevService runs with this configuration (pid ")).size(), 1);
        QVERIFY(first.isRunning());
        QVERIFY2(first.terminate(30000), qPrintable(first.errorString()));
        QVERIFY2(brokerSawOrderlyEnd(), qPrintable(m_why));
    }

    // The Start-menu entry while the agent started at logon runs: the second start with -gui
    // asks the running agent, over its named pipe, to show its window, and ends with 0.
    void secondGuiStartShowsTheRunningAgent()
    {
        AgentProcess first(Wine::agentLaunch);
        QVERIFY(first.writeIni(commonGroup(QStringLiteral("70"))));
        QVERIFY2(first.start(), qPrintable(first.errorString()));
        QVERIFY2(waitForSubscribe(first, QStringLiteral("70")), qPrintable(m_why));
        AgentProcess second(Wine::agentLaunch);
        QVERIFY2(second.start({QStringLiteral("-gui")}), qPrintable(second.errorString()));
        QCOMPARE(second.waitForExitCode(60000), 0);
        QVERIFY2(first.waitForLog(QStringLiteral("a second start with -gui asked this agent to show its window")),
                 qPrintable(first.errorString()));
        const auto windowShown = [] {
            QProcess tree;
            tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
            return tree.waitForFinished(10000)
                && QString::fromUtf8(tree.readAllStandardOutput()).contains(QStringLiteral("\"Vorta DevService\""));
        };
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(), TestTime::scaled(30000));
        QVERIFY(first.isRunning());
        QVERIFY2(first.terminate(30000), qPrintable(first.errorString()));
        QVERIFY2(brokerSawOrderlyEnd(), qPrintable(m_why));
    }

    // --status as an administrator runs it: through a pipe (a monitoring tool, PowerShell) and
    // from cmd in a terminal, where the GUI-subsystem program writes on the console it was started
    // from; the exit code follows the health, and is 3 before any agent runs.
    void statusOnConsoleAndThroughPipe()
    {
        const auto ask = [](bool console, QByteArray *output) {
            QProcess process;
            process.setProcessEnvironment(Wine::environment());
            process.setWorkingDirectory(Wine::dist());
            if (console) // script gives cmd a terminal and returns the command's exit code
                process.start(QStringLiteral("script"), {QStringLiteral("-qec"),
                                                         QStringLiteral("wine cmd /c %1 --status").arg(Wine::agentExe()),
                                                         QStringLiteral("/dev/null")});
            else
                process.start(QStringLiteral("wine"), {Wine::agentExe(), QStringLiteral("--status")});
            if (!process.waitForFinished(TestTime::scaled(60000))) {
                process.kill();
                process.waitForFinished();
                return -1;
            }
            *output = process.readAllStandardOutput();
            return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        };
        // What a terminal shows, without its control sequences and spacing.
        const auto shown = [](const QByteArray &output) {
            static const QRegularExpression control(QStringLiteral("\\x1b\\[[0-9;?]*[A-Za-z]|\\s"));
            return QString::fromUtf8(output).remove(control);
        };
        QByteArray output;
        QCOMPARE(ask(false, &output), 3);
        QCOMPARE(QJsonDocument::fromJson(output).object().value(QStringLiteral("health")).toString(), QStringLiteral("unknown"));

        AgentProcess agent(Wine::agentLaunch);
        QVERIFY(agent.writeIni(commonGroup(QStringLiteral("71"), QStringLiteral("[Printer]\r\nprinterType=typical\r\noutputFile=%1\r\n")
                                                                     .arg(Wine::windowsPath(m_dir.path())))));
        QVERIFY2(agent.start(), qPrintable(agent.errorString()));
        QVERIFY2(waitForSubscribe(agent, QStringLiteral("71")), qPrintable(m_why));
        QTRY_COMPARE_WITH_TIMEOUT(ask(false, &output), 0, TestTime::scaled(20000));
        const QJsonObject document = QJsonDocument::fromJson(output).object();
        QCOMPARE(document.value(QStringLiteral("health")).toString(), QStringLiteral("ok"));
        QCOMPARE(document.value(QStringLiteral("server")).toObject().value(QStringLiteral("state")).toString(),
                 QStringLiteral("subscribed"));
        QCOMPARE(ask(true, &output), 0);
        QVERIFY2(shown(output).contains(QStringLiteral("\"health\":\"ok\"")), output.constData());
        QVERIFY2(shown(output).contains(QStringLiteral("\"state\":\"subscribed\"")), output.constData());
        QVERIFY2(agent.terminate(30000), qPrintable(agent.errorString()));
        QVERIFY2(brokerSawOrderlyEnd(), qPrintable(m_why));
    }

    // wss:// through Windows' own TLS (Schannel): a server whose certificate nothing vouches for
    // is refused, again and again, and the agent goes on running.
    void untrustedCertificateRefused()
    {
        SelfSignedWss server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        AgentProcess agent(Wine::agentLaunch);
        QVERIFY(agent.writeIni(QStringLiteral("[Common]\r\nserverUrl=127.0.0.1\r\nserverPort=%1\r\nDevID=68\r\n"
                                              "useSSL=true\r\nbrowserstart=false\r\nping=false\r\n")
                                   .arg(server.port()).toLatin1()));
        QVERIFY2(agent.start(), qPrintable(agent.errorString()));
        QVERIFY2(agent.waitForLog(QStringLiteral("Server adres: \"wss://127.0.0.1:%1/vorta-dev-service\"").arg(server.port())),
                 qPrintable(agent.errorString()));
        // Schannel completes the handshake; the toolkit then checks the chain, refuses it and
        // closes before any WebSocket upgrade is sent.
        QVERIFY2(agent.waitForLog(toolkitText("QSslSocket", "The root CA certificate is not trusted for this purpose"), 2, 20000),
                 qPrintable(agent.errorString() + agent.log().right(2000)));
        QVERIFY2(!server.output().contains("UPGRADE"), server.output().constData());
        QVERIFY(agent.logLines(QStringLiteral("WebSocket connected:")).isEmpty());
        QVERIFY2(agent.terminate(30000), qPrintable(agent.errorString()));
    }

    // The logon task's supervisor: an agent killed with SIGKILL subscribes again within 10 s, the
    // restart is in the supervisor's log with its reason and in the restart record; taskkill
    // (what the uninstaller sends) ends the agent in order and the supervisor with it.
    void supervisorBringsBackAKilledAgent()
    {
        AgentProcess supervisor(Wine::agentLaunch);
        QVERIFY(supervisor.writeIni(commonGroup(QStringLiteral("73"))));
        QVERIFY2(supervisor.start({QStringLiteral("--supervise"), QStringLiteral("-noping")}),
                 qPrintable(supervisor.errorString()));
        QVERIFY2(waitForSubscribe(supervisor, QStringLiteral("73")), qPrintable(m_why));
        QTRY_COMPARE_WITH_TIMEOUT(unsupervisedAgentPids().size(), 1, TestTime::scaled(10000));
        const qint64 first = unsupervisedAgentPids().first();
        QVERIFY(first != supervisor.processId());

        const auto supervisorLog = [&supervisor] {
            QFile file(supervisor.logFolder() + QStringLiteral("/")
                       + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
                       + QStringLiteral("-VortaDevService-supervisor.log"));
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QVERIFY(::kill(static_cast<pid_t>(first), SIGKILL) == 0);
        QElapsedTimer sinceKill;
        sinceKill.start();
        QVERIFY2(waitForSubscribe(supervisor, QStringLiteral("73")), qPrintable(m_why + supervisorLog().right(3000)));
        QVERIFY2(sinceKill.elapsed() < 10000, qPrintable(QString::number(sinceKill.elapsed())));
        qInfo() << "killed agent subscribed again after" << sinceKill.elapsed() << "ms";
        QCOMPARE(unsupervisedAgentPids().size(), 1);
        QVERIFY(unsupervisedAgentPids().first() != first);
        const QString logged = supervisorLog();
        QVERIFY2(logged.contains(QRegularExpression(QStringLiteral(
                     "supervisor: the agent [^;]*exit code [^;]+; starting it again in 1 s \\(restart 1\\)"))),
                 qPrintable(logged.right(3000)));
        QFile record(supervisor.logFolder() + QStringLiteral("/supervisor-restarts.json"));
        QVERIFY(record.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(record.readAll()).object().value(QStringLiteral("restarts")).toInt(), 1);

        QVERIFY2(supervisor.terminate(30000), qPrintable(supervisor.errorString()));
        QVERIFY2(brokerSawOrderlyEnd(), qPrintable(m_why));
        QTRY_VERIFY_WITH_TIMEOUT(unsupervisedAgentPids().isEmpty(), TestTime::scaled(10000));
    }

    // A hung agent (its process stopped with SIGSTOP, so its event loop answers nothing): the
    // supervisor's --status probes go unanswered, the third in a row ends it, and a new agent
    // subscribes: no sooner than two probe intervals after the stop, within 45 s (3 probes 10 s
    // apart, each given --status's 5 s, then the 1 s back-off and the start).
    void supervisorRestartsAStoppedAgent()
    {
        AgentProcess supervisor(Wine::agentLaunch);
        QVERIFY(supervisor.writeIni(commonGroup(QStringLiteral("74"))));
        QVERIFY2(supervisor.start({QStringLiteral("--supervise"), QStringLiteral("-noping")}),
                 qPrintable(supervisor.errorString()));
        QVERIFY2(waitForSubscribe(supervisor, QStringLiteral("74")), qPrintable(m_why));
        QTRY_COMPARE_WITH_TIMEOUT(unsupervisedAgentPids().size(), 1, TestTime::scaled(10000));
        const qint64 first = unsupervisedAgentPids().first();
        const auto supervisorLog = [&supervisor] {
            QFile file(supervisor.logFolder() + QStringLiteral("/")
                       + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
                       + QStringLiteral("-VortaDevService-supervisor.log"));
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QVERIFY(::kill(static_cast<pid_t>(first), SIGSTOP) == 0);
        QElapsedTimer sinceStop;
        sinceStop.start();
        QTRY_VERIFY_WITH_TIMEOUT(!unsupervisedAgentPids().contains(first), TestTime::scaled(45000));
        QVERIFY2(waitForSubscribe(supervisor, QStringLiteral("74")), qPrintable(m_why + supervisorLog().right(3000)));
        const qint64 elapsed = sinceStop.elapsed();
        qInfo() << "stopped agent replaced, the new one subscribed after" << elapsed << "ms";
        QVERIFY2(elapsed >= 20000 && elapsed < TestTime::scaled(45000), qPrintable(QString::number(elapsed)));
        const QString logged = supervisorLog();
        QVERIFY2(logged.contains(QStringLiteral("supervisor: the agent is hung: it did not answer 3 status probes in a row; "
                                                "ending it")),
                 qPrintable(logged.right(3000)));
        QVERIFY2(logged.contains(QStringLiteral("supervisor: the agent was hung: it did not answer 3 status probes in a "
                                                "row and was ended; starting it again in 1 s (restart 1)")),
                 qPrintable(logged.right(3000)));
        QCOMPARE(unsupervisedAgentPids().size(), 1);
        QVERIFY2(supervisor.terminate(30000), qPrintable(supervisor.errorString()));
        QVERIFY2(brokerSawOrderlyEnd(), qPrintable(m_why));
        QTRY_VERIFY_WITH_TIMEOUT(unsupervisedAgentPids().isEmpty(), TestTime::scaled(10000));
    }

    // The window under the virtual display, and the ways Windows asks a program to end.
    void orderlyEnd_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("request");
        QTest::newRow("hidden, WM_CLOSE") << QStringList{QStringLiteral("-noping")} << "close";
        QTest::newRow("window shown, WM_CLOSE") << QStringList{QStringLiteral("-noping"), QStringLiteral("-gui")} << "close";
        QTest::newRow("hidden, end of session") << QStringList{QStringLiteral("-noping")} << "endsession";
    }

    void orderlyEnd()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, request);
        AgentProcess agent(Wine::agentLaunch);
        QVERIFY(agent.writeIni(commonGroup(QStringLiteral("67"))));
        QVERIFY2(agent.start(arguments), qPrintable(agent.errorString()));
        QVERIFY2(waitForSubscribe(agent, QStringLiteral("67")), qPrintable(m_why));
        if (arguments.contains(QStringLiteral("-gui"))) {
            // The main window is mapped on the display under its title.
            QTRY_VERIFY_WITH_TIMEOUT(Wine::topLevelWindowTitles().contains(QStringLiteral("Vorta DevService")), TestTime::scaled(15000));
        }
        if (request == QLatin1String("close")) {
            QVERIFY2(agent.terminate(30000), qPrintable(agent.errorString()));
        } else {
            // WM_QUERYENDSESSION and WM_ENDSESSION to every top-level window, as at log-off.
            QString out;
            QVERIFY2(Wine::run({QStringLiteral("wineboot"), QStringLiteral("--end-session")}, &out), qPrintable(out));
            QVERIFY2(agent.waitForOrderlyExit(30000), qPrintable(agent.errorString()));
        }
        QVERIFY2(brokerSawOrderlyEnd(), qPrintable(m_why));
    }

};

QTEST_GUILESS_MAIN(TestWineAgent)
#include "tst_wine_agent.moc"
