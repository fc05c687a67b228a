// Printing and state reporting through a real CUPS scheduler, driven the way the agent
// drives it: an INI file, the printer manager, commands in and notifications out.
#include "inifixture.h"
#include "pdfcheck.h"
#include "printengine.h"
#include "printerkinds.h"
#include "printermanager.h"
#include "printertimings.h"
#include "privatecupsd.h"
#include "testtime.h"
#include "ticketdocument.h"

#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTextDocument>
#include <QThread>
#include <QtTest>

namespace {

// Numbers the paragraphs from 1. The tests rely on that: the first line becomes part of the job
// title, and the last one proves that the end of the ticket was printed.
QString ticketHtml(int lines)
{
    QString html = QStringLiteral("<html><body>");
    for (int i = 1; i <= lines; ++i)
        html += QStringLiteral("<p>Ticket line %1</p>").arg(i);
    return html + QStringLiteral("</body></html>");
}

// Gives an empty list for a folder that does not exist yet, so tests can poll it before the first
// job has created anything.
QStringList pdfFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
}

// Waits until the thread object is really gone, not merely asked to stop: the QPointer turns null
// when the object is deleted. It has to be taken before stop(). A timeout marks the test as failed
// but returns only from this helper, so the caller carries on.
void stopManager(PrinterManager &manager)
{
    QPointer<QThread> thread = manager.printerThread();
    manager.stop();
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), TestTime::scaled(5000));
}


} // namespace

// One private scheduler serves all tests. Each test writes an INI file, starts a PrinterManager
// that reads it, sends commands, and then looks at the PDF files or the notifications that come
// out. Starting a second manager requires stopManager() for the first, since both would otherwise
// work from the same INI file.
class TestSpoolerPrinting : public QObject
{
    Q_OBJECT

    PrivateCupsd m_cupsd;
    QTemporaryDir m_dir;
    // Folder into which the queue "PDF" delivers. Files stay there for the whole run, so a test
    // that counts them depends on no other test printing to that queue.
    QString m_pdfOut;

    // The page height the ticket must get: its content on an 80 mm roll plus the typical feed.
    // With hardware margins the content is laid out at the printable width, and the page adds
    // the top and bottom margins.
    double expectedHeightMm(const QString &queue, const QString &html, double marginMm = 0)
    {
        // The engine is set up for the queue under test because its resolution depends on the
        // driver, and the layout is measured in dots of that resolution.
        PrintEngine engine;
        engine.setPrinterName(queue);
        engine.setPageSize(QPageSize::Custom);
        engine.setCustomWidth(80);
        TicketDocument document;
        document.setHtml(html);
        // Converts the printable width from millimetres to dots. With margins of 4.94 mm the text
        // gets 80 - 2 * 4.94 = 70.12 mm, so lines may wrap earlier and the page grows longer.
        document.setTextWidth(qRound((80 - 2 * marginMm) / 25.4 * engine.resolution()));
        // The height goes back from dots to millimetres before the feed and the two margins, both
        // already in millimetres, are added.
        return document.size().height() * 25.4 / engine.resolution() + PrinterKinds::of(Typical).feedMm + 2 * marginMm;
    }

private slots:
    void initTestCase()
    {
        // Comes first, before any test writes the INI file or cleanup() deletes it at
        // iniFilePath().
        IniFixture::requirePrivatePath();
        QVERIFY2(PdfCheck::toolsPresent(), "pdfinfo/pdftotext missing: install poppler-utils");
        QString error;
        QVERIFY2(m_cupsd.start(&error), qPrintable(error));
        m_pdfOut = m_cupsd.root() + QStringLiteral("/out/pdf");
        QVERIFY2(m_cupsd.addPdfQueue(QStringLiteral("PDF"), m_pdfOut, &error), qPrintable(error));
        QVERIFY2(m_cupsd.addTestBackendQueue(QStringLiteral("Kiosk"), &error), qPrintable(error));
    }
    void cleanupTestCase() { m_cupsd.stop(); }
    void cleanup()
    {
        PrinterTimings::current() = PrinterTimings();
        // Without this a manager in the next test could start from the settings of the previous
        // one.
        QFile::remove(iniFilePath());
    }

