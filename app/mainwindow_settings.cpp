// Saving the operator's settings, the restart prompt and the kiosk browser process.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "browsersupervisor.h"
#include "config.h"
#include "inifile.h"
#include "localserverforfront.h"
#include "platformdefaults.h"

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
#include <QProcess>
#include <QPushButton>
#include <QTimer>

namespace {

QString notSavedText(const QString &path, const QString &reason)
{
    return QStringLiteral("Не удалось сохранить файл конфигурации %1: %2").arg(path, reason);
}

} // namespace

void MainWindow::on_pBSaveParam_clicked()
{
    // Only a field the operator changed since the window showed it replaces the running value:
    // without an INI file the fields were never filled, and their empty texts and unchecked
    // boxes must not clear the settings in force.
    for (const QString &formKey : qAsConst(m_formKeys)) {
        const QString key = formKey.trimmed();
        if (key.isEmpty())
            continue;
        const FormEntry entry = m_formTable.value(formKey);
        const QVariant value = fieldValue(entry);
        if (value == m_shownValues.value(formKey))
            continue;
        const QString text = fieldText(entry);
        if (text.contains(QLatin1String("[cmd]")) && value != m_settings.value(key))
            setFieldText(entry, QString(text).remove(QStringLiteral("[cmd]")) + QStringLiteral("[session]"));
        m_settings[key] = value;
        m_unsavedKeys.insert(key);
    }
    rememberShownValues();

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
            m_unsavedKeys.clear(); // the raw text wins
            showSaveProblem(QString());
            restarting = askRestart(); // a failed restart shows its own problem
        } else {
            qWarning() << "settings file : " << path << " not saved: " << reason;
            showSaveProblem(notSavedText(path, reason));
        }
    } else {
        loadConfigText();
        showSaveProblem(problem);
    }
    if (restarting)
        return;

    stopBrowser();
    leaveSession();
    getServerAdres();
    getSubPath();
    m_connectRetryTimer->stop();
    if (!m_reconnectTimer->isActive())
        m_reconnectTimer->start();
    startBrowser();
}

QString MainWindow::saveFormValues(const QString &path)
{
    IniFile ini;
    ini.load(path);
    QVariantMap values;
    for (const QString &key : qAsConst(m_formKeys)) {
        const bool changedHere = m_unsavedKeys.contains(key);
        const QVariant value = m_settings.value(key);
        if (!value.isValid() || (!changedHere && !m_commandLineKeys.contains(key)))
            continue;
        // A default the file never held stays out of it unless the operator chose it, so a
        // later change of the default still reaches this kiosk.
        if (!changedHere && !ini.value(QStringLiteral("Common"), key).isValid()
            && sameIniValue(defaultSetting(key), value))
            continue;
        values.insert(key, value);
    }
    QString reason;
    if (!writeIniGroup(path, QStringLiteral("Common"), values, &reason))
        return notSavedText(path, reason);
    m_unsavedKeys.clear();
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

    QStringList arguments = m_restartCommand.isEmpty() ? QCoreApplication::arguments() : m_restartCommand;
    QProcess next;
    next.setProgram(arguments.isEmpty() ? QString() : arguments.takeFirst());
    next.setArguments(arguments);
    // What the new agent must have to itself is let go first: the local server's port, and the
    // browser, which as a second instance of itself would only hand over to this one's and end.
    stopBrowser();
    leaveSession();
    delete m_localServer;
    m_localServer = nullptr;
    emit restartStarting();
    qint64 pid = 0;
    if (next.startDetached(&pid)) {
        qInfo() << "restart: started" << next.program() << next.arguments() << "pid" << pid;
        QApplication::quit();
        return true;
    }
    // The agent goes on as it was; the caller reconnects and starts the browser again. A
    // detached start reports no reason of its own.
    QString reason = next.errorString();
    if (next.error() == QProcess::UnknownError)
        reason = QFileInfo::exists(next.program()) ? QStringLiteral("the program cannot be executed")
                                                   : QStringLiteral("the program does not exist");
    qWarning() << "restart: cannot start" << next.program() << ":" << reason;
    emit restartFailed();
    showSaveProblem(QStringLiteral("Не удалось перезапустить программу %1: %2").arg(next.program(), reason));
    m_localServer = new LocalServerForFront(QCoreApplication::instance());
    return false;
}

void MainWindow::startBrowser()
{
    if (!m_settings.value(QStringLiteral("browserstart"), defaultSetting(QStringLiteral("browserstart"))).toBool()) {
        qWarning() << "browser start param false";
        // A browser started before the switch was turned off keeps running, but unwatched.
        m_browser->release();
        return;
    }
    qWarning() << "start browser";
    // Split at every single space: two spaces in a row give an empty argument.
    m_browser->start(m_settings.value(QStringLiteral("browser"), defaultSetting(QStringLiteral("browser"))).toString(),
                     m_settings.value(QStringLiteral("browserparam"), defaultSetting(QStringLiteral("browserparam")))
                         .toString()
                         .split(QLatin1Char(' '), Qt::KeepEmptyParts));
}

void MainWindow::stopBrowser()
{
    if (!m_browser
        || !m_settings.value(QStringLiteral("browserstart"), defaultSetting(QStringLiteral("browserstart"))).toBool())
        return;
    qWarning() << "stop browser";
    m_browser->stop();
}

void MainWindow::on_pbOpenBrowser_clicked()
{
    const QString chosen = QFileDialog::getOpenFileName(
        this, QStringLiteral("Выбрать браузер"),
        m_settings.value(QStringLiteral("browser"), defaultSetting(QStringLiteral("browser"))).toString(),
        browserProgramFilter());
    if (!chosen.isEmpty())
        ui->leBrawserPath->setText(chosen);
}
