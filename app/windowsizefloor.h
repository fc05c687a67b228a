// Keeps a main window from being made smaller than its contents need. A window with a fixed
// minimum width and word-wrapped labels gets no minimum height from its layout (the height
// depends on the width), so without this the window could be shrunk until its parts lie over
// each other.
#pragma once

#include <QObject>

class QMainWindow;

class WindowSizeFloor : public QObject
{
    Q_OBJECT

public:
    // The window's base size is the least it may ever be; its central widget's layout says
    // what the contents need beyond that.
    explicit WindowSizeFloor(QMainWindow *window);

    // Raises the window's minimum size to what its contents need at the window's width now.
    void update();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QMainWindow *m_window;
    bool m_updating = false;
};
