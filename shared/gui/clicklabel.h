// A label that acts as a button: the About windows' close label.
#pragma once

#include <QLabel>
#include <QMouseEvent>

namespace zt {

class ClickLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

Q_SIGNALS:
    // A mouse button was released over the label.
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (rect().contains(event->position().toPoint()))
            Q_EMIT clicked();
    }
};

} // namespace zt
