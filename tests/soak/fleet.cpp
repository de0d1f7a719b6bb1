/*
 * Implements the load-run clients and the program launcher. LocoClient runs one request and answer
 * at a time on its socket: it sets its speed until that is acknowledged, then asks for
 * information, checks each answer, times round trips and redials after drops, churns or time-outs.
 * BroadcastClient holds a broadcast connection, counts take-over lines and checks that their
 * addresses rise by one. Programs starts the simulator and the server and gathers their output.
 * All work runs from timers and socket signals; m_leaving marks closes the client makes itself, so
 * the close handlers do not count them as drops.
 */
#include "tests/soak/fleet.h"

#include "shared/codec.h"
#include "shared/interfacetable.h"

#include <algorithm>

namespace zt::fleet {

namespace {

const QElapsedTimer &steadyClock()
{
    // Started once, on the first call, and shared by every caller, so all timestamps in the
    // process share one origin.
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock;
}

constexpr int kRedialMs = 200;
constexpr int kNoAnswerPauseMs = 100;
constexpr char kRefusal[] = "Sorry, I could not accept your connection request";

// Takes the complete lines (CR LF) out of the buffer.
std::vector<QByteArray> takeLines(QByteArray &buffer)
{
    std::vector<QByteArray> lines;
    qsizetype from = 0;
    // Worked example: "AB\r\nCD\r\nE" yields "AB" and "CD" and stops with from at 8, so only the
    // unfinished "E" is left in the buffer.
    for (qsizetype end; (end = buffer.indexOf("\r\n", from)) >= 0; from = end + 2)
        lines.push_back(buffer.mid(from, end - from));
    buffer.remove(0, from);
    return lines;
}

} // namespace

qint64 nowUs()
{
    // Nanoseconds since the clock's first use, truncated to microseconds.
    return steadyClock().nsecsElapsed() / 1000;
}

qint64 median(std::vector<qint64> values)
{
    if (values.empty())
        return 0;
    // For an even count this picks the upper of the two middle values: {1,2,3,4} gives index 2, so
    // 3.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    // A partial sort is enough for the middle element; the vector is a by-value parameter, so the
    // caller's order is not disturbed.
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// ---------------------------------------------------------------------------------

LocoClient::LocoClient(int address, int speed, QObject *parent)
    : QObject(parent), m_address(address), m_addressHex(calcAdresse(address)), m_speed(speed & 0x7F)
{
    m_next.setSingleShot(true);
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(kAnswerTimeoutMs);
    // One timer serves both the pause between requests and the redial delay; the socket state
    // decides which one is due when it fires.
    connect(&m_next, &QTimer::timeout, this, [this] {
        if (isConnected())
            sendNext();
        else
            dial();
    });
    // The abort is flagged as the client's own, so onClosed does not also count it as a drop; then
    // a new connection follows after kRedialMs.
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        problem(m_stats.timedOut, QStringLiteral("no answer within %1 ms").arg(kAnswerTimeoutMs));
        m_waiting = false;
        m_leaving = true;
        m_socket.abort();
        m_leaving = false;
        scheduleNext(kRedialMs);
    });
    // Per-connection state starts over: the churn count restarts and leftover bytes from the last
    // connection cannot be read as answers.
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        ++m_stats.connects;
        m_sinceConnect = 0;
        m_received.clear();
        // Set our speed first: until then the command station may hold another.
        m_speedSet = false;
        sendNext();
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &LocoClient::onData);
    connect(&m_socket, &QTcpSocket::disconnected, this, &LocoClient::onClosed);
    // A failed connect emits no disconnected signal, so an unconnected socket here goes through
    // onClosed to get a redial.
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket.state() == QAbstractSocket::UnconnectedState && !m_leaving)
            onClosed();
    });
}

LocoClient::~LocoClient()
{
    m_leaving = true;
    // Disconnecting first keeps the signals that abort emits from reaching an object that is being
    // destroyed.
    m_socket.disconnect(this);
    m_socket.abort();
}

void LocoClient::start()
{
    m_running = true;
    dial();
}

void LocoClient::stop()
{
    m_running = false;
    m_next.stop();
    m_timeout.stop();
    m_waiting = false;
    m_leaving = true;
    m_socket.abort();
    m_leaving = false;
}

void LocoClient::dial()
{
    // Safe to call from several paths; it does nothing while a connection is pending or open.
    if (!m_running || m_socket.state() != QAbstractSocket::UnconnectedState)
        return;
    m_socket.connectToHost(QHostAddress::LocalHost, kPort);
}

void LocoClient::scheduleNext(int ms)
{
    if (m_running)
        m_next.start(ms);
}

