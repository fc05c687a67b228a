// The same ticket gives the same page everywhere on Linux: the real agent without a display
// (offscreen), the real agent on a display (Xvfb, 96 and 144 dpi) and ticket-preview, for a
// ticket whose text has no font of its own. Compared: the PDF page size and every word's box.
#include "agentprocess.h"
#include "e2esupport.h"
#include "pdfcheck.h"
#include "nodepeer.h"
#include "privatenetwork.h"
#include "xvfbdisplay.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// Only the number sets a size of its own. The long sentence has to wrap and the table has to be
// laid out, so a difference in font metrics or line width moves words and shows up in the
// comparison.
const QString kTicket = QStringLiteral(
    "<p>Ваш номер</p><p style=\"font-size:24pt\"><b>A017</b></p>"
    "<p>Ожидайте вызова на табло. Длинная строка переносится по ширине ленты так, как её ждут шаблоны.</p>"
    "<table border=\"1\"><tr><td>Окно</td><td>5</td></tr></table><p>31.12.2026 18:00</p>");
// Both sides read these settings: agentPage() pastes the text into the [Printer] section, and the
// preview gets it split into arguments. Each line must stay key=value, and the last needs its line
// break because outputFile follows directly in the ini.
const QString kPrinter = QStringLiteral("printerType=typical\npageSize=Custom\ncustomWidth=80\nleftMargin=2\nrightMargin=2\n");

struct Page
{
    QString size;            // pdfinfo's "Page size" line
    QStringList words;       // "word x y" with positions in points to a tenth
};

// A field whose pattern finds nothing stays empty; no error is reported from here.
Page readPage(const QString &pdf)
{
    Page page;
    const QString info = PdfCheck::runTool(QStringLiteral("pdfinfo"), {pdf});
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("Page size: +([^\\n]+)")).match(info);
    page.size = size.captured(1).trimmed();
    const QString boxes = PdfCheck::runTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    // Captures the left and top edges and the text; the right and bottom edges are skipped. A017
    // at xMin 12.3456 and yMin 20.04 becomes "A017 12.3 20.0", so differences that vanish in
    // rounding are tolerated.
    auto it = QRegularExpression(QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\"[^>]*>([^<]*)</word>")).globalMatch(boxes);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        page.words << QStringLiteral("%1 %2 %3").arg(m.captured(3)).arg(m.captured(1).toDouble(), 0, 'f', 1)
                          .arg(m.captured(2).toDouble(), 0, 'f', 1);
    }
    return page;
}

} // namespace

// One broker and one client serve the whole run, while each display setting gets a new agent with
// its own device id and output folder.
class TestE2eSamePage : public QObject
{
    Q_OBJECT

    NodePeer m_broker{QStringLiteral("broker.js")};
    NodePeer m_client{QStringLiteral("stomp-client.js")};
    QTemporaryDir m_dir;

    // The page the agent prints for the ticket, on a display of dpi or none (0).
    bool agentPage(int dpi, Page *page, QString *why)
    {
        // Declared before the agent so that it is destroyed after it: the display outlives the
        // process drawing on it. With dpi 0 it is never started.
        XvfbDisplay display;
        if (dpi > 0 && !display.start(dpi, why))
            return false;
        AgentProcess agent([&](const QString &privateFolder) {
            AgentProcess::Launch launch = AgentProcess::linuxLaunch(privateFolder);
            if (dpi > 0) {
                // The display's environment takes the place of the one in the launch, so the two
                // configuration variables must be set again to point at the private folder.
                // Capturing by value keeps the inner lambda independent of this scope.
                const QProcessEnvironment shown = display.environment();
                launch.environment = [privateFolder, shown] {
                    QProcessEnvironment env = shown;
                    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), privateFolder);
                    env.insert(QStringLiteral("XDG_CONFIG_HOME"), privateFolder + QStringLiteral("/home"));
                    return env;
                };
            }
            return launch;
        });
        // Gives 70, 796 and 7144, so a subscription by an earlier agent cannot be taken for this
        // one's.
        const QString devId = QStringLiteral("7%1").arg(dpi);
        const QString folder = m_dir.filePath(QStringLiteral("agent-%1").arg(dpi));
        const QString ini = QStringLiteral("[Common]\nserverUrl=127.0.0.1\nserverPort=%1\nDevID=%2\nbrowserstart=false\n"
                                           "ping=false\n[Printer]\n%3outputFile=%4\n")
                                .arg(m_broker.port()).arg(devId, kPrinter, folder);
        if (!agent.writeIni(ini.toUtf8()) || !agent.start()) {
            *why = agent.errorString();
            return false;
        }
        const QString channel = QStringLiteral("/device/%1/command").arg(devId);
        // The ticket is published only once the agent listens on its channel; sent earlier, it
        // could find no receiver.
        if (!m_broker.waitFor([&](const QJsonObject &e) {
                return e.value(QStringLiteral("event")) == QLatin1String("subscribe")
                    && e.value(QStringLiteral("destination")).toString() == channel;
            }, 15000)) {
            *why = m_broker.errorString() + QLatin1Char('\n') + agent.errorString();
            return false;
        }
        m_client.command({{QStringLiteral("cmd"), QStringLiteral("publish")},
                          {QStringLiteral("destination"), channel},
                          {QStringLiteral("body"), E2e::printBody(kTicket)}});
        if (!agent.waitForLog(QStringLiteral("Print: content length paper size ="), 1, 20000)) {
            *why = agent.errorString();
            return false;
        }
        // The output folder is read only after the agent has been ended successfully, not as soon
        // as the log line appears.
        if (!agent.terminate()) {
            *why = agent.errorString();
            return false;
        }
        const QStringList files = E2e::pdfFiles(folder);
        // None means nothing was printed, and with several it would be unclear which page to
        // compare.
        if (files.size() != 1) {
            *why = QStringLiteral("%1 PDF files in %2").arg(files.size()).arg(folder);
            return false;
        }
        *page = readPage(files.first());
        return true;
    }

