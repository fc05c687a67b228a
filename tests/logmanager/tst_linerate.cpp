// Lines of one kind beyond their rate: counted, and summarised when their window ends, on a
// clock the test sets.
#include "linerate.h"
#include "logtestsupport.h"

#include <QtTest>

namespace {
// Offsets in the rows are milliseconds from this instant, so 1000 means 12:00:01.000.
const QDateTime kStart(QDate(2024, 3, 14), QTime(12, 0));

QStringList g_messages;
// Qt takes the handler as a plain function pointer, so the texts go to a namespace-level list,
// which sharedKinds() clears before use.
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages << message;
}
} // namespace

class TstLineRate : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void admit_data();
    void admit();
    void dueSummary_data();
    void dueSummary();
    void sharedKinds();
};

void TstLineRate::defaults()
{
    QCOMPARE(LineRate::DefaultLines, 20);
    QCOMPARE(LineRate::DefaultWindowMs, qint64(60000));
    QCOMPARE(LineRate::SummaryCheckMs, 5000);
    LineRate rate(QStringLiteral("ERROR frames"));
    QString summary;
    // Calls 0 to 19 are admitted and 20 to 24 counted, which gives the 5 of the summary below.
    for (int i = 0; i < 25; ++i)
        QCOMPARE(rate.admit(kStart.addMSecs(i), &summary), i < 20);
    QVERIFY(summary.isEmpty());
    // Exactly 60000 ms after the first line the window is already over: this line opens the next
    // one and brings the summary with it.
    QVERIFY(rate.admit(kStart.addSecs(60), &summary));
    QCOMPARE(summary, QStringLiteral("5 more ERROR frames in the last 60 s"));
}

// "+" a line admitted, "-" a line counted, "[n]" the summary of n lines handed out before it.
void TstLineRate::admit_data()
{
    QTest::addColumn<QVector<qint64>>("offsets");
    QTest::addColumn<QString>("trace");
    QTest::newRow("within the rate") << QVector<qint64>{0, 10, 20} << QStringLiteral("+++");
    QTest::newRow("beyond the rate counted") << QVector<qint64>{0, 1, 2, 3, 4} << QStringLiteral("+++--");
    QTest::newRow("summary before the first line of the next window")
        << QVector<qint64>{0, 1, 2, 3, 4, 1000} << QStringLiteral("+++--[2]+");
    // The window opened at 500 ends at 1500, so 1499 is the fourth line and counted, while 1500
    // hands out "[1]" and opens a window that takes 1501 and 1502 before 1503 is counted.
    QTest::newRow("the window runs from its first line")
        << QVector<qint64>{500, 501, 502, 1499, 1500, 1501, 1502, 1503} << QStringLiteral("+++-[1]+++-");
    QTest::newRow("no summary when nothing was counted") << QVector<qint64>{0, 1, 5000, 5001} << QStringLiteral("++++");
    QTest::newRow("a clock set back starts a new window")
        << QVector<qint64>{0, 1, 2, 3, -5000} << QStringLiteral("+++-[1]+");
}

void TstLineRate::admit()
{
    QFETCH(QVector<qint64>, offsets);
    QFETCH(QString, trace);
    LineRate rate(QStringLiteral("frames"), 3, 1000);
    QString seen;
    for (const qint64 offset : offsets) {
        // A fresh string for each line, so a summary found here came from this very call.
        QString summary;
        const bool admitted = rate.admit(kStart.addMSecs(offset), &summary);
        if (!summary.isEmpty()) {
            QVERIFY2(summary.endsWith(QLatin1String(" more frames in the last 1 s")), qPrintable(summary));
            // The first word is the count: "2 more frames in the last 1 s" becomes "[2]".
            seen += QStringLiteral("[%1]").arg(summary.section(QLatin1Char(' '), 0, 0));
        }
        seen += admitted ? QLatin1Char('+') : QLatin1Char('-');
    }
    QCOMPARE(seen, trace);
}

void TstLineRate::dueSummary_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<QString>("summary");
    QTest::newRow("window not over") << 5 << qint64(999) << QString();
    QTest::newRow("window over") << 5 << qint64(1000) << QStringLiteral("2 more frames in the last 1 s");
    QTest::newRow("nothing counted") << 3 << qint64(5000) << QString();
}

void TstLineRate::dueSummary()
{
    QFETCH(int, lines);
    QFETCH(qint64, at);
    QFETCH(QString, summary);
    LineRate rate(QStringLiteral("frames"), 3, 1000);
    // The offsets stay within one window, so no summary falls due and none has to be received.
    for (int i = 0; i < lines; ++i)
        rate.admit(kStart.addMSecs(i), nullptr);
    QCOMPARE(rate.takeDueSummary(kStart.addMSecs(at)), summary);
    // Handed out once: the next line starts afresh, without the same summary again.
    QString again;
    // Only a row that took a summary must have this line admitted; the other rows pass with either
    // answer.
    QVERIFY(rate.admit(kStart.addMSecs(at + 1), &again) || summary.isEmpty());
    if (!summary.isEmpty())
        QVERIFY(again.isEmpty());
}

void TstLineRate::sharedKinds()
{
    FakeClock clock(kStart);
    g_messages.clear();
    // The summaries are logged as Qt messages, so a handler of the test's own collects them. It is
    // taken out again before the comparisons, because a failing one returns from the function at
    // once.
    const QtMessageHandler previous = qInstallMessageHandler(&keepMessage);
    int admitted = 0;
    for (int i = 0; i < 30; ++i)
        admitted += LineRate::admit(QStringLiteral("RECEIPT frames")) ? 1 : 0;
    // Another kind has a rate of its own.
    const bool other = LineRate::admit(QStringLiteral("unparsed frames"));
    clock.set(kStart.addSecs(59));
    LineRate::logDueSummaries();
    const QStringList beforeWindowEnd = g_messages;
    clock.set(kStart.addSecs(60));
    LineRate::logDueSummaries();
    // The repeated call at the same instant must add nothing. 30 lines less the 20 admitted leave
    // one summary of 10, and the other kind, with its single line, gets none.
    LineRate::logDueSummaries();
    qInstallMessageHandler(previous);

    QCOMPARE(admitted, LineRate::DefaultLines);
    QVERIFY(other);
    QCOMPARE(beforeWindowEnd, QStringList());
    QCOMPARE(g_messages, QStringList{QStringLiteral("10 more RECEIPT frames in the last 60 s")});
}

QTEST_GUILESS_MAIN(TstLineRate)
#include "tst_linerate.moc"
