#include "seriallink.h"

#include "frames.h"
#include "interfacetable.h"
#include "registry.h"
#include "serialports.h"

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
    connect(m_clock, &SecondClock::secondChanged, this, [this] { m_progress.notify(); });
    // A real adapter drops DSR when the interface is switched off; there is no
    // event for modem lines, so look once a second.
    connect(m_clock, &SecondClock::secondChanged, this, &SerialLink::checkDsr);
}

bool SerialLink::openPort(int n)
{
    m_portNumber = n;
    return openSuitePort(m_port, n);
}

void SerialLink::closePort()
{
    if (m_port.isOpen())
        m_port.close();
    m_progress.notify();
}

void SerialLink::onReadyRead()
{
    m_inpStr += m_port.readAll();
    frames::prune(m_inpStr);
    m_progress.notify();
    broadcastStep();
}

void SerialLink::onError(QSerialPort::SerialPortError error)
{
    if (!m_port.isOpen() || !isPortLost(error))
        return;
    qCDebug(lcSerial) << "port" << m_portNumber << "lost:" << m_port.errorString();
    closePort();
    Q_EMIT portLost();
}

void SerialLink::checkDsr()
{
    if (m_port.isOpen() && !dsrHigh(m_port)) {
        closePort();
        Q_EMIT portLost();
    }
}

void SerialLink::broadcastStep()
{
    if (m_waitAnswer)
        return;
    while (auto frame = frames::cutBroadcast(m_inpStr))
        Q_EMIT broadcast(*frame);
    frames::prune(m_inpStr);
}

QCoro::Task<QByteArray> SerialLink::SendData(QByteArray message)
{
    while (m_exchangeBusy)
        co_await m_exchangeFinished.wait();
    m_exchangeBusy = true;
    m_waitAnswer = true;

    QByteArray result = iface::kNoAnswer;
    if (m_port.isOpen()) {
        m_port.write(iface::kRequestMarker + message);
        const qint64 start = m_clock->seconds();
        const int limit = m_progMode ? kProgModeAnswerLimit : kAnswerLimit;
        for (;;) {
            // The counter starts at 1 and counts changes of the second: the limit is
            // passed after 1..2 s (59..60 s in programming mode).
            const bool timedOut = 1 + (m_clock->seconds() - start) > limit;
            if (auto frame = frames::cutAnswer(m_inpStr)) {
                result = *frame;
                break;
            }
            if (timedOut || !m_port.isOpen())
                break;
            co_await m_progress.wait();
        }
    }

    m_waitAnswer = false;
    m_exchangeBusy = false;
    m_exchangeFinished.notify();
    broadcastStep();
    co_return result;
}

QCoro::Task<bool> SerialLink::InitInterface()
{
    int preferred = ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("LCP"),
                                 QStringLiteral("0")).toInt();
    if (preferred < kFirstPort || preferred > kLastPort)
        preferred = 0;

    int found = 0;
    if (preferred > 0 && openPort(preferred)
        && co_await SendData(iface::kProbe) == iface::kProbeReply)
        found = preferred;

    for (int n = kFirstPort; found == 0 && n <= kLastPort; ++n) {
        Q_EMIT searching(n);
        if (openPort(n) && co_await SendData(iface::kProbe) == iface::kProbeReply)
            found = n;
        closePort();
    }
    if (found == 0) {
        closePort();
        co_return false;
    }

    closePort();
    if (!openPort(found))
        co_return false;
    m_inpStr.clear();
    WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("LCP"), QString::number(found));
    co_return true;
}

} // namespace zt
