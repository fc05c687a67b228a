// The kiosk browser under supervision. Everything here runs on the GUI thread.
#include "browsersupervisor.h"

#include <QDebug>
#include <QTimer>

BrowserSupervisor::BrowserSupervisor(QObject *parent)
    : QObject(parent),
      m_process(new QProcess(this)),
      m_restartTimer(new QTimer(this)),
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
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &BrowserSupervisor::onFinished);
    connect(m_process, &QProcess::errorOccurred, this, &BrowserSupervisor::onErrorOccurred);
}

BrowserSupervisor::~BrowserSupervisor()
{
    // The process object ends a running browser as it goes; nothing may restart it then.
    m_supervised = false;
    m_restartTimer->stop();
    disconnect(m_process, nullptr, this, nullptr);
}

void BrowserSupervisor::start(const QString &program, const QStringList &arguments)
{
    stop();
    m_program = program;
    m_arguments = arguments;
    m_supervised = true;
    m_nextDelayMs = BrowserTimings::current().firstRestartMs;
    launch();
}

void BrowserSupervisor::stop()
{
    m_supervised = false;
    m_restartTimer->stop();
    if (m_process->state() != QProcess::NotRunning)
        m_process->close();
}

void BrowserSupervisor::release()
{
    m_supervised = false;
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
    if (!m_supervised) {
        qInfo().noquote() << QStringLiteral("browser ended, exit code %1").arg(exitCode);
        emit exited(exitCode, crashed);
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
