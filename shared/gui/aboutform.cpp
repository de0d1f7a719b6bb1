/*
 * Builds the About window: a drawn picture, the program's name, the version and a close label,
 * stacked in a vertical layout whose size follows its contents. open looks for a form that is
 * already a direct child of the owner and reuses it, so opening the menu item again shows the same
 * window with fresh texts. Closing only hides the form; it stays the owner's child for the next
 * open.
 */
#include "shared/gui/aboutform.h"

#include "shared/gui/clicklabel.h"
#include "shared/gui/pictures.h"

#include <QPainter>
#include <QVBoxLayout>

namespace zt {

namespace {

// A locomotive on its track, drawn rather than shipped as a file.
QPixmap picture()
{
    // The picture is 240 x 120. The upper rail sits at y = 100 and the lower one 12 below it, with
    // a sleeper every 18 pixels. The wheels, centred at y = 90 with radius 10, reach down to the
    // upper rail.
    QPixmap pixmap(240, 120);
    pixmap.fill(kPictureGreen);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    paintTrack(p, 240, 100, 12, 18);
    // Body, cab and chimney.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(170, 30, 30));
    p.drawRoundedRect(QRectF(40, 50, 130, 36), 6, 6);
    p.drawRect(QRectF(140, 26, 40, 60));
    p.setBrush(QColor(40, 40, 40));
    p.drawRect(QRectF(60, 32, 14, 18));
    p.setBrush(QColor(230, 230, 160));
    p.drawRect(QRectF(148, 34, 24, 18));
    p.setBrush(QColor(30, 30, 30));
    for (qreal x : {64.0, 100.0, 136.0, 164.0})
        p.drawEllipse(QPointF(x, 90), 10, 10);
    return pixmap;
}

} // namespace

// Qt::Window makes the form a top-level window even though it has a parent; FramelessWindowHint
// removes the title bar, so the close label is the way to end it.
AboutForm::AboutForm(QWidget *parent) : QFrame(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("AboutForm"));
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(2);

    auto *image = new QLabel(this);
    image->setObjectName(QStringLiteral("Picture1"));
    image->setPixmap(picture());
    image->setAlignment(Qt::AlignCenter);

    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("Label2"));
    QFont big = m_name->font();
    // The name is shown 5 points larger than the label's default font, and bold.
    big.setPointSize(big.pointSize() + 5);
    big.setBold(true);
    m_name->setFont(big);
    m_name->setAlignment(Qt::AlignCenter);

    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("Label3"));
    m_version->setAlignment(Qt::AlignCenter);

    auto *close = new ClickLabel(this);
    close->setObjectName(QStringLiteral("Label1"));
    close->setAlignment(Qt::AlignCenter);
    close->setFrameStyle(QFrame::Panel | QFrame::Raised);
    close->setCursor(Qt::PointingHandCursor);
    // Without WA_DeleteOnClose, close only hides the form, so it stays a child of the owner and
    // open can find it again.
    connect(close, &ClickLabel::clicked, this, &QWidget::close);
    m_close = close;

    auto *frame = new QVBoxLayout(this);
    frame->addWidget(image);
    frame->addWidget(m_name);
    frame->addWidget(m_version);
    frame->addWidget(m_close);
    frame->setSizeConstraint(QLayout::SetFixedSize);
}

void AboutForm::setTexts(const QString &programName, const QString &closeText)
{
    m_name->setText(programName);
    m_close->setText(closeText);
}

void AboutForm::setVersion(const QString &version)
{
    m_version->setText(version);
}

AboutForm *AboutForm::open(QWidget *owner, const QString &programName, const QString &version,
                           const QString &closeText)
{
    // Only a direct child counts, so an AboutForm deeper in the owner's tree is not reused.
    auto *form = owner->findChild<AboutForm *>(QString(), Qt::FindDirectChildrenOnly);
    if (!form)
        form = new AboutForm(owner);
    form->setTexts(programName, closeText);
    form->show();
    form->raise();
    // The version is set after showing, as the header requires.
    form->setVersion(version);
    return form;
}

} // namespace zt
