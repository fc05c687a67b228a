// The help dialog, and the same help text on the console for a start without a display.
#pragma once

#include <QDialog>
#include <QStringList>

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

// Where readme.txt is looked for, in this order: the working folder (an operator's own file
// wins), beside the program, then the installed data folder. Needs an application object.
QStringList helpFileCandidates();

// The help text from the first candidate that can be read; false when none can.
bool readHelpText(QString *text);

// Help-only mode without a display: the help text on standard output (exit code 0), or the
// dialog's not-found message on standard error (exit code 1).
int printHelpToConsole();

// Whether help-only mode can show its dialog: a display exists and Qt is not told to draw
// off screen.
bool helpDialogCanShow();
