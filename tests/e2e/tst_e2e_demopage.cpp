// The demo queue server's kiosk page in headless Chromium, with the real agent binary behind
// it: a click on "Взять талон" prints a ticket file, a paused queue shows up in the page's status
// list, and the page's probe of the agent's local endpoint shows whether it is reachable.
#include "agentprocess.h"
#include "e2esupport.h"
#include "nodepeer.h"
#include "privatecupsd.h"
#include "privatenetwork.h"
#include "testtime.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {
// Plays the demo server, the agent and a scripted browser page against each other and compares
// what each of them shows. Every test starts its own DemoServer first, because the port it reports
// goes into the page's URL and, where an agent runs, into the agent's INI. The page is driven by
// commands whose JSON replies land in answer; the agent's side is read from its log and from the
// PDF files it leaves in a temporary folder. The local endpoint's port is fixed, so the tests
// either find out who holds it or hold it themselves.
const QString demoDir = QStringLiteral(VDS_SOURCE_DIR "/tools/demo-server");
// The first test also searches the agent's log for this number spelled out as text, so the two
// must change together.
constexpr quint16 localPort = 45454;

// The demo server as the run command starts it, on a free port; stopped with SIGTERM.
class DemoServer
{
public:
    // A failed QVERIFY returns from the test function at once, so this destructor is what stops
    // the server then. The wait after kill() lets the process finish before m_process is
    // destroyed.
    ~DemoServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

    // Returns true only once the server has printed its port, so port() can be used right after.
    // The error pointer must not be null; an empty queue leaves the --queue option out.
    bool start(const QString &device, QString *error, const QString &queue = QString())
    {
        // Checked before the start so that missing packages give an instruction to the user
        // instead of a module error from Node.
        if (!QFileInfo::exists(demoDir + QStringLiteral("/node_modules/stomp-broker-js/package.json"))) {
            *error = QStringLiteral("the demo server's packages are missing in %1/node_modules: run tools/install-deps test "
                                    "(npm ci in tools/demo-server)").arg(demoDir);
            return false;
        }
        // The script is named without a folder below, so it is found only from this working
        // directory.
        m_process.setWorkingDirectory(demoDir);
        // Port 0 lets the system choose, which is why the real number has to be read back from the
        // output.
        QStringList arguments{QStringLiteral("server.js"), QStringLiteral("--port"), QStringLiteral("0"),
                              QStringLiteral("--device"), device};
        if (!queue.isEmpty())
            arguments << QStringLiteral("--queue") << queue;
        m_process.start(QStringLiteral("node"), arguments);
        if (!m_process.waitForStarted(5000)) {
            *error = QStringLiteral("cannot start node: ") + m_process.errorString();
            return false;
        }
        QByteArray out;
        QDeadlineTimer deadline(15000);
        // Leaves early when the server exits; the error text after the loop then carries both what
        // it printed and its stderr.
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(100);
            out += m_process.readAllStandardOutput();
            // Both positions are searched again in the whole gathered output, as a read may end in
            // the middle of the line. Without the line end a port such as 8123 could be taken as
            // 81.
            const int at = out.indexOf("PORT ");
            const int end = out.indexOf('\n', at);
            if (at >= 0 && end > at) {
                // For "PORT 8123\n" at is 0 and end is 9, so four characters from position 5 are
                // cut out. toUShort() gives 0 for text that is no number or exceeds 65535, and 0
                // counts as failure.
                m_port = out.mid(at + 5, end - at - 5).trimmed().toUShort();
                return m_port != 0;
            }
        }
        *error = QStringLiteral("the demo server printed no port: ") + QString::fromUtf8(out + m_process.readAllStandardError());
        return false;
    }

    quint16 port() const { return m_port; }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// The probe gives the port up again on return, so the answer describes that moment only. A test
// that needs the port kept must listen on it itself.
bool portFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}
} // namespace

