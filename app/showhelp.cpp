#include "showhelp.h"
#include "ui_showhelp.h"

#include <QFile>

ShowHelp::ShowHelp(QWidget *parent) : QDialog(parent), ui(new Ui::ShowHelp)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    // Looked up in the working folder, so an operator can replace it beside the program.
    QFile file(QStringLiteral("readme.txt"));
    if (file.open(QIODevice::ReadOnly)) {
        ui->textEdit->setText(QString::fromUtf8(file.readAll()));
        file.close();
    } else {
        ui->textEdit->setText(QStringLiteral("Фаил справки не найден, обратитесь в поддержку."));
    }
}

ShowHelp::~ShowHelp()
{
    delete ui;
}
