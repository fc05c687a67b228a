// The single-instance lock: held, refused to a second holder with the holder named, taken over
// from a dead agent, and moved to the temporary folder when the configuration folder cannot
// hold it.
#include "instancelock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestInstanceLock : public QObject
{
    Q_OBJECT

private slots:
    void secondHolderIsRefusedAndToldTheFirst();
    void waitsForTheHolderToLetGo();
    void lockOfADeadAgentIsTakenOver();
    void unusableFolderFallsBackToTemp();
};

void TestInstanceLock::secondHolderIsRefusedAndToldTheFirst()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    InstanceLock first(dir.path());
    QVERIFY(first.acquire(0));
    QCOMPARE(first.fileName(), dir.filePath(QStringLiteral("VortaDevService.lock")));
    InstanceLock second(dir.path());
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!second.acquire(300));
    QVERIFY(waited.elapsed() >= 290);
    QCOMPARE(second.holder(),
             QStringLiteral("pid %1 on host %2").arg(QCoreApplication::applicationPid()).arg(QSysInfo::machineHostName()));
}

void TestInstanceLock::waitsForTheHolderToLetGo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto first = std::make_unique<InstanceLock>(dir.path());
    QVERIFY(first->acquire(0));
    // The old agent lets go while the new one waits.
    QTimer::singleShot(400, [&first] { first.reset(); });
    InstanceLock second(dir.path());
    QElapsedTimer waited;
    waited.start();
    bool got = false;
    while (!got && !waited.hasExpired(3000)) {
        QCoreApplication::processEvents(); // the timer above must run between tries
        got = second.acquire(50);
    }
    QVERIFY(got);
    QVERIFY(waited.elapsed() >= 350);
}

void TestInstanceLock::lockOfADeadAgentIsTakenOver()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // What an agent that lost power left behind: its pid, name and host; no such process now.
    QFile stale(dir.filePath(QStringLiteral("VortaDevService.lock")));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("2147483000\nVortaDevService\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    stale.close();
    InstanceLock lock(dir.path());
    QVERIFY(lock.acquire(0));
}

void TestInstanceLock::unusableFolderFallsBackToTemp()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A file where the folder should be: no lock can live there.
    QFile blocker(dir.filePath(QStringLiteral("config")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString folder = dir.filePath(QStringLiteral("config/VortaDevService"));
    InstanceLock first(folder);
    QVERIFY(first.acquire(0));
    QVERIFY2(first.fileName().startsWith(QDir::tempPath()), qPrintable(first.fileName()));
    // Named after the folder: the same configuration meets the same lock.
    InstanceLock second(folder);
    QCOMPARE(second.fileName(), first.fileName());
    QVERIFY(!second.acquire(0));
}

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "tst_instancelock.moc"
