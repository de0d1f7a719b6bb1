// Serial ports 1 to 30 as the suite numbers them, mapped to Linux devices.
//
// Port n is $ZT_PORT_DIR/port<n> when that entry exists (the simulator and test
// fakes publish themselves there), else the n-th device of the default table:
// /dev/ttyUSB0..9 (1-10), /dev/ttyACM0..9 (11-20), /dev/ttyS0..9 (21-30).
// ZT_PORT_DEFAULTS=0 turns the default table off, so that tests never touch the
// machine's own serial ports.
#pragma once

#include <QSerialPort>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace zt {

inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 30;

// $ZT_PORT_DIR, else $XDG_RUNTIME_DIR/zt-usb, else /tmp/zt-usb-<uid>.
QString portDirectory();

// Device path of port n, or an empty string when n is outside 1..30 or has no device.
QString portDevicePath(int n);

enum class Handshake { None, XonXoff };

// Opens port n at 57600 8N1 with DTR on, asking the driver for low latency where it
// has that. Returns whether the port is open; a port that is already open is closed first.
bool openSuitePort(QSerialPort &port, int n, Handshake handshake = Handshake::None);

// True when the device at path exists but this process may not open it for reading
// and writing (on Linux: the user is not in the device's group, usually "dialout").
bool accessDenied(const QString &path);

// The DSR line. A device without modem-status lines (a pseudo-terminal) counts as high.
bool dsrHigh(const QSerialPort &port);

// True for errors that mean the device went away (unplugged, hung up, failed).
bool isPortLost(QSerialPort::SerialPortError error);

// What a search for a device on ports 1 to 30 needs to know about that device.
struct PortSearch
{
    // Settings key whose value "LCP" holds the port the device was last found on.
    QString settingsKey;
    // Opens port n and tries it: true when the device answered. Leaves the port closed.
    std::function<QCoro::Task<bool>(int port)> probe;
    // Told before each port of the scan 1 to 30 is probed (not before the stored port).
    std::function<void(int port)> searching;
    // Opens the found port for use; "LCP" is stored only when this succeeds.
    std::function<bool(int port)> open;
    // Asked before each probe and before the found port is opened: true ends the
    // search at once without a device (a stopped server, an ended program).
    std::function<bool()> aborted;
};

// The port stored as "LCP" first (a value outside 1..30 counts as none), then ports
// 1 to 30 in order, until a probe finds the device. Completes with the port it was
// found and opened on, or 0.
QCoro::Task<int> searchPort(PortSearch search);

} // namespace zt
