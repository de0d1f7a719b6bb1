#include "sim/simulator.h"

#include "shared/codec.h"
#include "shared/interfacetable.h"
#include "shared/serialports.h"

Q_LOGGING_CATEGORY(lcSimTraffic, "zt.sim.traffic", QtWarningMsg)

namespace zt::sim {

Simulator::Simulator(Options options, World world, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_world(std::move(world)),
      m_output([this](const QByteArray &bytes) { onLineWritten(bytes); }, !m_options.fast),
      m_loader(m_options.loader),
      m_loaderLine([this](char byte, qint64 arrivalNs) { takeFromLine(byte, arrivalNs); },
                   !m_options.fast)
{
    if (m_options.portDir.isEmpty())
        m_options.portDir = portDirectory();
    m_options.serviceMs = std::max(0, m_options.serviceMs);

    m_frameIdle.setSingleShot(true);
    m_frameIdle.setInterval(kFrameIdleMs);
    m_service.setSingleShot(true);
    m_service.setInterval(m_options.serviceMs);

    connect(&m_pty, &PseudoTerminal::received, this, &Simulator::onReceived);
    connect(&m_frameIdle, &QTimer::timeout, this, [this] {
        enqueue(m_reader.expire());
        if (m_reader.hasPartialFrame())
            m_frameIdle.start();
    });
    connect(&m_service, &QTimer::timeout, this, [this] {
        m_busy = false;
        deliver(m_serviceRequest, m_serviceOutcome);
        processNext();
    });
    connect(&m_loader, &UpdateLoader::send, this, &Simulator::sendFromLoader);
    connect(&m_loader, &UpdateLoader::finished, this, [this](bool ok) {
        qCDebug(lcSimTraffic) << "update loader done:" << (ok ? "CRC correct" : "CRC wrong");
        Q_EMIT loaderFinished(ok);
    });
    connect(&m_loader, &UpdateLoader::abandoned, this,
            [] { qCDebug(lcSimTraffic) << "update loader left without an update"; });
}

Simulator::~Simulator()
{
    unplug();
}

bool Simulator::plug()
{
    if (m_pty.isOpen())
        return true;
    forget();
    return m_pty.open(m_options.portDir, m_options.port);
}

void Simulator::unplug()
{
    m_pty.close();
    forget();
}

// Whatever was on its way when the line came or went.
void Simulator::forget()
{
    m_output.clear();
    m_reader.clear();
    m_frameIdle.stop();
    m_service.stop();
    m_busy = false;
    m_requests.clear();
    m_loader.reset();
    m_loaderLine.takeQueued();
    m_xoffWrittenNs = -1;
    m_wakeRun = 0;
    m_holdInput = false;
    m_heldInput.clear();
}

bool Simulator::isIdle() const
{
    return !m_reader.hasPartialFrame() && m_requests.empty() && !m_busy && m_output.isIdle() &&
           !m_loader.isActive() && m_loaderLine.isIdle();
}

void Simulator::onLineWritten(const QByteArray &bytes)
{
    const qsizetype xoff = bytes.lastIndexOf(iface::kXoff);
    const qsizetype xon = bytes.lastIndexOf(iface::kXon);
    if (xoff > xon)
        m_xoffWrittenNs = m_loaderLine.nowNs();
    else if (xon > xoff)
        m_xoffWrittenNs = -1;
    m_pty.write(bytes);
}

void Simulator::powerOff()
{
    sendBroadcast(m_station.powerOff());
}
void Simulator::emergencyStop()
{
    sendBroadcast(m_station.emergencyStop());
}
void Simulator::resume()
{
    sendBroadcast(m_station.resume());
}
void Simulator::takeOver(int address)
{
    sendBroadcast(m_station.takeOver(address));
}

void Simulator::onReceived(const QByteArray &bytes)
{
    m_bytesReceived += bytes.size();
    if (m_holdInput || !m_heldInput.isEmpty()) {
        m_heldInput += bytes.left(kMaxHeldInput - m_heldInput.size());
        return;
    }
    process(bytes);
}

// When the host's own terminal does XON/XOFF (the uploader opens the port that way),
// XOFF from a real device stops the host's serial driver, which keeps accepting what
// the program writes into its transmit buffer and sends it on after XON. A stopped
// pseudo-terminal instead refuses the write (EAGAIN), which Qt reports as a vanished
// device. So the flow-control bytes are not written then; the simulator plays the
// driver's part and holds back what arrives until XON.
void Simulator::sendFromLoader(const QByteArray &bytes)
{
    const bool flowControl =
        bytes.size() == 1 && (bytes[0] == iface::kXoff || bytes[0] == iface::kXon);
    qCDebug(lcSimTraffic) << "loader:" << bytes;
    if (flowControl && m_pty.slaveUsesXonXoff()) {
        m_holdInput = bytes[0] == iface::kXoff;
        // What has not come down the line yet is still in the host's driver.
        if (m_holdInput)
            m_heldInput.prepend(m_loaderLine.takeQueued());
        if (!m_holdInput) // not from inside the loader that sent XON
            QMetaObject::invokeMethod(this, &Simulator::releaseHeldInput, Qt::QueuedConnection);
        return;
    }
    // The interface's UART puts XON and XOFF on the line at once, ahead of anything
    // waiting in its transmit queue: the host must hear them as early as possible.
    if (flowControl)
        onLineWritten(bytes);
    else
        m_output.send(bytes);
}

void Simulator::releaseHeldInput()
{
    if (m_holdInput)
        return;
    process(std::exchange(m_heldInput, QByteArray()));
}

void Simulator::process(const QByteArray &bytes)
{
    if (m_holdInput) { // the loader has stopped the host's driver: it waits there
        m_heldInput.prepend(bytes);
        return;
    }
    // While the update loader runs, what comes goes down its line at the line rate;
    // what is still on that line when the loader ends follows it there.
    if (m_loader.isActive() || !m_loaderLine.isIdle()) {
        m_loaderLine.receive(bytes);
        return;
    }
    processNormal(bytes);
}

void Simulator::processNormal(QByteArray rest)
{
    while (!rest.isEmpty()) {
        if (m_loader.isActive()) {
            m_loaderLine.receive(rest);
            return;
        }
        // A run of wake-up bytes switches to the update loader; a request never holds
        // that many 0xC8 in a row.
        qsizetype i = 0;
        for (; i < rest.size() && m_wakeRun < UpdateLoader::kWakeRun; ++i)
            m_wakeRun = rest[i] == iface::kLoaderWakeByte ? m_wakeRun + 1 : 0;
        takeNormal(rest.left(i));
        rest.remove(0, i);
        if (m_wakeRun >= UpdateLoader::kWakeRun)
            enterLoader();
    }
}

// One byte at a time, so that an XOFF of the loader stops what follows. A byte that
// left the host after the XOFF had reached it was sent against the flow control.
void Simulator::takeFromLine(char byte, qint64 arrivalNs)
{
    if (m_holdInput) {
        m_heldInput.prepend(QByteArray(1, byte) + m_loaderLine.takeQueued());
        return;
    }
    if (!m_loader.isActive()) {
        processNormal(QByteArray(1, byte));
        return;
    }
    const bool warned = m_xoffWrittenNs >= 0 && arrivalNs > m_xoffWrittenNs;
    const QByteArray back = m_loader.feed(QByteArray(1, byte), warned);
    if (!back.isEmpty())
        processNormal(back);
}

void Simulator::takeNormal(const QByteArray &bytes)
{
    enqueue(m_reader.feed(bytes));
    if (m_reader.hasPartialFrame())
        m_frameIdle.start();
    else
        m_frameIdle.stop();
}

void Simulator::enterLoader()
{
    // The interface stops answering requests while its loader runs.
    m_reader.clear();
    m_frameIdle.stop();
    m_requests.clear();
    m_service.stop();
    m_busy = false;
    m_wakeRun = 0;
    qCDebug(lcSimTraffic) << "wake-up bytes: update loader started";
    m_loader.start();
    Q_EMIT loaderStarted();
}

void Simulator::enqueue(const std::vector<QByteArray> &messages)
{
    for (const QByteArray &m : messages)
        if (m_requests.size() < kMaxQueuedRequests)
            m_requests.push_back(m);
    processNext();
}

void Simulator::processNext()
{
    while (!m_busy && !m_requests.empty()) {
        const QByteArray request = m_requests.front();
        m_requests.pop_front();
        const Outcome outcome = m_station.handle(request);
        if (outcome.serviceTrack && m_options.serviceMs > 0) {
            m_busy = true;
            m_serviceRequest = request;
            m_serviceOutcome = outcome;
            m_service.start();
            return;
        }
        deliver(request, outcome);
    }
}

void Simulator::deliver(const QByteArray &request, const Outcome &outcome)
{
    qCDebug(lcSimTraffic).noquote()
        << "request" << toHex(request) << "answer" << toHex(outcome.answer);
    m_output.send(iface::kRequestMarker + outcome.answer);
    ++m_requestsAnswered;
    Q_EMIT requestAnswered(request, outcome.answer);
    for (const QByteArray &b : outcome.broadcasts)
        sendBroadcast(b);
}

void Simulator::sendBroadcast(const QByteArray &message)
{
    if (!m_pty.isOpen())
        return; // the station goes on; nobody hears it
    qCDebug(lcSimTraffic).noquote() << "broadcast" << toHex(message);
    m_output.send(iface::kBroadcastMarker + message);
    Q_EMIT broadcastSent(message);
}

} // namespace zt::sim
