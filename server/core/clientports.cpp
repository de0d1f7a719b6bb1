#include "server/core/clientports.h"

#include "server/core/seriallink.h"
#include "shared/codec.h"
#include "shared/interfacetable.h"

#include <QLoggingCategory>

#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcRelay, "zt.server.relay", QtWarningMsg)

namespace zt::server {

namespace {

// The first free slot, 1..100, or 101 when all are taken.
template <typename Table> int firstFreeSlot(const Table &table)
{
    int slot = 1;
    while (slot <= kMaxClients && table[slot].socket)
        ++slot;
    return slot;
}

void release(QPointer<ClientSocket> &slotSocket, QObject *owner)
{
    if (ClientSocket *socket = slotSocket) {
        slotSocket = nullptr;
        socket->disconnect(owner);
        socket->abort();
        socket->deleteLater();
    }
}

} // namespace

ClientPorts::ClientPorts(SerialLink *link, SecondClock *clock, QObject *parent)
    : QObject(parent), m_link(link), m_clock(clock)
{
    connect(&m_commandServer, &ConnectionListener::connectionArrived, this,
            &ClientPorts::acceptCommandClient);
    connect(&m_broadcastServer, &ConnectionListener::connectionArrived, this,
            &ClientPorts::acceptBroadcastClient);
    connect(m_link, &SerialLink::broadcast, this, &ClientPorts::SubmitBC);
    connect(m_clock, &SecondClock::secondChanged, this, &ClientPorts::watchdog);
    m_queue.reserve(kMaxQueue); // a request in and one out, for every exchange, without allocating
}

ClientPorts::~ClientPorts()
{
    stop();
}

void ClientPorts::listen(quint16 commandPort, quint16 broadcastPort)
{
    m_wantedCommandPort = commandPort;
    m_wantedBroadcastPort = broadcastPort;
    m_listenWanted = true;
    tryListen();
}

void ClientPorts::tryListen()
{
    m_lastListenTry = m_clock->seconds();
    listenOn(m_commandServer, m_wantedCommandPort, QStringLiteral("command port"),
             m_commandListenFailed);
    listenOn(m_broadcastServer, m_wantedBroadcastPort, QStringLiteral("broadcast port"),
             m_broadcastListenFailed);
}

void ClientPorts::listenOn(QTcpServer &server, quint16 port, const QString &portName, bool &failed)
{
    if (server.isListening())
        return;
    if (server.listen(m_listenAddress, port)) {
        if (failed) {
            failed = false;
            Q_EMIT listenResumed(portName, server.serverPort());
        }
        return;
    }
    qCDebug(lcRelay) << portName << port << server.errorString();
    // Reported once per spell; the retries run quietly until one succeeds.
    if (!failed) {
        failed = true;
        Q_EMIT listenFailed(portName, port, server.errorString());
    }
}

void ClientPorts::stop()
{
    m_listenWanted = false;
    m_commandListenFailed = false;
    m_broadcastListenFailed = false;
    m_commandServer.close();
    m_broadcastServer.close();
    for (int slot = 1; slot <= kMaxClients; ++slot) {
        freeCommandSlot(slot);
        freeBroadcastSlot(slot);
    }
    for (const int fd : std::as_const(m_owedAnswers))
        ::close(fd);
    m_owedAnswers.clear();
    countsMayHaveChanged();
}

int ClientPorts::commandClients() const
{
    int used = 0;
    for (int slot = 1; slot <= kMaxClients; ++slot)
        used += m_commandSlots[slot].socket ? 1 : 0;
    return used;
}

int ClientPorts::broadcastClients() const
{
    int used = 0;
    for (int slot = 1; slot <= kMaxClients; ++slot)
        used += m_broadcastSlots[slot].socket ? 1 : 0;
    return used;
}

void ClientPorts::refuse(int fd, const QByteArray &first)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        delete socket;
        return;
    }
    socket->write(first + kRefusalText);
    socket->disconnectFromHost(); // after the text is out
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

ClientSocket *ClientPorts::takeClient(int fd)
{
    return new ClientSocket(fd, kClientReadBuffer, kClientSendBuffer, this);
}

void ClientPorts::acceptCommandClient(int fd)
{
    const int slot = firstFreeSlot(m_commandSlots);
    if (slot > kMaxClients || m_link->ProgMode()) {
        refuse(fd);
        return;
    }
    ClientSocket *socket = takeClient(fd);
    auto &s = m_commandSlots[slot];
    s.socket = socket;
    s.client = ++m_lastClient;
    s.time = m_clock->seconds();
    s.line.clear();
    s.unsentSince = -1;
    connect(socket, &ClientSocket::received, this,
            [this, slot](const QByteArray &data) { onCommandData(slot, data); });
    connect(socket, &ClientSocket::written, this, [this, slot] { onCommandWritten(slot); });
    connect(socket, &ClientSocket::ended, this, [this, slot, socket] {
        auto &s = m_commandSlots[slot];
        if (s.socket != socket)
            return;
        // Closed by the client with its request still to be answered: the
        // connection stays open for the answer, unless the client has gone
        // altogether (then the answer's send fails, which is all right).
        if (awaitsAnswer(s.client))
            m_owedAnswers.insert(s.client, socket->release());
        freeCommandSlot(slot);
    });
    qCDebug(lcRelay) << "command client in slot" << slot;
    countsMayHaveChanged();
}

