#include "withrottle/core/phoneserver.h"

#include "shared/secondclock.h"
#include "withrottle/core/locomotives.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

Q_LOGGING_CATEGORY(lcPhones, "zt.withrottle.phones", QtWarningMsg)

namespace zt::withrottle {

void keepPhoneAlive(QAbstractSocket &socket)
{
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const auto fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0)
        return;
    const int idle = PhoneServer::kKeepAliveIdleSeconds;
    const int interval = PhoneServer::kKeepAliveIntervalSeconds;
    const int probes = PhoneServer::kKeepAliveProbes;
    const unsigned userTimeoutMs = 1000u * (idle + interval * probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

class PhoneServer::TcpPhone : public PhoneLink
{
public:
    TcpPhone(PhoneServer &server, QTcpSocket *s) : m_server(server), socket(s) {}

    void send(const QString &line) override
    {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        // A phone that does not read must not make the bridge hold its lines forever.
        if (socket->bytesToWrite() > kMaxPendingOutput) {
            qCDebug(lcPhones) << "phone does not read; cut off";
            m_server.dropLater(socket);
            return;
        }
        socket->write(line.toUtf8() + '\n');
    }

    PhoneServer &m_server;
    QTcpSocket *socket;
    LineReader reader;
    QString name;
    QString id;
    bool heartbeat = false;
    bool spoke = false; // sent a line since it connected
    qint64 connectedAt = 0;
    qint64 lastLine = 0;
    bool stoppedForSilence = false;
};

PhoneServer::PhoneServer(Locomotives &locos, SecondClock &clock, QObject *parent)
    : QObject(parent), m_locos(locos), m_clock(clock)
{
    connect(&m_server, &QTcpServer::newConnection, this, &PhoneServer::onNewConnection);
    connect(&m_clock, &SecondClock::secondChanged, this, &PhoneServer::onSecond);
}

PhoneServer::~PhoneServer()
{
    // The locomotives go with the same bridge; nothing more is sent.
    for (auto &[socket, phone] : m_phones)
        socket->disconnect(this);
}

bool PhoneServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

void PhoneServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto phone = std::make_unique<TcpPhone>(*this, socket);
        TcpPhone *p = phone.get();
        if (m_locos.phoneCount() >= Locomotives::kMaxPhones) {
            // Told why by the locomotives, then let go.
            m_locos.attach(*p);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            continue;
        }
        p->connectedAt = p->lastLine = m_clock.seconds();
        // Qt reads at most this much ahead; the reader takes it all at once, and
        // what the phone sends beyond it waits in the system's buffers.
        socket->setReadBufferSize(kMaxPendingInput);
        // State lines go out at once: the phone must not wait for its own delayed
        // acknowledgement before it sees the locomotive it acquired.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        keepPhoneAlive(*socket);
        m_phones.emplace(socket, std::move(phone));
        connect(socket, &QTcpSocket::readyRead, this, [this, p] { onReadyRead(p); });
        connect(socket, &QTcpSocket::disconnected, this, [this, p] { dropPhone(p, true); });
        // A failed keep-alive (or any other error) ends the phone as if it vanished.
        // Queued: the error may come while the bridge is busy with this phone.
        connect(
            socket, &QTcpSocket::errorOccurred, this,
            [this, s = QPointer<QTcpSocket>(socket)](QAbstractSocket::SocketError e) {
                qCDebug(lcPhones) << "phone connection failed:" << e;
                if (const auto it = s ? m_phones.find(s) : m_phones.end(); it != m_phones.end())
                    dropPhone(it->second.get(), true);
            },
            Qt::QueuedConnection);
        qCDebug(lcPhones) << "phone connected from" << socket->peerAddress();
        p->send(QStringLiteral("VN2.0"));
        m_locos.attach(*p);
        if (m_webPort)
            p->send(webPortLine(m_webPort));
        p->send(heartbeatLine(kHeartbeatSeconds));
    }
}

void PhoneServer::dropLater(QTcpSocket *socket)
{
    QMetaObject::invokeMethod(
        this,
        [this, s = QPointer<QTcpSocket>(socket)] {
            if (const auto it = s ? m_phones.find(s) : m_phones.end(); it != m_phones.end())
                dropPhone(it->second.get(), true);
        },
        Qt::QueuedConnection);
}

void PhoneServer::onReadyRead(TcpPhone *phone)
{
    const QPointer<QTcpSocket> socket = phone->socket;
    const QStringList lines = phone->reader.feed(socket->readAll());
    for (const QString &line : lines) {
        handleLine(*phone, line);
        // A line may have ended the phone (Q).
        if (!socket || !m_phones.count(socket))
            return;
    }
}

void PhoneServer::dropPhone(TcpPhone *phone, bool vanished)
{
    const auto it = m_phones.find(phone->socket);
    if (it == m_phones.end())
        return;
    m_locos.detach(*phone, vanished);
    QTcpSocket *socket = phone->socket;
    socket->disconnect(this);
    m_phones.erase(it);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    else
        socket->disconnectFromHost();
}

void PhoneServer::handleLine(TcpPhone &phone, const QString &line)
{
    phone.lastLine = m_clock.seconds();
    phone.spoke = true;
    phone.stoppedForSilence = false;
    const Command c = parseLine(line);
    switch (c.kind) {
    case Command::Name:
        phone.name = c.text.left(64);
        // Apps send their name again with each heartbeat and expect the period back.
        phone.send(heartbeatLine(kHeartbeatSeconds));
        break;
    case Command::HardwareId:
        phone.id = c.text.left(64);
        break;
    case Command::Quit:
        dropPhone(&phone, false);
        break;
    case Command::HeartbeatOn:
        phone.heartbeat = true;
        break;
    case Command::HeartbeatOff:
        phone.heartbeat = false;
        break;
    default:
        m_locos.handle(phone, c);
        break;
    }
}

void PhoneServer::onSecond()
{
    const qint64 now = m_clock.seconds();
    std::vector<TcpPhone *> mute;
    for (auto &[socket, phone] : m_phones) {
        if (!phone->spoke && now - phone->connectedAt >= kSilentConnectionSeconds) {
            mute.push_back(phone.get());
            continue;
        }
        if (!phone->heartbeat || phone->stoppedForSilence ||
            now - phone->lastLine <= kHeartbeatSeconds)
            continue;
        // Silent for longer than the period: its trains stop, and stay acquired.
        phone->stoppedForSilence = true;
        qCDebug(lcPhones) << "phone" << phone->name << "silent; its locomotives stop";
        m_locos.stopLocosOf(*phone);
    }
    // A connection that never said a word holds a slot and nothing else.
    for (TcpPhone *phone : mute)
        dropPhone(phone, false);
}

} // namespace zt::withrottle
