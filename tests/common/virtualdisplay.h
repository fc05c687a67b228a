// A private X display (Xvfb) for tests that need a real display: started on a free display
// number, which Xvfb picks and reports itself, and stopped with the object.
#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

// Runs one Xvfb child process and turns the number it prints into a display name. start() must
// succeed before name() is of use; on failure it writes the reason through error, which must not
// be null. The child lives as long as the object, since the destructor asks it to end and kills it
// after five seconds without an exit.
class VirtualDisplay
{
public:
    ~VirtualDisplay()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

    bool start(QString *error)
    {
        m_process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                                 QStringLiteral("1024x768x24")});
        if (!m_process.waitForStarted(5000)) {
            *error = QStringLiteral("cannot start Xvfb (install the Debian package xvfb, tools/install-deps test): ")
                + m_process.errorString();
            return false;
        }
        QByteArray out;
        QDeadlineTimer deadline(10000);
        // The number may arrive in pieces, so output is gathered until a line end shows it
        // complete; an exit of Xvfb or the deadline also ends the loop.
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running && !out.contains('\n')) {
            m_process.waitForReadyRead(100);
            out += m_process.readAllStandardOutput();
        }
        bool ok = false;
        // Output "3\n" gives 3 and the name ":3"; empty or non-numeric output leaves ok false.
        const int number = out.trimmed().toInt(&ok);
        if (!ok) {
            *error = QStringLiteral("Xvfb reported no display: ") + QString::fromLocal8Bit(out + m_process.readAllStandardError());
            return false;
        }
        m_name = QStringLiteral(":%1").arg(number);
        return true;
    }

    // The DISPLAY value, such as ":3".
    QString name() const { return m_name; }

private:
    QProcess m_process;
    QString m_name;
};
