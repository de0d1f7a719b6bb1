// Start, stop and the automatic re-search of the server, shared by its window and
// its headless form.
#pragma once

#include "server/core/clientports.h"
#include "server/core/seriallink.h"
#include "shared/asyncevent.h"
#include "shared/secondclock.h"

#include <QObject>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace zt::server {

class ServerController : public QObject
{
    Q_OBJECT
public:
    enum class State { Stopped, Searching, Running };
    Q_ENUM(State)

    // Without a clock the system clock is used.
    explicit ServerController(SecondClock *clock = nullptr, QObject *parent = nullptr);
    ~ServerController() override;

    // Port numbers to listen on; tests use 0 (any free port).
    void setListenPorts(quint16 commandPort, quint16 broadcastPort);
    // The address both ports bind to (default: every interface).
    void setListenAddress(const QHostAddress &address) { m_ports.setListenAddress(address); }

    // Searches the interface; when found, opens the client ports and runs.
    // Completes with whether the server runs.
    QCoro::Task<bool> startServer();
    // Closes the client ports, every client and the serial port. A search that is
    // running (also the automatic one after a lost interface) ends at once.
    void stopServer();

    // What became of the "2181A0" that the end of programming mode queued when the
    // server ended.
    enum class ResumeOnEnd { NotNeeded, Answered, NotAnswered, NotWritten };
    Q_ENUM(ResumeOnEnd)
    // Seconds the end of the program waits for that "2181A0".
    static constexpr int kEndDrainSeconds = 5;
    // The clean end of the program: stopServer, except that a "2181A0" queued by it
    // (programming mode was on) is sent and awaited, for kEndDrainSeconds at most,
    // before the serial port closes; so the command station does not stay in
    // programming mode. Emits resumeOnEnd.
    QCoro::Task<ResumeOnEnd> endServer();

    State state() const { return m_state; }
    bool GlobalIFFound() const { return m_globalIfFound; }

    SerialLink &link() { return m_link; }
    ClientPorts &ports() { return m_ports; }
    SecondClock &clock() { return *m_clock; }

Q_SIGNALS:
    // port: the port being probed while searching (0 before the first), else the open port.
    void stateChanged(ServerController::State state, int port);
    void interfaceLost();
    void resumeOnEnd(ServerController::ResumeOnEnd outcome);

private:
    void setState(State state, int port);
    QCoro::Task<void> RestartInterface();

    std::unique_ptr<SecondClock> m_ownClock;
    SecondClock *m_clock;
    SerialLink m_link;
    ClientPorts m_ports;
    quint16 m_commandPort = kCommandPort;
    quint16 m_broadcastPort = kBroadcastPort;
    State m_state = State::Stopped;
    bool m_globalIfFound = false;
    bool m_searchBusy = false;
    // Counts starts and stops, so that a search that ends after a Stop leaves no trace.
    quint64 m_run = 0;
    AsyncEvent m_relayProgress; // the relay fell idle, or a second passed
};

// Records the folder of the running program as "SP" (with a trailing separator),
// so that the clients can start the server from there.
void recordServerFolder(const QString &applicationDirPath);

} // namespace zt::server
