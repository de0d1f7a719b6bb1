// Cutting serial frames out of the bytes received from the interface.
//
// Everything the port delivers is appended to one input buffer; answers
// (FF FE + message) and broadcasts (FF FD + message) are cut out of it. A frame's
// length, markers included, is (header & 0x0F) + 4. Frames are taken in the
// order they came, each by its length: marker bytes among a frame's bytes are
// its data, never the start of another frame.
#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace zt::server::frames {

// The first complete answer frame, cut out of the buffer and returned without its
// FF FE. After a cut, older answer frames that are followed by another marker are
// dropped as stale (broadcasts are never dropped; the last answer always survives).
std::optional<QByteArray> cutAnswer(QByteArray &input);

// The first complete broadcast frame, cut out and returned without its FF FD.
std::optional<QByteArray> cutBroadcast(QByteArray &input);

// Takes every answer frame out of the buffer before a request is written: a
// complete one, and an incomplete one at the end (returned, so that its missing
// bytes can be dropped as they arrive), are answers to earlier requests that timed
// out. Broadcasts stay.
QByteArray takeLateAnswers(QByteArray &input);

// Every complete broadcast frame, cut out in order (without FF FD), in one pass
// over the buffer; the buffer is pruned afterwards.
QList<QByteArray> cutBroadcasts(QByteArray &input);

// True when a complete answer frame is waiting in the buffer.
bool hasAnswer(const QByteArray &input);

// Before a request is written: late answers out of the buffer (takeLateAnswers);
// an incomplete one becomes lateAnswer, whose missing bytes receive() drops.
void beforeRequest(QByteArray &input, QByteArray &lateAnswer);

// Bytes the port delivered: what lateAnswer still lacks is dropped, the rest is
// appended to the buffer. Every broadcast frame that is complete then is cut out
// and returned, before the buffer is pruned: broadcasts pass at once, whatever an
// exchange is waiting for, and the bound never costs a whole broadcast.
QList<QByteArray> receive(QByteArray &input, QByteArray &lateAnswer, QByteArray data);

// Moves from data into partial what the frame begun in partial still lacks.
// Returns true once partial (which starts with a marker) holds the whole frame.
bool completeFrame(QByteArray &partial, QByteArray &data);

// The buffer never holds more than this. A device that floods us with bytes that
// never form frames loses its oldest bytes, never our memory.
inline constexpr qsizetype kMaxInput = 4096;

// Drops bytes that cannot belong to any frame: everything before the first marker
// (a lone FF at the end is kept, it may start one), and the oldest bytes beyond
// kMaxInput, cut at a marker where there is one.
void prune(QByteArray &input);

} // namespace zt::server::frames
