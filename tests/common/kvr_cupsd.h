// A private CUPS spooler for the status module's tests: its own configuration, state and socket
// in a temporary folder, started and stopped by the test. Clients reach it via CUPS_SERVER.
#ifndef KVR_CUPSD_H
#define KVR_CUPSD_H

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

// Builds a folder tree with its own configuration, runs cupsd on it in the foreground and polls
// with lpstat until it answers. Queues are then added by running lpadmin, which finds this spooler
// through the environment variable that start() sets, so start() has to succeed before addQueue().
// The destructor stops cupsd before the folder goes away.
class KvrCupsd
{
public:
    ~KvrCupsd() { stop(); }

    QString socketPath() const { return m_root.path() + QStringLiteral("/run/cups.sock"); }
    QString errorLog() const
    {
        QFile f(m_root.path() + QStringLiteral("/log/error_log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }

    // Starts cupsd and points this process's CUPS clients at it. False with a reason on failure.
    bool start(QString *error)
    {
        // Given a list of folders, findExecutable searches only those and not PATH.
        const QString cupsd = QStandardPaths::findExecutable(QStringLiteral("cupsd"),
                                                            {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (cupsd.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("lpadmin"),
                                   {QStringLiteral("/usr/sbin")}).isEmpty()) {
            *error = QStringLiteral("cupsd or lpadmin not found: install the Debian packages cups and cups-client");
            return false;
        }
        if (!m_root.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        const QString r = m_root.path();
        // QTemporaryDir creates its folder for the owner alone; the lp user needs to pass through
        // it to reach the subfolders.
        chmod(r.toLocal8Bit().constData(), 0755);
        for (const char *sub : {"etc", "run", "spool", "state", "cache", "tmp", "log"})
            QDir(r).mkpath(QString::fromLatin1(sub));
        // cupsd refuses a TempDir that its unprivileged user cannot share.
        const QByteArray tmp = (r + QStringLiteral("/tmp")).toLocal8Bit();
        // Giving the folder to user 0 normally takes root's rights, so start() ends here for an
        // ordinary user. Without a group lp the step is skipped.
        if (struct group *lp = getgrnam("lp")) {
            if (chown(tmp.constData(), 0, lp->gr_gid) != 0) {
                *error = QStringLiteral("chown of the spooler's TempDir failed");
                return false;
            }
        }
        // Owner and group get full access and others none; the sticky bit keeps group members from
        // deleting each other's files.
        chmod(tmp.constData(), 01770);

        // The single arg() replaces every %1, so all the spooler's own paths lie under the
        // temporary folder. FileDevice permits queues whose device is a file: URI.
        const QString files = QStringLiteral(
            "ServerRoot %1/etc\nServerBin /usr/lib/cups\nRequestRoot %1/spool\nStateDir %1/state\n"
            "CacheDir %1/cache\nTempDir %1/tmp\nAccessLog %1/log/access_log\nErrorLog %1/log/error_log\n"
            "PageLog %1/log/page_log\nSystemGroup root\nUser lp\nGroup lp\nFileDevice Yes\n").arg(r);
        // Every operation is allowed without authentication, so lpadmin can add queues without
        // asking for a password.
        const QString conf = QStringLiteral(
            "Listen %1\nBrowsing No\nWebInterface No\nDefaultAuthType None\nLogLevel warn\n"
            "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
            "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n</Policy>\n")
            .arg(socketPath());
        if (!write(r + QStringLiteral("/etc/cups-files.conf"), files)
            || !write(r + QStringLiteral("/etc/cupsd.conf"), conf)) {
            *error = QStringLiteral("cannot write the spooler's configuration");
            return false;
        }

        // Set before any client runs, because the lpstat and lpadmin children inherit it. It
        // applies to the whole test process and stop() leaves it set.
        qputenv("CUPS_SERVER", socketPath().toLocal8Bit());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        // With -f cupsd stays in the foreground and remains this object's child, so state() and
        // terminate() act on the scheduler itself.
        m_process.start(cupsd, {QStringLiteral("-f"), QStringLiteral("-c"), r + QStringLiteral("/etc/cupsd.conf"),
                                QStringLiteral("-s"), r + QStringLiteral("/etc/cups-files.conf")});
        if (!m_process.waitForStarted(5000)) {
            *error = QStringLiteral("cupsd did not start: ") + m_process.errorString();
            return false;
        }
        QElapsedTimer t;
        t.start();
        // The limit is checked only between rounds, so an lpstat begun just before 10 s can extend
        // the wait by up to 5 s.
        while (t.elapsed() < 10000) {
            if (m_process.state() != QProcess::Running) {
                *error = QStringLiteral("cupsd ended at once: ") + errorLog();
                return false;
            }
            QProcess lpstat;
            lpstat.setStandardOutputFile(QProcess::nullDevice());
            lpstat.setStandardErrorFile(QProcess::nullDevice());
            lpstat.start(QStringLiteral("lpstat"), {QStringLiteral("-r")});
            // A timeout, a crash or a nonzero exit code just leads to another round.
            if (lpstat.waitForFinished(5000) && lpstat.exitStatus() == QProcess::NormalExit && lpstat.exitCode() == 0)
                return true;
            QThread::msleep(20);  // cupsd is usually ready within 0.1 s
        }
        *error = QStringLiteral("cupsd not ready after 10 s: ") + errorLog();
        return false;
    }

    // A raw queue with the given device URI, enabled and accepting jobs.
    bool addQueue(const QString &name, const QString &deviceUri, QString *error)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // The place of -E matters: after -p it enables the queue and accepts jobs, before it would
        // ask for encryption.
        p.start(QStringLiteral("lpadmin"), {QStringLiteral("-p"), name, QStringLiteral("-v"), deviceUri,
                                            QStringLiteral("-E")});
        // With the channels merged, readAll() below also returns what lpadmin wrote to its error
        // output.
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            *error = QStringLiteral("lpadmin for %1 failed: %2").arg(name, QString::fromLocal8Bit(p.readAll()));
            return false;
        }
        return true;
    }

    void stop()
    {
        // Makes a repeated call harmless, such as the destructor's after an explicit stop().
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        // cupsd has five seconds to shut down in order before it is killed; the last wait collects
        // the killed process.
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

private:
    static bool write(const QString &path, const QString &text)
    {
        QFile f(path);
        // QFile::write returns -1 on an error, so an empty text, with 0 bytes written, still
        // counts as success.
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toLocal8Bit()) >= 0;
    }

    // Declared before the process and so destroyed after it: the folder is removed once the
    // process object is gone.
    QTemporaryDir m_root{QDir::tempPath() + QStringLiteral("/kvr-cupsd-XXXXXX")};
    QProcess m_process;
};

#endif
