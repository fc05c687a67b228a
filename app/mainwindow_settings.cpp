// Saving the operator's settings, the restart prompt and the kiosk browser process.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "browsersupervisor.h"
#include "config.h"
#include "platformdefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>

void MainWindow::on_pBSaveParam_clicked()
{
    for (const QString &formKey : qAsConst(m_formKeys)) {
        const QString key = formKey.trimmed();
        if (key.isEmpty())
            continue;
        const FormEntry entry = m_formTable.value(formKey);
        const QVariant value = fieldValue(entry);
        const QString text = fieldText(entry);
        if (text.contains(QLatin1String("[cmd]")) && value != m_settings.value(key))
            setFieldText(entry, QString(text).remove(QStringLiteral("[cmd]")) + QStringLiteral("[session]"));
        m_settings[key] = value;
    }

    const QString path = iniFilePath();
    if (QFile::exists(path)) {
        QVariantMap values;
        for (auto it = m_settings.cbegin(); it != m_settings.cend(); ++it)
            values.insert(it.key(), it.value());
        writeIniGroup(path, QStringLiteral("Common"), values);
    } else {
        qWarning() << "settings file : " << path << " not exist";
    }

    if (m_configEditor->toPlainText() == m_loadedConfigText) {
        loadConfigText();
    } else {
        QFile file(path);
        if (file.open(QIODevice::ReadWrite | QIODevice::Text)) {
            file.resize(0);
            QTextStream stream(&file);
            stream.setCodec(iniTextCodec());
            stream << m_configEditor->toPlainText();
            stream.flush();
            file.close();
            m_loadedConfigText.clear();
            askRestart();
        } else {
            qWarning() << "Save param: Configuration file not found";
        }
    }

    stopBrowser();
    leaveSession();
    getServerAdres();
    getSubPath();
    m_connectRetryTimer->stop();
    if (!m_reconnectTimer->isActive())
        m_reconnectTimer->start();
    startBrowser();
}

void MainWindow::askRestart()
{
    QMessageBox box;
    box.setText(QStringLiteral(
        "Для вступления в силу изменений в конфигурационном файле, необходим перезапуск программы\n"));
    QPushButton *restart = box.addButton(QStringLiteral("Перезапустить программу"), QMessageBox::ActionRole);
    box.addButton(QStringLiteral("Продолжить без перезапуска"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() != restart)
        return;
    QApplication::quit();
    QStringList arguments = QApplication::arguments();
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    QProcess::startDetached(program, arguments);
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
