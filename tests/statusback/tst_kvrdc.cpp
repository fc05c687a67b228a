// KvrDC against a private CUPS spooler: a connection succeeds only for a queue the spooler knows.
#include "kvrdc.h"
#include "kvr_queues.h"

#include <QtTest>

namespace {

int32_t connectW(const QString &name)
{
    return ConnectPrinterW(reinterpret_cast<const KvrWChar *>(name.utf16()));
}

} // namespace

class TestKvrDC : public QObject
{
    Q_OBJECT

    PrivateCupsd m_cupsd;

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_cupsd.start(&error), qPrintable(error));
        QVERIFY2(addQueue(m_cupsd, QStringLiteral("kvr-dc"), QStringLiteral("socket://127.0.0.1:9"), &error),
                 qPrintable(error));
    }

    void connectsOnlyKnownQueues_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("connects");
        QTest::newRow("known queue") << QStringLiteral("kvr-dc") << true;
        QTest::newRow("unknown queue") << QStringLiteral("kvr-none") << false;
        QTest::newRow("empty name") << QString() << false;
        QTest::newRow("lone surrogate") << (QStringLiteral("kvr-dc") + QChar(0xD800)) << false;
        QTest::newRow("name with a space") << QStringLiteral("kvr dc") << false;
    }
    void connectsOnlyKnownQueues()
    {
        QFETCH(QString, name);
        QFETCH(bool, connects);
        QCOMPARE(connectW(name) != 0, connects);
        QCOMPARE(DisconnectPrinter(), 1);
    }

    void nullNameFails()
    {
        QCOMPARE(ConnectPrinterW(nullptr), 0);
    }

    void connectFailsWithoutSpooler()
    {
        QVERIFY(connectW(QStringLiteral("kvr-dc")) != 0);
        stopSpooler(m_cupsd);
        QCOMPARE(connectW(QStringLiteral("kvr-dc")), 0);
        QCOMPARE(DisconnectPrinter(), 1);
    }
};

QTEST_GUILESS_MAIN(TestKvrDC)
#include "tst_kvrdc.moc"
