// Tickets end to end: a stompjs client publishes print events through the real broker to the
// real agent binary, which prints them on a cups-pdf queue of a private CUPS scheduler or into
// a print-to-file folder; broken bodies are logged and do not stop the next ticket.
#include "agentprocess.h"
#include "e2esupport.h"
#include "nodepeer.h"
#include "privatecupsd.h"
#include "ptypair.h"
#include "testtime.h"
#include "xvfbdisplay.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QRegularExpression>
#include <QtTest>

using E2e::pdfFiles;
using E2e::pdfText;
using E2e::printBody;

// Checks the path from a published event to paper by driving real processes and looking at what
// they leave: PDF files, bytes on a pseudo-terminal, and log lines. One spooler and broker pair is
// started for the whole run, while the tests start their own agents, each under a device id of its
// own, so one agent's channel, log and output do not mix with another's. A test has to let
// startAgent() return before it publishes, because that call waits for the subscription the ticket
// is delivered through. Most output goes into separate subfolders of one temporary directory, but
// the folder of the PDF queue is shared, so a test that fills it must also empty it.
class TestE2eTickets : public QObject
{
    Q_OBJECT

    E2e::SpoolerAndBroker m_peers;
    // Removed together with the test object. The tests use differently named subfolders in it,
    // which keeps their file counts independent.
    QTemporaryDir m_dir;
    // Known only once the scheduler runs, since it lies below its root. ticketOnSpoolerQueue()
    // expects exactly two files here and ticketToFile() none, so files left behind by one would
    // fail the other.
    QString m_pdfOut;

    // Starts the agent for device devId with the given [Printer] group and waits until it has
    // subscribed to its command channel.
    bool startAgent(AgentProcess &agent, const QString &devId, const QString &printer)
    {
        // The port fills %1 first; the two-string arg() then fills %2 and %3 in a single pass, so
        // a percent sign inside the printer text is not taken for a marker. [Printer] comes last
        // because the caller's text may hold several key lines, which all have to land in that
        // group.
        const QString ini = QStringLiteral("[Common]\nserverUrl=127.0.0.1\nserverPort=%1\nDevID=%2\n"
                                           "browserstart=false\nping=false\n[Printer]\n%3")
                                .arg(m_peers.broker.port()).arg(devId, printer);
        if (!agent.writeIni(ini.toUtf8()))
            return failWith(QStringLiteral("cannot write the agent's INI file"));
        if (!agent.start())
            return failWith(agent.errorString());
        // The id is part of the match, so a subscription made by the agent of another test cannot
        // end this wait.
        const QString channel = QStringLiteral("/device/%1/command").arg(devId);
        if (!m_peers.broker.waitFor([&](const QJsonObject &e) {
                return e.value(QStringLiteral("event")) == QLatin1String("subscribe")
                    && e.value(QStringLiteral("destination")).toString() == channel;
            }, 15000))
            return failWith(m_peers.broker.errorString() + QStringLiteral("\n") + agent.errorString());
        return true;
    }

    // Sends one ticket and reports whether the command succeeded. hundredTicketsInOrder() does not
    // use it, because there the answers are collected separately, after all the sends.
    bool publish(const QString &devId, const QString &body)
    {
        return m_peers.client.command({{QStringLiteral("cmd"), QStringLiteral("publish")},
                                 {QStringLiteral("destination"), QStringLiteral("/device/%1/command").arg(devId)},
                                 {QStringLiteral("body"), body}});
    }

    // Returns false so that startAgent() can record the reason and leave in one statement. The
    // text is not cleared by a later success, so m_why means something only right after
    // startAgent() has returned false.
    bool failWith(const QString &why)
    {
        m_why = why;
        return false;
    }
    QString m_why;

