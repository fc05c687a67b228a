// A private CUPS scheduler for tests: its own configuration, spool and socket under a
// temporary folder, CUPS_SERVER pointing at it for this process, stopped by stop() or the
// destructor. Start it in initTestCase and stop it in cleanupTestCase; each test
// executable gets its own, so tests run in parallel.
#pragma once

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

#include <grp.h>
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

    // Writes the configuration, starts cupsd and waits until it answers. On failure returns
    // false and says why (and what to install) in error.
    bool start(QString *error)
    {
        const QString cupsd = QStringLiteral("/usr/sbin/cupsd");
        if (!QFileInfo(cupsd).isExecutable())
            return fail(error, QStringLiteral("cupsd not found: install the Debian package cups"));
        if (!m_root.isValid())
            return fail(error, QStringLiteral("no temporary folder"));
        const QString r = m_root.path();
        // The scheduler's filters run as lp and must reach the folders below.
        ::chmod(QFile::encodeName(r).constData(), 0755);
        for (const char *sub : {"etc", "run", "spool", "cache", "state", "log", "bin", "bin/backend", "out"})
            QDir(r).mkpath(QString::fromLatin1(sub));
        QDir(r).mkpath(QStringLiteral("tmp"));
        const QByteArray tmp = QFile::encodeName(r + QStringLiteral("/tmp"));
        if (struct group *lp = getgrnam("lp"))
            if (::chown(tmp.constData(), 0, lp->gr_gid) != 0)
                return fail(error, QStringLiteral("cannot hand the spool's temporary folder to group lp"));
        ::chmod(tmp.constData(), 01770);
        ::chmod(QFile::encodeName(r + QStringLiteral("/out")).constData(), 0777);

        // ServerBin of links to the system's programs, so test backends can be added here.
        for (const char *sub : {"filter", "daemon", "cgi-bin", "notifier", "driver", "monitor"})
            QFile::link(QStringLiteral("/usr/lib/cups/") + QString::fromLatin1(sub),
                        r + QStringLiteral("/bin/") + QString::fromLatin1(sub));
        const QDir backends(QStringLiteral("/usr/lib/cups/backend"));
        for (const QString &name : backends.entryList(QDir::Files | QDir::System))
            QFile::link(backends.filePath(name), r + QStringLiteral("/bin/backend/") + name);
        QFile::link(QStringLiteral(VDS_SOURCE_DIR "/tests/cups/vdstest-backend"),
                    r + QStringLiteral("/bin/backend/vdstest"));

        if (!write(r + QStringLiteral("/etc/cups-files.conf"),
                   QStringLiteral("ServerRoot %1/etc\nServerBin %1/bin\nRequestRoot %1/spool\n"
                                  "StateDir %1/state\nCacheDir %1/cache\nTempDir %1/tmp\n"
                                  "AccessLog %1/log/access_log\nErrorLog %1/log/error_log\n"
                                  "PageLog %1/log/page_log\nSystemGroup root\nUser lp\nGroup lp\n"
                                  "FileDevice Yes\nDataDir /usr/share/cups\n")
                       .arg(r))
            || !write(r + QStringLiteral("/etc/cupsd.conf"),
                      QStringLiteral("Listen %1/run/cups.sock\nBrowsing No\nWebInterface No\n"
                                     "DefaultAuthType None\nLogLevel info\nMaxJobs 0\n"
                                     "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                     "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                     "    Allow all\n  </Limit>\n</Policy>\n")
                          .arg(r)))
            return fail(error, QStringLiteral("cannot write the scheduler configuration"));

        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(cupsd, {QStringLiteral("-f"), QStringLiteral("-c"), r + QStringLiteral("/etc/cupsd.conf"),
                                QStringLiteral("-s"), r + QStringLiteral("/etc/cups-files.conf")});
        if (!m_process.waitForStarted(5000))
            return fail(error, QStringLiteral("cupsd did not start: ") + m_process.errorString());
        qputenv("CUPS_SERVER", QFile::encodeName(socketPath()));

        QDeadlineTimer deadline(10000);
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

    void stop()
    {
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
        QDeadlineTimer deadline(timeoutMs);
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
};