private slots:
    void initTestCase()
    {
        // Must precede prepareTicketRun(), which is handed the broker and the client, and the
        // start of any agent.
        TestNetwork::usePrivateNetwork();
        const QString why = E2e::prepareTicketRun(m_dir, m_broker, m_client);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    void cleanupTestCase()
    {
        m_client.stop();
        m_broker.stop();
    }

    void agentAndPreviewAgree()
    {
        // ticket-preview first: the reference.
        const QString html = m_dir.filePath(QStringLiteral("ticket.html"));
        QFile file(html);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kTicket.toUtf8());
        // Closing flushes the buffered text before the other process opens the file.
        file.close();
        QStringList arguments{QStringLiteral("--printer"), QStringLiteral("typical")};
        // The type already went in through --printer. The other four lines become pairs such as
        // --set customWidth=80, and the empty piece after the last line break is dropped.
        for (const QString &line : kPrinter.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (!line.startsWith(QLatin1String("printerType")))
                arguments << QStringLiteral("--set") << line;
        const QString previewPdf = m_dir.filePath(QStringLiteral("preview.pdf"));
        QProcess preview;
        preview.start(QStringLiteral(TICKET_PREVIEW_BIN), arguments << html << previewPdf);
        QVERIFY(preview.waitForFinished(30000));
        QVERIFY2(preview.exitCode() == 0, preview.readAllStandardError().constData());
        const Page reference = readPage(previewPdf);
        // Guards against two empty pages comparing equal. The ticket has 22 words separated by
        // spaces, so more than 15 shows that most of the text was found.
        QVERIFY2(reference.words.size() > 15, qPrintable(reference.words.join(QLatin1Char('|'))));
        // The list search matches whole entries, hence the ".*" to cover the coordinates after the
        // word.
        QVERIFY(reference.words.indexOf(QRegularExpression(QStringLiteral("A017 .*"))) >= 0);

        for (const int dpi : {0, 96, 144}) {
            Page page;
            QString why;
            QVERIFY2(agentPage(dpi, &page, &why), qPrintable(why));
            const QString where = dpi ? QStringLiteral("a display of %1 dpi").arg(dpi) : QStringLiteral("no display");
            QVERIFY2(page.size == reference.size,
                     qPrintable(QStringLiteral("%1: %2, preview %3").arg(where, page.size, reference.size)));
            // The lists are compared in pdftotext's order, so a missing, extra or reordered word
            // fails as well as a moved one.
            QVERIFY2(page.words == reference.words,
                     qPrintable(QStringLiteral("%1:\n%2\npreview:\n%3").arg(where, page.words.join(QLatin1Char('|')),
                                                                           reference.words.join(QLatin1Char('|')))));
        }
    }
};

// The test process needs no display of its own, since the pages are made by child processes.
QTEST_GUILESS_MAIN(TestE2eSamePage)
#include "tst_e2e_samepage.moc"
