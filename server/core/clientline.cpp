#include "server/core/clientline.h"

#include "shared/codec.h"

namespace zt::server {

ClientLine::Cut ClientLine::take(QByteArray data)
{
    // One line per client at a time: what comes while a line waits for its answer is lost.
    if (m_pending)
        return Cut::Dropped;
    // A space is no hex digit, so dropping it changes no line, and an idle
    // client's keep-alives never add up to an over-long line.
    if (data.contains(kKeepAlive[0])) // asked first: dropping nothing would copy the text
        data.removeIf([](char c) { return c == kKeepAlive[0]; });
    // Where the line ends must not depend on how its text was split on the way:
    // a CR counts only within the bound, whether it came in the chunk that crossed
    // the bound or later.
    const qsizetype room = kMaxPendingLine + 1 - m_line.size();
    const qsizetype cr = data.indexOf('\r');
    if (cr >= 0 && cr < room) {
        m_line += data.left(cr + 1); // the rest of the chunk is dropped
        m_pending = true;
        return Cut::Line;
    }
    if (m_line.size() + data.size() > kMaxPendingLine) {
        // A client that never ends its line: answer as malformed instead of collecting.
        m_line.clear();
        m_pending = true;
        return Cut::TooLong;
    }
    m_line += data;
    return Cut::Waiting;
}

void ClientLine::answered()
{
    m_pending = false;
    m_line.clear();
}

void ClientLine::clear()
{
    answered();
}

} // namespace zt::server
