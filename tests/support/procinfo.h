// What Linux's /proc tells a test about a process and the machine's TCP
// connections: resident sizes, open files, socket queues.
#pragma once

#include <QByteArray>
#include <QList>

namespace zt::test {

// One value of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when unknown.
qint64 statusKiB(qint64 pid, const char *name);
// From now on, VmHWM is the highest resident size the process reaches.
bool resetPeakResident(qint64 pid);
// How many file descriptors the process holds open; -1 when unknown.
int openFiles(qint64 pid);

// The rows of /proc/net/tcp and /proc/net/tcp6 (header lines included), each cut
// into its blank-separated fields: [1] local and [2] remote address:port in hex,
// [3] state, [4] send:receive queue, [9] the socket's inode.
QList<QList<QByteArray>> tcpTable();
// The port of an address field of tcpTable().
quint16 tcpPort(const QByteArray &address);

} // namespace zt::test
