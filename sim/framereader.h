// Cuts the request frames (FF FE + message) out of what the host sends.
//
// A frame's length comes from the low nibble of its header alone, so a frame whose
// header promises more bytes than were sent would swallow the start of the next one.
// The reader therefore gives up on a frame when a marker inside it starts a complete
// frame with a correct check byte while its own check byte is wrong or still missing,
// and the owner calls expire() when the host has gone quiet in the middle of a frame.
// It never keeps more than one unfinished frame.
#pragma once

#include <QByteArray>

#include <vector>

namespace zt::sim {

class FrameReader
{
public:
    // Appends bytes; returns the messages (header .. check) of the frames now complete.
    std::vector<QByteArray> feed(const QByteArray &bytes);
    // A frame (or a marker byte) has arrived only in part.
    bool hasPartialFrame() const { return !m_buffer.isEmpty(); }
    // The host went quiet before the frame was complete: drops it and returns any
    // complete frame found behind a marker inside it.
    std::vector<QByteArray> expire();
    void clear() { m_buffer.clear(); }

    static bool checkByteMatches(const QByteArray &frame);

private:
    void cut(std::vector<QByteArray> &out);
    bool completeFrameAt(qsizetype at) const;

    QByteArray m_buffer;
};

} // namespace zt::sim
