#include "headless.h"

#include <QCoreApplication>

namespace zt {

HeadlessServer::HeadlessServer(ServerController *controller, QObject *parent)
    : QObject(parent), m_controller(controller), m_err(stderr)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetrySeconds * 1000);
    connect(&m_retry, &QTimer::timeout, this, &HeadlessServer::tryStart);

    using State = ServerController::State;
    connect(m_controller, &ServerController::stateChanged, this, [this](State state, int port) {
        if (state == m_lastState)
            return;
        m_lastState = state;
        if (state == State::Searching && !m_retrying)
            log(QStringLiteral("searching the interface"));
        else if (state == State::Running) {
            m_retrying = false;
            log(QStringLiteral("interface found on port %1; running (command port %2, broadcast port %3)")
                    .arg(port)
                    .arg(m_controller->ports().commandPort())
                    .arg(m_controller->ports().broadcastPort()));
        }
        else if (!m_retrying)
            log(QStringLiteral("stopped"));
    });
    connect(m_controller, &ServerController::interfaceLost, this,
            [this] { log(QStringLiteral("interface lost")); });
    connect(&m_controller->ports(), &ClientPorts::progModeChanged, this, [this](bool on) {
        log(on ? QStringLiteral("programming mode on") : QStringLiteral("programming mode off"));
    });
    connect(&m_controller->ports(), &ClientPorts::countsChanged, this, [this](int commands, int broadcasts) {
        log(QStringLiteral("clients: %1 command, %2 broadcast").arg(commands).arg(broadcasts));
    });
}

void HeadlessServer::start() { tryStart(); }

void HeadlessServer::tryStart()
{
    m_controller->startServer().then([this](bool running) {
        if (!running) {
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
    m_err << "zt-server: " << line << Qt::endl;
}

} // namespace zt
