// The width a line edit needs for a text, from its style.
#include "lineeditfit.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

void fitLineEditTo(QLineEdit *edit, const QString &typical)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const QMargins margins = edit->textMargins();
    // 2 px on each side is QLineEdit's own inner margin; 1 px more for the cursor.
    const int text = edit->fontMetrics().horizontalAdvance(typical) + 2 * 2 + 1 + margins.left() + margins.right();
    const QSize size = edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option,
                                                       QSize(text, edit->sizeHint().height()), edit);
    edit->setMinimumWidth(size.width());
}
