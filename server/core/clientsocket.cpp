#include "server/core/clientsocket.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zt::server {

namespace {
bool transient(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}
} // namespace

ClientSocket::ClientSocket(int fd, qint64 readBuffer, int sendBuffer, QObject *parent)
    : QObject(parent), m_fd(fd), m_readBuffer(std::clamp<qint64>(readBuffer, 1, kMaxReadBuffer)),
      m_readNotifier(fd, QSocketNotifier::Read), m_writeNotifier(fd, QSocketNotifier::Write)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Answers are a few bytes each; they must not wait for an acknowledgement.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    m_writeNotifier.setEnabled(false);
    connect(&m_readNotifier, &QSocketNotifier::activated, this, &ClientSocket::onReadable);
    connect(&m_writeNotifier, &QSocketNotifier::activated, this, &ClientSocket::onWritable);
}

ClientSocket::~ClientSocket()
{
    abort();
}

void ClientSocket::stopNotifiers()
{
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
}

void ClientSocket::onReadable()
{
    // At most one buffer per pass: more waits in the system's socket buffer, and
    // TCP holds a flooding client back, instead of piling up here.
    char buffer[kMaxReadBuffer];
    const ssize_t n = ::recv(m_fd, buffer, static_cast<size_t>(m_readBuffer), 0);
    if (n > 0) {
        Q_EMIT received(QByteArray(buffer, n));
        return;
    }
    if (n < 0 && transient(errno))
        return;
    // The end, or a failed connection: nothing more will come. The descriptor
    // stays open; an answer may still be owed on it.
    stopNotifiers();
    Q_EMIT ended();
}

bool ClientSocket::send(const QByteArray &data)
{
    if (m_fd < 0)
        return false;
    if (!m_out.isEmpty()) {
        m_out += data; // behind what waits, never before it
        return false;
    }
    // MSG_NOSIGNAL: a client that has gone makes the send fail, not the server die.
    const ssize_t n = ::send(m_fd, data.constData(), static_cast<size_t>(data.size()),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= data.size())
        return true;
    if (n < 0 && !transient(errno))
        return false; // gone: the read side finds the end
    m_out = data.sliced(n > 0 ? n : 0);
    m_writeNotifier.setEnabled(true);
    return false;
}

void ClientSocket::onWritable()
{
    const ssize_t n = ::send(m_fd, m_out.constData(), static_cast<size_t>(m_out.size()),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && transient(errno))
        return;
    if (n < 0) {
        // Gone: what waits cannot go; the read side finds the end.
        m_out.clear();
        m_writeNotifier.setEnabled(false);
        return;
    }
    m_out.remove(0, n);
    if (m_out.isEmpty()) {
        m_writeNotifier.setEnabled(false);
        Q_EMIT written();
    }
}

qint64 ClientSocket::dropInput(qint64 limit)
{
    char buffer[kMaxReadBuffer];
    qint64 dropped = 0;
    while (m_fd >= 0 && dropped < limit) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            break; // nothing more, or the end, which the read notifier finds
        dropped += n;
    }
    return dropped;
}

int ClientSocket::release()
{
    stopNotifiers();
    m_out.clear();
    return std::exchange(m_fd, -1);
}

void ClientSocket::abort()
{
    if (m_fd >= 0)
        ::close(release());
}

} // namespace zt::server
