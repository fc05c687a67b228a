// Saving the operator's settings, the restart prompt and the kiosk browser process.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "browsersupervisor.h"
#include "windowontop.h"
#include "config.h"
#include "inifile.h"
#include "localserverforfront.h"
#include "platformdefaults.h"
#include "secretmask.h"
#include "selfrestart.h"
#include "settingkeys.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace {

const QString savedText = QStringLiteral("Настройки сохранены");

QString notSavedText(const QString &path, const QString &reason)
{
    return QStringLiteral("Не удалось сохранить файл конфигурации %1: %2").arg(path, reason);
}

} // namespace

void MainWindow::on_pBSaveParam_clicked()
{
    m_common.takeFields(fieldValues());
    showMarkers();

    const QString path = iniFilePath();
    const bool rawEdited = m_configEditor->toPlainText() != m_loadedConfigText;
    QString problem;
    if (!QFile::exists(path)) {
        qWarning() << "settings file : " << path << " not exist";
        problem = QStringLiteral("Файл конфигурации не найден: ") + path;
    } else if (!rawEdited) {
        // The raw text, when edited, is what the file finally holds.
        problem = saveFormValues(path);
    }

    bool restarting = false;
    if (rawEdited) {
        IniFile current; // its encoding, byte-order mark and line ends are kept
        QString reason;
        current.load(path, &reason);
        if (IniFile::writeAtomically(path, current.encodeText(m_configEditor->toPlainText()), &reason)) {
            // The editor now shows the file as it is, so a later save of the form alone
            // does not write this text again.
            m_loadedConfigText = m_configEditor->toPlainText();
            m_common.markSaved(); // the raw text wins
            showSaveProblem(savedText);
            restarting = askRestart(); // a failed restart shows its own problem
        } else {
            qWarning() << "settings file : " << path << " not saved: " << reason;
            showSaveProblem(notSavedText(path, reason));
        }
    } else {
        loadConfigText();
        showSaveProblem(problem.isEmpty() ? savedText : problem);
    }
    showSettingsFileAccess();
    if (restarting)
        return;

    stopBrowser();
    passSettingsToSession();
    m_session.restart();
    startBrowser();
}

QString MainWindow::saveFormValues(const QString &path)
{
    IniFile ini;
    ini.load(path);
    QVariantMap fileGroup;
    for (const QString &key : CommonSettings::keys()) {
        const QVariant inFile = ini.value(SettingKey::Common, key);
        if (inFile.isValid())
            fileGroup.insert(key, inFile);
    }
    const QVariantMap values = m_common.valuesToWrite(fileGroup);
    QString reason;
    if (!writeIniGroup(path, SettingKey::Common, values, &reason))
        return notSavedText(path, reason);
    m_common.markSaved();
    return QString();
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
