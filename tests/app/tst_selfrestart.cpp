// The restart from the window replaces the process: the same process id under the same parent,
// so a supervising script (tools/run-agent, a systemd unit) keeps waiting for it and its
// termination request still reaches it; nothing of the old process (its lock, its descriptors)
// is left to the new one.
#include "testtime.h"

#include <QtTest>

#include <csignal>

namespace {
const char *const childPath = VDS_BINARY_DIR "/tests/bin/selfrestart_child";
}

class TestSelfRestart : public QObject
{
    Q_OBJECT

private slots:
    void supervisorKeepsTheRestartedProcess();
};

void TestSelfRestart::supervisorKeepsTheRestartedProcess()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath("runs.txt");
    // As tools/run-agent starts the agent: in the background, tied to the script by the
    // parent-death signal, the script waiting for it.
    QProcess supervisor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("RECORDER_OUT", out);
    env.insert("LOCK_FOLDER", dir.path());
    supervisor.setProcessEnvironment(env);
    supervisor.start("bash", {"-c", "setpriv --pdeathsig TERM -- \"$0\" -devid 5 & agent=$!; echo \"agent $agent\"; "
                                    "status=0; wait $agent || status=$?; echo \"status $status\"",
                              QString::fromLocal8Bit(childPath)});
    QVERIFY(supervisor.waitForStarted());
    auto runs = [&out] {
        QFile file(out);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                              : QStringList();
    };
    QTRY_COMPARE_WITH_TIMEOUT(runs().size(), 2, TestTime::scaled(5000));
    QTRY_VERIFY(supervisor.canReadLine());
    const QString started = QString::fromUtf8(supervisor.readLine()).trimmed();
    const QStringList first = runs().at(0).split(' ');
    const QStringList second = runs().at(1).split(' ');
    QCOMPARE(started, "agent " + first.at(0));
    QCOMPARE(second.at(0), first.at(0)); // the same process
    QCOMPARE(second.mid(2), (QStringList{"[-devid]", "[5]", "[-showwindow]"}));
    // Every descriptor the old image had open was closed on the exec.
    QVERIFY2(second.at(1).toInt() <= first.at(1).toInt(), qPrintable(second.at(1) + " > " + first.at(1)));

    // The restarted one holds the lock (it did not give up and exit 3) and is still waited for.
    QTest::qWait(300); // a refused lock would have ended it by now
    QCOMPARE(supervisor.state(), QProcess::Running);
    QVERIFY(!supervisor.canReadLine());
    QCOMPARE(::kill(pid_t(first.at(0).toInt()), SIGTERM), 0);
    QVERIFY(supervisor.waitForFinished(TestTime::scaled(5000)));
    QCOMPARE(QString::fromUtf8(supervisor.readAll()).trimmed(), QString("status 0"));
}

QTEST_GUILESS_MAIN(TestSelfRestart)
#include "tst_selfrestart.moc"
