/*
 * Connects a ClientSession's serverMissing signal to an information box shown through prompter()
 * on top of a window. The box either carries a fixed notice or, through a coroutine, a text chosen
 * by the reason that the session diagnoses. It also paints connection indicators green or red.
 */
#include "shared/gui/connectionview.h"

#include "shared/clientsession.h"
#include "shared/langtable.h"
#include "shared/prompter.h"

#include <QPointer>
#include <QWidget>

namespace zt {

void showConnectionState(QWidget *indicator, bool connected)
{
    // Without automatic background filling the widget would not paint its Window colour.
    QPalette palette = indicator->palette();
    palette.setColor(QPalette::Window, connected ? kConnectedColour : kClosedColour);
    indicator->setPalette(palette);
    indicator->setAutoFillBackground(true);
}

void showServerMissingNotice(ClientSession &session, QWidget *window, int titleText, int noticeText)
{
    // With window as the context object, the connection ends when the window is destroyed.
    QObject::connect(
        &session, &ClientSession::serverMissing, window,
        [window, titleText, noticeText] {
            prompter().message(window, text(titleText), text(noticeText),
                               Prompter::Icon::Information);
        },
        Qt::QueuedConnection);
}

namespace {

QCoro::Task<> tellWhatIsMissing(ClientSession *session, QWidget *window, int titleText,
                                int firstReasonText)
{
    // The QPointers detect whether the session or the window was deleted while suspended at
    // co_await.
    QPointer<ClientSession> sessionAlive(session);
    QPointer<QWidget> windowAlive(window);
    const ServerMissingReason reason = co_await session->diagnoseServerMissing();
    // The window may have been closed while the endpoint was asked.
    if (!sessionAlive || !windowAlive)
        co_return;
    // The reason is an offset into the text table: with firstReasonText 40 and the third reason
    // (value 2), text 42 is shown.
    prompter().message(window, text(titleText), text(firstReasonText + static_cast<int>(reason)),
                       Prompter::Icon::Information);
}

} // namespace

void showServerMissingReason(ClientSession &session, QWidget *window, int titleText,
                             int firstReasonText)
{
    QObject::connect(
        &session, &ClientSession::serverMissing, window,
        [&session, window, titleText, firstReasonText] {
            // The returned task is not awaited here.
            tellWhatIsMissing(&session, window, titleText, firstReasonText);
        },
        Qt::QueuedConnection);
}

} // namespace zt
