// Tells when another program's window is mapped or restacked on the display, where no window
// manager keeps a window that asked to stay on top above the others. The platform layer decides
// whether such a watch is needed and possible at all.
#pragma once

#include <QObject>

#include <memory>

class StackingWatch : public QObject
{
    Q_OBJECT

public:
    // Null where the window flag is enough (Windows, a running X window manager) or where
    // there is no display to watch (the offscreen and Wayland platforms).
    static std::unique_ptr<StackingWatch> create();

    ~StackingWatch() override = default;

    // Puts the window above all others now, sent at once rather than with the toolkit's next
    // batch of requests.
    virtual void raise(quintptr window) = 0;

signals:
    // A top-level window, identified as the platform identifies windows (a WId), was mapped or
    // moved in the stacking order; menus and tool tips that bypass the stacking are left out.
    void windowRestacked(quintptr window);

protected:
    StackingWatch() = default;
};
