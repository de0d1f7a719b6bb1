// How the programs of the suite know that zt-server runs: while it runs, the
// server holds a local socket named like its window title, "Vemo ZT-USB Server",
// in the user's runtime folder ($ZT_RUNTIME_DIR, else $XDG_RUNTIME_DIR, else
// /tmp/zt-usb-<uid>). Clients look for it before they start the server; the
// server uses it to stay a single instance; the uploader warns while it is there.
#pragma once

#include <QString>

class QLocalServer;
class QObject;

namespace zt {

inline constexpr char kServerTitle[] = "Vemo ZT-USB Server";

QString runtimeDirectory();
QString serverEndpointPath();

// True when a server answers on the endpoint (checked at once, without waiting).
bool isServerRunning();

// Claims the endpoint for this process. The claim is one step, guarded by a lock
// on "<endpoint>.lock" beside it that is held as long as the returned object
// lives: of several servers started at once, exactly one gets the endpoint.
// Returns nullptr when another server already holds it.
QLocalServer *claimServerEndpoint(QObject *parent);

} // namespace zt
