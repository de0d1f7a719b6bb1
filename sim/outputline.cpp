/*
 * Paces outgoing bytes to the line rate. send appends to a capped queue and notes when the first
 * queued byte will be done. schedule arms a single-shot precise timer for that moment. release
 * hands every byte whose time is over to the sink in one chunk, then re-arms the timer. With
 * pacing off, send passes bytes straight to the sink.
 */
#include "sim/outputline.h"

#include "sim/serialline.h"

#include <algorithm>

namespace zt::sim {

OutputLine::OutputLine(Sink sink, bool paced, QObject *parent)
    : QObject(parent), m_sink(std::move(sink)), m_paced(paced)
{
    m_clock.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &OutputLine::release);
}

void OutputLine::send(const QByteArray &bytes)
{
    if (!m_paced) {
        m_sink(bytes);
        return;
    }
    // Bytes beyond kMaxQueued are dropped silently; a full queue takes nothing.
    const qsizetype room = line::kMaxQueued - m_queue.size();
    if (room <= 0)
        return;
    if (m_queue.isEmpty())
        m_firstDoneNs = m_clock.nsecsElapsed() + line::kByteNs; // the line was idle
    m_queue += bytes.left(room);
    schedule();
}

void OutputLine::clear()
{
    m_queue.clear();
    m_timer.stop();
}

void OutputLine::release()
{
    const qint64 now = m_clock.nsecsElapsed();
    if (now >= m_firstDoneNs) {
        const qsizetype done =
            std::min<qsizetype>(m_queue.size(), 1 + (now - m_firstDoneNs) / line::kByteNs);
        const QByteArray out = m_queue.left(done);
        m_queue.remove(0, done);
        // Advancing by whole byte times rather than setting it to now keeps the later bytes on the
        // same spacing.
        m_firstDoneNs += done * line::kByteNs;
        m_sink(out);
    }
    schedule();
}

void OutputLine::schedule()
{
    if (m_queue.isEmpty() || m_timer.isActive())
        return;
    const qint64 waitNs = m_firstDoneNs - m_clock.nsecsElapsed();
    m_timer.start(line::timerMs(waitNs));
}

} // namespace zt::sim
