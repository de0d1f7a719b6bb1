/*
 * Gives each byte the host writes an arrival time on the line and hands it to the sink only at
 * that time. receive stamps the bytes and queues them, release delivers every byte already due,
 * and schedule arms a single-shot timer for the next one. takeQueued gives back the bytes not yet
 * delivered and stops the timer. m_releasing keeps a sink that causes more bytes to arrive from
 * starting a second delivery loop.
 */
#include "sim/receiveline.h"

#include "sim/serialline.h"

#include <algorithm>

namespace zt::sim {

ReceiveLine::ReceiveLine(Sink sink, bool paced, QObject *parent)
    : QObject(parent), m_sink(std::move(sink)), m_paced(paced)
{
    m_clock.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ReceiveLine::release);
}

void ReceiveLine::receive(const QByteArray &bytes)
{
    const qint64 now = nowNs();
    const qsizetype room = std::max<qsizetype>(0, line::kMaxQueued - qsizetype(m_queue.size()));
    const qsizetype n = std::min(room, bytes.size());
    for (qsizetype i = 0; i < n; ++i) {
        qint64 arrival = now;
        if (m_paced)
            arrival = std::max({m_lastArrivalNs + line::kByteNs, now - (n - 1 - i) * line::kByteNs,
                                m_lastReadNs + (i + 1) * line::kByteNs});
        m_lastArrivalNs = arrival;
        m_queue.push_back({bytes[i], arrival});
    }
    m_lastReadNs = now;
    release();
}

QByteArray ReceiveLine::takeQueued()
{
    QByteArray taken;
    for (const Byte &b : m_queue)
        taken += b.value;
    m_queue.clear();
    m_timer.stop();
    return taken;
}

void ReceiveLine::release()
{
    if (m_releasing) // a sink that makes more arrive: the running loop takes it
        return;
    m_releasing = true;
    // The sink may take the queue back (takeQueued), so look at it afresh each time.
    while (!m_queue.empty() && m_queue.front().arrivalNs <= nowNs()) {
        const Byte b = m_queue.front();
        m_queue.pop_front();
        m_sink(b.value, b.arrivalNs);
    }
    m_releasing = false;
    schedule();
}

void ReceiveLine::schedule()
{
    if (m_queue.empty() || m_timer.isActive())
        return;
    const qint64 waitNs = m_queue.front().arrivalNs - nowNs();
    m_timer.start(line::timerMs(waitNs));
}

} // namespace zt::sim
