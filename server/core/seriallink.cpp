#include "seriallink.h"

#include "frames.h"
#include "interfacetable.h"
#include "registry.h"
#include "serialports.h"

#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSerial, "zt.server.serial", QtWarningMsg)

namespace zt {

namespace {
constexpr int kAnswerLimit = 2;
constexpr int kProgModeAnswerLimit = 60;
} // namespace

SerialLink::SerialLink(SecondClock *clock, QObject *parent) : QObject(parent), m_clock(clock)
{
    connect(&m_port, &QSerialPort::readyRead, this, &SerialLink::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialLink::onError);
    // A real adapter drops DSR when the interface is switched off; there is no
    // event for modem lines, so look once a second.
    connect(m_clock, &SecondClock::secondChanged, this, &SerialLink::checkDsr);
}

bool SerialLink::openPort(int n)
{
    m_watched = false;
    m_portNumber = n;
    // Bytes from another port, or from before the port was closed, mean nothing here.
    m_inpStr.clear();
    m_lateAnswer.clear();
    if (openSuitePort(m_port, n))
        return true;
    const QString device = QFileInfo(portDevicePath(n)).canonicalFilePath();
    if (m_port.error() == QSerialPort::PermissionError && !m_deniedReported.contains(n) &&
        accessDenied(device)) {
        m_deniedReported.append(n);
        Q_EMIT portDenied(n, device);
    }
    return false;
}

void SerialLink::closePort()
{
    m_watched = false;
    // A port that has gone fails the flush, and reports that from inside it; the
    // error handler closes the port, which flushed again: the stack overflowed
    // when the cable was pulled while a request was still in the write buffer.
    if (m_port.isOpen() && !m_closing) {
        m_closing = true;
        m_port.flush(); // hand what is still buffered (a last 2181A0) to the driver
        m_port.close();
        m_closing = false;
    }
    m_progress.notify();
}

void SerialLink::onReadyRead()
{
    frames::receive(m_inpStr, m_lateAnswer, m_port.readAll());
    m_progress.notify();
    broadcastStep();
}

void SerialLink::onError(QSerialPort::SerialPortError error)
{
    if (!m_port.isOpen() || !isPortLost(error))
        return;
    qCDebug(lcSerial) << "port" << m_portNumber << "lost:" << m_port.errorString();
    const bool watched = m_watched;
    closePort(); // a probed port that fails is closed too; the search goes on
    if (watched)
        Q_EMIT portLost();
}

void SerialLink::checkDsr()
{
    // Only the interface's own port: a candidate port (a mainboard COM port, say)
    // may well have DSR low and is no lost interface.
    if (m_watched && m_port.isOpen() && !m_dsrHigh(m_port)) {
        closePort();
        Q_EMIT portLost();
    }
}

void SerialLink::broadcastStep()
{
    if (m_waitAnswer)
        return;
    for (const QByteArray &frame : frames::cutBroadcasts(m_inpStr))
        Q_EMIT broadcast(frame);
}

QCoro::Task<QByteArray> SerialLink::SendData(QByteArray message)
{
    const AsyncLock::Guard exchange = co_await m_exchangeLock.lock();

    QByteArray result = iface::kNoAnswer;
    if (m_port.isOpen()) {
        // Answers that are in before this request is written answer earlier requests
        // that timed out; taken now, they would shift every later answer by one.
        // Broadcasts waiting among them are handed on first.
        broadcastStep();
        frames::beforeRequest(m_inpStr, m_lateAnswer);
        m_waitAnswer = true;
        m_port.write(iface::kRequestMarker + message);
        // Written now, not on the next pass of the event loop.
        m_port.flush();
        // The answer limit in changes of the second: after the 2nd (1..2 s after
        // sending), the 60th in programming mode. Read on every pass: when
        // programming mode ends because its client has gone, nobody waits for the
        // long answer any more.
        const auto limit = [this] { return m_progMode ? kProgModeAnswerLimit : kAnswerLimit; };
        co_await waitUntil(
            m_progress, m_clock,
            [this, &result] {
                if (auto frame = frames::cutAnswer(m_inpStr)) {
                    result = *frame;
                    return true;
                }
                return !m_port.isOpen();
            },
            limit);
        // At the limit an answer may be in the port's queue although this pass of
        // the event loop has not read it yet (a busy server wakes with the second's
        // change and the port both ready): it arrived in time and is taken.
        if (result == iface::kNoAnswer && m_port.isOpen()) {
            m_port.waitForReadyRead(0);
            if (auto frame = frames::cutAnswer(m_inpStr))
                result = *frame;
        }
    }

    m_lastReply = result;
    m_waitAnswer = false;
    broadcastStep();
    co_return result;
}

QCoro::Task<bool> SerialLink::InitInterface()
{
    const AsyncLock::Guard searchTurn = co_await m_searchLock.lock();
    m_searchAborted = false;
    co_return co_await search();
}

void SerialLink::abortSearch()
{
    if (!m_searchLock.isLocked())
        return;
    m_searchAborted = true;
    closePort();
}

QCoro::Task<bool> SerialLink::probe(int n)
{
    // The co_await stands in a statement of its own: inside a && (skipped or not)
    // GCC 12 destroyed the reply's temporary once too often, which freed the buffer
    // that lastReply() still shared. The heap broke on the next exchange.
    bool found = false;
    if (openPort(n)) {
        const QByteArray reply = co_await SendData(iface::kProbe);
        found = reply == iface::kProbeReply;
    }
    closePort();
    co_return found;
}

QCoro::Task<bool> SerialLink::search()
{
    QPointer<SerialLink> self(this);
    PortSearch ports{
        QLatin1String(kServerSettingsKey),
        [this](int n) { return probe(n); },
        [this](int n) { Q_EMIT searching(n); },
        [this](int n) {
            if (!openPort(n))
                return false;
            m_inpStr.clear();
            m_watched = true;
            return true;
        },
        [self] { return !self || self->m_searchAborted; },
    };
    co_return co_await searchPort(std::move(ports)) != 0;
}

} // namespace zt