    // Prints forty lines through the spooler and checks size, ink and job name of the resulting
    // PDF. Then the same ticket goes straight to a file, whose page must match the spooled one
    // without a second job appearing.
    void ticketOnPdfQueueIsOnePageOfContentLength()
    {
        IniFixture::writeIni("[Printer]\nprinterType=typical\nprinterName=PDF\npageSize=Custom\ncustomWidth=80\n");
        const QString html = ticketHtml(40);
        const double expected = expectedHeightMm(QStringLiteral("PDF"), html);

        PrinterManager manager;
        manager.start();
        QVERIFY(manager.isStarted());
        manager.startExecuteCommand(QStringLiteral("printtemplate"), QVariantMap{{QStringLiteral("htmlText"), html}});
        // Rendering, spooling and the filter run in other processes, hence the long timeout. On
        // failure the end of the scheduler's log is shown, as the cause is usually found there.
        QTRY_VERIFY2_WITH_TIMEOUT(pdfFiles(m_pdfOut).size() == 1, qPrintable(m_cupsd.errorLog().right(2000)), TestTime::scaled(30000));
        // The file can show up in the folder while it is still being written. An empty queue means
        // that the job is finished and the PDF can be read.
        QVERIFY(m_cupsd.waitQueueEmpty(QStringLiteral("PDF")));
        const QString pdf = QDir(m_pdfOut).filePath(pdfFiles(m_pdfOut).first());
        const QVector<QSizeF> pages = PdfCheck::pageSizesMm(pdf);
        QCOMPARE(pages.size(), 1);
        // cups-pdf rounds page sizes to whole points.
        QVERIFY2(qAbs(pages.first().height() - expected) < 0.8,
                 qPrintable(QStringLiteral("page %1 mm, expected %2 mm").arg(pages.first().height()).arg(expected)));
        // One point is 0.353 mm, so 0.8 mm allows for rounding by about two points but not for a
        // different paper width.
        QVERIFY(qAbs(pages.first().width() - 80) < 0.8);
        // Type 3 fonts: the text cannot be extracted, but the page must carry ink.
        const double ink = PdfCheck::inkShare(pdf, m_dir.filePath(QStringLiteral("ticket")));
        QVERIFY2(ink > 0.005, qPrintable(QString::number(ink)));
        // The job's name at the spooler, "Талон Ticket line 1": cups-pdf names its file after
        // it, each byte beyond ASCII as three octal digits, joined by "_".
        QStringList octal;
        // The first letter is the two bytes D0 A2 in UTF-8 and becomes "320_242". The cast keeps
        // bytes above 127 positive where char is signed; they would otherwise be formatted as
        // negative numbers. Such bytes have three octal digits anyway, so no padding is needed.
        for (const char c : QStringLiteral("Талон").toUtf8())
            octal << QString::number(static_cast<unsigned char>(c), 8);
        const QString title = octal.join(QLatin1Char('_')) + QStringLiteral("_Ticket_line_1");
        // The job number after "-job_" is left open, as it depends on what the scheduler has
        // handled before.
        QVERIFY2(QFileInfo(pdf).fileName().startsWith(title + QStringLiteral("-job_")), qPrintable(pdf + QLatin1Char(' ') + title));

        // The same ticket written to a file has the same page.
        const QString folder = m_dir.filePath(QStringLiteral("files"));
        // The first manager has to be finished before the INI file is replaced and another one is
        // started.
        stopManager(manager);
        // The printer name stays the same on purpose: with outputFile set, the ticket must go to
        // the folder even though a working queue is configured.
        IniFixture::writeIni(QStringLiteral("[Printer]\nprinterType=typical\nprinterName=PDF\npageSize=Custom\n"
                                            "customWidth=80\noutputFile=%1\n").arg(folder).toUtf8());
        PrinterManager fileManager;
        fileManager.start();
        fileManager.startExecuteCommand(QStringLiteral("printtemplate"), QVariantMap{{QStringLiteral("htmlText"), html}});
        QTRY_VERIFY_WITH_TIMEOUT(pdfFiles(folder).size() == 1, TestTime::scaled(10000));
        const QString file = QDir(folder).filePath(pdfFiles(folder).first());
        // Unlike the spooled PDF, this one has extractable text. Polling for the last line also
        // waits until the file has been written completely.
        QTRY_VERIFY_WITH_TIMEOUT(PdfCheck::text(file).contains(QStringLiteral("Ticket line 40")), TestTime::scaled(5000));
        const QVector<QSizeF> filePages = PdfCheck::pageSizesMm(file);
        QCOMPARE(filePages.size(), 1);
        QVERIFY(qAbs(filePages.first().height() - pages.first().height()) < 0.8);
        QVERIFY(qAbs(filePages.first().width() - pages.first().width()) < 0.8);
        stopManager(fileManager);
        // Nothing more reached the spooler.
        QVERIFY(m_cupsd.waitQueueEmpty(QStringLiteral("PDF")));
        // Still the one file from the first half. The queue was waited for beforehand, so a job
        // sent by mistake would have had time to deliver its PDF and raise the count.
        QCOMPARE(pdfFiles(m_pdfOut).size(), 1);
    }

