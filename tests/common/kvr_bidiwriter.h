// Drives the bidi-writer test peer, which publishes a status block in shared memory as the
// printer driver does.
#ifndef KVR_BIDIWRITER_H
#define KVR_BIDIWRITER_H

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// Runs a test peer as a child process and talks to it in lines: one command goes to its standard
// input and one line comes back from its standard output. The other calls build such a command and
// turn the answer into a bool that is true only for "ok". They all share one process, so start()
// has to succeed first.
class KvrBidiWriter
{
public:
    ~KvrBidiWriter()
    {
        if (m_process.state() != QProcess::NotRunning) {
            command("quit");
            // The peer gets three seconds to leave by itself after "quit"; the wait below collects
            // it once it has been killed.
            if (!m_process.waitForFinished(3000))
                m_process.kill();
            m_process.waitForFinished(1000);
        }
    }

    bool start(const QString &program, const QStringList &arguments = {},
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        // The peer's error output goes to the test's own, so the answers read below contain
        // standard output only.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setProcessEnvironment(environment);
        m_process.start(program, arguments);
        return m_process.waitForStarted(5000);
    }

    // Sends one command and returns the peer's answer ("ok" on success).
    QString command(const QByteArray &line)
    {
        m_process.write(line + '\n');
        if (!m_process.waitForBytesWritten(3000))
            return QStringLiteral("error write");
        // Output can arrive in pieces, so this waits for a whole line; each new piece renews the
        // three seconds.
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(3000))
                return QStringLiteral("error no answer to ") + QString::fromLatin1(line);
        }
        return QString::fromLatin1(m_process.readLine()).trimmed();
    }

    bool create(const QString &name) { return command("create " + name.toUtf8()) == QLatin1String("ok"); }
    bool setStatus(int a, int b, int c, int d, quint32 offline)
    {
        // The first four values go out in hexadecimal without a prefix, the last in decimal:
        // setStatus(16, 0, 255, 1, 20) sends "status 10 0 ff 1 20".
        return command(QStringLiteral("status %1 %2 %3 %4 %5")
                           .arg(a, 0, 16).arg(b, 0, 16).arg(c, 0, 16).arg(d, 0, 16).arg(offline)
                           .toLatin1()) == QLatin1String("ok");
    }
    bool setArea(int area, quint32 length, const QByteArray &data)
    {
        // The length is sent as given, not derived from data: area 1, length 4 and data "AB" send
        // "area 1 4 4142".
        return command(QStringLiteral("area %1 %2 ").arg(area).arg(length).toLatin1() + data.toHex())
            == QLatin1String("ok");
    }
    bool truncate(int size) { return command("truncate " + QByteArray::number(size)) == QLatin1String("ok"); }
    bool remove() { return command("remove") == QLatin1String("ok"); }

private:
    QProcess m_process;
};

#endif
