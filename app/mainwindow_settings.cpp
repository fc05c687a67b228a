// The save button's outcome shown, the restart prompt and the kiosk browser process.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "browsersupervisor.h"
#include "windowontop.h"
#include "config.h"
#include "localserverforfront.h"
#include "platformdefaults.h"
#include "secretmask.h"
#include "selfrestart.h"
#include "settingkeys.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

void MainWindow::on_pBSaveParam_clicked()
{
    const CommonSettingsSaver::Outcome outcome =
        m_settingsSaver.save(m_common, fieldValues(), m_configEditor->toPlainText());
    showMarkers();
    if (!outcome.rawText)
        loadConfigText();
    showSaveProblem(outcome.text);
    const bool restarting = outcome.restartAdvised && askRestart(); // a failed restart shows its own problem
    showSettingsFileAccess();
    if (restarting)
        return;

    stopBrowser();
    passSettingsToSession();
    m_session.restart();
    startBrowser();
}

void MainWindow::showSaveProblem(const QString &text)
{
    m_saveProblem->setText(text);
}

bool MainWindow::askRestart()
{
    QMessageBox box;
    box.setText(QStringLiteral(
        "Для вступления в силу изменений в конфигурационном файле, необходим перезапуск программы\n"));
    QPushButton *restart = box.addButton(QStringLiteral("Перезапустить программу"), QMessageBox::ActionRole);
    box.addButton(QStringLiteral("Продолжить без перезапуска"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() != restart)
        return false;

    const QStringList command = SelfRestart::commandFor(
        m_restartCommand.isEmpty() ? QCoreApplication::arguments() : m_restartCommand, isVisible());
    // What the new agent must have to itself is let go first: the local server's port, and the
    // browser, which as a second instance of itself would only hand over to this one's and end.
    stopBrowser();
    m_session.leave();
    delete m_localServer;
    m_localServer = nullptr;
    emit restartStarting();
    QString reason;
    if (SelfRestart::begin(command, &reason)) {
        QStringList shown = command.mid(1);
        for (QString &argument : shown)
            argument = withoutPassword(argument);
        qInfo() << "restart:" << command.first() << shown;
        QApplication::quit();
        return true;
    }
    // The agent goes on as it was; the caller reconnects and starts the browser again.
    qWarning() << "restart: cannot start" << command.first() << ":" << reason;
    emit restartFailed();
    showSaveProblem(QStringLiteral("Не удалось перезапустить программу %1: %2").arg(command.first(), reason));
    m_localServer = new LocalServerForFront(this);
    return false;
}

void MainWindow::startBrowser()
{
    if (!setting(SettingKey::browserstart).toBool()) {
        qWarning() << "browser start param false";
        // A browser started before the switch was turned off keeps running, but unwatched.
        m_browser->release();
        m_onTop->setOn(false);
        return;
    }
    if (!displayAvailable()) {
        // It would exit at once and be started again for ever, with nowhere to be seen.
        if (!m_noDisplayLogged)
            qWarning().noquote() << "no display (DISPLAY and WAYLAND_DISPLAY are not set): the browser is not started";
        m_noDisplayLogged = true;
        return;
    }
    qWarning() << "start browser";
    m_onTop->setOn(true);
    // Split at every single space: two spaces in a row give an empty argument.
    m_browser->start(setting(SettingKey::browser).toString(),
                     setting(SettingKey::browserparam)
                         .toString()
                         .split(QLatin1Char(' '), Qt::KeepEmptyParts));
}

void MainWindow::stopBrowser()
{
    if (!m_browser
        || !setting(SettingKey::browserstart).toBool())
        return;
    qWarning() << "stop browser";
    m_browser->stop();
}

void MainWindow::on_pbOpenBrowser_clicked()
{
    const QString chosen = QFileDialog::getOpenFileName(
        this, QStringLiteral("Выбрать браузер"),
        setting(SettingKey::browser).toString(),
        browserProgramFilter());
    if (!chosen.isEmpty())
        ui->leBrawserPath->setText(chosen);
}
