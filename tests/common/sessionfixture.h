// Helpers for the tests of the agent's server session: a log capture chained in front of the log
// manager's handler, an agent (a real MainWindow) with a recorder of its status bar texts, and the
// INI file that points the agent at a test server.
//
//   SessionFixture::useShortTimings();                       // before the first agent is built
//   SessionFixture::writeCommonIni(broker.port(), "7");       // [Common] for 127.0.0.1:<port>, DevID 7
//   SessionFixture::Agent agent;
//   agent.start();                                           // MainWindow + init, capture installed
//   QTRY_COMPARE(agent.state(), int(MainWindow::Connected));
//   QVERIFY(agent.log.waitFor("Message body :"));
#pragma once

#include "inifixture.h"
#include "linerate.h"
#include "mainwindow.h"
#include "sessiontimings.h"
#include "testtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <memory>
#include <mutex>

namespace SessionFixture {

// Intervals short enough for a quick suite, long enough to tell the timers apart.
inline void useShortTimings()
{
    SessionTimings &t = SessionTimings::current();
    t.reconnectMs = 300;
    t.pingMs = 100;
    t.connectRetryMs = 400;
    t.deadLinkMs = 800;
    t.lowQualityMs = 200;
}

inline void writeCommonIni(quint16 port, const QByteArray &devId = "1", const QByteArray &extraCommon = QByteArray(),
                           const QByteArray &extraGroups = QByteArray())
{
    QByteArray ini = "[Common]\nserverUrl=127.0.0.1\nserverPort=" + QByteArray::number(port) + "\nDevID=" + devId
        + "\nbrowserstart=false\n" + extraCommon + "\n" + extraGroups;
    IniFixture::writeIni(ini);
}

struct LogRecord
{
    QtMsgType type;
    QString text;
    qint64 clockMs; // when it was logged, on the monotonic clock (Agent::atMs turns it into agent time)
};

inline qint64 monotonicMs()
{
    QElapsedTimer now;
    now.start();
    return now.msecsSinceReference();
}

// Sees every message before the handler it replaced, which still gets it. Only one at a time.
class LogCapture
{
public:
    LogCapture() = default;
    ~LogCapture() { uninstall(); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    void install()
    {
        uninstall();
        std::lock_guard<std::mutex> lock(mutex());
        records().clear();
        active() = true;
        previous() = qInstallMessageHandler(&LogCapture::handler);
        m_installed = true;
    }

    // Restores the replaced handler only if ours is still the one in force (the log manager's
    // destructor may have put the default one back already).
    void uninstall()
    {
        if (!m_installed)
            return;
        m_installed = false;
        const QtMessageHandler current = qInstallMessageHandler(nullptr);
        if (current == &LogCapture::handler)
            qInstallMessageHandler(previous());
        else
            qInstallMessageHandler(current);
        std::lock_guard<std::mutex> lock(mutex());
        active() = false;
        previous() = nullptr;
    }

    // A copy of its own, element by element: an implicitly shared copy would leave the two
    // threads deciding on one list's sharing count, which Qt reads without ordering.
    QList<LogRecord> all() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        QList<LogRecord> copy;
        copy.reserve(records().size());
        for (const LogRecord &r : records())
            copy.append(r);
        return copy;
    }

    int count(const QString &needle, int type = -1) const
    {
        int n = 0;
        for (const LogRecord &r : all()) {
            if ((type < 0 || r.type == type) && r.text.contains(needle))
                ++n;
        }
        return n;
    }

    bool contains(const QString &needle, int type = -1) const { return count(needle, type) > 0; }

    // Until the line is there; timeoutMs is scaled for load.
    bool waitFor(const QString &needle, int timeoutMs = 5000, int type = -1, int atLeast = 1) const
    {
        timeoutMs = TestTime::scaled(timeoutMs);
        QElapsedTimer timer;
        timer.start();
        while (count(needle, type) < atLeast) {
            if (timer.hasExpired(timeoutMs))
                return false;
            QTest::qWait(5);
        }
        return true;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        records().clear();
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static QList<LogRecord> &records()
    {
        static QList<LogRecord> r;
        return r;
    }
    static bool &active()
    {
        static bool a = false;
        return a;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler p = nullptr;
        return p;
    }

    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        QtMessageHandler chained = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex());
            if (active())
                records().append(LogRecord{type, message, monotonicMs()});
            chained = previous();
        }
        if (chained)
            chained(type, context, message);
    }

    bool m_installed = false;
};

struct StatusChange
{
    QString text;
    qint64 atMs;
};

// The agent under test: one real MainWindow, initialised as the entry point does.
class Agent
{
public:
    ~Agent() { stop(); }

    void start(const QMap<QString, QVariant> &settings = QMap<QString, QVariant>())
    {
        stop();
        // Each agent of a test process logs as a freshly started one would.
        LineRate::forgetAll();
        m_clock.start();
        changes.clear();
        window = std::make_unique<MainWindow>();
        window->init(settings);
        log.install();
        QObject::connect(window->statusBar(), &QStatusBar::messageChanged, window.get(),
                         [this](const QString &text) { changes.append(StatusChange{text, m_clock.elapsed()}); });
    }

    // The window's destructor runs the leave sequence and deletes everything init made, the
    // local server with its port included.
    void stop()
    {
        window.reset();
        log.uninstall();
    }

    // NoConnection before the window exists and after it is gone.
    MainWindow::SessionState state() const { return window ? window->sessionState() : MainWindow::NoConnection; }
    QString statusText() const { return window ? window->statusBar()->currentMessage() : QString(); }
    qint64 elapsed() const { return m_clock.elapsed(); }
    // A log line's time on the clock of elapsed() and of changes.
    qint64 atMs(const LogRecord &record) const { return record.clockMs - m_clock.msecsSinceReference(); }
    // When the agent logged each line holding needle, in order. Intervals between the agent's own
    // lines are what its timers did; a peer sees them with the delays of a busy machine.
    QList<qint64> logTimes(const QString &needle) const
    {
        QList<qint64> at;
        for (const LogRecord &r : log.all()) {
            if (r.text.contains(needle))
                at.append(atMs(r));
        }
        return at;
    }

    int countChanges(const QString &text) const
    {
        int n = 0;
        for (const StatusChange &c : changes)
            n += c.text == text ? 1 : 0;
        return n;
    }

    std::unique_ptr<MainWindow> window;
    LogCapture log;
    QList<StatusChange> changes;

private:
    QElapsedTimer m_clock;
};

// Open file descriptors of this process.
inline int openFileDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

} // namespace SessionFixture
