#include "serverendpoint.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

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

QLocalServer *claimServerEndpoint(QObject *parent)
{
    if (isServerRunning())
        return nullptr;
    QDir().mkpath(runtimeDirectory());
    // Nobody answers: whatever is left at the path is from a server that died.
    QLocalServer::removeServer(serverEndpointPath());
    auto *server = new QLocalServer(parent);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(serverEndpointPath())) {
        delete server;
        return nullptr;
    }
    // Peers only look; close what they open.
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket *peer = server->nextPendingConnection())
            peer->deleteLater();
    });
    return server;
}

} // namespace zt
