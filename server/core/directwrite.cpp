#include "server/core/directwrite.h"

#include <QAbstractSocket>
#include <QSerialPort>

#include <sys/socket.h>
#include <unistd.h>

namespace zt::server {

namespace {

// taken: what the system took (negative on failure). Whatever is left goes
// through the device, behind nothing: the device's buffer was empty.
bool passRest(QIODevice &device, const QByteArray &data, qint64 taken)
{
    if (taken >= data.size())
        return true;
    if (!device.isOpen())
        return false;
    device.write(taken > 0 ? data.sliced(taken) : data);
    return false;
}

} // namespace

bool writeDirect(QSerialPort &port, const QByteArray &data)
{
    // Behind bytes still in the port's buffer the frame would overtake them.
    if (!port.isOpen() || port.bytesToWrite() > 0)
        return passRest(port, data, 0);
    const ssize_t n = ::write(static_cast<int>(port.handle()), data.constData(),
                              static_cast<size_t>(data.size()));
    const bool all = passRest(port, data, n);
    if (!all)
        port.flush(); // what the port keeps goes out as soon as the line takes it
    return all;
}

bool writeDirect(QAbstractSocket &socket, const QByteArray &data)
{
    if (socket.state() != QAbstractSocket::ConnectedState || socket.bytesToWrite() > 0)
        return passRest(socket, data, 0);
    // MSG_NOSIGNAL: a client that has gone makes the send fail, not the server die.
    const ssize_t n = ::send(static_cast<int>(socket.socketDescriptor()), data.constData(),
                             static_cast<size_t>(data.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    const bool all = passRest(socket, data, n);
    if (!all)
        socket.flush();
    return all;
}

} // namespace zt::server
