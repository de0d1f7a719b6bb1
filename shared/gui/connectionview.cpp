#include "connectionview.h"

#include "clientsession.h"
#include "langtable.h"
#include "prompter.h"

#include <QWidget>

namespace zt {

void showConnectionState(QWidget *indicator, bool connected)
{
    QPalette palette = indicator->palette();
    palette.setColor(QPalette::Window, connected ? kConnectedColour : kClosedColour);
    indicator->setPalette(palette);
    indicator->setAutoFillBackground(true);
}

void showServerMissingNotice(ClientSession &session, QWidget *window, int titleText, int noticeText)
{
    QObject::connect(
        &session, &ClientSession::serverMissing, window,
        [window, titleText, noticeText] {
            prompter().message(window, text(titleText), text(noticeText),
                               Prompter::Icon::Information);
        },
        Qt::QueuedConnection);
}

} // namespace zt
