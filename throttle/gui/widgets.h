// Small widgets of Tramix's windows.
#pragma once

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace zt {

// A button that reports the moment it goes down and the moment it comes up again,
// for any mouse button: a function key acts while it is held.
class PressButton : public QPushButton
{
    Q_OBJECT
public:
    using QPushButton::QPushButton;

Q_SIGNALS:
    void mouseDown();
    void mouseUp();

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        setDown(true);
        event->accept();
        Q_EMIT mouseDown();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        setDown(false);
        event->accept();
        Q_EMIT mouseUp();
    }
    // A button disabled by its own press (a direction button) gets no release.
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange && !isEnabled())
            setDown(false);
        QPushButton::changeEvent(event);
    }
};

// A label that acts on a click.
class ClickLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (rect().contains(event->position().toPoint()))
            Q_EMIT clicked();
    }
};

} // namespace zt