void ClientPorts::acceptBroadcastClient(int fd)
{
    const int slot = firstFreeSlot(m_broadcastSlots);
    // A client that comes while programming runs learns so at once.
    const QByteArray first = m_link->ProgMode() ? hexLine(iface::kProgModeOn.bytes()) +
                                                      hexLine(iface::kProgModeOn.bytes())
                                                : QByteArray();
    if (slot > kMaxClients) {
        refuse(fd, first);
        return;
    }
    ClientSocket *socket = takeClient(fd);
    auto &s = m_broadcastSlots[slot];
    s.socket = socket;
    s.time = m_clock->seconds();
    if (!first.isEmpty())
        socket->send(first);
    // Broadcast clients only send keep-alives; what they send is read and dropped.
    connect(socket, &ClientSocket::received, this,
            [this, slot] { m_broadcastSlots[slot].time = m_clock->seconds(); });
    connect(socket, &ClientSocket::ended, this, [this, slot, socket] {
        if (m_broadcastSlots[slot].socket == socket)
            freeBroadcastSlot(slot);
    });
    countsMayHaveChanged();
}

void ClientPorts::freeCommandSlot(int slot)
{
    auto &s = m_commandSlots[slot];
    release(s.socket, this);
    s.client = 0;
    s.time = 0;
    s.line.clear();
    s.unsentSince = -1;
    countsMayHaveChanged();
}

void ClientPorts::freeBroadcastSlot(int slot)
{
    auto &s = m_broadcastSlots[slot];
    release(s.socket, this);
    s.time = 0;
    countsMayHaveChanged();
}

void ClientPorts::onCommandData(int slot, const QByteArray &data)
{
    auto &s = m_commandSlots[slot];
    if (!s.socket)
        return;
    s.time = m_clock->seconds();
    switch (s.line.take(data)) {
    case ClientLine::Cut::Line:
        QueueCommand(s.line.line(), slot);
        break;
    case ClientLine::Cut::TooLong:
        answer(slot, hexLine(iface::kReject.bytes()));
        break;
    case ClientLine::Cut::Waiting:
    case ClientLine::Cut::Dropped:
        break;
    }
}

void ClientPorts::onCommandWritten(int slot)
{
    auto &s = m_commandSlots[slot];
    if (s.socket && s.line.pending() && s.socket->bytesToWrite() == 0)
        s.line.answered();
}