void LocoClient::sendNext()
{
    if (!m_running || m_waiting || !isConnected())
        return;
    // After m_churnEvery answers on one connection, the client leaves on its own. If pending
    // writes keep the socket from closing at once, it is aborted.
    if (m_churnEvery > 0 && m_sinceConnect >= m_churnEvery) {
        m_leaving = true;
        m_socket.disconnectFromHost();
        if (m_socket.state() != QAbstractSocket::UnconnectedState)
            m_socket.abort();
        m_leaving = false;
        scheduleNext(kRedialMs);
        return;
    }
    QByteArray line;
    // A speed request (E413, address, pending speed) is repeated on each send until it is
    // acknowledged; after that, information requests (E300, address) follow.
    m_settingSpeed = !m_speedSet;
    if (m_settingSpeed)
        line = requestLine(QStringLiteral("E413") + m_addressHex + hexByte(m_pendingSpeed));
    else
        line = requestLine(QStringLiteral("E300") + m_addressHex);
    m_waiting = true;
    // m_sentUs serves both the round-trip time and the check in onAnswer of whether the interface
    // was up the whole time.
    m_sentUs = nowUs();
    m_timeout.start();
    m_socket.write(line);
}

void LocoClient::onData()
{
    m_received += m_socket.readAll();
    // The refusal ends without CR LF, so it is recognised by its prefix, not as a line.
    if (m_received.startsWith(kRefusal)) {
        ++m_stats.refused;
        m_received.clear();
        return; // the server closes the connection; onClosed dials again
    }
    for (const QByteArray &line : takeLines(m_received))
        onAnswer(line);
    // More than 1024 bytes with no line end count as a wrong answer.
    if (m_received.size() > 1024)
        problem(m_stats.wrong, QStringLiteral("text without a line end"));
}

void LocoClient::onAnswer(const QByteArray &line)
{
    // An answer when none is awaited, such as a second line in one read, is counted as wrong.
    if (!m_waiting) {
        problem(m_stats.wrong, QStringLiteral("answer %1 to no request").arg(QLatin1String(line)));
        return;
    }
    const qint64 now = nowUs();
    m_waiting = false;
    m_timeout.stop();
    ++m_sinceConnect;
    if (line == iface::kNoAnswer.text().latin1()) {
        // With no interface state, the interface counts as up. Otherwise it must have come up no
        // later than the request: with upSinceUs 5000 and m_sentUs 4000, the answer counts under
        // noAnswerWhileDown.
        const bool upAllAlong =
            !m_interface || (m_interface->up && m_interface->upSinceUs <= m_sentUs);
        if (upAllAlong)
            problem(m_stats.lost, QStringLiteral("010100 while the interface was there"));
        else
            ++m_stats.noAnswerWhileDown;
        scheduleNext(kNoAnswerPauseMs);
        return;
    }
    bool right = false;
    if (m_settingSpeed) {
        right = line == iface::kAck.text().latin1();
    } else {
        // E4, identification, speed byte, two function bytes, check byte.
        const auto bytes = fromHex(QString::fromLatin1(line));
        // The whole speed byte must match, direction bit included. The check byte is recomputed
        // over the first five bytes and compared.
        right = bytes && bytes->size() == 6 && quint8(bytes->at(0)) == 0xE4 &&
                quint8(bytes->at(2)) == m_speed && withCheckByte(bytes->left(5)) == *bytes;
    }
    if (!right) {
        problem(m_stats.wrong,
                QStringLiteral("%1 got %2")
                    .arg(m_settingSpeed ? QStringLiteral("speed") : QStringLiteral("information"),
                         QLatin1String(line)));
    } else {
        ++m_stats.exchanges;
        m_lastServedUs = now;
        if (m_record)
            m_roundTrips.push_back(now - m_sentUs);
        // The new speed takes effect only once acknowledged. After every 16th correct exchange
        // (speed acknowledgements count too), an information answer flips the direction bit: 77
        // becomes 77 ^ 0x80 = 205, which is set next and then expected.
        if (m_settingSpeed) {
            m_speedSet = true;
            m_speed = m_pendingSpeed;
        } else if (m_stats.exchanges % 16 == 0) {
            // Turn round: the next information must show the other direction.
            m_pendingSpeed = m_speed ^ 0x80;
            m_speedSet = false;
        }
        Q_EMIT served();
    }
    // Every answer, right or wrong, leads to the next request.
    if (m_pauseMs > 0)
        scheduleNext(m_pauseMs);
    else
        sendNext();
}

void LocoClient::onClosed()
{
    // A close the client started itself is not a drop.
    if (m_leaving)
        return;
    m_timeout.stop();
    // A close while stopped does not count as a drop; a redial is still scheduled, but
    // scheduleNext ignores it while the client is not running.
    if (m_running) {
        ++m_stats.dropped;
        m_lastProblem = QStringLiteral("connection closed by the server");
    }
    m_waiting = false;
    scheduleNext(kRedialMs);
}

void LocoClient::problem(qint64 &counter, const QString &what)
{
    ++counter;
    m_lastProblem = QStringLiteral("locomotive %1: %2").arg(m_address).arg(what);
}

// ---------------------------------------------------------------------------------

