// The help dialog: shows readme.txt from the working folder.
#pragma once

#include <QDialog>

namespace Ui {
class ShowHelp;
}

class ShowHelp : public QDialog
{
    Q_OBJECT
public:
    explicit ShowHelp(QWidget *parent = nullptr);
    ~ShowHelp() override;

private:
    Ui::ShowHelp *ui;
};
