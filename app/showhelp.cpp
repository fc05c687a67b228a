#include "showhelp.h"
#include "ui_showhelp.h"

#include "platformdefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {
const QString notFoundText = QStringLiteral("Фаил справки не найден, обратитесь в поддержку.");

void writeTo(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    if (!text.endsWith(QLatin1Char('\n')))
        std::fputc('\n', stream);
    std::fflush(stream);
}
} // namespace

ShowHelp::ShowHelp(QWidget *parent) : QDialog(parent), ui(new Ui::ShowHelp)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    QString text;
    ui->textEdit->setText(readHelpText(&text) ? text : notFoundText);
}

ShowHelp::~ShowHelp()
{
    delete ui;
}

QStringList helpFileCandidates()
{
    const QString name = QStringLiteral("readme.txt");
    const QString programFolder = QCoreApplication::applicationDirPath();
    // VDS_HELP_DATA_DIR is the data folder relative to the program's folder, so the lookup holds
    // wherever the package's prefix puts both.
    return {name, programFolder + QLatin1Char('/') + name,
            QDir::cleanPath(programFolder + QStringLiteral("/" VDS_HELP_DATA_DIR "/") + name)};
}

bool readHelpText(QString *text)
{
    for (const QString &candidate : helpFileCandidates()) {
        QFile file(candidate);
        if (file.open(QIODevice::ReadOnly)) {
            *text = QString::fromUtf8(file.readAll());
            return true;
        }
    }
    return false;
}

int printHelpToConsole()
{
    QString text;
    if (!readHelpText(&text)) {
        writeTo(stderr, notFoundText);
        return 1;
    }
    writeTo(stdout, text);
    return 0;
}

bool helpDialogCanShow()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM").section(QLatin1Char(':'), 0, 0);
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return false;
    return displayAvailable();
}
