#include "server/core/seriallink.h"

#include "server/core/directwrite.h"
#include "server/core/frames.h"
#include "shared/interfacetable.h"
#include "shared/registry.h"
#include "shared/serialports.h"

#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSerial, "zt.server.serial", QtWarningMsg)

namespace zt::server {

namespace {
constexpr int kAnswerLimit = 2;
constexpr int kProgModeAnswerLimit = 60;
// After a request that timed out, its answer may still be on the line. Before the
// next request is written the link waits this long for it, the time of the
// longest frame (19 characters of 10 bits at 57600 baud, 3.3 ms) and a little
// more, and drops it if it comes.
constexpr std::chrono::milliseconds kOwedAnswerGrace{4};
} // namespace

SerialLink::SerialLink(SecondClock *clock, QObject *parent) : QObject(parent), m_clock(clock)
{
    m_graceTimer.setSingleShot(true);
    m_graceTimer.setTimerType(Qt::PreciseTimer);
    m_graceTimer.setInterval(kOwedAnswerGrace);
    connect(&m_graceTimer, &QTimer::timeout, this, [this] { m_progress.notify(); });
    // Every exchange waits on the clock's second for its answer limit.
    m_progress.alwaysNotifyOn(m_clock.data(), &SecondClock::secondChanged);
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
    m_answerOwed = false;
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
    // Read into a buffer of its size, not with readAll(), which hands the port's own
    // read buffer out and makes the port allocate a new one for every read.
    QByteArray data(m_port.bytesAvailable(), Qt::Uninitialized);
    data.resize(std::max<qint64>(0, m_port.read(data.data(), data.size())));
    const QList<QByteArray> broadcasts = frames::receive(m_inpStr, m_lateAnswer, std::move(data));
    const QPointer<SerialLink> self(this);
    for (const QByteArray &frame : broadcasts)
        Q_EMIT broadcast(frame);
    // Every byte is stored: the exchange waiting for an answer goes on from here,
    // not a pass of the event loop later (the answer reaches its client and the
    // next request the interface that much sooner).
    if (self)
        m_progress.notifyNow();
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
    for (const QByteArray &frame : frames::cutBroadcasts(m_inpStr))
        Q_EMIT broadcast(frame);
}

QCoro::Task<QByteArray> SerialLink::SendData(QByteArray message)
{
    // A client's request goes to the interface or nowhere: while the port open is
    // not the interface's (a search probes candidate ports, which may be any
    // device), it is answered at once as unanswered. Not a coroutine itself, so
    // that an exchange costs one coroutine frame, not two.
    if (!m_watched)
        return answeredAtOnce(iface::kNoAnswer);
    return exchange(std::move(message), true);
}

QCoro::Task<QByteArray> SerialLink::answeredAtOnce(QByteArray reply)
{
    co_return reply;
}

QCoro::Task<void> SerialLink::owedAnswerGrace()
{
    m_graceTimer.start();
    while (m_graceTimer.isActive() && m_port.isOpen() && !frames::hasAnswer(m_inpStr))
        co_await m_progress.wait();
    m_graceTimer.stop();
}

QCoro::Task<QByteArray> SerialLink::exchange(QByteArray message, bool interfaceOnly)
{
    const AsyncLock::Guard exchange = co_await m_exchangeLock.lock();

    QByteArray result = iface::kNoAnswer;
    // The search may have begun while this request waited for its turn.
    if (m_port.isOpen() && (m_watched || !interfaceOnly)) {
        if (m_answerOwed)
            co_await owedAnswerGrace();
        // Answers that are in before this request is written answer earlier requests
        // that timed out; taken now, they would shift every later answer by one.
        broadcastStep();
        frames::beforeRequest(m_inpStr, m_lateAnswer);
        // An answer still owed after the grace may yet come, together with this
        // request's own: then the first of the two is the old one.
        bool owed = m_answerOwed && m_lateAnswer.isEmpty();
        bool answered = false;
        // Written now, not on the next pass of the event loop.
        writeDirect(m_port, iface::kRequestMarker + message);
        // The answer limit in changes of the second: after the 2nd (1..2 s after
        // sending), the 60th in programming mode. Read on every pass: when
        // programming mode ends because its client has gone, nobody waits for the
        // long answer any more.
        const auto limit = [this] { return m_progMode ? kProgModeAnswerLimit : kAnswerLimit; };
        co_await waitUntil(
            m_progress, m_clock,
            [this, &result, &owed, &answered] {
                if (auto frame = frames::cutAnswer(m_inpStr)) {
                    if (owed && frames::hasAnswer(m_inpStr)) {
                        owed = false;
                        frame = frames::cutAnswer(m_inpStr);
                    }
                    result = *frame;
                    answered = true;
                    return true;
                }
                return !m_port.isOpen();
            },
            limit);
        // At the limit an answer may be in the port's queue although this pass of
        // the event loop has not read it yet (a busy server wakes with the second's
        // change and the port both ready): it arrived in time and is taken.
        if (!answered && m_port.isOpen()) {
            m_port.waitForReadyRead(0);
            if (auto frame = frames::cutAnswer(m_inpStr)) {
                result = *frame;
                answered = true;
            }
        }
        m_answerOwed = !answered && m_port.isOpen();
    }

    m_lastReply = result;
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
        const QByteArray reply = co_await exchange(iface::kProbe, false);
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

} // namespace zt::server
