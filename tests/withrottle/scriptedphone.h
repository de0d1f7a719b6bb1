// A WiThrottle phone app played by a test: it connects to the bridge, writes
// lines and collects every line that comes back.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTcpSocket>

namespace zt::test {

class ScriptedPhone : public QObject
{
public:
    QTcpSocket socket;
    QStringList lines;
    QByteArray partial;

    explicit ScriptedPhone(quint16 port)
    {
        collectLines();
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // A phone on a socket that is already connected (made elsewhere, say in
    // another network namespace).
    struct Adopt
    {
        qintptr descriptor;
    };
    explicit ScriptedPhone(Adopt connected)
    {
        collectLines();
        socket.setSocketDescriptor(connected.descriptor);
    }
    void collectLines()
    {
        connect(&socket, &QTcpSocket::readyRead, this, [this] {
            partial += socket.readAll();
            for (qsizetype end; (end = partial.indexOf('\n')) >= 0;) {
                lines << QString::fromUtf8(partial.left(end));
                partial.remove(0, end + 1);
            }
        });
    }
    // Apps end their lines differently; the bridge takes them all.
    void send(const QByteArray &line, const char *end = "\r\n")
    {
        socket.write(line + end);
        names += line.startsWith('N');
    }
    // Name lines sent so far; the bridge answers each one with its heartbeat period.
    int names = 0;
    bool got(const QString &line) const { return lines.contains(line); }
    // The lines from the first one equal to `from` on.
    QStringList since(const QString &from) const
    {
        const qsizetype i = lines.indexOf(from);
        return i < 0 ? QStringList() : lines.mid(i);
    }
};

} // namespace zt::test
