/*
 * Turns the controller's signals into one-line log entries on standard error and keeps searching
 * for the interface while none is found. tryStart asks the controller to start; each failed start
 * re-arms the single-shot retry timer, so searches follow one another rather than overlapping.
 * Repeated state signals are dropped, and while searches keep failing only the first failure is
 * logged. Client counts go through a one-second pause so that bursts of connects give at most two
 * lines. writeLogLine adds a timestamp and writes each line with a single system call.
 */
#include "server/core/headless.h"

#include <QCoreApplication>
#include <QDateTime>

#include <utility>

#include <unistd.h>

namespace zt::server {

HeadlessServer::HeadlessServer(ServerController *controller, QObject *parent)
    : QObject(parent), m_controller(controller)
{
    // Single-shot and started only after a failed start, so the next search begins kRetrySeconds
    // (3 s) after the last one ended, however long that search took.
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetrySeconds * 1000);
    connect(&m_retry, &QTimer::timeout, this, &HeadlessServer::tryStart);

    using State = ServerController::State;
    connect(m_controller, &ServerController::stateChanged, this, [this](State state, int port) {
        // The controller may report the same state more than once; m_lastState starts as Stopped,
        // so an initial Stopped signal logs nothing.
        if (state == m_lastState)
            return;
        m_lastState = state;
        // While m_retrying is set, each failed search passes through Searching and back without a
        // line; only tryStart's first failure message appears.
        if (state == State::Searching && !m_retrying)
            log(QStringLiteral("searching the interface"));
        else if (state == State::Running) {
            // Cleared on success so that a later loss and failed search log their failure message
            // once again.
            m_retrying = false;
            const ClientPorts &ports = m_controller->ports();
            // A port that is taken has been logged already; it is not "port 0".
            auto portText = [](bool listening, quint16 number) {
                return listening ? QString::number(number) : QStringLiteral("not yet open");
            };
            log(QStringLiteral(
                    "interface found on port %1; running (command port %2, broadcast port %3)")
                    .arg(port)
                    .arg(portText(ports.isListening(), ports.commandPort()),
                         portText(ports.isBroadcastListening(), ports.broadcastPort())));
        } else if (!m_retrying)
            log(QStringLiteral("stopped"));
    });
    connect(m_controller, &ServerController::interfaceLost, this,
            [this] { log(QStringLiteral("interface lost")); });
    connect(&m_controller->ports(), &ClientPorts::progModeChanged, this, [this](bool on) {
        log(on ? QStringLiteral("programming mode on") : QStringLiteral("programming mode off"));
    });
    connect(m_controller, &ServerController::resumeOnEnd, this,
            [this](ServerController::ResumeOnEnd outcome) {
                using Resume = ServerController::ResumeOnEnd;
                if (outcome == Resume::Answered)
                    log(QStringLiteral("2181A0 sent to the interface before closing the port"));
                else if (outcome == Resume::NotAnswered)
                    log(QStringLiteral(
                        "2181A0 sent before closing the port; the interface did not answer"));
                else if (outcome == Resume::NotWritten)
                    log(QStringLiteral("2181A0 could not be sent within %1 s; the command station "
                                       "may still be in programming mode")
                            .arg(ServerController::kEndDrainSeconds));
            });
    connect(&m_controller->link(), &SerialLink::portDenied, this,
            [this](int port, const QString &device) {
                log(QStringLiteral(
                        "port %1 (%2) exists but may not be opened: permission denied; "
                        "add this user to the group 'dialout' (sudo usermod -aG dialout $USER) "
                        "and log in again")
                        .arg(port)
                        .arg(device));
            });
    connect(&m_controller->ports(), &ClientPorts::listenFailed, this,
            [this](const QString &portName, quint16 port, const QString &reason) {
                log(QStringLiteral("cannot listen on %1 %2: %3; trying again every %4 s")
                        .arg(portName)
                        .arg(port)
                        .arg(reason)
                        .arg(kListenRetrySeconds));
            });
    connect(&m_controller->ports(), &ClientPorts::listenResumed, this,
            [this](const QString &portName, quint16 port) {
                log(QStringLiteral("listening on %1 %2").arg(portName).arg(port));
            });
    m_countsPause.setSingleShot(true);
    m_countsPause.setInterval(1000);
    // At the end of the pause only counts that changed during it are logged; logCounts then starts
    // a new pause, so a steady stream of connects gives one line a second.
    connect(&m_countsPause, &QTimer::timeout, this, [this] {
        if (std::exchange(m_countsPending, false))
            logCounts();
    });
    connect(&m_controller->ports(), &ClientPorts::countsChanged, this,
            [this](int commands, int broadcasts) {
                m_commandClients = commands;
                m_broadcastClients = broadcasts;
                // Example: five connects within 200 ms log "1 command" at once, then "5 command"
                // when the pause ends, instead of five lines.
                if (m_countsPause.isActive())
                    m_countsPending = true;
                else
                    logCounts();
            });
}

void HeadlessServer::logCounts()
{
    const QString line = QStringLiteral("clients: %1 command, %2 broadcast")
                             .arg(m_commandClients)
                             .arg(m_broadcastClients);
    // An unchanged line neither logs nor restarts the pause, e.g. a connect and a disconnect
    // within the same second.
    if (line == m_lastCounts)
        return;
    m_lastCounts = line;
    log(line);
    m_countsPause.start();
}

void HeadlessServer::start()
{
    tryStart();
}

void HeadlessServer::tryStart()
{
    // Only failure needs handling here: success is logged by the stateChanged handler when Running
    // arrives.
    m_controller->startServer().then([this](bool running) {
        if (!running) {
            // m_retrying stays set until Running, so repeated failures every 3 s give this line
            // only once.
            if (!m_retrying)
                log(QStringLiteral("no interface ZT-USB found; searching again every %1 s")
                        .arg(kRetrySeconds));
            m_retrying = true;
            m_retry.start();
        }
    });
}

void HeadlessServer::log(const QString &line)
{
    writeLogLine(line);
}

void writeLogLine(const QString &line)
{
    // Local time to the second, then the fixed tag, then the text, as one UTF-8 buffer ending in a
    // newline.
    const QByteArray text = QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss").toUtf8() +
                            " zt-server: " + line.toUtf8() + '\n';
    // One write, unbuffered: nothing is kept for a reader that has gone, and lines
    // of a log shared with other programs are not torn apart.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text.constData(), text.size());
}

} // namespace zt::server
