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
    QLayout *layout = central ? central->layout() : nullptr;
    if (!layout || m_updating)
        return;
    m_updating = true;
    // Menu bar, status bar and the main window's own margins.
    const int aroundWidth = m_window->width() - central->width();
    const int aroundHeight = m_window->height() - central->height();
    const int width = qMax(m_window->baseSize().width(), layout->totalMinimumSize().width() + aroundWidth);
    // The height the contents take at the central widget's width, its word-wrapped labels
    // broken into as many lines as that width makes them.
    const int centralWidth = qMax(central->width(), width - aroundWidth);
    const int contents = layout->hasHeightForWidth() ? layout->totalHeightForWidth(centralWidth)
                                                     : layout->totalMinimumSize().height();
    const int height = qMax(m_window->baseSize().height(), contents + aroundHeight);
    if (m_window->minimumSize() != QSize(width, height))
        m_window->setMinimumSize(width, height);
    m_updating = false;
}
