// The server's fuzz targets: a command client's bytes and the interface's bytes.
#include "server/core/clientline.h"
#include "server/core/frames.h"
#include "shared/codec.h"
#include "shared/interfacetable.h"
#include "tests/fuzz/fuzzing.h"

#include <optional>

namespace zt {

using namespace server;

namespace {

// What a client's bytes lead to first: a request line, an over-long text, or
// nothing yet.
struct FirstCut
{
    ClientLine::Cut cut = ClientLine::Cut::Waiting;
    QByteArray line;
    std::optional<QByteArray> request;

    bool operator==(const FirstCut &) const = default;
};

FirstCut firstCut(const QList<QByteArray> &chunks)
{
    ClientLine cutter;
    for (const QByteArray &chunk : chunks) {
        const ClientLine::Cut cut = cutter.take(chunk);
        ZT_FUZZ_CHECK(cutter.line().size() <= kMaxPendingLine + 1);
        if (cut == ClientLine::Cut::Line)
            return {cut, cutter.line(), parseClientLine(cutter.line())};
        if (cut == ClientLine::Cut::TooLong)
            return {cut, {}, {}};
    }
    return {};
}

} // namespace

int fuzzClientLines(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const quint32 seed = input.word();
    const int maxPiece = 1 + input.byte();
    const QByteArray stream = input.rest();
    const QList<QByteArray> chunks = fuzzChunks(stream, seed, maxPiece);

    // The first line is the same however the bytes were split on the way.
    const FirstCut whole = firstCut({stream});
    ZT_FUZZ_CHECK(firstCut(chunks) == whole);
    // Keep-alive spaces between the bytes change nothing.
    QByteArray withoutSpaces = stream;
    withoutSpaces.removeIf([](char c) { return c == kKeepAlive[0]; });
    ZT_FUZZ_CHECK(firstCut({withoutSpaces}) == whole);
    if (whole.cut == ClientLine::Cut::Line) {
        ZT_FUZZ_CHECK(whole.line.endsWith('\r') && whole.line.count('\r') == 1);
        ZT_FUZZ_CHECK(!whole.line.contains(kKeepAlive[0]));
    }

    // A client that goes on sending, answered after every line: the cutter never
    // holds more than one bounded line, and every line ends with its CR.
    ClientLine cutter;
    for (const QByteArray &chunk : chunks) {
        const ClientLine::Cut cut = cutter.take(chunk);
        ZT_FUZZ_CHECK(cutter.line().size() <= kMaxPendingLine + 1);
        ZT_FUZZ_CHECK(cutter.pending() == (cut != ClientLine::Cut::Waiting));
        if (cut == ClientLine::Cut::Line) {
            ZT_FUZZ_CHECK(cutter.line().endsWith('\r'));
            if (const auto request = parseClientLine(cutter.line()))
                ZT_FUZZ_CHECK(request->size() >= kMinLineBytes && request->size() <= kMaxLineBytes);
        }
        if (cut != ClientLine::Cut::Waiting)
            cutter.answered();
    }
    return 0;
}

namespace {

struct Frames
{
    std::optional<QByteArray> answer;
    QList<QByteArray> broadcasts;

    bool operator==(const Frames &) const = default;
};

void checkFrame(const QByteArray &frame)
{
    ZT_FUZZ_CHECK(!frame.isEmpty());
    ZT_FUZZ_CHECK(frame.size() == messageLength(static_cast<quint8>(frame[0])));
}

// The serial link's receive side over these chunks: with a request written before
// the first byte (its answer is cut as soon as it is complete), or with none.
// Broadcasts pass as soon as they are whole, answer awaited or not.
Frames receiveAll(const QList<QByteArray> &chunks, bool requestWaiting)
{
    Frames out;
    QByteArray input;
    QByteArray lateAnswer;
    bool waiting = requestWaiting;
    if (waiting)
        frames::beforeRequest(input, lateAnswer);
    for (const QByteArray &chunk : chunks) {
        out.broadcasts += frames::receive(input, lateAnswer, chunk);
        ZT_FUZZ_CHECK(input.size() <= frames::kMaxInput);
        if (waiting) {
            if (auto answer = frames::cutAnswer(input)) {
                checkFrame(*answer);
                out.answer = answer;
                waiting = false;
                // Broadcasts that came after the answer's first bytes are free now.
                out.broadcasts += frames::cutBroadcasts(input);
            }
        }
    }
    for (const QByteArray &frame : out.broadcasts)
        checkFrame(frame);
    return out;
}

// Well-formed frames, as an interface sends them: from each control byte an
// answer or a broadcast with 0..15 data bytes, the header's high nibble and the
// data from the input, the check byte their XOR. The last frame may stop short.
QByteArray framesOf(const QByteArray &bytes)
{
    FuzzInput input(reinterpret_cast<const uint8_t *>(bytes.constData()),
                    static_cast<size_t>(bytes.size()));
    QByteArray stream;
    for (qsizetype used = 0; used < bytes.size();) {
        const quint8 control = input.byte();
        const int n = (control >> 1) & 0x0F;
        QByteArray body(1, static_cast<char>((input.byte() & 0xF0) | n));
        body += input.take(n);
        used += 2 + n;
        stream += (control & 1 ? iface::kBroadcastMarker : iface::kRequestMarker) +
                  withCheckByte(body).left(n + 2);
    }
    return stream;
}

} // namespace

int fuzzSerialFrames(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const quint8 mode = input.byte();
    const quint32 seed = input.word();
    const int maxPiece = 1 + input.byte();
    const QByteArray stream = input.rest();
    const QList<QByteArray> chunks = fuzzChunks(stream, seed, maxPiece);
    const bool requestWaiting = mode & 1;

    // Any bytes: nothing breaks, every frame handed on is whole.
    receiveAll(chunks, requestWaiting);

    // Frames as the interface sends them come out the same however the bytes came
    // off the port. (Not so for noise: a stray FF may join the marker byte after a
    // frame cut out of the middle, or be dropped first, depending on the pieces.
    // Beyond kMaxInput the oldest bytes are dropped, and which ones depends on
    // the pieces too.)
    const QByteArray wellFormed = framesOf(stream);
    if (wellFormed.size() <= frames::kMaxInput)
        ZT_FUZZ_CHECK(receiveAll({wellFormed}, requestWaiting) ==
                      receiveAll(fuzzChunks(wellFormed, seed, maxPiece), requestWaiting));

    // Several exchanges, requests written between pieces: late answers are
    // dropped, the buffers stay bounded.
    QByteArray buffer;
    QByteArray lateAnswer;
    bool waiting = false;
    quint32 state = seed | 1;
    for (const QByteArray &chunk : chunks) {
        state = state * 1103515245u + 12345u;
        if (!waiting && (state >> 16) % 3 == 0) {
            frames::beforeRequest(buffer, lateAnswer);
            ZT_FUZZ_CHECK(lateAnswer.size() <= iface::frameLength(0xFF));
            waiting = true;
        }
        for (const QByteArray &frame : frames::receive(buffer, lateAnswer, chunk))
            checkFrame(frame);
        ZT_FUZZ_CHECK(buffer.size() <= frames::kMaxInput);
        if (waiting && ((state >> 20) % 4 == 0 || frames::cutAnswer(buffer)))
            waiting = false; // answered, or timed out
        for (const QByteArray &frame : frames::cutBroadcasts(buffer))
            checkFrame(frame);
    }
    return 0;
}

} // namespace zt