void ClientPorts::answer(int slot, const QByteArray &line, quint64 client)
{
    if (slot < 1 || slot > kMaxClients)
        return; // the server's own request: the answer goes nowhere
    if (client) {
        if (const int fd = m_owedAnswers.take(client); fd > 0) {
            // A few bytes into an empty socket buffer: the send does not block, and
            // a client that has gone altogether makes it fail, which is all right.
            [[maybe_unused]] const ssize_t sent =
                ::send(fd, line.constData(), static_cast<size_t>(line.size()),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            return;
        }
    }
    auto &s = m_commandSlots[slot];
    if (!s.socket)
        return;
    if (client && s.client != client)
        return; // the client that asked has gone; this is someone else now
    if (s.line.pending())
        dropWhatCameMeanwhile(s);
    // Out now, not on the next pass of the event loop (which, with many clients,
    // costs more than the write itself). An answer that waits in the socket's
    // buffer ends its line when it has been written (onCommandWritten).
    if (s.socket->send(line) && s.line.pending())
        s.line.answered();
}

void ClientPorts::QueueCommand(const QByteArray &line, int slot)
{
    const auto message = parseClientLine(line);
    if (!message) {
        answer(slot, hexLine(iface::kReject.bytes()));
        return;
    }
    if (m_queue.size() >= kMaxQueue && !dropGoneRequest()) {
        answer(slot, hexLine(iface::kNoAnswer));
        return;
    }
    m_queue.append({*message, slot, slot > 0 ? m_commandSlots[slot].client : 0});
    kickRelay();
}

void ClientPorts::dropWhatCameMeanwhile(CommandSlot &s)
{
    // Whatever a client sent while its line waited is lost. It is taken now from
    // the system's buffer: a line sent before this answer must never be taken for
    // the next one, in whatever order this pass of the event loop handles the
    // serial port and the sockets.
    if (s.socket->dropInput(kMaxDrainedBytes) > 0)
        s.time = m_clock->seconds();
}

bool ClientPorts::awaitsAnswer(quint64 client) const
{
    if (m_relayBusy && m_inFlight == client)
        return true;
    return std::any_of(m_queue.begin(), m_queue.end(),
                       [client](const Request &r) { return r.client == client; });
}

bool ClientPorts::clientConnected(const Request &request) const
{
    if (request.slot < 1 || request.slot > kMaxClients)
        return false;
    const auto &s = m_commandSlots[request.slot];
    return s.socket && s.client == request.client;
}

bool ClientPorts::dropGoneRequest()
{
    // Requests of clients that have gone are still carried out (a script sends a
    // line and closes), but they never keep a connected client out. The oldest
    // that nobody waits for goes first, then the oldest whose client closed its
    // sending side; the server's own requests stay.
    for (bool owed : {false, true}) {
        const auto it = std::find_if(m_queue.begin(), m_queue.end(), [&](const Request &r) {
            return r.slot > 0 && !clientConnected(r) && m_owedAnswers.contains(r.client) == owed;
        });
        if (it == m_queue.end())
            continue;
        qCDebug(lcRelay) << "queue full: dropped a request of a client that has gone";
        if (owed)
            ::close(m_owedAnswers.take(it->client));
        m_queue.erase(it);
        return true;
    }
    return false;
}

void ClientPorts::kickRelay()
{
    if (m_relayBusy || m_queue.isEmpty())
        return;
    relayOne(m_queue.takeFirst());
}

QCoro::Task<void> ClientPorts::relayOne(Request request)
{
    m_relayBusy = true;
    m_inFlight = request.client;
    // Programming mode follows what reaches the command station: a request that
    // is answered 010100 at once because the interface is gone switches nothing.
    const bool reachesStation = m_link->interfaceOpen();
    if (reachesStation && isServiceTrackRequest(request.message)) {
        setProgMode(true);
        CloseProg(request.slot);
        SubmitBC(iface::kProgModeOn.bytes());
        SubmitBC(iface::kProgModeOn.bytes());
    } else if (reachesStation && isResumeRequest(request.message)) {
        setProgMode(false);
    }

    QPointer<ClientPorts> self(this);
    const QByteArray reply = co_await m_link->SendData(request.message);
    if (!self)
        co_return;
    qCDebug(lcRelay) << "slot" << request.slot << toHex(request.message) << "->" << toHex(reply);
    m_relayBusy = false;
    m_inFlight = 0;
    // The interface must not idle while a client is answered: the next request
    // goes out first, then this answer.
    kickRelay();
    if (request.slot > 0 && request.client)
        answer(request.slot, hexLine(reply), request.client);
    if (isRelayIdle())
        Q_EMIT relayIdle();
}

void ClientPorts::SubmitBC(const QByteArray &message)
{
    const QByteArray line = hexLine(message);
    for (int slot = 1; slot <= kMaxClients; ++slot) {
        ClientSocket *socket = m_broadcastSlots[slot].socket;
        if (!socket)
            continue;
        if (socket->bytesToWrite() > kMaxBroadcastBacklog) {
            freeBroadcastSlot(slot); // it does not read; it must not hold the others up
            continue;
        }
        socket->send(line);
    }
}

void ClientPorts::CloseProg(int keep)
{
    for (int slot = 1; slot <= kMaxClients; ++slot)
        if (slot != keep)
            freeCommandSlot(slot);
}

void ClientPorts::setProgMode(bool on)
{
    if (m_link->ProgMode() == on)
        return;
    m_link->setProgMode(on);
    Q_EMIT progModeChanged(on);
}

void ClientPorts::watchdog()
{
    const qint64 now = m_clock->seconds();
    if (m_listenWanted && (m_commandListenFailed || m_broadcastListenFailed) &&
        now - m_lastListenTry >= kListenRetrySeconds)
        tryListen();
    for (int slot = 1; slot <= kMaxClients; ++slot) {
        auto &command = m_commandSlots[slot];
        if (command.socket && command.socket->bytesToWrite() > 0) {
            if (command.unsentSince < 0)
                command.unsentSince = now;
        } else {
            command.unsentSince = -1;
        }
        if (command.socket &&
            (now - command.time > kIdleLimit ||
             (command.unsentSince >= 0 && now - command.unsentSince > kUnreadLimit)))
            freeCommandSlot(slot);
        if (m_broadcastSlots[slot].socket && now - m_broadcastSlots[slot].time > kIdleLimit)
            freeBroadcastSlot(slot);
    }
}

void ClientPorts::countsMayHaveChanged()
{
    const int commands = commandClients();
    const int broadcasts = broadcastClients();
    // The programming client has gone: the command station must not stay in
    // programming mode with nobody to end it.
    if (commands == 0 && m_link && m_link->ProgMode()) {
        QueueCommand(QByteArray(iface::kResume.text().latin1()) + '\r', 0);
        setProgMode(false);
    }
    if (commands != m_lastCommandCount || broadcasts != m_lastBroadcastCount) {
        m_lastCommandCount = commands;
        m_lastBroadcastCount = broadcasts;
        Q_EMIT countsChanged(commands, broadcasts);
    }
}

} // namespace zt::server
