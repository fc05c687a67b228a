// A virtual X display of its own for a test, at a chosen resolution: the display number comes
// from Xvfb itself (-displayfd), so parallel tests never pick the same one.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

class XvfbDisplay
{
public:
    XvfbDisplay() = default;
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;
    ~XvfbDisplay() { stop(); }

    // On failure returns false and says why (and what to install) in error.
    bool start(int dpi, QString *error)
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            *error = QStringLiteral("Xvfb not found: install the Debian package xvfb");
            return false;
        }
        m_process.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-dpi"),
                               QString::number(dpi), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                               // Without it the server resets whenever its last client leaves,
                               // and closes a client still connecting at that moment: a probe
                               // such as xwininfo that ends as the program under test connects
                               // would make the program fail with "could not connect to display".
                               QStringLiteral("-noreset")});
        if (!m_process.waitForStarted(5000)) {
            *error = QStringLiteral("Xvfb did not start: ") + m_process.errorString();
            return false;
        }
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000)) {
                *error = QStringLiteral("Xvfb gave no display number: ") + QString::fromLocal8Bit(m_process.readAllStandardError());
                return false;
            }
        }
        m_display = QStringLiteral(":") + QString::fromLatin1(m_process.readLine()).trimmed();
        return true;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    // The DISPLAY value, such as ":3".
    QString name() const { return m_display; }

    // The environment of a program shown on this display through the toolkit's X11 platform.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("QT_FONT_DPI"));
        env.remove(QStringLiteral("XAUTHORITY"));
        return env;
    }

private:
    QProcess m_process;
    QString m_display;
};
