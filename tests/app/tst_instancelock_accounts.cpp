// The single-instance lock between processes and accounts: while an agent holds it no other
// process gets it, whichever account it runs as; once that agent is killed (no chance to clean
// up) the next agent takes it at once, again whichever account held it. The other account is
// "nobody", which needs root to switch to; without root the rows with another account skip.
#include "instancelock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {
// A configuration folder nobody can write: it does not exist, as on a kiosk where only the
// package's folder under /etc would, so the lock goes to the temporary folder.
QString missingFolder()
{
    return QStringLiteral("/nonexistent/VortaDevService-lock-test-%1").arg(QCoreApplication::applicationPid());
}

// The child program, copied where every account can run it (the build folder may not be).
QString g_child;

// The child program, run as account ("" for this one).
void startChild(QProcess &child, const QString &account, const QString &mode, const QString &folder)
{
    QStringList arguments{mode, folder};
    QString program = g_child;
    if (!account.isEmpty()) {
        arguments = QStringList{QStringLiteral("--reuid=") + account, QStringLiteral("--regid=nogroup"),
                                QStringLiteral("--clear-groups"), program} + arguments;
        program = QStringLiteral("setpriv");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    child.setProcessEnvironment(env);
    child.start(program, arguments);
}

bool childTries(const QString &account, const QString &folder, int *exitCode)
{
    QProcess child;
    startChild(child, account, QStringLiteral("try"), folder);
    if (!child.waitForFinished(20000))
        return false;
    *exitCode = child.exitCode();
    return child.exitStatus() == QProcess::NormalExit;
}
} // namespace

class TestInstanceLockAccounts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedHolderIsTakenOver_data();
    void killedHolderIsTakenOver();
    void missingFolderIsNotCreated();
    void orderlyEndRemovesTheFile();

private:
    QTemporaryDir m_childDir{QStringLiteral("/tmp/instancelock-child-XXXXXX")};
};

void TestInstanceLockAccounts::initTestCase()
{
    // The children and this process must meet in one temporary folder.
    qputenv("TMPDIR", "/tmp");
    QVERIFY(m_childDir.isValid());
    g_child = m_childDir.filePath(QStringLiteral("instancelock_child"));
    QVERIFY(QFile::copy(QStringLiteral(INSTANCELOCK_CHILD), g_child));
    const auto everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(m_childDir.path(), everyone));
    QVERIFY(QFile::setPermissions(g_child, everyone));
    QFile::remove(InstanceLock(missingFolder()).fileName());
}

void TestInstanceLockAccounts::killedHolderIsTakenOver_data()
{
    QTest::addColumn<QString>("holder");   // the account of the agent that is killed
    QTest::addColumn<QString>("next");     // the account of the agent started after it

    QTest::newRow("same account") << QString() << QString();
    QTest::newRow("this account, then nobody") << QString() << QStringLiteral("nobody");
    QTest::newRow("nobody, then this account") << QStringLiteral("nobody") << QString();
}

void TestInstanceLockAccounts::killedHolderIsTakenOver()
{
    QFETCH(QString, holder);
    QFETCH(QString, next);
    if ((!holder.isEmpty() || !next.isEmpty()) && ::geteuid() != 0)
        QSKIP("switching to another account needs root");
    const QString folder = missingFolder();
    const QString lockFile = InstanceLock(folder).fileName();
    QVERIFY2(lockFile.startsWith(QLatin1String("/tmp/")), qPrintable(lockFile));

    QProcess first;
    startChild(first, holder, QStringLiteral("hold"), folder);
    QVERIFY2(first.waitForReadyRead(20000), qPrintable(first.readAllStandardError()));
    QCOMPARE(first.readLine().trimmed(), QByteArray("held"));

    // Held: the other account is refused, as a second agent must be.
    int code = -1;
    QVERIFY(childTries(next, folder, &code));
    QCOMPARE(code, 1);

    // Killed the way a crash ends it: the lock file stays behind with the dead process's note.
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    QVERIFY(QFileInfo::exists(lockFile));

    QVERIFY(childTries(next, folder, &code));
    QCOMPARE(code, 0);
    if (next.isEmpty()) {
        InstanceLock lock(folder);
        QVERIFY(lock.acquire(0));
    }
    QFile::remove(lockFile);
}

void TestInstanceLockAccounts::missingFolderIsNotCreated()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("VortaWeb/VortaDevService"));
    {
        InstanceLock lock(folder);
        QVERIFY(lock.acquire(0));
        QVERIFY2(!lock.fileName().startsWith(dir.path()), qPrintable(lock.fileName()));
    }
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("VortaWeb"))));
}

void TestInstanceLockAccounts::orderlyEndRemovesTheFile()
{
    // Nothing is left in the configuration folder after an agent ended in order, so removing
    // the package removes the folder.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString fileName;
    {
        InstanceLock lock(dir.path());
        QVERIFY(lock.acquire(0));
        fileName = lock.fileName();
        QVERIFY(QFileInfo::exists(fileName));
    }
    QVERIFY(!QFileInfo::exists(fileName));
}

QTEST_GUILESS_MAIN(TestInstanceLockAccounts)
#include "tst_instancelock_accounts.moc"
