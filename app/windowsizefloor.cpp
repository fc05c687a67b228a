// The window's minimum size, followed as its contents, its width and its screen change.
#include "windowsizefloor.h"

#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>

WindowSizeFloor::WindowSizeFloor(QMainWindow *window)
    : QObject(window), m_window(window), m_scroll(qobject_cast<QScrollArea *>(window->centralWidget()))
{
    window->installEventFilter(this);
    if (m_scroll && m_scroll->widget())
        m_scroll->widget()->installEventFilter(this);
    update();
}

bool WindowSizeFloor::eventFilter(QObject *watched, QEvent *event)
{
    // A new text, a shown or hidden part, another width or another screen changes what the
    // contents need or may have.
    const QEvent::Type type = event->type();
    if (type == QEvent::LayoutRequest || type == QEvent::Resize || type == QEvent::ScreenChangeInternal)
        update();
    return QObject::eventFilter(watched, event);
}

void WindowSizeFloor::update()
{
    QWidget *contents = m_scroll ? m_scroll->widget() : nullptr;
    QLayout *layout = contents ? contents->layout() : nullptr;
    if (!layout || !m_window->layout() || m_updating)
        return;
    m_updating = true;
    // From the layouts' hints, not from geometry a pending layout has yet to set: the menu bar
    // and the status bar above and below the contents, which span the whole width.
    const QSize least = layout->totalMinimumSize();
    const int around = qMax(0, m_window->layout()->totalMinimumSize().height() - m_scroll->minimumSizeHint().height());
    int width = qMax(m_window->baseSize().width(), least.width());
    // At that width or the window's own, whichever is wider, the word-wrapped labels take as
    // many lines as it makes them.
    const int atWidth = qMax(width, m_window->width());
    const int need = layout->hasHeightForWidth() ? qMax(least.height(), layout->totalHeightForWidth(atWidth))
                                                 : least.height();
    int height = qMax(m_window->baseSize().height(), need + around);
    // Never more than the screen has room for, with the window's frame.
    const QSize room = screenRoom();
    width = qMin(width, room.width());
    height = qMin(height, room.height());
    if (m_window->minimumSize() != QSize(width, height))
        m_window->setMinimumSize(width, height);
    // The form's own size may be more than a small screen has.
    if (m_window->width() > room.width() || m_window->height() > room.height())
        m_window->resize(m_window->size().boundedTo(room));
    m_updating = false;
}

QSize WindowSizeFloor::screenRoom() const
{
    const QScreen *screen = m_window->screen();
    if (!screen)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The window's frame, where a window manager draws one, takes room too.
    return screen->availableGeometry().size() - (m_window->frameGeometry().size() - m_window->size());
}