// Qt Test runs the private slots as tests, initTestCase() first. A failed check there skips the
// others, so a missing tool is reported once, with its install hint.
class TestE2eDemoPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Other tests' agents hold port 45454 from time to time; what the page shows about the
        // local endpoint must depend on this test alone.
        TestNetwork::usePrivateNetwork();
        const QString missing = E2e::missingPdfTools();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QVERIFY2(NodePeer::missingComponents().isEmpty(), qPrintable(NodePeer::missingComponents()));
        QVERIFY2(QFileInfo::exists(NodePeer::modulesDir() + QStringLiteral("/playwright-core/package.json")),
                 "playwright-core missing in tests/node_modules: run tools/install-deps test");
        QVERIFY2(QFileInfo(QStringLiteral("/usr/bin/chromium")).isExecutable(),
                 "no /usr/bin/chromium: install the Debian package chromium (tools/install-deps test)");
    }

    void ticketAndStatusOnThePage()
    {
        // The order of the locals matters on an early return too: they are destroyed in reverse,
        // so the agent goes before the server and the spooler it talks to.
        PrivateCupsd cupsd;
        QString error;
        QVERIFY2(cupsd.start(&error), qPrintable(error));
        QVERIFY2(cupsd.addTestBackendQueue(QStringLiteral("Kiosk"), &error), qPrintable(error));
        DemoServer server;
        // Device 51 and queue Kiosk return in the agent's INI below, and the device also in the
        // subscription awaited in its log; they must stay the same.
        QVERIFY2(server.start(QStringLiteral("51"), &error, QStringLiteral("Kiosk")), qPrintable(error));

        // Whether this agent can own the local endpoint is decided by who else runs here.
        const bool localFree = portFree(localPort);
        QTemporaryDir tickets;
        QVERIFY(tickets.isValid());
        AgentProcess agent;
        QVERIFY(agent.writeIni(QStringLiteral("[Common]\nserverPort=%1\nDevID=51\nbrowserstart=false\nping=false\n"
                                              "[Printer]\nprinterType=typical\nprinterName=Kiosk\nupdateInterval=200\n"
                                              "outputFile=%2\n")
                                   .arg(server.port()).arg(tickets.path()).toUtf8()));
        QVERIFY2(agent.start(), qPrintable(agent.errorString()));
        // The log writes the frame's line breaks as a backslash and an n, hence the doubled
        // backslashes. Without this wait the ticket request could come before the subscription and
        // be refused, as ticketRefusedWithoutAgent() shows.
        QVERIFY2(agent.waitForLog(QStringLiteral("SUBSCRIBE\\nid:0\\ndestination:/device/51/command")),
                 qPrintable(agent.errorString()));
        QVERIFY2(agent.waitForLog(QStringLiteral("Printer state changed : \"onStatusChanged\"")),
                 qPrintable(agent.errorString()));
        const bool agentOwnsLocal = !agent.logLines(QStringLiteral("Echoserver listening on port 45454")).isEmpty();
        // localFree was measured before the agent started, since a later probe would find the
        // agent itself on the port. A port taken by someone else is no failure; it only changes
        // what is expected of the page further down.
        if (localFree)
            QVERIFY2(agentOwnsLocal, "port 45454 was free but the agent does not listen on it");

        NodePeer page(QStringLiteral("demo-page.js"));
        QVERIFY2(page.start({QStringLiteral("--url"), QStringLiteral("http://127.0.0.1:%1/").arg(server.port())},
                            NodePeer::NoWait),
                 qPrintable(page.errorString()));
        // Loading the page in a browser gets a longer limit than the commands that follow, and no
        // command is sent before this event.
        QVERIFY2(page.waitForEvent(QStringLiteral("ready"), 30000), qPrintable(page.errorString()));

        // "Взять талон" issues the first ticket; the agent prints it into the folder.
        QJsonObject answer;
        QVERIFY2(page.command({{QStringLiteral("cmd"), QStringLiteral("take")}}, 15000, &answer), qPrintable(page.errorString()));
        // The server was started for this test alone, so its first ticket is A001.
        QCOMPARE(answer.value(QStringLiteral("code")).toString(), QStringLiteral("A001"));
        // The reply tells that a number was issued, not that it was printed, so the file has to be
        // polled for.
        QTRY_COMPARE_WITH_TIMEOUT(E2e::pdfFiles(tickets.path()).size(), 1, TestTime::scaled(15000));
        // The file can exist before it is complete, and its text is empty until then, so the text
        // is polled as well. first() relies on the size check above having passed.
        QTRY_VERIFY_WITH_TIMEOUT(E2e::pdfText(E2e::pdfFiles(tickets.path()).first()).contains(QStringLiteral("A001")), TestTime::scaled(10000));
        QVERIFY(E2e::pdfText(E2e::pdfFiles(tickets.path()).first()).contains(QStringLiteral("Электронная очередь")));

        // The page's demo printer buttons set the queue's state on the spooler; the agent reports it.
        QVERIFY2(page.command({{QStringLiteral("cmd"), QStringLiteral("printer")}, {QStringLiteral("state"), QStringLiteral("paper-out")}},
                              15000, &answer),
                 qPrintable(page.errorString()));
        // This shows only that the request was accepted; the waitStatus command after it shows
        // that the state came back to the page.
        QVERIFY2(answer.value(QStringLiteral("status")).toInt() == 200,
                 qPrintable(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))));
        QVERIFY2(page.command({{QStringLiteral("cmd"), QStringLiteral("waitStatus")},
                               {QStringLiteral("contains"), QStringLiteral("PRINTER_STATUS_PAPER_OUT")}},
                              15000, &answer),
                 qPrintable(page.errorString()));
        // Ends the paper-out state before the queue is paused, so the two conditions do not
        // overlap in what the page lists.
        QVERIFY2(page.command({{QStringLiteral("cmd"), QStringLiteral("printer")}, {QStringLiteral("state"), QStringLiteral("ready")}},
                              15000, &answer),
                 qPrintable(page.errorString()));

        // A paused queue reaches the page through the agent and the server.
        QVERIFY(cupsd.run(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("demo"), QStringLiteral("Kiosk")}));
        QVERIFY2(page.command({{QStringLiteral("cmd"), QStringLiteral("waitStatus")},
                               {QStringLiteral("contains"), QStringLiteral("PRINTER_STATUS_PAUSED")}},
                              15000, &answer),
                 qPrintable(page.errorString()));
        // Each item is a string holding JSON. It is parsed and compared as a whole object, so key
        // order does not matter but an extra or missing field does; unreadable text becomes an
        // empty object and never matches. One matching item is enough, as the list may hold other
        // reports.
        bool listed = false;
        for (const QJsonValue item : answer.value(QStringLiteral("items")).toArray()) {
            const QJsonObject event = QJsonDocument::fromJson(item.toString().toUtf8()).object();
            listed |= event == QJsonObject{{QStringLiteral("data"), QStringLiteral("PRINTER_STATUS_PAUSED")},
                                           {QStringLiteral("event"), QStringLiteral("printer_change_status")}};
        }
        QVERIFY2(listed, qPrintable(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))));

        // The local endpoint: reachable when this agent serves it. When another process held the
        // port first, the page must show what that process gives: this test's own agent is not
        // behind it, so only a holder that echoes (another agent) makes it "есть связь".
        QVERIFY2(page.command({{QStringLiteral("cmd"), QStringLiteral("local")}}, 15000, &answer), qPrintable(page.errorString()));
        const QString label = answer.value(QStringLiteral("text")).toString();
        if (agentOwnsLocal) {
            QCOMPARE(label, QStringLiteral("есть связь"));
            QCOMPARE(answer.value(QStringLiteral("className")).toString(), QStringLiteral("ok"));
        } else {
            // A holder that accepts connections but does not echo must count as no link, so the
            // expected label follows from the echo count rather than from the port being taken.
            const bool echoed = answer.value(QStringLiteral("echoed")).toInt() > 0;
            qInfo("port 45454 was taken by another process (%s); the page shows \"%s\"",
                  echoed ? "it echoes" : "no echo", qPrintable(label));
            QCOMPARE(label, echoed ? QStringLiteral("есть связь") : QStringLiteral("нет связи"));
        }
        // The label cannot tell whose endpoint answered. This line in the agent's own log shows
        // that the page's five-character message arrived here.
        if (agentOwnsLocal)
            QVERIFY2(agent.waitForLog(QStringLiteral("Message received: 5 characters")), qPrintable(agent.errorString()));

        page.stop();
        // Called explicitly because terminate() checks for exit code 0, while the destructor ends
        // the agent without any verdict.
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
    }

    // No number is handed out that no agent will print, and the page follows the agent's
    // subscription as it comes and goes.
    void ticketRefusedWithoutAgent()
    {
        QString error;
        DemoServer server;
        // No queue is passed and no spooler started: this test is about issuing numbers and
        // following the subscription, not about printer states.
        QVERIFY2(server.start(QStringLiteral("53"), &error), qPrintable(error));
        NodePeer page(QStringLiteral("demo-page.js"));
        QVERIFY2(page.start({QStringLiteral("--url"), QStringLiteral("http://127.0.0.1:%1/").arg(server.port())},
                            NodePeer::NoWait),
                 qPrintable(page.errorString()));
        QVERIFY2(page.waitForEvent(QStringLiteral("ready"), 30000), qPrintable(page.errorString()));
        QJsonObject answer;
        // Passes the expected label on to the page script and returns whether the command
        // succeeded. The reply goes into the shared answer, from which the caller can then check
        // className.
        const auto agentLabel = [&](const QString &expected) {
            return page.command({{QStringLiteral("cmd"), QStringLiteral("agent")}, {QStringLiteral("expect"), expected}},
                                15000, &answer);
        };
        QVERIFY2(agentLabel(QStringLiteral("нет")), qPrintable(page.errorString()));

        QVERIFY2(page.command({{QStringLiteral("cmd"), QStringLiteral("take")}}, 15000, &answer), qPrintable(page.errorString()));
        QCOMPARE(answer.value(QStringLiteral("refused")).toString(),
                 QStringLiteral("Агент устройства 53 не подключён: талон не может быть напечатан"));
        QCOMPARE(answer.value(QStringLiteral("className")).toString(), QStringLiteral("bad"));
        // A refusal must leave the count of issued tickets untouched as well as show the message.
        QCOMPARE(answer.value(QStringLiteral("issued")).toInt(), 0);

        QTemporaryDir tickets;
        QVERIFY(tickets.isValid());
        {
            // The inner scope bounds the agent's life, so that the page can be checked before,
            // during and after it.
            AgentProcess agent;
            QVERIFY(agent.writeIni(QStringLiteral("[Common]\nserverPort=%1\nDevID=53\nbrowserstart=false\nping=false\n"
                                                  "[Printer]\nprinterType=typical\noutputFile=%2\n")
                                       .arg(server.port()).arg(tickets.path()).toUtf8()));
            QVERIFY2(agent.start(), qPrintable(agent.errorString()));
            // Waiting for the page to see the agent keeps the next request from being refused for
            // coming too early.
            QVERIFY2(agentLabel(QStringLiteral("есть")), qPrintable(page.errorString()));
            QCOMPARE(answer.value(QStringLiteral("className")).toString(), QStringLiteral("ok"));
            // The refused request used no number.
            QVERIFY2(page.command({{QStringLiteral("cmd"), QStringLiteral("take")}}, 15000, &answer),
                     qPrintable(page.errorString()));
            // Had the earlier refusal consumed a number, A001 would be gone by now.
            QCOMPARE(answer.value(QStringLiteral("code")).toString(), QStringLiteral("A001"));
            QTRY_COMPARE_WITH_TIMEOUT(E2e::pdfFiles(tickets.path()).size(), 1, TestTime::scaled(15000));
            QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
        }
        // The agent has exited by now, and the page must notice this by itself, without a reload.
        QVERIFY2(agentLabel(QStringLiteral("нет")), qPrintable(page.errorString()));
        QVERIFY2(page.command({{QStringLiteral("cmd"), QStringLiteral("take")}}, 15000, &answer), qPrintable(page.errorString()));
        // The wording was compared above; here it only matters that the server refuses again after
        // having served an agent.
        QVERIFY(answer.contains(QStringLiteral("refused")));
        page.stop();
    }

    void pageShowsNoLinkWithoutLocalEndpoint()
    {
        // Only meaningful while nothing serves the port: then no agent means "нет связи".
        if (!portFree(localPort))
            QSKIP("port 45454 is in use by another process; ticketAndStatusOnThePage covered what it shows");
        QString error;
        DemoServer server;
        QVERIFY2(server.start(QStringLiteral("52"), &error), qPrintable(error));
        // Held by this test, so no other agent can take the port while the page probes it.
        QTcpServer holder;
        // Must listen before the page is opened, because the page's connection attempt is what the
        // test waits for below.
        QVERIFY(holder.listen(QHostAddress::LocalHost, localPort));
        NodePeer page(QStringLiteral("demo-page.js"));
        QVERIFY2(page.start({QStringLiteral("--url"), QStringLiteral("http://127.0.0.1:%1/").arg(server.port())},
                            NodePeer::NoWait),
                 qPrintable(page.errorString()));
        QVERIFY2(page.waitForEvent(QStringLiteral("ready"), 30000), qPrintable(page.errorString()));
        // The connection is noticed only while events are processed, which the polling macro does
        // between its checks.
        QTRY_VERIFY_WITH_TIMEOUT(holder.hasPendingConnections(), TestTime::scaled(10000));
        // The socket is a child of holder, so an early return frees it too; the delete at the end
        // comes while holder still exists.
        QTcpSocket *accepted = holder.nextPendingConnection();
        accepted->close(); // a plain TCP listener refuses the WebSocket handshake
        QJsonObject answer;
        QVERIFY2(page.command({{QStringLiteral("cmd"), QStringLiteral("local")}}, 15000, &answer), qPrintable(page.errorString()));
        QCOMPARE(answer.value(QStringLiteral("text")).toString(), QStringLiteral("нет связи"));
        QCOMPARE(answer.value(QStringLiteral("className")).toString(), QStringLiteral("bad"));
        QCOMPARE(answer.value(QStringLiteral("echoed")).toInt(), 0);
        // A lower bound, so that further closed attempts do not fail the test.
        QVERIFY(answer.value(QStringLiteral("closed")).toInt() >= 1);
        delete accepted;
    }
};

// Provides an event loop without a GUI application, so the test program itself needs no display.
QTEST_GUILESS_MAIN(TestE2eDemoPage)
#include "tst_e2e_demopage.moc"
