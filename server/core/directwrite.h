// Writing a few bytes straight to the system, past a device's own buffer.
//
// QSerialPort and QTcpSocket put what is written into their buffer and, to empty
// it, switch their write notifier on and off again: two more calls into the
// system and two more signals for every frame and every answer line. The relay
// writes a handful of bytes into an output queue that is almost always empty, so
// it hands them to the system itself. What the system does not take at once (a
// full queue, a line held by flow control, an error) goes through the device as
// before, which keeps it until it can go or reports the error.
#pragma once

#include <QByteArray>

class QAbstractSocket;
class QSerialPort;

namespace zt::server {

// True when every byte is with the system now; false when some wait in the
// device's buffer (or the device failed and says so through its own signals).
bool writeDirect(QSerialPort &port, const QByteArray &data);
bool writeDirect(QAbstractSocket &socket, const QByteArray &data);

} // namespace zt::server
