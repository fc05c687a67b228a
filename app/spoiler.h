// A collapsible panel: a toggle button with an arrow and a line, and a content area that
// grows and shrinks with an animation.
#pragma once

#include <QFrame>
#include <QGridLayout>
#include <QParallelAnimationGroup>
#include <QScrollArea>
#include <QToolButton>
#include <QWidget>

class Spoiler : public QWidget
{
    Q_OBJECT
public:
    explicit Spoiler(const QString &title = QString(), const int animationDuration = 300,
                     QWidget *parent = nullptr);

    void setContentLayout(QLayout &layout);
    void setTitle(const QString &text);

signals:
    void click(bool click);
    void stop_animation();

private:
    QGridLayout mainLayout;
    QToolButton toggleButton;
    QFrame headerLine;
    QParallelAnimationGroup toggleAnimation;
    QScrollArea contentArea;
    int animationDuration{300};
};
