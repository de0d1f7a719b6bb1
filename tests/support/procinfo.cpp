/*
 * Reads what Linux's /proc reports about one process or the machine's TCP sockets. Each reader
 * returns -1 or skips a table when its file cannot be read, so a test can tell unknown from zero.
 */
#include "tests/support/procinfo.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace zt::test {

qint64 statusKiB(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

bool resetPeakResident(qint64 pid)
{
    QFile clearRefs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

int openFiles(qint64 pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    if (!fds.exists())
        return -1;
    // System is needed because socket and pipe descriptors are links to no real file.
    return static_cast<int>(
        fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

QList<QList<QByteArray>> tcpTable()
{
    QList<QList<QByteArray>> rows;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file{QLatin1String(table)};
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n'))
            rows.append(line.simplified().split(' '));
    }
    return rows;
}

quint16 tcpPort(const QByteArray &address)
{
    // The port is the hex after the last colon, so "0100007F:15AE" gives 5550.
    return static_cast<quint16>(address.mid(address.lastIndexOf(':') + 1).toUInt(nullptr, 16));
}

} // namespace zt::test
