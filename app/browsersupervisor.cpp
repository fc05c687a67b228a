// The kiosk browser under supervision. Everything here runs on the GUI thread.
#include "browsersupervisor.h"
#include "browserend.h"

#include <QDebug>
#include <QTimer>

BrowserSupervisor::BrowserSupervisor(QObject *parent)
    : QObject(parent),
      m_process(new QProcess(this)),
      m_restartTimer(new QTimer(this)),
      m_graceTimer(new QTimer(this)),
      m_nextDelayMs(BrowserTimings::current().firstRestartMs)
{
    // A browser may write megabytes of diagnostics; read into the agent, nobody would ever take
    // them out again. The system discards them instead, at no cost to the agent.
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    m_restartTimer->setSingleShot(true);
    m_restartTimer->setTimerType(Qt::PreciseTimer);
    connect(m_restartTimer, &QTimer::timeout, this, &BrowserSupervisor::launch);
    m_graceTimer->setSingleShot(true);
    m_graceTimer->setTimerType(Qt::PreciseTimer);
    connect(m_graceTimer, &QTimer::timeout, this, &BrowserSupervisor::onGraceOver);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &BrowserSupervisor::onFinished);
    connect(m_process, &QProcess::errorOccurred, this, &BrowserSupervisor::onErrorOccurred);
}

BrowserSupervisor::~BrowserSupervisor()
{
    // The agent is ending and its event loop is over: what is left of the grace period is waited
    // for here (a browser asked earlier has had the rest of the leave sequence meanwhile). Its
    // end is still logged; nobody is told of it any more.
    blockSignals(true);
    stop();
    if (m_ending) {
        const qint64 left = BrowserTimings::current().endGraceMs - m_endRequested.elapsed();
        if (left <= 0 || !m_process->waitForFinished(int(left))) {
            onGraceOver();
            m_process->waitForFinished(1000);
        }
    }
    disconnect(m_process, nullptr, this, nullptr);
}

void BrowserSupervisor::start(const QString &program, const QStringList &arguments)
{
    stop();
    m_program = program;
    m_arguments = arguments;
    m_supervised = true;
    m_nextDelayMs = BrowserTimings::current().firstRestartMs;
    m_startWhenEnded = m_ending;
    if (!m_ending)
        launch();
}

void BrowserSupervisor::stop()
{
    m_supervised = false;
    m_startWhenEnded = false;
    m_restartTimer->stop();
    if (m_process->state() == QProcess::NotRunning || m_ending)
        return;
    m_ending = true;
    m_endRequested.start();
    requestBrowserEnd(*m_process);
    m_graceTimer->start(BrowserTimings::current().endGraceMs);
}

void BrowserSupervisor::onGraceOver()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    // Killed hard, a browser leaves its temporary folders behind; so only after the grace.
    qWarning().noquote() << QStringLiteral("browser did not end within %1 ms of the request to close, killed")
                                .arg(BrowserTimings::current().endGraceMs);
    m_process->kill();
}

void BrowserSupervisor::release()
{
    m_supervised = false;
    m_startWhenEnded = false;
    m_restartTimer->stop();
}

void BrowserSupervisor::launch()
{
    if (!m_supervised)
        return;
    m_process->setProgram(m_program);
    m_process->setArguments(m_arguments);
    m_process->start(QIODevice::NotOpen);
    if (!m_process->waitForStarted(10000)) {
        // errorOccurred has logged it and scheduled the next attempt.
        return;
    }
    m_running.start();
    qInfo().noquote() << QStringLiteral("browser started: %1, pid %2").arg(m_program).arg(m_process->processId());
    emit started(m_process->processId());
}

void BrowserSupervisor::onFinished(int exitCode, QProcess::ExitStatus status)
{
    const bool crashed = status == QProcess::CrashExit;
    if (m_ending || !m_supervised) {
        m_graceTimer->stop();
        m_ending = false;
        qInfo().noquote() << QStringLiteral("browser ended, exit code %1").arg(exitCode);
        emit exited(exitCode, crashed);
        if (m_startWhenEnded) {
            m_startWhenEnded = false;
            launch();
        }
        return;
    }
    if (m_running.isValid() && m_running.elapsed() >= BrowserTimings::current().stableRunMs)
        m_nextDelayMs = BrowserTimings::current().firstRestartMs;
    qWarning().noquote() << QStringLiteral("browser %1, exit code %2; starting it again in %3 ms")
                                .arg(crashed ? QStringLiteral("crashed or was killed") : QStringLiteral("exited"))
                                .arg(exitCode)
                                .arg(m_nextDelayMs);
    emit exited(exitCode, crashed);
    scheduleRestart();
}

void BrowserSupervisor::onErrorOccurred(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return;
    qWarning().noquote() << QStringLiteral("browser failed to start: %1: %2").arg(m_program, m_process->errorString());
    if (!m_supervised)
        return;
    qWarning().noquote() << QStringLiteral("starting the browser again in %1 ms").arg(m_nextDelayMs);
    scheduleRestart();
}

void BrowserSupervisor::scheduleRestart()
{
    if (m_restartTimer->isActive())
        return;
    m_restartTimer->start(m_nextDelayMs);
    m_nextDelayMs = qMin(m_nextDelayMs * 2, BrowserTimings::current().maxRestartMs);
}
