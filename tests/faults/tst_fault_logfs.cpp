// The log folder turned read-only, and its file system filled up, while the real agent runs:
// it goes on receiving and printing tickets, keeps its console log, and writes its day file
// again once the file system is writable. The log folder is a small tmpfs of its own, mounted
// in a mount namespace private to this test, so nothing stays mounted even if the test dies.
#include "agentprocess.h"
#include "faultsupport.h"
#include "nodepeer.h"
#include "testtime.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray dayLog(const QString &folder)
{
    QByteArray all;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*-VortaDevService.log")}, QDir::Files, QDir::Name))
        all += readAll(dir.filePath(name));
    return all;
}

// A tmpfs at a folder; unmounted by the destructor.
class SmallTmpfs
{
public:
    ~SmallTmpfs() { unmount(); }
    bool mount(const QString &folder, const QByteArray &options)
    {
        m_folder = QFile::encodeName(folder);
        m_options = options;
        m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, m_options.constData()) == 0;
        return m_mounted;
    }
    // Remounting fails with EBUSY while the agent has its log file open for a line; try again.
    bool remount(bool readOnly)
    {
        for (int i = 0; i < 500; ++i) {
            if (::mount(nullptr, m_folder.constData(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0),
                        m_options.constData()) == 0)
                return true;
            if (errno != EBUSY)
                return false;
            QThread::msleep(2);
        }
        return false;
    }
    void unmount()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
        m_mounted = false;
    }

private:
    QByteArray m_folder;
    QByteArray m_options;
    bool m_mounted = false;
};

// Fills the file system holding file until the kernel refuses more with ENOSPC.
bool fill(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}
} // namespace

class FaultLogFsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void goesOnPrinting_data();
    void goesOnPrinting();
};

void FaultLogFsTest::initTestCase()
{
    if (::geteuid() != 0)
        QFAIL("these tests mount a tmpfs: run them as root");
    // A mount namespace of this process (inherited by the agent), not propagated to the machine.
    QVERIFY2(::unshare(CLONE_NEWNS) == 0, std::strerror(errno));
    QVERIFY2(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, std::strerror(errno));
    Faults::usePrivateNetwork();
}

void FaultLogFsTest::goesOnPrinting_data()
{
    QTest::addColumn<bool>("readOnly"); // otherwise: full
    QTest::newRow("log folder made read-only") << true;
    QTest::newRow("log file system full") << false;
}

void FaultLogFsTest::goesOnPrinting()
{
    QFETCH(bool, readOnly);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString logs = work.filePath(QStringLiteral("logs"));
    const QString tickets = work.filePath(QStringLiteral("tickets"));
    QVERIFY(QDir().mkpath(logs));
    SmallTmpfs tmpfs;
    QVERIFY2(tmpfs.mount(logs, "size=256k,mode=0755"), std::strerror(errno));

    NodePeer broker(QStringLiteral("broker.js"));
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    AgentProcess agent;
    QVERIFY(agent.writeIni("[Common]\nserverPort=" + QByteArray::number(broker.port())
                           + "\nbrowserstart=false\n[Log]\nlogPath=" + logs.toUtf8()
                           + "\n[Printer]\nprinterType=typical\noutputFile=" + tickets.toUtf8() + "\n"));
    QVERIFY2(agent.start(), qPrintable(agent.errorString()));
    QVERIFY2(broker.waitFor(PeerEvents::isEvent(QStringLiteral("subscribe")), 15000), qPrintable(broker.errorString()));
    const auto publish = [&](int number) {
        return broker.command(PeerEvents::cmd(QStringLiteral("publish"),
                                              {{QStringLiteral("destination"), QStringLiteral("/device/1/command")},
                                               {QStringLiteral("body"), Faults::ticketBody(number)}}));
    };
    QVERIFY(publish(1));
    QTRY_COMPARE_WITH_TIMEOUT(Faults::fileCount(tickets), 1, TestTime::scaled(15000));
    QTRY_VERIFY_WITH_TIMEOUT(dayLog(logs).contains("TICKET-1-END"), TestTime::scaled(5000));

    if (readOnly)
        QVERIFY2(tmpfs.remount(true), std::strerror(errno));
    else
        QVERIFY(fill(logs + QStringLiteral("/filler")));
    const QByteArray logBefore = dayLog(logs);

    for (int n = 2; n <= 6; ++n)
        QVERIFY2(publish(n), qPrintable(broker.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(Faults::fileCount(tickets), 6, TestTime::scaled(20000));
    QVERIFY(agent.isRunning());
    // The console still carries every line the file could not take.
    const QString stdoutFile = agent.configFolder() + QStringLiteral("/../../stdout.txt");
    QTRY_VERIFY_WITH_TIMEOUT(readAll(stdoutFile).contains("TICKET-6-END"), TestTime::scaled(5000));
    if (readOnly)
        QCOMPARE(dayLog(logs), logBefore);
    else
        QVERIFY(!dayLog(logs).contains("TICKET-6-END"));

    // Writable again: the day file takes new lines without a restart.
    if (readOnly)
        QVERIFY2(tmpfs.remount(false), std::strerror(errno));
    else
        QVERIFY(QFile::remove(logs + QStringLiteral("/filler")));
    QVERIFY(publish(7));
    QTRY_COMPARE_WITH_TIMEOUT(Faults::fileCount(tickets), 7, TestTime::scaled(15000));
    QTRY_VERIFY_WITH_TIMEOUT(dayLog(logs).contains("TICKET-7-END"), TestTime::scaled(5000));
    QCOMPARE(Faults::printedTickets(tickets), (QMap<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}));
    QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
}

QTEST_GUILESS_MAIN(FaultLogFsTest)
#include "tst_fault_logfs.moc"
