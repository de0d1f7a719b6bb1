// Small widgets of Tramix's windows.
#pragma once

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <qdrawutil.h>

namespace zt::tramix {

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

// A function key: its background is its state, painted as the palette's button
// colour by the button itself. Styles draw buttons with gradients and hover tints
// of their own (Fusion turned the tooltip yellow of "on" into a grey hardly apart
// from "off"), so the style is not asked. A function that is on (checked) is
// also drawn pressed in, as a latched key, so that its state shows in the shape
// too and not only in a pale colour.
class FunctionButton : public PressButton
{
    Q_OBJECT
public:
    using PressButton::PressButton;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QBrush fill = palette().brush(QPalette::Button);
        const bool sunken = isDown() || isChecked();
        qDrawWinButton(&painter, rect(), palette(), sunken, &fill);
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.setFont(font());
        // The caption moves with the sunken face.
        const QRect face = sunken ? rect().translated(1, 1) : rect();
        painter.drawText(face, Qt::AlignCenter | Qt::TextShowMnemonic, text());
    }
};

} // namespace zt::tramix
