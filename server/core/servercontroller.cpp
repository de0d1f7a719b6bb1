/*
 * Runs the server's lifecycle on top of a SerialLink and a ClientPorts that share one second
 * clock. startServer searches for the interface and, if it finds one, opens the client ports and
 * sets the flag that keeps a lost port being searched for again. A dropped port, or any later tick
 * of the clock while the port is closed, calls RestartInterface. The counter m_run lets stopServer
 * and endServer discard a search that is still running, and m_searchBusy keeps two searches from
 * overlapping. endServer can hold the serial port open until the relay goes idle, using
 * m_relayProgress.
 */
#include "server/core/servercontroller.h"

#include "shared/asyncwait.h"
#include "shared/interfacetable.h"
#include "shared/registry.h"
#include "shared/serverendpoint.h"

#include <QDir>
#include <QPointer>

namespace zt::server {

namespace {
// Uses the given clock, or else creates a system clock that `own` keeps alive. This works only
// because m_ownClock is declared before m_clock, so it already exists when the initializer assigns
// to it.
SecondClock *orSystemClock(SecondClock *clock, std::unique_ptr<SecondClock> &own)
{
    if (!clock)
        own = std::make_unique<SystemSecondClock>();
    return clock ? clock : own.get();
}
} // namespace

ServerController::ServerController(SecondClock *clock, QObject *parent)
    : QObject(parent), m_clock(orSystemClock(clock, m_ownClock)), m_link(m_clock),
      m_ports(&m_link, m_clock)
{
    // Progress reports count only while a search of ours runs; a report after a stop would
    // otherwise switch the status back to Searching.
    connect(&m_link, &SerialLink::searching, this, [this](int port) {
        if (m_searchBusy)
            setState(State::Searching, port);
    });
    // A lost port is ignored unless the server had been running, so a port that drops before the
    // first success starts no re-search.
    connect(&m_link, &SerialLink::portLost, this, [this] {
        if (!m_globalIfFound)
            return;
        Q_EMIT interfaceLost();
        RestartInterface();
    });
    connect(&m_ports, &ClientPorts::relayIdle, this, [this] { m_relayProgress.notify(); });
    // A search that failed while the server runs is repeated once a second until
    // the interface is back; clients stay connected meanwhile.
    connect(m_clock, &SecondClock::secondChanged, this, [this] {
        // This tick also wakes endServer's wait, so its condition and deadline are checked at
        // least once a second.
        m_relayProgress.notify();
        if (m_globalIfFound && !m_link.isOpen() && !m_searchBusy)
            RestartInterface();
    });
}

ServerController::~ServerController() = default;

void ServerController::setListenPorts(quint16 commandPort, quint16 broadcastPort)
{
    m_commandPort = commandPort;
    m_broadcastPort = broadcastPort;
}

void ServerController::setState(State state, int port)
{
    m_state = state;
    // The endpoint tells the uploader whether this server holds a serial port.
    using Use = ServerPortStatus::Use;
    setServerPortStatus({state == State::Running     ? Use::Open
                         : state == State::Searching ? Use::Searching
                                                     : Use::Closed,
                         port});
    Q_EMIT stateChanged(state, port);
}

QCoro::Task<bool> ServerController::startServer()
{
    if (m_searchBusy)
        co_return false;
    m_searchBusy = true;
    // Each start gets a new run number; if stopServer raises m_run during the await, the
    // comparison below drops the result.
    const quint64 run = ++m_run;
    setState(State::Searching, 0);
    QPointer<ServerController> self(this);
    const bool found = co_await m_link.InitInterface();
    if (!self || run != m_run)
        co_return false; // stopped meanwhile
    m_searchBusy = false;
    if (!found) {
        setState(State::Stopped, 0);
        co_return false;
    }
    m_ports.listen(m_commandPort, m_broadcastPort);
    m_globalIfFound = true;
    setState(State::Running, m_link.portNumber());
    co_return true;
}

QCoro::Task<void> ServerController::RestartInterface()
{
    if (m_searchBusy)
        co_return;
    m_searchBusy = true;
    // This reuses the current run without advancing it, so only a later stop, end or start
    // discards this search's result.
    const quint64 run = m_run;
    setState(State::Searching, 0);
    QPointer<ServerController> self(this);
    const bool found = co_await m_link.InitInterface();
    if (!self || run != m_run)
        co_return; // stopped meanwhile: the stop has closed the port
    m_searchBusy = false;
    if (found) {
        // Returns the status to Running with the newly found port; m_globalIfFound stayed true
        // throughout the search.
        m_ports.listen(m_commandPort, m_broadcastPort); // already listening: nothing changes
        setState(State::Running, m_link.portNumber());
    }
}

void ServerController::stopServer()
{
    // Advancing the run first invalidates any search awaiting InitInterface, so it cannot reopen
    // ports after this stop.
    ++m_run;
    m_searchBusy = false;
    m_link.abortSearch();
    m_ports.stop();
    m_link.closePort();
    m_globalIfFound = false;
    setState(State::Stopped, 0);
}

QCoro::Task<ServerController::ResumeOnEnd> ServerController::endServer()
{
    ++m_run;
    m_searchBusy = false;
    m_link.abortSearch();
    // Closing the last command client while programming mode is on queues "2181A0".
    const bool resumeQueued = m_link.ProgMode() && m_link.isOpen();
    m_ports.stop();
    ResumeOnEnd outcome = ResumeOnEnd::NotNeeded;
    if (resumeQueued) {
        QPointer<ServerController> self(this);
        // Completes when the relay is idle, when the port has closed, or after kEndDrainSeconds;
        // relayIdle and each clock tick notify m_relayProgress so the condition is checked again.
        co_await waitUntil(
            m_relayProgress, m_clock, [this] { return m_ports.isRelayIdle() || !m_link.isOpen(); },
            kEndDrainSeconds);
        if (!self)
            co_return outcome;
        // An unfinished relay or an empty reply counts as NotWritten; only a reply that is present
        // and complete is sorted into NotAnswered or Answered.
        if (!m_ports.isRelayIdle() || m_link.lastReply().isEmpty())
            outcome = ResumeOnEnd::NotWritten;
        else
            outcome = m_link.lastReply() == iface::kNoAnswer ? ResumeOnEnd::NotAnswered
                                                             : ResumeOnEnd::Answered;
    }
    m_link.closePort();
    m_globalIfFound = false;
    setState(State::Stopped, 0);
    Q_EMIT resumeOnEnd(outcome);
    co_return outcome;
}

void recordServerFolder(const QString &applicationDirPath)
{
    // cleanPath removes any trailing separator except on the root, so the check adds exactly one:
    // "/opt/zt//bin/" becomes "/opt/zt/bin/", and "/" stays "/".
    QString folder = QDir::cleanPath(applicationDirPath);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    WriteRegValue(QLatin1String(kSuiteKey), QStringLiteral("SP"), folder);
}

} // namespace zt::server
