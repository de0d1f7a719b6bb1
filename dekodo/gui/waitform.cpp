#include "dekodo/gui/waitform.h"

#include "shared/langtable.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zt::dekodo {

namespace {
constexpr int kAbortText = 69;
// Where the window sits relative to the main window's top-left corner.
constexpr QPoint kOffset(133, 73);
} // namespace

WaitForm::WaitForm(QWidget *mainWindow)
    : QWidget(mainWindow, Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint),
      m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("WaitForm"));
    setWindowTitle(QStringLiteral("Dekodo"));
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("Label1"));
    m_label->setMinimumWidth(220);
    m_abort = new QPushButton(this);
    m_abort->setObjectName(QStringLiteral("Command1"));
    m_abort->setAutoDefault(false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_abort, 0, Qt::AlignHCenter);
    connect(m_abort, &QPushButton::clicked, this, [this] {
        m_abort->setVisible(false);
        Q_EMIT abortRequested();
    });
}

void WaitForm::reset()
{
    m_abort->setVisible(true);
}

void WaitForm::showText(const QString &t)
{
    m_closing = false;
    m_abort->setText(text(kAbortText));
    // Painted by the event loop while the request is on its way, not here
    // between one CV's result and the next CV's request.
    m_label->setText(t);
    if (!isVisible()) {
        move(m_mainWindow->geometry().topLeft() + kOffset);
        show();
    }
}

void WaitForm::closeSoon()
{
    m_closing = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_closing)
                hide();
        },
        Qt::QueuedConnection);
}

} // namespace zt::dekodo