    void driverWithHardwareMarginsGetsOnePage()
    {
        // A roll-paper driver whose PPD gives every page 14 pt (4.94 mm) of margin on each side:
        // the ticket still comes out as one page, its content laid out at the printable width.
        const QString out = m_cupsd.root() + QStringLiteral("/out/margins");
        QString error;
        QVERIFY2(m_cupsd.addPdfQueue(QStringLiteral("Margins"), out, 14, &error), qPrintable(error));
        IniFixture::writeIni("[Printer]\nprinterType=typical\nprinterName=Margins\npageSize=Custom\ncustomWidth=80\n");
        const QString html = ticketHtml(40);
        const double margin = 14 * 25.4 / 72;
        const double expected = expectedHeightMm(QStringLiteral("Margins"), html, margin);

        PrinterManager manager;
        manager.start();
        QVERIFY(manager.isStarted());
        manager.startExecuteCommand(QStringLiteral("printtemplate"), QVariantMap{{QStringLiteral("htmlText"), html}});
        QTRY_VERIFY2_WITH_TIMEOUT(pdfFiles(out).size() == 1, qPrintable(m_cupsd.errorLog().right(2000)), TestTime::scaled(30000));
        QVERIFY(m_cupsd.waitQueueEmpty(QStringLiteral("Margins")));
        const QString pdf = QDir(out).filePath(pdfFiles(out).first());
        const QVector<QSizeF> pages = PdfCheck::pageSizesMm(pdf);
        QCOMPARE(pages.size(), 1);
        QVERIFY2(qAbs(pages.first().height() - expected) < 0.8,
                 qPrintable(QStringLiteral("page %1 mm, expected %2 mm").arg(pages.first().height()).arg(expected)));
        QVERIFY(qAbs(pages.first().width() - 80) < 0.8);
        // cups-pdf embeds Type 3 fonts, whose glyphs pdftotext cannot name; it still finds every
        // line, so none of the forty was lost at the page's end.
        const QStringList lines = PdfCheck::text(pdf).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // pdftotext may put out blank lines and ends a page with a form feed. Neither is a ticket
        // line, so both are left out of the count.
        QStringList textLines;
        for (const QString &line : lines)
            if (!line.trimmed().isEmpty() && line.trimmed() != QLatin1String("\f"))
                textLines << line;
        QCOMPARE(textLines.size(), 40);
        stopManager(manager);
    }

    // Drives the queue through idle, paused, idle and paper out with the CUPS commands and a
    // controllable backend, while the manager polls it. Each step waits until its status has been
    // announced before the next one begins; a state that came and went between two polls would
    // never be seen.
    void stateChangesArriveInOrder()
    {
        // Lets the 50 ms from the INI file through, which the usual floor would replace by the
        // much slower default.
        PrinterTimings::current().minimumStartIntervalMs = 20;
        IniFixture::writeIni("[Printer]\nprinterType=typical\nprinterName=Kiosk\nupdateInterval=50\n");
        const QString ctl = m_cupsd.controlFolder(QStringLiteral("Kiosk"));
        // The release file lets the held job finish. One left over from before would let the job
        // through at once, and the count of 1 might be missed.
        QFile::remove(ctl + QStringLiteral("/release"));

        PrinterManager manager;
        QList<QStringList> statuses;
        QList<int> counts;
        bool offGuiThread = false;
        // Connected before start(), so the first status is not lost. The lists keep all
        // notifications in order of arrival, which the checks at the end depend on.
        connect(&manager, &PrinterManager::objectChanged, this, [&](const QString &name, const QVariant &data) {
            offGuiThread |= QThread::currentThread() != qApp->thread();
            if (name == QLatin1String("onStatusChanged"))
                statuses << data.toStringList();
            else if (name == QLatin1String("onJobsCountChanged"))
                counts << data.toInt();
        });
        manager.start();
        QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 1, TestTime::scaled(5000));
        // The first status is announced even though nothing has changed yet; an empty list means
        // an idle printer without any condition.
        QCOMPARE(statuses.first(), QStringList());

