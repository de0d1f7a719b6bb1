// How a client window shows its server connection: the state indicators and the
// one-time notice that the server does not seem to run.
#pragma once

#include <QColor>

class QWidget;

namespace zt {

class ClientSession;

inline const QColor kConnectedColour{0, 192, 0};
inline const QColor kClosedColour{255, 0, 0};

// Paints the indicator (a label or any plain widget) green or red.
void showConnectionState(QWidget *indicator, bool connected);

// Shows the session's server-missing notice through the dialog seam, as an
// information box with the given texts of the program's table (text k), on top
// of `window`. Queued, so that the tick that raised it is over when the box opens.
void showServerMissingNotice(ClientSession &session, QWidget *window, int titleText,
                             int noticeText);

// The same notice, saying what is missing: the session asks the server endpoint
// of this machine (ClientSession::diagnoseServerMissing) and the box shows text
// firstReasonText + n for the n-th ServerMissingReason (not running, not started,
// no interface, no answer).
void showServerMissingReason(ClientSession &session, QWidget *window, int titleText,
                             int firstReasonText);

} // namespace zt
