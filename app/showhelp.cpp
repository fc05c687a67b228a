#include "showhelp.h"
#include "ui_showhelp.h"

#include "platformdefaults.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPushButton>
#include <QTextDocument>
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
// The platform's fixed-pitch font; where the platform names none (off screen, some X sessions
// without a desktop), the font matching asks for one by family and hint.
QFont fixedPitchFont(const QFont &base)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (QFontInfo(font).fixedPitch())
        return font;
    font = base;
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}
} // namespace

ShowHelp::ShowHelp(QWidget *parent) : QDialog(parent), ui(new Ui::ShowHelp)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    // A kiosk has no window manager to draw a title bar: the dialog closes by its own button.
    ui->buttonBox->button(QDialogButtonBox::Close)->setText(QStringLiteral("Закрыть"));

    QString text;
    if (!readHelpText(&text))
        text = notFoundText;
    // The plain help file lines its tables up with spaces: it reads only in a fixed-pitch font,
    // unwrapped. A formatted (HTML) file brings its own layout.
    if (!Qt::mightBeRichText(text)) {
        ui->textEdit->setFont(fixedPitchFont(ui->textEdit->font()));
        ui->textEdit->setLineWrapMode(QTextEdit::NoWrap);
    }
    ui->textEdit->setText(text);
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
