// Keeps a shown window above the other programs' windows while it is on: the window's flag asks
// the window manager (or Windows) to; where no window manager runs, as on a kiosk whose browser
// maps its full-screen window after the operator window was shown, the window is raised again
// whenever another program's window is mapped or restacked.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

class QWidget;
class StackingWatch;

class WindowOnTop : public QObject
{
    Q_OBJECT

public:
    // Raises at most once per interval, however often other windows restack (a program that
    // raises itself in answer cannot make the two windows swap places without end).
    static constexpr int minimumRaiseIntervalMs = 100;

    explicit WindowOnTop(QWidget *window);
    ~WindowOnTop() override;

    void setOn(bool on);
    bool isOn() const { return m_on; }
    int raises() const { return m_raises; }

private:
    void noteRestacked(quintptr window);
    void raiseWindows();
    bool isOwnWindow(quintptr window) const;

    QWidget *m_window;
    bool m_on = false;
    int m_raises = 0;
    std::unique_ptr<StackingWatch> m_watch;
    QElapsedTimer m_sinceRaise;
    QTimer m_raiseTimer;  // the raise deferred to the end of the interval
};
