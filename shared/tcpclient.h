// A client's two connections to zt-server, shared by Dekodo, Tramix and ZT-Konfig.
//
// `Winsock1` is the command connection (port 5550): request lines out, one answer
// line back per request. `Winsock2` is the broadcast connection (port 5551): the
// server's broadcast lines in, the keep-alive out. Everything runs on the thread
// that owns the object; waiting is done by coroutines, never by spinning.
#pragma once

#include "shared/asyncevent.h"
#include "shared/asyncwait.h"
#include "shared/codec.h"
#include "shared/secondclock.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zt {

inline constexpr char kDefaultServerHost[] = "127.0.0.1";

// A receive buffer that never sees CR LF (a broken or hostile peer) must not grow
// without end. Far above any real backlog: ten broadcasts a second of 40 bytes
// would need minutes to get there.
inline constexpr qsizetype kMaxReceiveBuffer = 64 * 1024;

// The longest the server takes to answer a line (programming mode), plus a margin.
inline constexpr int kMaxAnswerSeconds = 62;
// Lines sent without waiting that may queue behind an unanswered one; far more
// than a hand on the function keys produces in the 2 s an answer can take.
inline constexpr int kMaxWaitingLines = 64;

// Appends received text to a buffer; beyond kMaxReceiveBuffer the oldest text goes.
void appendBounded(QString &buffer, const QByteArray &received);

class TCP_Client : public QObject
{
    Q_OBJECT
public:
    // The clock counts the time-outs of request(); nullptr uses the system clock.
    explicit TCP_Client(SecondClock *clock = nullptr, QObject *parent = nullptr);
    ~TCP_Client() override;

    // The clock that counts this client's time-outs.
    SecondClock *clock() const { return m_clock; }

    bool CmdConnected() const { return m_cmdConnected; }
    bool BcConnected() const { return m_bcConnected; }

    // What arrived and was not yet consumed. The command buffer belongs to
    // request(); the broadcast buffer to takeBroadcastLine().
    const QString &CommandBuffer() const { return m_commandBuffer; }
    const QString &BroadcastBuffer() const { return m_broadcastBuffer; }
    // Forgets what arrived on the command connection and was not consumed.
    void clearCommandBuffer() { m_commandBuffer.clear(); }
    // One line taken from `BroadcastBuffer`, and the track status it announces
    // when it is one of the three power broadcasts.
    struct BroadcastLine
    {
        QString line; // upper case
        std::optional<int> trackStatus;
    };
    // `EvalBroadcasts` on `BroadcastBuffer`: takes the first complete line, if
    // there is one.
    std::optional<BroadcastLine> takeBroadcastLine();

    QString ServerHost() const { return m_serverHost; }
    // Takes effect on the next dial; call Winsock1_Close and Winsock2_Close to force one.
    void setServerHost(const QString &host) { m_serverHost = host; }

    // Ports other than 5550 / 5551, for tests that play the server themselves.
    void setPorts(quint16 command, quint16 broadcast);

    // The exchange on the command connection, the one way every client asks the
    // server something. Clears `CommandBuffer`, sends `line` (check byte included)
    // with CR LF, then takes the arriving lines one by one, dropping those that do
    // not begin with `awaitedPrefix`. Completes with the first line that does, or
    // with nullopt when more than `seconds` whole seconds of the clock passed, when
    // the command connection is down at the start, or when it closes meanwhile.
    // Exchanges never interleave: a second call waits until the first is done.
    QCoro::Task<std::optional<QString>> request(QString line, QString awaitedPrefix, int seconds);
    // The same exchange for answers that a prefix cannot tell apart: `accept` sees
    // every line taken from the buffer, in arrival order, and the first line it
    // accepts completes the exchange.
    QCoro::Task<std::optional<QString>>
    request(QString line, std::function<bool(const QString &)> accept, int seconds);
    bool requestRunning() const { return m_exchangeLock.isLocked(); }

    // Sends `line` (check byte included) with CR LF on the command connection and
    // nothing else: `CommandBuffer` is left as it is and no answer is awaited. For
    // messages whose answer nobody reads (a throttle's function keys and stop
    // button). The server drops a line that arrives before the answer to the
    // client's previous one, so while a line is unanswered this one waits and goes
    // out right after that answer. A connection that is down drops the line
    // without complaint.
    void send(const QString &line);

    // One space, no line end, on both connections; a connection that is down is
    // skipped without complaint.
    void SendKeepAlive();

    void MarkCommandClosed() { m_cmdConnected = false; }
    void MarkBroadcastClosed() { m_bcConnected = false; }

    // The close handlers. The sockets call them when the server closes a
    // connection; client code calls them to mark a connection closed so that the
    // next reconnect() dials it again (after a change of ServerHost, say). The
    // socket itself is closed by that dial.
    void Winsock1_Close();
    void Winsock2_Close();

    // The reconnect step of the 1-second tick: every connection that is down and
    // not already connecting is closed and dialled again.
    void reconnect();
    // Closes both connections now, for a program that ends.
    void closeConnections();

Q_SIGNALS:
    // The command or broadcast connection went up (true) or down (false).
    void commandStateChanged(bool connected);
    void broadcastStateChanged(bool connected);

private:
    void Winsock1_Connect();
    void Winsock2_Connect();
    void Winsock1_DataArrival();
    void Winsock2_DataArrival();
    static void dial(QTcpSocket &socket, const QString &host, quint16 port);

    SecondClock *m_clock;
    // Children of the client, found by their names in tests.
    QTcpSocket m_winsock1{this};
    QTcpSocket m_winsock2{this};
    bool m_cmdConnected = false;
    bool m_bcConnected = false;
    QString m_commandBuffer;
    QString m_broadcastBuffer;
    QString m_serverHost = QLatin1String(kDefaultServerHost);
    quint16 m_commandPort = kCommandPort;
    quint16 m_broadcastPort = kBroadcastPort;

    AsyncLock m_exchangeLock;
    // Something a running exchange may wait for happened: a line, a new second, a close.
    AsyncEvent m_progress;

    // The server takes one line per client at a time and drops what comes before
    // that line's answer. So a line goes out only when the previous one has been
    // answered; lines sent meanwhile wait here, in order.
    void writeLine(const QString &line);
    void sendWaitingLines();
    bool m_lineInFlight = false;
    qint64 m_lineSentAt = 0;
    QStringList m_waitingLines;
};

// Makes sure a server runs: when none holds the server endpoint, starts
// "zt-server --minimized --start" (serving at once, whatever its stored
// "AutoStart" says) from the folder the server recorded as "SP"; when there is
// no "SP" yet (the server never ran here) or no server in that folder, from the
// calling program's own folder, then from PATH. The server's output goes to
// startedServerLogPath(), not to the caller's. Every failure is silent. Returns
// true when a program was started.
bool StartServerIfMissing();
// The same, with the folder that stands for the calling program's own.
bool StartServerIfMissing(const QString &ownFolder);
// Where a server started by a client writes its output: "zt-server.log" in the
// user's state folder ($XDG_STATE_HOME/zt-usb, else ~/.local/state/zt-usb).
QString startedServerLogPath();
// The server program to start: "zt-server" in recordedFolder, else in ownFolder,
// else on PATH; "" when there is none.
QString serverProgramToStart(const QString &recordedFolder, const QString &ownFolder);

} // namespace zt