    // cups-pdf names its files "<junk>-job_<id>.pdf": job order, not name order.
    static QStringList cupsPdfFilesByJob(const QString &folder)
    {
        QStringList files = pdfFiles(folder);
        // The number is compared as an integer: job_9 comes before job_10, which a text sort would
        // turn round. A name without a job number yields 0 and goes to the front.
        const QRegularExpression job(QStringLiteral("job_(\\d+)"));
        std::sort(files.begin(), files.end(), [&](const QString &a, const QString &b) {
            return job.match(a).captured(1).toInt() < job.match(b).captured(1).toInt();
        });
        return files;
    }

private slots:
    // The order matters: the PDF tools are checked before anything is launched, and the queue can
    // be added only to a running scheduler. When a check fails here, Qt Test runs none of the test
    // functions.
    void initTestCase()
    {
        // An empty string means success, here and for m_peers.start(); otherwise the text is the
        // reason shown in the failure.
        const QString missing = E2e::missingPdfTools();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QVERIFY(m_dir.isValid());
        const QString started = m_peers.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QString error;
        m_pdfOut = m_peers.cupsd.root() + QStringLiteral("/out/pdf");
        QVERIFY2(m_peers.cupsd.addPdfQueue(QStringLiteral("PDF"), m_pdfOut, &error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        m_peers.stop();
    }

    void ticketOnSpoolerQueue()
    {
        AgentProcess agent;
        // No customHeight is given, so the length of the page is left to the ticket, which is what
        // the height comparison at the end measures.
        QVERIFY2(startAgent(agent, QStringLiteral("21"),
                            QStringLiteral("printerType=typical\nprinterName=PDF\npageSize=Custom\ncustomWidth=80\n")),
                 qPrintable(m_why));
        QString longTicket;
        for (int i = 1; i <= 40; ++i)
            longTicket += QStringLiteral("<p>Line %1 of the long ticket</p>").arg(i);
        // The short ticket has to go first: the heights are later read by position, 0 for this one
        // and 1 for the forty lines.
        QVERIFY2(publish(QStringLiteral("21"), printBody(QStringLiteral("<p style=\"font-size:36pt\"><b>A017</b></p>"))),
                 qPrintable(m_peers.client.errorString()));
        QVERIFY2(publish(QStringLiteral("21"), printBody(longTicket)), qPrintable(m_peers.client.errorString()));

        QTRY_VERIFY2_WITH_TIMEOUT(pdfFiles(m_pdfOut).size() == 2, qPrintable(m_peers.cupsd.errorLog().right(2000)), TestTime::scaled(30000));
        // A file can show up before its job has ended, so the PDFs are opened only after the queue
        // has drained.
        QVERIFY(m_peers.cupsd.waitQueueEmpty(QStringLiteral("PDF")));
        // Restores the order of publishing, on which heights.at(0) and heights.at(1) depend.
        const QStringList files = cupsPdfFilesByJob(m_pdfOut);
        QVector<double> heights;
        for (const QString &pdf : files) {
            // Exactly one page is demanded, so a long ticket split over several sheets fails. On
            // the width: a point is 25.4 / 72 = 0.353 mm, and 80 mm is 226.8 points, which rounds
            // to 227 points or 80.08 mm. The 0.8 mm allowed covers about two points.
            const QVector<QSizeF> pages = PdfCheck::pageSizesMm(pdf);
            QCOMPARE(pages.size(), 1);
            // cups-pdf rounds page sizes to whole points.
            QVERIFY2(qAbs(pages.first().width() - 80) < 0.8, qPrintable(QString::number(pages.first().width())));
            heights << pages.first().height();
            // Type 3 fonts defeat pdftotext; the rendered page must carry the ticket's ink.
            const double ink = E2e::inkShare(pdf, m_dir.filePath(QFileInfo(pdf).baseName()));
            QVERIFY2(ink > 0.005, qPrintable(QStringLiteral("%1: ink %2").arg(pdf).arg(ink)));
        }
        // One page as long as its ticket: forty lines need far more paper than one number.
        QVERIFY2(heights.at(1) > heights.at(0) + 50,
                 qPrintable(QStringLiteral("%1 mm then %2 mm").arg(heights.at(0)).arg(heights.at(1))));
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
        // The folder stays: a job that wrongly reached the queue later must have a place to land.
        for (const QString &pdf : files)
            QVERIFY(QFile::remove(pdf));
    }

    void ticketToFile()
    {
        const QString folder = m_dir.filePath(QStringLiteral("to-file"));
        AgentProcess agent;
        // The queue is named too: with outputFile nothing may reach it.
        QVERIFY2(startAgent(agent, QStringLiteral("22"),
                            QStringLiteral("printerType=typical\nprinterName=PDF\noutputFile=%1\n").arg(folder)),
                 qPrintable(m_why));
        // Cyrillic text shows that non-ASCII characters survive the message, the agent and the
        // text layer of the PDF.
        QVERIFY2(publish(QStringLiteral("22"), printBody(QStringLiteral("<p>Талон A017</p><p>Ожидайте вызова</p>"))),
                 qPrintable(m_peers.client.errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(pdfFiles(folder).size(), 1, TestTime::scaled(20000));
        // A file may still be written when it appears.
        QTRY_VERIFY_WITH_TIMEOUT(pdfText(pdfFiles(folder).first()).contains(QStringLiteral("Талон A017")), TestTime::scaled(10000));
        // Needs no wait of its own, because the first paragraph has already been read back from
        // the same file.
        QVERIFY(pdfText(pdfFiles(folder).first()).contains(QStringLiteral("Ожидайте вызова")));
        // The agent is stopped first so that it can submit nothing more, then the queue is drained
        // so that a stray job would have produced its file. Only after both does a count of zero
        // prove anything.
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
        QVERIFY(m_peers.cupsd.waitQueueEmpty(QStringLiteral("PDF")));
        QCOMPARE(pdfFiles(m_pdfOut).size(), 0);
    }

    // Checks that a burst is printed completely, once per ticket and in the order of publishing.
    // Files alone are not enough for that, so the number is read back out of each PDF.
    void hundredTicketsInOrder()
    {
        const int count = 100;
        const QString folder = m_dir.filePath(QStringLiteral("hundred"));
        AgentProcess agent;
        QVERIFY2(startAgent(agent, QStringLiteral("23"), QStringLiteral("printerType=typical\noutputFile=%1\n").arg(folder)),
                 qPrintable(m_why));
        // Back to back: every publish is written before any answer is awaited.
        for (int i = 1; i <= count; ++i) {
            // Padded to three digits, so 7 becomes "007", to suit the \d{3} pattern below. With a
            // count above 999 that pattern would cut 1000 down to 100.
            const QString html = QStringLiteral("<p>Ticket %1</p>").arg(i, 3, 10, QLatin1Char('0'));
            QVERIFY2(m_peers.client.send({{QStringLiteral("cmd"), QStringLiteral("publish")},
                                    {QStringLiteral("destination"), QStringLiteral("/device/23/command")},
                                    {QStringLiteral("body"), printBody(html)}}),
                     qPrintable(m_peers.client.errorString()));
        }
        // Collects one confirmation per publish. The command name is matched as well, so an "ok"
        // for some other command is not counted.
        for (int i = 0; i < count; ++i)
            QVERIFY2(m_peers.client.waitFor([](const QJsonObject &e) {
                         return e.value(QStringLiteral("event")) == QLatin1String("ok")
                             && e.value(QStringLiteral("cmd")) == QLatin1String("publish");
                     }, 10000),
                     qPrintable(m_peers.client.errorString()));

        QVERIFY2(agent.waitForLog(QStringLiteral("Get message: \"MESSAGE\""), count, 30000), qPrintable(agent.errorString()));
        // Uses >= and not ==, so that a surplus file ends the wait at once and is then reported
        // with its real number by the exact comparison below, not as a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(pdfFiles(folder).size() >= count, TestTime::scaled(60000));
        // The printer thread finishes one job before the next; a settled count means all are there.
        QVERIFY2(agent.waitForLog(QStringLiteral("print formatted html text : text ="), count, 30000),
                 qPrintable(agent.errorString()));
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));

        // Taken after the agent has stopped, so the list cannot grow any more. The files are not
        // sorted here: the final comparison relies on pdfFiles() returning them in the order they
        // were printed.
        const QStringList files = pdfFiles(folder);
        QCOMPARE(files.size(), count);
        const QRegularExpression number(QStringLiteral("Ticket (\\d{3})"));
        QList<int> printed;
        for (const QString &pdf : files) {
            // The first match must exist and a second must not, so both an empty page and two
            // tickets merged into one file are caught.
            auto it = number.globalMatch(pdfText(pdf));
            QVERIFY2(it.hasNext(), qPrintable(pdf + QStringLiteral(": no ticket number")));
            printed << it.next().captured(1).toInt();
            QVERIFY2(!it.hasNext(), qPrintable(pdf + QStringLiteral(": two tickets in one file")));
        }
        QList<int> expected;
        for (int i = 1; i <= count; ++i)
            expected << i;
        // Comparing whole lists finds what the file count cannot: 1, 3, 2 or 1, 2, 2 has the right
        // length but the wrong content.
        QCOMPARE(printed, expected);
    }

    void unsafeNumbersAreBounded()
    {
        // Margins from a hand-written INI and an image size from the server that would ask for
        // gigabytes and metres of paper: the agent prints within bounds, says so, and stays up.
        PtyPair pty;
        QString error;
        QVERIFY2(pty.start(&error), qPrintable(error));
        AgentProcess serial;
        // The terminal pair must already be running, since its path goes into portName. 2000000000
        // still fits a 32-bit int, so this value is a readable number that has to be stopped by
        // the range check, not by a parse error.
        QVERIFY2(startAgent(serial, QStringLiteral("24"),
                            QStringLiteral("printerType=vexo80\nportName=%1\ntopMargin=2000000000\nbottomMargin=-5\n")
                                .arg(pty.agentPath())),
                 qPrintable(m_why));
        // A tiny picture embedded as a data URL needs no download and keeps the message small; the
        // huge size comes from the height attribute alone.
        QImage dot(2, 2, QImage::Format_RGB32);
        dot.fill(Qt::black);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        dot.save(&buffer, "PNG");
        const QString giant = QStringLiteral("<img src=\"data:image/png;base64,%1\" height=\"1000000\">")
                                  .arg(QString::fromLatin1(png.toBase64()));
        QVERIFY2(publish(QStringLiteral("24"), printBody(giant)), qPrintable(m_peers.client.errorString()));
        // 800 rows of top margin and the ticket cut at 2 m (16000 rows), 72 bytes a row.
        const int expected = (800 + 16000) * 72;
        // The expected size is 16800 * 72 = 1209600 bytes; the bottom margin, clamped to 0, adds
        // none. The further read of one byte catches output that runs on: a single extra byte
        // makes the array 1209601 long and fails the comparison.
        QByteArray sent = pty.read(expected, 60000);
        sent.append(pty.read(1, 300));
        QCOMPARE(sent.size(), expected);
        // Clamping must not happen silently, so each of these texts has to be found at WARNING
        // level. Their order is not checked.
        for (const QString &line : {QStringLiteral("printer setting topMargin=2000000000 is outside 0..800: 800 used"),
                                    QStringLiteral("printer setting bottomMargin=-5 is outside 0..800: 0 used"),
                                    QStringLiteral("ticket image larger than 16000 dots: scaled down to it"),
                                    QStringLiteral("dots is longer than 16000 dots")})
            QVERIFY2(!serial.logLines(line, QStringLiteral("WARNING")).isEmpty(), qPrintable(line));
        QVERIFY2(serial.terminate(), qPrintable(serial.errorString()));

        const QString folder = m_dir.filePath(QStringLiteral("bounded"));
        AgentProcess spooler;
        // The same kinds of bad value on the other printer type, where the margin limit is 50 and
        // not 800. "abc" covers a value that is no number at all, and the height is too large for
        // a 32-bit int.
        QVERIFY2(startAgent(spooler, QStringLiteral("25"),
                            QStringLiteral("printerType=typical\noutputFile=%1\ntopMargin=-5\nleftMargin=abc\n"
                                           "pageSize=Custom\ncustomWidth=80\ncustomHeight=1000000000000\n").arg(folder)),
                 qPrintable(m_why));
        QVERIFY2(publish(QStringLiteral("25"), printBody(QStringLiteral("<p>A017</p>") + giant)), qPrintable(m_peers.client.errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(pdfFiles(folder).size(), 1, TestTime::scaled(30000));
        // Waits until the PDF can be parsed. Without it the first() in the next check could be
        // called on an empty list while the file is still being written.
        QTRY_VERIFY_WITH_TIMEOUT(PdfCheck::pageSizesMm(pdfFiles(folder).first()).size() >= 1, TestTime::scaled(10000));
        // The fixed height is clamped to the longest ticket, 2 m.
        QVERIFY(qAbs(PdfCheck::pageSizesMm(pdfFiles(folder).first()).first().height() - 2000) < 1);
        // The text for leftMargin differs from the others because it reports a failed conversion,
        // although the outcome, 0, is the same as for the negative topMargin.
        for (const QString &line : {QStringLiteral("printer setting topMargin=-5 is outside 0..50: 0 used"),
                                    QStringLiteral("printer setting leftMargin=abc is not a number: 0 used"),
                                    QStringLiteral("printer setting customHeight=1000000000000 is outside 0..2000: 2000 used"),
                                    QStringLiteral("ticket image larger than 7559 pixels: scaled down to it")})
            QVERIFY2(!spooler.logLines(line, QStringLiteral("WARNING")).isEmpty(), qPrintable(line));
        QVERIFY2(spooler.terminate(), qPrintable(spooler.errorString()));
    }

    // Renders the same HTML twice, once by the probe program on the 96 dpi display and once by the
    // agent on the 144 dpi one, and compares the length and the SHA-256 of the result. The
    // expected values are thus produced during the run and not stored in the test.
    void serialTicketOnAScaledDisplay()
    {
        // The agent on a kiosk screen of 144 dpi prints the bytes a 96 dpi display gives.
        QTemporaryDir dir;
        const QString html = QStringLiteral("<p align=\"center\" style=\"font-size:28pt\"><b>А-042</b></p>"
                                            "<p style=\"font-size:11pt\">Окно 5: консультации по вопросам пенсий и "
                                            "льгот; перед вами в очереди 3 человека</p><p>31.12.2026 10:15</p>");
        // The probe reads its ticket from a file while the agent gets the same string through the
        // broker. The file is closed before the probe starts, so that the whole text is on disk.
        const QString ticket = dir.filePath(QStringLiteral("ticket.html"));
        QFile file(ticket);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(html.toUtf8());
        file.close();

        QString error;
        XvfbDisplay standard;
        QVERIFY2(standard.start(96, &error), qPrintable(error));
        QProcess probe;
        probe.setProcessEnvironment(standard.environment());
        probe.start(QStringLiteral(RENDER_PROBE_BIN), {QStringLiteral("vexo80"), ticket});
        QVERIFY(probe.waitForFinished(30000));
        // Three lines are needed: the resolution, the row count after a five-character label, and
        // the hash after a six-character one. The size check comes first in the condition, so at()
        // is not reached with too few lines.
        const QStringList lines = QString::fromLatin1(probe.readAllStandardOutput()).split(QLatin1Char('\n'));
        QVERIFY2(lines.size() >= 3 && lines.at(0) == QLatin1String("dpi 96"), qPrintable(lines.join(QLatin1Char('|'))));
        const int rows = lines.at(1).mid(5).toInt();

        XvfbDisplay scaled;
        QVERIFY2(scaled.start(144, &error), qPrintable(error));
        PtyPair pty;
        QVERIFY2(pty.start(&error), qPrintable(error));
        const QProcessEnvironment display = scaled.environment();
        // Keeps the normal launch and changes only its environment. The original function is
        // copied into base before it is replaced; calling launch.environment from inside the new
        // one would make it call itself. Both lambdas capture by value because the inner one runs
        // after this builder has returned. Naming the xcb platform makes Qt use the X display
        // whose resolution is being tested.
        AgentProcess agent([display](const QString &folder) {
            AgentProcess::Launch launch = AgentProcess::linuxLaunch(folder);
            const auto base = launch.environment;
            launch.environment = [base, display] {
                QProcessEnvironment env = base();
                env.insert(QStringLiteral("DISPLAY"), display.value(QStringLiteral("DISPLAY")));
                env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
                return env;
            };
            return launch;
        });
        QVERIFY2(startAgent(agent, QStringLiteral("26"), QStringLiteral("printerType=vexo80\nportName=%1\n").arg(pty.agentPath())),
                 qPrintable(m_why));
        QVERIFY2(publish(QStringLiteral("26"), printBody(html)), qPrintable(m_peers.client.errorString()));
        // One row is 72 bytes, so 500 rows would mean 36000. The extra byte is asked for to detect
        // output beyond the expected end.
        QByteArray sent = pty.read(rows * 72, 30000);
        sent.append(pty.read(1, 300));
        QCOMPARE(sent.size(), rows * 72);
        // Compared after the size, so a wrong length is reported as a length and a hash mismatch
        // means that the content differs.
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(sent, QCryptographicHash::Sha256).toHex()), lines.at(2).mid(6));
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
    }

    // Each row has a device id of its own, which also names its output folder, so the files of one
    // row are not counted in another.
    void brokenBodies_data()
    {
        QTest::addColumn<QString>("devId");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("level");    // of the line that must be logged
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("absentLine"); // must not be logged for it; empty: no such check
        QTest::addColumn<QString>("printedText"); // text of the page printed for it; empty: nothing printed

        QTest::newRow("not JSON") << "31" << QStringLiteral("this is {not JSON") << "WARNING"
                                  << QStringLiteral("Error JSON parsing: \"") << QStringLiteral("JSON to map:") << QString();
        // Valid JSON, but not an object: it passes the parser and ends up as an empty map, so
        // there is no parse error to look for.
        QTest::newRow("JSON array") << "32" << QStringLiteral(R"([{"event":"print"}])") << "DEBUG"
                                    << QStringLiteral("JSON to map: \"{}\"") << QString() << QString();
        QTest::newRow("empty body") << "33" << QString() << "DEBUG" << QStringLiteral("Message data is empty!")
                                    << QStringLiteral("Message body :") << QString();
        // The template is complete and printable, so the event name is the only thing that can
        // keep it off the printer.
        QTest::newRow("unknown event") << "34"
                                       << QStringLiteral(R"({"event":"reload","data":{"ticketTemplate":{"patternRu":"<p>NO</p>"}}})")
                                       << "DEBUG" << QStringLiteral("JSON to map:") << QString() << QString();
        // An empty ticket is still a print job: one page with nothing on it.
        QTest::newRow("print without patternRu") << "35" << QStringLiteral(R"({"event":"print","data":{"ticketTemplate":{}}})")
                                                 << "DEBUG" << QStringLiteral("print formatted html text : text =  \"\"")
                                                 << QString() << QStringLiteral("\f");
        // The bulk, 1048576 characters, sits inside an HTML comment: the message is large while
        // the printed page still holds one short paragraph.
        const QString big = QStringLiteral("<p>BIG TICKET</p><!--") + QString(1024 * 1024, QLatin1Char('x'))
                            + QStringLiteral("-->");
        QTest::newRow("1 MB of HTML") << "36" << printBody(big) << "DEBUG" << QStringLiteral("JSON to map:") << QString()
                                      << QStringLiteral("BIG TICKET");
    }

    // Sends the broken body, checks its log line, then sends a good ticket to the same agent. That
    // second ticket shows that the agent is still working and also marks the end of whatever the
    // first one caused.
    void brokenBodies()
    {
        QFETCH(QString, devId);
        QFETCH(QString, body);
        QFETCH(QString, level);
        QFETCH(QString, logLine);
        QFETCH(QString, absentLine);
        QFETCH(QString, printedText);

        const QString folder = m_dir.filePath(QStringLiteral("broken-") + devId);
        AgentProcess agent;
        QVERIFY2(startAgent(agent, devId, QStringLiteral("printerType=typical\noutputFile=%1\n").arg(folder)),
                 qPrintable(m_why));
        QVERIFY2(publish(devId, body), qPrintable(m_peers.client.errorString()));
        // The agent handles a frame in one go: once it is announced, all its lines follow at once.
        QVERIFY2(agent.waitForLog(QStringLiteral("Get message: \"MESSAGE\"")), qPrintable(agent.errorString()));
        // This wait accepts the line at any level; the next check then demands the right one, and
        // on failure shows the line as it was logged. value(0) gives an empty string when there is
        // no such line.
        QVERIFY2(agent.waitForLog(logLine, 1, 10000), qPrintable(agent.errorString()));
        QVERIFY2(!agent.logLines(logLine, level).isEmpty(), qPrintable(agent.logLines(logLine).value(0).left(300)));
        if (!absentLine.isEmpty())
            QVERIFY2(agent.logLines(absentLine).isEmpty(), qPrintable(agent.logLines(absentLine).value(0).left(300)));

        // The next good ticket still prints, after whatever the broken one printed.
        QVERIFY2(publish(devId, printBody(QStringLiteral("<p>GOOD AFTER</p>"))), qPrintable(m_peers.client.errorString()));
        // The good ticket accounts for one file, and a body that prints something itself adds a
        // second.
        const int expectedFiles = printedText.isEmpty() ? 1 : 2;
        // The size test guards last() against an empty list. The good ticket is looked for in the
        // last file, since a page printed for the broken body comes before it.
        QTRY_VERIFY_WITH_TIMEOUT(pdfFiles(folder).size() >= 1
                                     && pdfText(pdfFiles(folder).last()).contains(QStringLiteral("GOOD AFTER")),
                                 TestTime::scaled(20000));
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
        const QStringList files = pdfFiles(folder);
        QCOMPARE(files.size(), expectedFiles);
        if (!printedText.isEmpty()) {
            // The first of the two files belongs to the broken body. pdftotext ends a page with a
            // form feed, which trimmed() removes as white space, so a blank page leaves an empty
            // string.
            const QString text = pdfText(files.first());
            if (printedText == QLatin1String("\f"))
                QVERIFY2(text.trimmed().isEmpty(), qPrintable(text.left(200)));
            else
                QVERIFY2(text.contains(printedText), qPrintable(text.left(200)));
        }
        // Nothing else reached the printer: one template per printed page.
        QCOMPARE(agent.logLines(QStringLiteral("print template: text =")).size(), expectedFiles);
        // Two messages were published, so a third announcement would mean that one had been
        // delivered again.
        QCOMPARE(agent.logLines(QStringLiteral("Get message: \"MESSAGE\"")).size(), 2);
    }
};

// The test process itself runs without a GUI application: QImage works without one, and the
// programs that need a display are started as separate processes.
QTEST_GUILESS_MAIN(TestE2eTickets)
#include "tst_e2e_tickets.moc"
