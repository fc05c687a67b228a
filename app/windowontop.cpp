#include "windowontop.h"
#include "stackingwatch.h"

#include <QApplication>
#include <QDebug>
#include <QWidget>
#include <QWindow>

WindowOnTop::WindowOnTop(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    m_raiseTimer.setSingleShot(true);
    connect(&m_raiseTimer, &QTimer::timeout, this, &WindowOnTop::raiseWindows);
}

WindowOnTop::~WindowOnTop() = default;

void WindowOnTop::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    // A shown window is hidden when its flags change: shown again at once.
    const bool shown = m_window->isVisible();
    m_window->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (shown)
        m_window->show();
    if (!on) {
        m_watch.reset();
        m_raiseTimer.stop();
        return;
    }
    m_watch = StackingWatch::create();
    if (!m_watch)
        return;
    qInfo().noquote() << "no window manager: the operator window is raised above other programs' windows while it"
                         " is shown";
    connect(m_watch.get(), &StackingWatch::windowRestacked, this, &WindowOnTop::noteRestacked);
}

void WindowOnTop::noteRestacked(quintptr window)
{
    if (!m_window->isVisible() || m_window->isMinimized() || isOwnWindow(window) || m_raiseTimer.isActive())
        return;
    const qint64 since = m_sinceRaise.isValid() ? m_sinceRaise.elapsed() : minimumRaiseIntervalMs;
    if (since >= minimumRaiseIntervalMs)
        raiseWindows();
    else
        m_raiseTimer.start(int(minimumRaiseIntervalMs - since));
}

void WindowOnTop::raiseWindows()
{
    if (!m_window->isVisible() || m_window->isMinimized())
        return;
    ++m_raises;
    m_sinceRaise.start();
    m_watch->raise(m_window->winId());
    // The window's own dialogs (the restart prompt, the help) stay above it.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget != m_window && widget->isVisible() && widget->windowType() == Qt::Dialog)
            m_watch->raise(widget->winId());
    }
}

bool WindowOnTop::isOwnWindow(quintptr window) const
{
    for (const QWindow *own : QGuiApplication::allWindows()) {
        if (own->handle() && own->winId() == window)
            return true;
    }
    return false;
}
