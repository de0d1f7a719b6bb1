// How the programs of the suite know that zt-server runs: while it runs, the
// server holds a local socket named like its window title, "Vemo ZT-USB Server",
// in the user's runtime folder ($ZT_RUNTIME_DIR, else $XDG_RUNTIME_DIR, else
// /tmp/zt-usb-<uid>). Clients look for it before they start the server; the
// server uses it to stay a single instance; the uploader warns while it is there.
#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QObject;

namespace zt {

inline constexpr char kServerTitle[] = "Vemo ZT-USB Server";

QString runtimeDirectory();
QString serverEndpointPath();

// True when a server answers on the endpoint (checked at once, without waiting).
bool isServerRunning();

// A named claim of this user's: while it lives, no other process gets the same
// name. It is a lock on "<runtime folder>/<name>.lock", which the system drops
// when its holder ends, however it ends, so a program that died never blocks the
// next one. Programs that run once per user (the server, the editor) take one.
class InstanceClaim
{
public:
    // nullptr when another process holds the name (or the lock cannot be made).
    static std::unique_ptr<InstanceClaim> take(const QString &name);
    ~InstanceClaim();
    InstanceClaim(const InstanceClaim &) = delete;
    InstanceClaim &operator=(const InstanceClaim &) = delete;

private:
    explicit InstanceClaim(int fd) : m_fd(fd) {}
    int m_fd;
};

// Claims the endpoint for this process. The claim is one step, guarded by a lock
// on "<endpoint>.lock" beside it that is held as long as the returned object
// lives: of several servers started at once, exactly one gets the endpoint.
// Returns nullptr when another server already holds it.
QLocalServer *claimServerEndpoint(QObject *parent);

class SecondClock;

// What the endpoint tells each peer before it closes the connection: one line that
// says whether the server holds a serial port, and which ("serial open 3",
// "serial searching 5", "serial closed").
struct ServerPortStatus
{
    enum class Use {
        Closed,    // the server is stopped: no serial port is open
        Searching, // looking for the interface: it opens one port after another
        Open,      // running on the interface's port
    };
    Use use = Use::Closed;
    int port = 0; // the open port, or the one being probed (0: none yet)

    bool holdsPort() const { return use != Use::Closed; }
    bool operator==(const ServerPortStatus &) const = default;
};

QByteArray serverStatusLine(const ServerPortStatus &status);
// nullopt for a line that is not a status line.
std::optional<ServerPortStatus> parseServerStatusLine(const QByteArray &line);

// The server's side: what its endpoint reports from now on (Closed until set).
void setServerPortStatus(const ServerPortStatus &status);
ServerPortStatus serverPortStatus();
// Writes the status line to a peer of the endpoint, then closes and frees it.
void answerEndpointPeer(QLocalSocket *peer);

struct ServerQuery
{
    bool running = false;                   // a server answers on the endpoint
    std::optional<ServerPortStatus> status; // its status; nullopt: it said nothing usable
};
// Asks the server on the endpoint for its status; a server that does not answer
// within secondChanges changes of the clock's second leaves the status unknown.
QCoro::Task<ServerQuery> queryServer(SecondClock *clock, int secondChanges);

} // namespace zt
