// The server's TCP side: the command port, where each client sends one request
// line at a time and gets its answer back, and the broadcast port, where every
// client gets the command station's broadcasts. Requests of all clients go to
// the interface one at a time, in arrival order. A client that starts
// programming on the service track becomes the only command client until normal
// operation is resumed.
#pragma once

#include "server/core/clientline.h"
#include "server/core/clientsocket.h"
#include "shared/asyncevent.h"
#include "shared/codec.h"
#include "shared/secondclock.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <qcoro/qcorotask.h>

#include <QList>

#include <array>

namespace zt::server {

class SerialLink;

inline constexpr int kMaxClients = 100;
// Idle limit for both ports, in whole seconds without data from the client.
inline constexpr int kIdleLimit = 60;
// A broadcast client that lets this much unsent output pile up is not reading: it is closed.
inline constexpr qint64 kMaxBroadcastBacklog = 64 * 1024;
// What the system may hold unsent for one client. Left to itself it lets a client
// that does not read pile up megabytes; a client that reads never has more than a
// few lines in flight, so this only finds out the ones that do not, sooner.
inline constexpr int kClientSendBuffer = 16 * 1024;
// A command client whose answer could not be handed to the system for this many
// seconds has filled its buffers without reading them: it is closed.
inline constexpr int kUnreadLimit = 10;
// What the server takes from a client socket at a time. More waits in the system's
// socket buffer, and TCP holds a flooding client back, instead of piling up here.
inline constexpr qint64 kClientReadBuffer = 4096;
static_assert(kClientReadBuffer > kMaxPendingLine);
static_assert(kClientReadBuffer <= ClientSocket::kMaxReadBuffer);
// What the server drops at most, when an answer goes out, of what its client sent
// while it waited: a client that floods the server meanwhile is not read to its end.
inline constexpr qint64 kMaxDrainedBytes = 64 * 1024;
// A port that cannot be listened on (another program holds it) is tried again
// this often, in whole seconds, for as long as the server runs.
inline constexpr int kListenRetrySeconds = 3;

class ClientPorts : public QObject
{
    Q_OBJECT
public:
    ClientPorts(SerialLink *link, SecondClock *clock, QObject *parent = nullptr);
    ~ClientPorts() override;

    // Starts listening on the listen address (every interface unless set). A port
    // that is taken is reported by listenFailed and tried again every
    // kListenRetrySeconds until stop(). Port 0 picks a free port (tests).
    void listen(quint16 commandPort = kCommandPort, quint16 broadcastPort = kBroadcastPort);
    // The address both ports bind to from the next listen() on.
    void setListenAddress(const QHostAddress &address) { m_listenAddress = address; }
    QHostAddress listenAddress() const { return m_listenAddress; }
    // Stops listening and closes every client. Queue and programming mode stay.
    void stop();

    bool isListening() const { return m_commandServer.isListening(); }
    bool isBroadcastListening() const { return m_broadcastServer.isListening(); }
    quint16 commandPort() const { return m_commandServer.serverPort(); }
    quint16 broadcastPort() const { return m_broadcastServer.serverPort(); }

    // Validates a client's line and queues it for the interface, or answers "6180E1".
    // Slot 0 is the server itself.
    void QueueCommand(const QByteArray &line, int slot);
    // Sends the message as one hex line to every broadcast client.
    void SubmitBC(const QByteArray &message);
    // Closes every command client but the one in slot keep.
    void CloseProg(int keep);

    // Requests waiting for their turn at the interface.
    int queuedRequests() const { return static_cast<int>(m_queue.size()); }
    // No request is queued or at the interface.
    bool isRelayIdle() const { return !m_relayBusy && m_queue.isEmpty(); }

    int commandClients() const;
    int broadcastClients() const;

Q_SIGNALS:
    void countsChanged(int commandClients, int broadcastClients);
    void progModeChanged(bool on);
    // The last queued request has been answered (or timed out).
    void relayIdle();
    // portName: "command port" or "broadcast port"; reason: the system's.
    // Reported once; listenResumed follows when a later try succeeds.
    void listenFailed(const QString &portName, quint16 port, const QString &reason);
    void listenResumed(const QString &portName, quint16 port);

private:
    struct CommandSlot
    {
        QPointer<ClientSocket> socket;
        quint64 client = 0; // which connection holds the slot (never reused)
        qint64 time = 0;
        ClientLine line;         // held until its answer is out
        qint64 unsentSince = -1; // when its answer was first seen waiting to go out
    };
    struct BroadcastSlot
    {
        QPointer<ClientSocket> socket;
        qint64 time = 0;
    };
    struct Request
    {
        QByteArray message;
        int slot = 0;
        // The connection that asked. A slot can be taken by a new client while an
        // old request waits; its answer must not reach the newcomer.
        quint64 client = 0;
    };

    void tryListen();
    void listenOn(QTcpServer &server, quint16 port, const QString &portName, bool &failed);
    ClientSocket *takeClient(int fd);
    void acceptCommandClient(int fd);
    void acceptBroadcastClient(int fd);
    void onCommandData(int slot, const QByteArray &data);
    void onCommandWritten(int slot);
    void freeCommandSlot(int slot);
    void freeBroadcastSlot(int slot);
    void answer(int slot, const QByteArray &line, quint64 client = 0);
    void dropWhatCameMeanwhile(CommandSlot &slot);
    // The connection's request is queued or at the interface.
    bool awaitsAnswer(quint64 client) const;
    bool clientConnected(const Request &request) const;
    // Makes room in a full queue; false when every request has a connected client.
    bool dropGoneRequest();
    // Sends `first`, then the refusal text, and closes the connection.
    void refuse(int fd, const QByteArray &first = {});
    void watchdog();
    void countsMayHaveChanged();
    void setProgMode(bool on);
    void kickRelay();
    QCoro::Task<void> relayOne(Request request);

    QPointer<SerialLink> m_link;
    QPointer<SecondClock> m_clock;
    ConnectionListener m_commandServer;
    ConnectionListener m_broadcastServer;
    QHostAddress m_listenAddress = QHostAddress::Any;
    // The ports asked for, and whether they are wanted at all (between listen() and stop()).
    quint16 m_wantedCommandPort = 0;
    quint16 m_wantedBroadcastPort = 0;
    bool m_listenWanted = false;
    bool m_commandListenFailed = false;
    bool m_broadcastListenFailed = false;
    qint64 m_lastListenTry = 0;
    // Index 0 is unused, as slot 0 stands for the server's own requests.
    std::array<CommandSlot, kMaxClients + 1> m_commandSlots;
    std::array<BroadcastSlot, kMaxClients + 1> m_broadcastSlots;

    // Requests in arrival order. Each client has one line pending at most, so it
    // holds about one entry per client; the bound only matters for clients that
    // left a request behind and were replaced.
    QList<Request> m_queue;
    static constexpr int kMaxQueue = kMaxClients + 1;
    quint64 m_lastClient = 0;
    // Connections that closed their sending side with a request still queued or
    // at the interface (a script's "nc -N" sends its line and closes): the
    // descriptor its answer goes to, by connection, kept open until then. At most
    // one per queued request, so bounded by the queue.
    QHash<quint64, int> m_owedAnswers;
    bool m_relayBusy = false;
    quint64 m_inFlight = 0; // the connection whose request is at the interface
    int m_lastCommandCount = -1;
    int m_lastBroadcastCount = -1;
};

} // namespace zt::server
