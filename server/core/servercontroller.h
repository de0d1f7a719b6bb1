// Start, stop and the automatic re-search of the server, shared by its window and
// its headless form.
#pragma once

#include "clientports.h"
#include "secondclock.h"
#include "seriallink.h"

#include <QObject>

#include <memory>

#include <qcoro/qcorotask.h>

namespace zt {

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

    // Searches the interface; when found, opens the client ports and runs.
    // Completes with whether the server runs.
    QCoro::Task<bool> startServer();
    // Closes the client ports, every client and the serial port.
    void stopServer();

    State state() const { return m_state; }
    bool GlobalIFFound() const { return m_globalIfFound; }

    SerialLink &link() { return m_link; }
    ClientPorts &ports() { return m_ports; }
    SecondClock &clock() { return *m_clock; }

Q_SIGNALS:
    // port: the port being probed while searching (0 before the first), else the open port.
    void stateChanged(ServerController::State state, int port);
    void interfaceLost();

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
};

// Records the folder of the running program as "SP" (with a trailing separator),
// so that the clients can start the server from there.
void recordServerFolder(const QString &applicationDirPath);

} // namespace zt
