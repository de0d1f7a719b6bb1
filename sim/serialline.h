// What the interface's transmit and receive lines share: the time one byte takes
// on the wire and how much either keeps waiting before bytes are lost.
#pragma once

#include <QtGlobal>

#include <algorithm>

namespace zt::sim::line {

// 57600 baud, 10 bits a byte (start, eight data, stop): about 0.17 ms a byte.
inline constexpr qint64 kByteNs = 10 * 1000000000LL / 57600;
// What may wait on either line; more is lost, as on a device whose buffer overruns.
inline constexpr qsizetype kMaxQueued = 64 * 1024;

// A timer interval in whole milliseconds that ends no earlier than waitNs from now.
inline int timerMs(qint64 waitNs)
{
    return static_cast<int>(std::max<qint64>(0, (waitNs + 999999) / 1000000));
}

} // namespace zt::sim::line
