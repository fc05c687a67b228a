// A pseudo-terminal pair made by socat for serial printer tests: the code under test opens one
// end as its serial port, the test reads and writes raw bytes on the other.
#pragma once

#include "testtime.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

class PtyPair
{
public:
    PtyPair() = default;
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;
    ~PtyPair() { stop(); }

    QString agentPath() const { return m_dir.filePath(QStringLiteral("ttyAgent")); }
    QString peerPath() const { return m_dir.filePath(QStringLiteral("ttyPeer")); }
    bool isRunning() const { return m_socat.state() == QProcess::Running && m_peer >= 0; }

    // Starts socat (again, after stopRelay(), under the same link names) and opens the peer end.
    // On failure returns false and says why in error.
    bool start(QString *error)
    {
        if (!m_dir.isValid())
            return fail(error, QStringLiteral("no temporary folder"));
        const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
        if (socat.isEmpty())
            return fail(error, QStringLiteral("socat not found: install the Debian package socat"));
        QFile::remove(agentPath());
        QFile::remove(peerPath());

        m_socat.setProcessChannelMode(QProcess::MergedChannels);
        m_socat.start(socat, {QStringLiteral("-d"), QStringLiteral("-d"),
                              QStringLiteral("pty,raw,echo=0,link=") + agentPath(),
                              QStringLiteral("pty,raw,echo=0,link=") + peerPath()});
        if (!m_socat.waitForStarted(TestTime::scaled(5000)))
            return fail(error, QStringLiteral("socat did not start: ") + m_socat.errorString());

        QDeadlineTimer deadline(TestTime::scaled(5000));
        while (!(QFileInfo::exists(agentPath()) && QFileInfo::exists(peerPath()))) {
            if (deadline.hasExpired() || m_socat.state() != QProcess::Running)
                return fail(error, QStringLiteral("socat made no pty pair: ") + QString::fromLocal8Bit(m_socat.readAll()));
            QThread::msleep(5);
        }

        m_peer = ::open(QFile::encodeName(peerPath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_peer < 0)
            return fail(error, QStringLiteral("cannot open the peer end: ") + QString::fromLocal8Bit(strerror(errno)));
        termios tio {};
        if (::tcgetattr(m_peer, &tio) == 0) {
            ::cfmakeraw(&tio);
            // TCSANOW: a flush here would throw away bytes already on their way.
            ::tcsetattr(m_peer, TCSANOW, &tio);
        }
        return true;
    }

    // The far end disappears, as when a USB-serial printer is unplugged.
    void stopRelay()
    {
        closePeer();
        if (m_socat.state() != QProcess::NotRunning) {
            resume();  // a paused relay would not see the request to end
            m_socat.terminate();
            if (!m_socat.waitForFinished(3000)) {
                m_socat.kill();
                m_socat.waitForFinished(3000);
            }
        }
        m_socat.readAll();
    }

    void stop() { stopRelay(); }

    // The relay stops moving bytes, both ways, as a printer that takes nothing more: what the
    // code under test writes stays in its own end's buffer, and only that buffer's room is taken.
    // resume() lets the bytes through again.
    bool pause() { return signalRelay(SIGSTOP); }
    bool resume() { return signalRelay(SIGCONT); }

    bool write(const QByteArray &bytes)
    {
        qint64 done = 0;
        while (m_peer >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(m_peer, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (n > 0)
                done += n;
        }
        return done == bytes.size();
    }

    // Reads until count bytes arrived or timeoutMs passed. Events of this thread keep being
    // processed meanwhile, so a port used on this thread can hand its bytes over.
    QByteArray read(int count, int timeoutMs)
    {
        QByteArray result;
        QDeadlineTimer deadline(timeoutMs);
        char buffer[4096];
        while (m_peer >= 0 && result.size() < count && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd p {m_peer, POLLIN, 0};
            if (::poll(&p, 1, 5) > 0 && (p.revents & POLLIN)) {
                const ssize_t n = ::read(m_peer, buffer, size_t(qMin<int>(int(sizeof buffer), count - result.size())));
                if (n > 0)
                    result.append(buffer, int(n));
            }
        }
        return result;
    }

    // The line settings of the end the code under test opened.
    bool agentLine(termios *tio) const
    {
        const int fd = ::open(QFile::encodeName(agentPath()).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return false;
        const bool ok = ::tcgetattr(fd, tio) == 0;
        ::close(fd);
        return ok;
    }

private:
    static bool fail(QString *error, const QString &why)
    {
        if (error)
            *error = why;
        return false;
    }

    bool signalRelay(int signal)
    {
        return m_socat.state() == QProcess::Running && ::kill(pid_t(m_socat.processId()), signal) == 0;
    }

    void closePeer()
    {
        if (m_peer >= 0)
            ::close(m_peer);
        m_peer = -1;
    }

    QTemporaryDir m_dir;
    QProcess m_socat;
    int m_peer = -1;
};
