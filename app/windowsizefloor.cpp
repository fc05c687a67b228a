// The window's minimum size, followed as its contents and its width change.
#include "windowsizefloor.h"

#include <QEvent>
#include <QLayout>
#include <QMainWindow>

WindowSizeFloor::WindowSizeFloor(QMainWindow *window)
    : QObject(window), m_window(window)
{
    window->installEventFilter(this);
    if (QWidget *central = window->centralWidget())
        central->installEventFilter(this);
    update();
}

bool WindowSizeFloor::eventFilter(QObject *watched, QEvent *event)
{
    // A new text, a shown or hidden part or another width changes what the contents need.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
        update();
    return QObject::eventFilter(watched, event);
}

void WindowSizeFloor::update()
{
    QWidget *central = m_window->centralWidget();
    QLayout *contents = central ? central->layout() : nullptr;
    if (!contents || !m_window->layout() || m_updating)
        return;
    m_updating = true;
    // From the layouts' hints, not from geometry a pending layout has yet to set: the menu bar
    // and the status bar above and below the contents, which span the whole width.
    const QSize least = contents->totalMinimumSize();
    const int around = qMax(0, m_window->layout()->totalMinimumSize().height() - least.height());
    const int width = qMax(m_window->baseSize().width(), least.width());
    // At that width or the window's own, whichever is wider, the word-wrapped labels take as
    // many lines as it makes them.
    const int atWidth = qMax(width, m_window->width());
    const int need = contents->hasHeightForWidth() ? qMax(least.height(), contents->totalHeightForWidth(atWidth))
                                                   : least.height();
    const int height = qMax(m_window->baseSize().height(), need + around);
    if (m_window->minimumSize() != QSize(width, height))
        m_window->setMinimumSize(width, height);
    m_updating = false;
}
