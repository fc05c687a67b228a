// The two shared libraries export exactly their C interface and nothing of their insides.
#include <QProcess>
#include <QtTest>

class TestKvrExports : public QObject
{
    Q_OBJECT

private slots:
    void exportsExactlyTheInterface_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("KvrStatusBack") << QStringLiteral(KVR_STATUSBACK_LIB)
            << QStringList{"BidiCancelCallBackFunction", "BidiCancelStatusBack", "BidiCloseMonPrinter",
                           "BidiGetStatus", "BidiOpenMonPrinter", "BidiOpenMonPrinterW",
                           "BidiSetCallBackFunction", "BidiSetStatusBackFunction"};
        QTest::newRow("KvrDC") << QStringLiteral(KVR_DC_LIB)
                               << QStringList{"ConnectPrinterW", "DisconnectPrinter"};
    }
    void exportsExactlyTheInterface()
    {
        QFETCH(QString, library);
        QFETCH(QStringList, names);
        QProcess nm;
        nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), library});
        QVERIFY2(nm.waitForFinished(10000), "nm not found: install the Debian package binutils");
        QCOMPARE(nm.exitCode(), 0);
        QStringList exported;
        const QStringList lines = QString::fromLocal8Bit(nm.readAllStandardOutput()).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (fields.size() == 3)
                exported << fields[2];
        }
        exported.sort();
        QCOMPARE(exported, names);
        for (const QString &line : lines) {
            const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (fields.size() == 3)
                QVERIFY2(fields[1] == QLatin1String("T"), qPrintable(line));  // functions, not data
        }
    }
};

QTEST_GUILESS_MAIN(TestKvrExports)
#include "tst_kvrexports.moc"
