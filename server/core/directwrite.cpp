#include "server/core/directwrite.h"

#include <QSerialPort>

#include <unistd.h>

namespace zt::server {

bool writeDirect(QSerialPort &port, const QByteArray &data)
{
    if (!port.isOpen())
        return false;
    // Behind bytes still in the port's buffer the frame would overtake them.
    qint64 taken = 0;
    if (port.bytesToWrite() == 0)
        taken = ::write(static_cast<int>(port.handle()), data.constData(),
                        static_cast<size_t>(data.size()));
    if (taken >= data.size())
        return true;
    // What the system did not take follows through the port (a failure the port
    // then finds and reports itself).
    port.write(taken > 0 ? data.sliced(taken) : data);
    port.flush();
    return false;
}

} // namespace zt::server
