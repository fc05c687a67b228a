// The status module unloaded (dlclose) or the process ended (exit) while it polls: on Linux the
// polling thread is stopped and joined before the library's code goes, so no callback comes
// after it and the process ends with its own exit code.
#include "privatecupsd.h"

#include <QElapsedTimer>
#include <QtTest>

class TestKvrUnload : public QObject
{
    Q_OBJECT

    PrivateCupsd m_cupsd;
    const QString kQueue = QStringLiteral("KvrUnload");

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_cupsd.start(&error), qPrintable(error));
        QVERIFY(m_cupsd.run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), kQueue, QStringLiteral("-v"),
                                                       QStringLiteral("file:///dev/null"), QStringLiteral("-E")}));
    }

    void pollingStopsFirst_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("dlclose while polling") << QStringLiteral("dlclose");
        QTest::newRow("exit while polling") << QStringLiteral("exit");
    }

    void pollingStopsFirst()
    {
        QFETCH(QString, mode);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The module's state stays in place when the library is unloaded (by design, see
        // docs/reliability.md), which a leak checker reports after dlclose; this test is about
        // the polling thread.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (env.contains(QStringLiteral("ASAN_OPTIONS")))
            env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        child.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        child.start(QStringLiteral(KVR_UNLOAD_CHILD), {QStringLiteral(KVR_STATUSBACK_LIB), mode, kQueue});
        QVERIFY(child.waitForFinished(10000));
        const QString report = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(report));
        QVERIFY2(!report.contains(QLatin1String("FAIL")) && report.count(QLatin1String("ok ")) >= 6, qPrintable(report));
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestKvrUnload)
#include "tst_kvrunload.moc"
