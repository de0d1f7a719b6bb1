/*
 * Maps the suite's port numbers to device paths, then opens, inspects and searches those ports.
 * portDevicePath prefers an entry published in portDirectory over a default device family.
 * searchPort probes the port stored as LCP, then ports 1 to 30, and opens the first that answers
 * through the caller's callbacks.
 */
#include "shared/serialports.h"

#include "shared/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zt {

QString portDirectory()
{
    const QString fromEnv = qEnvironmentVariable("ZT_PORT_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime + QLatin1String("/zt-usb");
    // Named with the user id, so each user gets their own folder.
    return QStringLiteral("/tmp/zt-usb-%1").arg(::getuid());
}

QString portDevicePath(int n)
{
    if (n < kFirstPort || n > kLastPort)
        return {};
    const QString published = portDirectory() + QStringLiteral("/port%1").arg(n);
    if (QFileInfo::exists(published))
        return published;
    if (qEnvironmentVariable("ZT_PORT_DEFAULTS") == QLatin1String("0"))
        return {};
    static const char *const kFamilies[] = {"/dev/ttyUSB", "/dev/ttyACM", "/dev/ttyS"};
    // Ten ports per family: port 1 is /dev/ttyUSB0, port 11 is /dev/ttyACM0, port 30 is
    // /dev/ttyS9.
    return QString::fromLatin1(kFamilies[(n - 1) / 10]) + QString::number((n - 1) % 10);
}

namespace {

void requestLowLatency(int fd)
{
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) == 0) {
        info.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &info); // not every driver allows it; a refusal is harmless
    }
}

void raiseDtr(int fd)
{
    int bits = TIOCM_DTR;
    ::ioctl(fd, TIOCMBIS, &bits); // a pseudo-terminal has no DTR line
}

} // namespace

bool openSuitePort(QSerialPort &port, int n, Handshake handshake)
{
    if (port.isOpen())
        port.close();
    const QString path = portDevicePath(n);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    // A published symbolic link is replaced by its target, so the device it points to is what gets
    // opened.
    port.setPortName(QFileInfo(path).isSymLink() ? QFileInfo(path).symLinkTarget() : path);
    if (!port.open(QIODevice::ReadWrite))
        return false;
    port.setBaudRate(QSerialPort::Baud57600);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(handshake == Handshake::XonXoff ? QSerialPort::SoftwareControl
                                                        : QSerialPort::NoFlowControl);
    const int fd = static_cast<int>(port.handle());
    raiseDtr(fd);
    requestLowLatency(fd);
    // Drops any error left by the setters or the ioctl calls, so the result depends only on
    // whether the port is open.
    port.clearError();
    return port.isOpen();
}

bool accessDenied(const QString &path)
{
    if (path.isEmpty())
        return false;
    // Asking the system itself tells "not allowed" from "in use" or "no device",
    // which QSerialPort reports alike.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    // Only permission errors count; a missing or busy device gives false.
    return errno == EACCES || errno == EPERM;
}

bool dsrHigh(const QSerialPort &port)
{
    if (!port.isOpen())
        return false;
    int bits = 0;
    // Modem status that cannot be read counts as high, as with a pseudo-terminal.
    if (::ioctl(static_cast<int>(port.handle()), TIOCMGET, &bits) != 0)
        return true;
    return (bits & TIOCM_DSR) != 0;
}

bool isPortLost(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::DeviceNotFoundError:
        return true;
    default:
        return false;
    }
}

QCoro::Task<int> searchPort(PortSearch search)
{
    const QString valueName = QStringLiteral("LCP");
    // A missing or non-numeric LCP value reads as 0, which means no stored port.
    int stored = ReadRegValue(search.settingsKey, valueName, QStringLiteral("0")).toInt();
    if (stored < kFirstPort || stored > kLastPort)
        stored = 0;

    int found = 0;
    // Not inside the &&: GCC 12 mishandles the temporaries of a co_await there.
    if (stored > 0 && !search.aborted()) {
        if (co_await search.probe(stored))
            found = stored;
    }
    // The scan does not skip the stored port, so a stored port whose probe failed is probed again
    // in its place.
    for (int n = kFirstPort; found == 0 && n <= kLastPort && !search.aborted(); ++n) {
        search.searching(n);
        if (co_await search.probe(n))
            found = n;
    }
    // aborted() is checked again after the scan, so a stop during the last probe opens nothing. A
    // port that fails to open gives 0 and leaves LCP unchanged.
    if (found == 0 || search.aborted() || !search.open(found))
        co_return 0;
    WriteRegValue(search.settingsKey, valueName, QString::number(found));
    co_return found;
}

} // namespace zt
