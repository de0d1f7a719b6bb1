#include "sim/framereader.h"

#include "shared/interfacetable.h"

namespace zt::sim {

namespace {

int lengthAt(const QByteArray &buffer, qsizetype at)
{
    return iface::frameLength(static_cast<quint8>(buffer[at + 2]));
}

} // namespace

bool FrameReader::checkByteMatches(const QByteArray &frame)
{
    quint8 x = 0;
    for (qsizetype i = 2; i + 1 < frame.size(); ++i)
        x ^= static_cast<quint8>(frame[i]);
    return frame.size() > 3 && x == static_cast<quint8>(frame.back());
}

bool FrameReader::completeFrameAt(qsizetype at) const
{
    if (m_buffer.size() < at + 3 || m_buffer.size() < at + lengthAt(m_buffer, at))
        return false;
    return checkByteMatches(m_buffer.mid(at, lengthAt(m_buffer, at)));
}

std::vector<QByteArray> FrameReader::feed(const QByteArray &bytes)
{
    std::vector<QByteArray> out;
    // In slices, so that the buffer stays small however much arrives at once.
    for (qsizetype i = 0; i < bytes.size(); i += iface::kMaxFrameLength) {
        m_buffer += bytes.mid(i, iface::kMaxFrameLength);
        cut(out);
    }
    return out;
}

std::vector<QByteArray> FrameReader::expire()
{
    std::vector<QByteArray> out;
    const qsizetype inner = m_buffer.indexOf(iface::kRequestMarker, 2);
    if (inner < 0) {
        m_buffer.clear();
        return out;
    }
    m_buffer.remove(0, inner);
    cut(out);
    return out;
}

void FrameReader::cut(std::vector<QByteArray> &out)
{
    for (;;) {
        const qsizetype start = m_buffer.indexOf(iface::kRequestMarker);
        if (start < 0) {
            // Nothing can start here except a marker whose FE is still to come.
            m_buffer = m_buffer.endsWith('\xFF') ? QByteArray(1, '\xFF') : QByteArray();
            return;
        }
        m_buffer.remove(0, start);
        if (m_buffer.size() < 3)
            return;
        const int length = lengthAt(m_buffer, 0);
        if (m_buffer.size() >= length) {
            const QByteArray frame = m_buffer.left(length);
            const qsizetype inner = frame.indexOf(iface::kRequestMarker, 2);
            if (inner > 0 && !checkByteMatches(frame)) {
                m_buffer.remove(0, inner); // this frame was cut short; the next one starts here
                continue;
            }
            out.push_back(frame.mid(2));
            m_buffer.remove(0, length);
            continue;
        }
        // Incomplete: wait for the rest, unless a complete frame already stands behind
        // a marker inside it.
        for (qsizetype inner = m_buffer.indexOf(iface::kRequestMarker, 2); inner > 0;
             inner = m_buffer.indexOf(iface::kRequestMarker, inner + 1)) {
            if (completeFrameAt(inner)) {
                m_buffer.remove(0, inner);
                break;
            }
        }
        if (m_buffer.startsWith(iface::kRequestMarker) && m_buffer.size() < lengthAt(m_buffer, 0))
            return;
    }
}

} // namespace zt::sim