BroadcastClient::BroadcastClient(QObject *parent) : QObject(parent)
{
    // This timer repeats, and each tick writes the keep-alive only while connected.
    m_keepAlive.setInterval(kKeepAliveMs);
    connect(&m_keepAlive, &QTimer::timeout, this, [this] {
        if (isConnected())
            m_socket.write(kKeepAlive);
    });
    m_redial.setSingleShot(true);
    connect(&m_redial, &QTimer::timeout, this, &BroadcastClient::dial);
    connect(&m_socket, &QTcpSocket::readyRead, this, &BroadcastClient::onData);
    connect(&m_socket, &QTcpSocket::connected, this, [this] { m_received.clear(); });
    // Only closes the client did not start, while it is running, count as drops and lead to a
    // redial.
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
        if (m_leaving || !m_running)
            return;
        ++m_dropped;
        m_redial.start(kRedialMs);
    });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket.state() == QAbstractSocket::UnconnectedState && m_running && !m_leaving)
            m_redial.start(kRedialMs);
    });
}

// The socket is destroyed after the timer it would start on its way down; its
// signals must not reach this half-destroyed client.
BroadcastClient::~BroadcastClient()
{
    m_leaving = true;
    m_socket.disconnect(this);
    m_socket.abort();
}

void BroadcastClient::start()
{
    m_running = true;
    m_keepAlive.start();
    dial();
}

void BroadcastClient::stop()
{
    m_running = false;
    m_keepAlive.stop();
    m_redial.stop();
    m_leaving = true;
    m_socket.abort();
    m_leaving = false;
}

void BroadcastClient::redial()
{
    // The abort leaves the socket unconnected, so dial connects again at once.
    m_leaving = true;
    m_socket.abort();
    m_leaving = false;
    dial();
}

void BroadcastClient::dial()
{
    if (!m_running || m_socket.state() != QAbstractSocket::UnconnectedState)
        return;
    m_socket.connectToHost(QHostAddress::LocalHost, kPort);
}

void BroadcastClient::onData()
{
    m_received += m_socket.readAll();
    static const QByteArray takeOver = iface::kTakenOverBroadcast.text().latin1();
    for (const QByteArray &line : takeLines(m_received)) {
        // Ten characters; characters 4 to 7 are the two address bytes. A zero high byte means the
        // low byte alone is the address. Otherwise the address is (high - 0xC0) * 256 + low: C1 2C
        // gives 1 * 256 + 44 = 300.
        if (line.startsWith(takeOver) && line.size() == 10) {
            const QByteArray a = QByteArray::fromHex(line.mid(4, 4));
            const int hi = quint8(a.at(0));
            const int address = hi == 0 ? quint8(a.at(1)) : (hi - 0xC0) * 256 + quint8(a.at(1));
            // The first take-over is not checked because m_lastAddress starts at -1. A jump to a
            // multiple of 100 is allowed, where a burst starts.
            if (m_lastAddress >= 0 && address != m_lastAddress + 1 && address % 100 != 0)
                ++m_outOfOrder;
            m_lastAddress = address;
            ++m_takeOvers;
        } else {
            ++m_otherLines;
            m_lastOther = line;
        }
    }
    // More than 1024 bytes with no line end count as one other line; the first 64 are kept for the
    // log and the buffer is emptied.
    if (m_received.size() > 1024) {
        ++m_otherLines;
        m_lastOther = m_received.left(64);
        m_received.clear();
    }
    Q_EMIT received();
}

// ---------------------------------------------------------------------------------

Programs::Programs(QString binDir, QObject *parent) : QObject(parent), m_binDir(std::move(binDir))
{
    connect(&m_sim, &QProcess::readyReadStandardOutput, this, [this] {
        m_simOutput += m_sim.readAllStandardOutput();
        Q_EMIT simPrinted();
    });
    // The server's log is read from its standard error.
    connect(&m_server, &QProcess::readyReadStandardError, this, [this] {
        m_serverLog += m_server.readAllStandardError();
        Q_EMIT serverLogged();
    });
}

Programs::~Programs()
{
    // Each process gets a terminate and a bounded wait, so the destructor cannot hang on a process
    // that does not exit.
    stopServer();
    if (m_sim.state() != QProcess::NotRunning) {
        m_sim.terminate();
        m_sim.waitForFinished(3000);
    }
}

void Programs::startSimulator(int port, bool fast)
{
    QStringList args = {QStringLiteral("--port"), QString::number(port)};
    if (fast)
        args << QStringLiteral("--fast");
    m_sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_sim.start(m_binDir + QStringLiteral("/zt-sim"), args);
}

void Programs::startServer()
{
    m_server.start(m_binDir + QStringLiteral("/zt-server"), {QStringLiteral("--headless")});
}

void Programs::stopServer()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    m_server.waitForFinished(5000);
}

void Programs::simCommand(const QByteArray &line)
{
    // The simulator's console reads one command per newline-terminated line.
    m_sim.write(line + '\n');
}

} // namespace zt::fleet
