// Keeps a main window from being made smaller than its contents need. A window with a fixed
// minimum width and word-wrapped labels gets no minimum height from its layout (the height
// depends on the width), so without this the window could be shrunk until its parts lie over
// each other. On a screen too small for the contents the window takes the whole screen and
// its contents scroll.
#pragma once

#include <QObject>

class QMainWindow;
class QScrollArea;

class WindowSizeFloor : public QObject
{
    Q_OBJECT

public:
    // The window's central widget is a scroll area around the contents. The window's base
    // size is the least it is made on any screen that has room for it.
    explicit WindowSizeFloor(QMainWindow *window);

    // Raises the window's minimum size to what its contents need at the window's width now.
    void update();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The inner size the window can have on its screen.
    QSize screenRoom() const;

    QMainWindow *m_window;
    QScrollArea *m_scroll;
    bool m_updating = false;
};
