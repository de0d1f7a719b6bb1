#include "frames.h"

#include "interfacetable.h"

namespace zt::frames {

namespace {

qsizetype firstMarker(const QByteArray &input, qsizetype from)
{
    const qsizetype answer = input.indexOf(iface::kRequestMarker, from);
    const qsizetype broadcast = input.indexOf(iface::kBroadcastMarker, from);
    if (answer < 0)
        return broadcast;
    if (broadcast < 0)
        return answer;
    return std::min(answer, broadcast);
}

std::optional<QByteArray> cutAt(QByteArray &input, qsizetype pos)
{
    if (pos < 0 || pos + 2 >= input.size())
        return std::nullopt;
    const int length = iface::frameLength(static_cast<quint8>(input[pos + 2]));
    if (input.size() - pos < length)
        return std::nullopt;
    QByteArray frame = input.mid(pos + 2, length - 2);
    input.remove(pos, length);
    return frame;
}

// Stale answers: an answer frame followed by another marker is an answer nobody
// waits for any more. The scan keeps the quirk that a frame moved to the scan
// position by a removal is not looked at again in the same pass.
void dropStaleAnswers(QByteArray &input)
{
    qsizetype q = input.indexOf(iface::kRequestMarker);
    while (q >= 0) {
        const qsizetype next = firstMarker(input, q + 1);
        if (next >= 0)
            input.remove(q, next - q);
        q = input.indexOf(iface::kRequestMarker, q + 1);
    }
}

} // namespace

std::optional<QByteArray> cutAnswer(QByteArray &input)
{
    auto frame = cutAt(input, input.indexOf(iface::kRequestMarker));
    if (frame)
        dropStaleAnswers(input);
    return frame;
}

std::optional<QByteArray> cutBroadcast(QByteArray &input)
{
    return cutAt(input, input.indexOf(iface::kBroadcastMarker));
}

QByteArray takeLateAnswers(QByteArray &input)
{
    qsizetype at = input.indexOf(iface::kRequestMarker);
    while (at >= 0) {
        if (!cutAt(input, at)) {
            // Incomplete: the rest of this answer is still on its way.
            const QByteArray partial = input.mid(at);
            input.truncate(at);
            return partial;
        }
        at = input.indexOf(iface::kRequestMarker, at);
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
    QList<QByteArray> broadcasts;
    while (auto frame = cutBroadcast(input))
        broadcasts.append(*frame);
    prune(input);
    return broadcasts;
}

void beforeRequest(QByteArray &input, QByteArray &lateAnswer)
{
    QByteArray late = takeLateAnswers(input);
    if (!late.isEmpty())
        lateAnswer = std::move(late);
}

void receive(QByteArray &input, QByteArray &lateAnswer, QByteArray data)
{
    if (!lateAnswer.isEmpty() && completeFrame(lateAnswer, data))
        lateAnswer.clear();
    input += data;
    prune(input);
}

} // namespace zt::frames
