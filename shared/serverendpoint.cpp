#include "shared/serverendpoint.h"

#include "shared/asyncevent.h"
#include "shared/asyncwait.h"
#include "shared/secondclock.h"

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

QString serverEndpointPath()
{
    return QDir(runtimeDirectory()).filePath(QLatin1String(kServerTitle));
}

bool isServerRunning()
{
    // A local socket connects or fails at once; no event loop is needed.
    QLocalSocket socket;
    socket.connectToServer(serverEndpointPath());
    const bool running = socket.state() == QLocalSocket::ConnectedState;
    socket.abort();
    return running;
}

std::unique_ptr<InstanceClaim> InstanceClaim::take(const QString &name)
{
    QDir().mkpath(runtimeDirectory());
    const QByteArray path =
        QFile::encodeName(QDir(runtimeDirectory()).filePath(name + QLatin1String(".lock")));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<InstanceClaim>(new InstanceClaim(fd));
}

InstanceClaim::~InstanceClaim()
{
    ::close(m_fd);
}

QLocalServer *claimServerEndpoint(QObject *parent)
{
    // Taken first, so that the check and the listen below are one step.
    std::unique_ptr<InstanceClaim> claim = InstanceClaim::take(QLatin1String(kServerTitle));
    if (!claim || isServerRunning()) // isServerRunning: a server that predates the lock
        return nullptr;
    // We hold the claim and nobody answers: whatever is left at the path is from a
    // server that died, and no other server can be setting it up now.
    QLocalServer::removeServer(serverEndpointPath());
    auto *server = new QLocalServer(parent);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(serverEndpointPath())) {
        delete server;
        return nullptr;
    }
    // The claim lives as long as the endpoint.
    QObject::connect(server, &QObject::destroyed, server,
                     [held = claim.release()] { delete held; });
    // Peers only look: each gets the status line, then the connection is closed.
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket *peer = server->nextPendingConnection())
            answerEndpointPeer(peer);
    });
    return server;
}

namespace {

ServerPortStatus &currentStatus()
{
    static ServerPortStatus status;
    return status;
}

// A status line is short; a peer that sends more is not a server of this suite.
constexpr qsizetype kMaxStatusLine = 64;

} // namespace

QByteArray serverStatusLine(const ServerPortStatus &status)
{
    switch (status.use) {
    case ServerPortStatus::Use::Closed:
        return "serial closed\n";
    case ServerPortStatus::Use::Searching:
        return "serial searching " + QByteArray::number(status.port) + '\n';
    case ServerPortStatus::Use::Open:
        return "serial open " + QByteArray::number(status.port) + '\n';
    }
    return "serial closed\n";
}

std::optional<ServerPortStatus> parseServerStatusLine(const QByteArray &line)
{
    const QList<QByteArray> words = line.trimmed().split(' ');
    if (words.value(0) != "serial")
        return std::nullopt;
    ServerPortStatus status;
    if (words.size() == 2 && words[1] == "closed")
        return status;
    if (words.size() != 3)
        return std::nullopt;
    bool ok = false;
    status.port = words[2].toInt(&ok);
    if (!ok || status.port < 0)
        return std::nullopt;
    if (words[1] == "open")
        status.use = ServerPortStatus::Use::Open;
    else if (words[1] == "searching")
        status.use = ServerPortStatus::Use::Searching;
    else
        return std::nullopt;
    return status;
}

void setServerPortStatus(const ServerPortStatus &status)
{
    currentStatus() = status;
}

ServerPortStatus serverPortStatus()
{
    return currentStatus();
}

void answerEndpointPeer(QLocalSocket *peer)
{
    QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    QObject::connect(peer, &QLocalSocket::errorOccurred, peer, &QObject::deleteLater);
    peer->write(serverStatusLine(currentStatus()));
    // Closes once the line has been written (at once for a peer that has gone).
    peer->disconnectFromServer();
}

QCoro::Task<ServerQuery> queryServer(SecondClock *clock, int secondChanges)
{
    ServerQuery result;
    QLocalSocket socket;
    AsyncEvent changed;
    QObject context;
    QObject::connect(&socket, &QLocalSocket::readyRead, &context, [&] { changed.notify(); });
    QObject::connect(&socket, &QLocalSocket::disconnected, &context, [&] { changed.notify(); });
    // A local socket connects or fails at once.
    socket.connectToServer(serverEndpointPath());
    if (socket.state() != QLocalSocket::ConnectedState)
        co_return result;
    result.running = true;

    QByteArray line;
    co_await waitUntil(
        changed, clock,
        [&] {
            line += socket.readAll();
            return line.contains('\n') || line.size() > kMaxStatusLine ||
                   socket.state() != QLocalSocket::ConnectedState;
        },
        secondChanges);
    line += socket.readAll();
    socket.abort();
    const qsizetype end = line.indexOf('\n');
    if (end >= 0)
        result.status = parseServerStatusLine(line.left(end));
    co_return result;
}

} // namespace zt
