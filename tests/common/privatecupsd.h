// A private CUPS scheduler for tests: its own configuration, spool and socket under a
// temporary folder, CUPS_SERVER pointing at it for this process, stopped by stop() or the
// destructor. Start it in initTestCase and stop it in cleanupTestCase; each test
// executable gets its own, so tests run in parallel.
#pragma once

#include "testtime.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

class PrivateCupsd
{
public:
    PrivateCupsd() = default;
    PrivateCupsd(const PrivateCupsd &) = delete;
    PrivateCupsd &operator=(const PrivateCupsd &) = delete;
    ~PrivateCupsd() { stop(); }

    QString root() const { return m_root.path(); }
    QString socketPath() const { return m_root.filePath(QStringLiteral("run/cups.sock")); }

    // Starts the scheduler (tools/private-cupsd writes its configuration) and waits until it
    // answers. On failure returns false and says why (and what to install) in error.
    bool start(QString *error)
    {
        if (!QFileInfo(QStringLiteral("/usr/sbin/cupsd")).isExecutable())
            return fail(error, QStringLiteral("cupsd not found: install the Debian package cups"));
        if (!m_root.isValid())
            return fail(error, QStringLiteral("no temporary folder"));
        const QString r = m_root.path();
        // Where cups-pdf queues of the tests write, as lp.
        QDir(r).mkpath(QStringLiteral("out"));
        ::chmod(QFile::encodeName(r + QStringLiteral("/out")).constData(), 0777);

        // The script ends by running cupsd in its place: this process is the scheduler.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(VDS_SOURCE_DIR "/tools/private-cupsd"),
                        {r, QStringLiteral("vdstest=" VDS_SOURCE_DIR "/tests/cups/vdstest-backend")});
        if (!m_process.waitForStarted(5000))
            return fail(error, QStringLiteral("cupsd did not start: ") + m_process.errorString());
        qputenv("CUPS_SERVER", QFile::encodeName(socketPath()));

