// Writing a request frame straight to the system, past the serial port's own buffer.
//
// QSerialPort puts what is written into its buffer and, to empty it, switches its
// write notifier on and off again: two more calls into the system and two more
// signals for every frame. The relay writes a handful of bytes into an output
// queue that is almost always empty, so it hands them to the system itself. What
// the system does not take at once (a full queue, a line held by flow control, an
// error) goes through the port as before, which keeps it until it can go or
// reports the error.
#pragma once

#include <QByteArray>

class QSerialPort;

namespace zt::server {

// True when every byte is with the system now; false when some wait in the
// port's buffer (or the port failed and says so through its own signals).
bool writeDirect(QSerialPort &port, const QByteArray &data);

} // namespace zt::server
