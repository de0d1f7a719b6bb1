#include "server/core/frames.h"

#include "shared/interfacetable.h"

#include <algorithm>
#include <cstring>

namespace zt::server::frames {

namespace {

// Where the first answer or broadcast marker begins at or after from, -1 when
// there is none. Both markers begin with the same byte, so one pass finds either;
// this runs several times for every exchange.
qsizetype firstMarker(const QByteArray &input, qsizetype from)
{
    const char lead = iface::kRequestMarker[0];
    Q_ASSERT(iface::kBroadcastMarker[0] == lead);
    const char *const data = input.constData();
    const qsizetype last = input.size() - 1; // a marker needs a byte after its lead
    for (qsizetype pos = std::max<qsizetype>(from, 0); pos < last; ++pos) {
        const void *found = std::memchr(data + pos, lead, static_cast<size_t>(last - pos));
        if (!found)
            return -1;
        pos = static_cast<const char *>(found) - data;
        const char next = data[pos + 1];
        if (next == iface::kRequestMarker[1] || next == iface::kBroadcastMarker[1])
            return pos;
    }
    return -1;
}

// Where the frame that starts at pos ends, by its header's length rule; -1 while
// its header or some of its bytes have not arrived.
qsizetype frameEnd(const QByteArray &input, qsizetype pos)
{
    if (pos < 0 || pos + 2 >= input.size())
        return -1;
    const qsizetype end = pos + iface::frameLength(static_cast<quint8>(input[pos + 2]));
    return end <= input.size() ? end : -1;
}

bool isAnswerAt(const QByteArray &input, qsizetype pos)
{
    return QByteArrayView(input).sliced(pos, 2) == iface::kRequestMarker;
}

// The first frame with this marker, taking the frames in the order they came: a
// frame of the other kind is passed over whole, since a marker among its bytes is
// data. -1 when there is none yet, also when an incomplete frame of the other
// kind comes first (the bytes after it are its own until it is whole).
qsizetype findFrame(const QByteArray &input, bool answer)
{
    qsizetype pos = firstMarker(input, 0);
    while (pos >= 0) {
        if (isAnswerAt(input, pos) == answer)
            return pos;
        const qsizetype end = frameEnd(input, pos);
        if (end < 0)
            return -1;
        pos = firstMarker(input, end);
    }
    return -1;
}

std::optional<QByteArray> cutAt(QByteArray &input, qsizetype pos)
{
    const qsizetype end = frameEnd(input, pos);
    if (end < 0)
        return std::nullopt;
    QByteArray frame = input.mid(pos + 2, end - pos - 2);
    input.remove(pos, end - pos);
    return frame;
}

// Stale answers: an answer frame followed by another frame is an answer nobody
// waits for any more; it goes, with any noise after it. The scan keeps the quirk
// that a frame moved to the scan position by a removal is not looked at again in
// the same pass, so the last answer always survives.
void dropStaleAnswers(QByteArray &input)
{
    qsizetype pos = firstMarker(input, 0);
    while (pos >= 0) {
        const qsizetype end = frameEnd(input, pos);
        if (end < 0)
            return;
        const qsizetype next = firstMarker(input, end);
        if (next < 0)
            return;
        if (!isAnswerAt(input, pos)) {
            pos = next;
            continue;
        }
        input.remove(pos, next - pos);
        const qsizetype movedEnd = frameEnd(input, pos);
        pos = movedEnd < 0 ? -1 : firstMarker(input, movedEnd);
    }
}

} // namespace

std::optional<QByteArray> cutAnswer(QByteArray &input)
{
    auto frame = cutAt(input, findFrame(input, true));
    if (frame)
        dropStaleAnswers(input);
    return frame;
}

std::optional<QByteArray> cutBroadcast(QByteArray &input)
{
    return cutAt(input, findFrame(input, false));
}

QByteArray takeLateAnswers(QByteArray &input)
{
    qsizetype pos = firstMarker(input, 0);
    while (pos >= 0) {
        const qsizetype end = frameEnd(input, pos);
        const bool answer = isAnswerAt(input, pos);
        if (end < 0) {
            if (!answer)
                return {}; // a broadcast still arriving: what follows is its own
            // Incomplete: the rest of this answer is still on its way.
            const QByteArray partial = input.mid(pos);
            input.truncate(pos);
            return partial;
        }
        if (answer) {
            input.remove(pos, end - pos);
            pos = firstMarker(input, pos);
        } else {
            pos = firstMarker(input, end);
        }
    }
    return {};
}

bool completeFrame(QByteArray &partial, QByteArray &data)
{
    while (!data.isEmpty()) {
        const qsizetype length =
            partial.size() < 3 ? 3 : iface::frameLength(static_cast<quint8>(partial[2]));
        const qsizetype take = std::min(length - partial.size(), data.size());
        partial += data.left(take);
        data.remove(0, take);
        if (partial.size() >= 3 &&
            partial.size() == iface::frameLength(static_cast<quint8>(partial[2])))
            return true;
    }
    return false;
}

void prune(QByteArray &input)
{
    const qsizetype first = firstMarker(input, 0);
    if (first > 0) {
        input.remove(0, first);
    } else if (first < 0) {
        const bool trailingFf = !input.isEmpty() && static_cast<quint8>(input.back()) == 0xFF;
        input = trailingFf ? QByteArray(1, '\xFF') : QByteArray();
    }
    while (input.size() > kMaxInput) {
        const qsizetype next = firstMarker(input, input.size() - kMaxInput);
        input.remove(0, next > 0 ? next : input.size() - kMaxInput);
    }
}

QList<QByteArray> cutBroadcasts(QByteArray &input)
{
    // Asked several times for every exchange, mostly of an empty input.
    if (input.isEmpty())
        return {};
    // One pass, whatever the number of frames: a burst read in one piece costs
    // its length, not its length times its frames.
    QList<QByteArray> broadcasts;
    QByteArray kept;
    qsizetype copied = 0;
    qsizetype pos = firstMarker(input, 0);
    while (pos >= 0) {
        const qsizetype end = frameEnd(input, pos);
        if (end < 0)
            break; // what follows belongs to this frame until it is whole
        if (!isAnswerAt(input, pos)) {
            kept += QByteArrayView(input).sliced(copied, pos - copied);
            broadcasts.append(input.mid(pos + 2, end - pos - 2));
            copied = end;
        }
        pos = firstMarker(input, end);
    }
    if (!broadcasts.isEmpty()) {
        kept += QByteArrayView(input).sliced(copied);
        input = std::move(kept);
    }
    prune(input);
    return broadcasts;
}

bool hasAnswer(const QByteArray &input)
{
    return frameEnd(input, findFrame(input, true)) >= 0;
}

void beforeRequest(QByteArray &input, QByteArray &lateAnswer)
{
    QByteArray late = takeLateAnswers(input);
    if (!late.isEmpty())
        lateAnswer = std::move(late);
}

QList<QByteArray> receive(QByteArray &input, QByteArray &lateAnswer, QByteArray data)
{
    if (!lateAnswer.isEmpty() && completeFrame(lateAnswer, data))
        lateAnswer.clear();
    input += data;
    return cutBroadcasts(input);
}

} // namespace zt::server::frames
