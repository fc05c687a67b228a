/*
 * Builds the panel collapsed and lets three parallel animations open and close it. The constructor
 * creates the animations and ties the button to them; setContentLayout() later gives them their
 * duration and heights, measured from the content. A click only picks the direction and starts the
 * group, so the content has to be set first for a click to have heights to run through.
 */
#include "spoiler.h"

#include <QPropertyAnimation>

Spoiler::Spoiler(const QString &title, const int animationDuration, QWidget *parent)
    : QWidget(parent), animationDuration(animationDuration)
{
    toggleButton.setStyleSheet(QStringLiteral("QToolButton { border: none; }"));
    toggleButton.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggleButton.setArrowType(Qt::ArrowType::RightArrow);
    toggleButton.setText(title);
    toggleButton.setCheckable(true);
    toggleButton.setChecked(false);

    headerLine.setFrameShape(QFrame::HLine);
    headerLine.setFrameShadow(QFrame::Sunken);
    headerLine.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);

    contentArea.setStyleSheet(QStringLiteral("QScrollArea { border: none; }"));
    contentArea.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    contentArea.setMaximumHeight(0);
    contentArea.setMinimumHeight(0);

    // setContentLayout() finds these by position: the panel's own two heights first, the content
    // area's last.
    toggleAnimation.addAnimation(new QPropertyAnimation(this, "minimumHeight"));
    toggleAnimation.addAnimation(new QPropertyAnimation(this, "maximumHeight"));
    toggleAnimation.addAnimation(new QPropertyAnimation(&contentArea, "maximumHeight"));

    mainLayout.setVerticalSpacing(0);
    mainLayout.setContentsMargins(0, 0, 0, 0);
    mainLayout.addWidget(&toggleButton, 0, 0, 1, 1, Qt::AlignLeft);
    mainLayout.addWidget(&headerLine, 0, 2, 1, 1);
    mainLayout.addWidget(&contentArea, 1, 0, 1, 3);
    setLayout(&mainLayout);

    connect(&toggleAnimation, &QAbstractAnimation::finished, this, &Spoiler::stop_animation);
    connect(&toggleButton, &QToolButton::clicked, this, [this](const bool checked) {
        emit click(checked);
        toggleButton.setArrowType(checked ? Qt::ArrowType::DownArrow : Qt::ArrowType::RightArrow);
        // A click during a run turns it round where it stands, since start() does nothing on a
        // running group.
        toggleAnimation.setDirection(checked ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
        toggleAnimation.start();
    });
}

void Spoiler::setContentLayout(QLayout &layout)
{
    // setLayout() does not replace a layout already in place, so the old one goes first. The
    // content area then owns the new one, which must therefore be allocated with new.
    delete contentArea.layout();
    contentArea.setLayout(&layout);
    // The height without content. Collapsed, with a header 20 pixels high: 20 - 0 = 20; content
    // 100 high then takes the panel from 20 to 120 and the content area from 0 to 100.
    const int collapsedHeight = sizeHint().height() - contentArea.maximumHeight();
    const int contentHeight = layout.sizeHint().height();
    for (int i = 0; i < toggleAnimation.animationCount() - 1; ++i) {
        auto *animation = static_cast<QPropertyAnimation *>(toggleAnimation.animationAt(i));
        animation->setDuration(animationDuration);
        animation->setStartValue(collapsedHeight);
        animation->setEndValue(collapsedHeight + contentHeight);
    }
    auto *contentAnimation =
        static_cast<QPropertyAnimation *>(toggleAnimation.animationAt(toggleAnimation.animationCount() - 1));
    contentAnimation->setDuration(animationDuration);
    contentAnimation->setStartValue(0);
    contentAnimation->setEndValue(contentHeight);
}

void Spoiler::setTitle(const QString &text)
{
    toggleButton.setText(text);
}