        QDeadlineTimer deadline(TestTime::scaled(10000));
        while (!deadline.hasExpired()) {
            QString out;
            if (run(QStringLiteral("lpstat"), {QStringLiteral("-r")}, &out) && out.contains(QLatin1String("is running")))
                return true;
            if (m_process.state() != QProcess::Running)
                break;
            QThread::msleep(50);
        }
        const QString log = QString::fromLocal8Bit(m_process.readAll());
        stop();
        return fail(error, QStringLiteral("cupsd does not answer: ") + log);
    }

    // The scheduler hung: stopped by SIGSTOP, its socket still accepting, nothing answered
    // until resume(). stop() (and so the destructor) resumes it first, so a failed test
    // leaves no stopped scheduler behind.
    bool pause()
    {
        if (m_process.state() != QProcess::Running || ::kill(pid_t(m_process.processId()), SIGSTOP) != 0)
            return false;
        m_paused = true;
        return true;
    }
    bool resume()
    {
        if (!m_paused)
            return true;
        m_paused = false;
        return m_process.state() == QProcess::Running && ::kill(pid_t(m_process.processId()), SIGCONT) == 0;
    }
    bool isPaused() const { return m_paused; }

    void stop()
    {
        resume();
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
        for (const QString &file : qAsConst(m_pdfConfigs))
            QFile::remove(file);
        m_pdfConfigs.clear();
        if (qgetenv("CUPS_SERVER") == QFile::encodeName(socketPath()))
            qunsetenv("CUPS_SERVER");
    }

    // Runs a CUPS client program against this scheduler; true when it exits with 0.
    bool run(const QString &program, const QStringList &arguments, QString *output = nullptr) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CUPS_SERVER"), socketPath());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
            return false;
        }
        if (output)
            *output = QString::fromLocal8Bit(process.readAll());
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // A cups-pdf queue writing its PDF files into outFolder. cups-pdf reads its configuration
    // only from /etc/cups, so a uniquely named file is written there and removed by stop().
    bool addPdfQueue(const QString &queue, const QString &outFolder, QString *error)
    {
        return addPdfQueue(queue, outFolder, 0, error);
    }

    // The same with the driver's hardware margins (PPD "*HWMargins", in points on every side),
    // as many roll-paper drivers have them: the least margin the toolkit lets a page have.
    bool addPdfQueue(const QString &queue, const QString &outFolder, int hwMarginPt, QString *error)
    {
        QStringList model{QStringLiteral("-m"), QStringLiteral("lsb/usr/cups-pdf/CUPS-PDF_opt.ppd")};
        if (hwMarginPt > 0) {
            QFile stock(QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd"));
            if (!stock.open(QIODevice::ReadOnly))
                return fail(error, QStringLiteral("cups-pdf's PPD not found: install the Debian package printer-driver-cups-pdf"));
            QString ppd = QString::fromLatin1(stock.readAll());
            const QString margins = QStringLiteral("*HWMargins: %1 %1 %1 %1").arg(hwMarginPt);
            if (!ppd.contains(QLatin1String("*HWMargins: 0 0 0 0")))
                return fail(error, QStringLiteral("cups-pdf's PPD has no *HWMargins line to change"));
            ppd.replace(QLatin1String("*HWMargins: 0 0 0 0"), margins);
            const QString file = m_root.filePath(queue + QStringLiteral(".ppd"));
            if (!write(file, ppd))
                return fail(error, QStringLiteral("cannot write ") + file);
            model = QStringList{QStringLiteral("-P"), file};
        }
        if (!QFileInfo::exists(QStringLiteral("/usr/lib/cups/backend/cups-pdf")))
            return fail(error, QStringLiteral("cups-pdf not found: install the Debian package printer-driver-cups-pdf"));
        QDir().mkpath(outFolder);
        ::chmod(QFile::encodeName(outFolder).constData(), 0777);
        const QString unique = QStringLiteral("vds%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
        const QString config = QStringLiteral("/etc/cups/cups-pdf-%1.conf").arg(unique);
        QDir(root()).mkpath(QStringLiteral("spool/cups-pdf"));
        if (!write(config, QStringLiteral("Out %1\nAnonDirName %1\nSpool %2/spool/cups-pdf\nLog %2/log\nGrp lp\n")
                               .arg(outFolder, root())))
            return fail(error, QStringLiteral("cannot write ") + config);
        m_pdfConfigs.append(config);
        QString out;
        if (!run(QStringLiteral("lpadmin"), QStringList{QStringLiteral("-p"), queue, QStringLiteral("-v"),
                                                        QStringLiteral("cups-pdf:/") + unique}
                                                + model + QStringList{QStringLiteral("-E")},
                 &out))
            return fail(error, QStringLiteral("lpadmin failed: ") + out);
        return true;
    }

    // The control folder of a test backend queue (see tests/cups/vdstest-backend): a line per
    // state reason in its file "reasons", and a file "release" that lets a held job finish.
    QString controlFolder(const QString &queue) const
    {
        return m_root.filePath(QStringLiteral("ctl-") + queue);
    }

    // A queue on the test backend. Its control folder lies inside the scheduler's folder,
    // where the backend (running as lp) can read it.
    bool addTestBackendQueue(const QString &queue, QString *error)
    {
        const QString folder = controlFolder(queue);
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0777);
        QString out;
        if (!run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), queue, QStringLiteral("-v"),
                                             QStringLiteral("vdstest:") + folder, QStringLiteral("-m"),
                                             QStringLiteral("raw"), QStringLiteral("-E")},
                 &out))
            return fail(error, QStringLiteral("lpadmin failed: ") + out);
        return true;
    }

    // Waits until the queue holds no job; false on timeout.
    bool waitQueueEmpty(const QString &queue, int timeoutMs = 30000) const
    {
        QDeadlineTimer deadline(TestTime::scaled(timeoutMs));
        while (!deadline.hasExpired()) {
            QString out;
            if (run(QStringLiteral("lpstat"), {QStringLiteral("-o"), queue}, &out) && out.trimmed().isEmpty())
                return true;
            QCoreApplication::processEvents();
            QThread::msleep(100);
        }
        return false;
    }

    QString errorLog() const
    {
        QFile file(m_root.filePath(QStringLiteral("log/error_log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

private:
    static bool write(const QString &path, const QString &text)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        return file.write(text.toUtf8()) >= 0;
    }

    static bool fail(QString *error, const QString &why)
    {
        if (error)
            *error = why;
        return false;
    }

    QTemporaryDir m_root{QDir::tempPath() + QStringLiteral("/vds-cupsd-XXXXXX")};
    QProcess m_process;
    QStringList m_pdfConfigs;
    bool m_paused = false;
};