        const QStringList paused{QStringLiteral("PRINTER_STATUS_PAUSED")};
        QVERIFY(m_cupsd.run(QStringLiteral("cupsdisable"), {QStringLiteral("Kiosk")}));
        QTRY_VERIFY_WITH_TIMEOUT(statuses.last() == paused, TestTime::scaled(5000));
        QVERIFY(m_cupsd.run(QStringLiteral("cupsenable"), {QStringLiteral("Kiosk")}));
        QTRY_VERIFY_WITH_TIMEOUT(statuses.last().isEmpty(), TestTime::scaled(5000));

        QFile reasons(ctl + QStringLiteral("/reasons"));
        QVERIFY(reasons.open(QIODevice::WriteOnly));
        reasons.write("+media-empty-error\n");
        // Closed before the job is sent, so that the backend finds the complete line.
        reasons.close();
        QVERIFY(m_cupsd.run(QStringLiteral("lp"), {QStringLiteral("-d"), QStringLiteral("Kiosk"), QStringLiteral("/etc/hostname")}));
        // Asks only whether paper out is among the conditions, since others may be reported while
        // the job is being held.
        QTRY_VERIFY_WITH_TIMEOUT(statuses.last().contains(QStringLiteral("PRINTER_STATUS_PAPER_OUT")), TestTime::scaled(15000));
        QTRY_VERIFY_WITH_TIMEOUT(counts.contains(1), TestTime::scaled(5000));

        QFile release(ctl + QStringLiteral("/release"));
        QVERIFY(release.open(QIODevice::WriteOnly));
        release.close();
        // After the release the list must hold paper out alone: the condition outlasts the job,
        // while the job count returns to 0.
        QTRY_COMPARE_WITH_TIMEOUT(statuses.last(), QStringList{QStringLiteral("PRINTER_STATUS_PAPER_OUT")}, TestTime::scaled(15000));
        QTRY_COMPARE_WITH_TIMEOUT(counts.last(), 0, TestTime::scaled(5000));
        // The direct queries must agree with the last notifications.
        QCOMPARE(manager.getJobsCount(), 0);
        QCOMPARE(manager.getStatus().toStringList(), QStringList{QStringLiteral("PRINTER_STATUS_PAPER_OUT")});

        // The order as the server would see it: idle, paused, idle, then paper out.
        const int pausedAt = statuses.indexOf(paused);
        QVERIFY(pausedAt > 0);
        int idleAgain = -1;
        for (int i = pausedAt + 1; i < statuses.size() && idleAgain < 0; ++i)
            if (statuses.at(i).isEmpty())
                idleAgain = i;
        QVERIFY(idleAgain > pausedAt);
        int paperOut = -1;
        for (int i = idleAgain + 1; i < statuses.size() && paperOut < 0; ++i)
            if (statuses.at(i).contains(QStringLiteral("PRINTER_STATUS_PAPER_OUT")))
                paperOut = i;
        QVERIFY(paperOut > idleAgain);
        // Announced only when something changed: no two equal lists in a row.
        for (int i = 1; i < statuses.size(); ++i)
            QVERIFY2(statuses.at(i) != statuses.at(i - 1), qPrintable(statuses.at(i).join(QLatin1Char(','))));
        QVERIFY(!offGuiThread);

        stopManager(manager);
        // The reason written by the backend stays with the queue after the job, so it is reset by
        // hand. This is done after the manager has stopped, so that it is not polled as one more
        // change.
        QVERIFY(m_cupsd.run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), QStringLiteral("Kiosk"), QStringLiteral("-o"),
                                                        QStringLiteral("printer-state-reasons=none")}));
        QFile::remove(ctl + QStringLiteral("/reasons"));
    }
};

QTEST_MAIN(TestSpoolerPrinting)
#include "tst_spoolerprinting.moc"
