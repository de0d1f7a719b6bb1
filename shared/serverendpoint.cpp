#include "serverendpoint.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zt {

QString runtimeDirectory()
{
    for (const char *name : {"ZT_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
        const QString dir = qEnvironmentVariable(name);
        if (!dir.isEmpty())
            return dir;
    }
    return QStringLiteral("/tmp/zt-usb-%1").arg(::getuid());
}

QString serverEndpointPath() { return QDir(runtimeDirectory()).filePath(QLatin1String(kServerTitle)); }

bool isServerRunning()
{
    // A local socket connects or fails at once; no event loop is needed.
    QLocalSocket socket;
    socket.connectToServer(serverEndpointPath());
    const bool running = socket.state() == QLocalSocket::ConnectedState;
    socket.abort();
    return running;
}

namespace {

// The lock that makes the claim one step: whoever holds it owns the endpoint.
// The system drops it when its holder ends, however it ends, so a server that
// died never blocks the next one. Returns the open lock file, or -1 when another
// process holds it (or it cannot be made at all).
int lockServerInstance()
{
    const QByteArray path = QFile::encodeName(serverEndpointPath() + QLatin1String(".lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

QLocalServer *claimServerEndpoint(QObject *parent)
{
    QDir().mkpath(runtimeDirectory());
    const int lock = lockServerInstance();
    if (lock < 0)
        return nullptr;
    if (isServerRunning()) { // a server that predates the lock
        ::close(lock);
        return nullptr;
    }
    // We hold the lock and nobody answers: whatever is left at the path is from a
    // server that died, and no other server can be setting it up now.
    QLocalServer::removeServer(serverEndpointPath());
    auto *server = new QLocalServer(parent);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(serverEndpointPath())) {
        delete server;
        ::close(lock);
        return nullptr;
    }
    // The lock lives as long as the endpoint.
    QObject::connect(server, &QObject::destroyed, server, [lock] { ::close(lock); });
    // Peers only look; close what they open.
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket *peer = server->nextPendingConnection())
            peer->deleteLater();
    });
    return server;
}

} // namespace zt
