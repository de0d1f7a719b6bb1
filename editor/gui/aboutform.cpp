/*
 * Builds a frameless window holding a picture painted in code, the program's name, a version label
 * and a label that acts as a close button. The form deletes itself when closed, so a holder must
 * watch it with a guarded pointer. It sizes itself to its contents, so the version text set after
 * construction grows the window as needed.
 */
#include "aboutform.h"

#include "langtable.h"
#include "pictures.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <functional>

namespace zt::dekodo {

namespace {

inline constexpr int kCloseText = 63;

class ClickLabel : public QLabel
{
public:
    using QLabel::QLabel;
    // Left empty, a click does nothing.
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        // A click counts only when the button is released inside the label, so dragging off the
        // label cancels it. The event is accepted in both cases and never reaches the parent.
        if (onClick && rect().contains(event->position().toPoint()))
            onClick();
    }
};

// A decoder on its track, drawn rather than shipped as a file.
QPixmap picture()
{
    QPixmap pixmap(240, 120);
    pixmap.fill(kPictureGreen);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    paintTrack(p, 240, 100, 12, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 90, 40));
    p.drawRect(QRectF(70, 30, 100, 50));
    p.setBrush(QColor(30, 30, 30));
    p.drawRect(QRectF(100, 42, 40, 26));
    p.setBrush(QColor(200, 170, 60));
    // Eight pins along the top and bottom edges, 12 px apart: the last starts at x = 160 and ends
    // at 166, inside the board's 70..170.
    for (int i = 0; i < 8; ++i) {
        p.drawRect(QRectF(76 + i * 12, 24, 6, 6));
        p.drawRect(QRectF(76 + i * 12, 80, 6, 6));
    }
    return pixmap;
}

} // namespace

AboutForm::AboutForm(QWidget *parent) : QFrame(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("AboutForm"));
    // close() from the label therefore destroys the form as well.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(2);

    auto *image = new QLabel(this);
    image->setObjectName(QStringLiteral("Picture1"));
    image->setPixmap(picture());
    image->setAlignment(Qt::AlignCenter);

    auto *title = new QLabel(QStringLiteral("Dekodo"), this);
    title->setObjectName(QStringLiteral("Label2"));
    QFont big = title->font();
    // The title is five points larger than the default font, and bold.
    big.setPointSize(big.pointSize() + 5);
    big.setBold(true);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);

    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("Label3"));
    m_version->setAlignment(Qt::AlignCenter);

    auto *closeLabel = new ClickLabel(text(kCloseText), this);
    closeLabel->setObjectName(QStringLiteral("Label1"));
    closeLabel->setAlignment(Qt::AlignCenter);
    closeLabel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    closeLabel->setCursor(Qt::PointingHandCursor);
    closeLabel->onClick = [this] { close(); };

    auto *frame = new QVBoxLayout(this);
    frame->addWidget(image);
    frame->addWidget(title);
    frame->addWidget(m_version);
    frame->addWidget(closeLabel);
    // A fixed size constraint keeps the window at its layout's size, so it grows when setVersion()
    // puts in longer text.
    frame->setSizeConstraint(QLayout::SetFixedSize);
}

void AboutForm::setVersion(const QString &version)
{
    m_version->setText(version);
}

} // namespace zt::dekodo
