// A zt-server played by the test: a command port and a broadcast port on
// loopback, recording what the client sends and answering each request line
// with whatever `answer` returns.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace zt::test {

class FakeServer : public QObject
{
public:
    // Chunks to send back for a request line (without CR LF); none: stay silent.
    std::function<QList<QByteArray>(const QString &line)> answer;

    QStringList lines;          // request lines in arrival order, keep-alives removed
    QByteArray commandBytes;    // everything the command port received
    QByteArray broadcastBytes;  // everything the broadcast port received
    int commandConnections = 0; // accepted so far
    int broadcastConnections = 0;

    FakeServer()
    {
        connect(&m_command, &QTcpServer::newConnection, this, [this] { acceptCommand(); });
        connect(&m_broadcast, &QTcpServer::newConnection, this, [this] { acceptBroadcast(); });
    }

    ~FakeServer() override
    {
        // The peers are children of the listening sockets, which go before this
        // object stops receiving their signals.
        for (QTcpServer *server : {&m_command, &m_broadcast})
            for (QTcpSocket *peer : server->findChildren<QTcpSocket *>())
                peer->disconnect(this);
    }

    // Listens on loopback; the first call picks free ports, later ones reuse them.
    bool listen()
    {
        const bool ok = m_command.listen(QHostAddress::LocalHost, m_commandPort) &&
                        m_broadcast.listen(QHostAddress::LocalHost, m_broadcastPort);
        m_commandPort = m_command.serverPort();
        m_broadcastPort = m_broadcast.serverPort();
        return ok;
    }
    void stopListening()
    {
        m_command.close();
        m_broadcast.close();
    }
    // Closes every client connection, as a stopping server does.
    void dropClients()
    {
        for (QTcpSocket *peer : std::as_const(m_commandPeers))
            peer->disconnectFromHost();
        for (QTcpSocket *peer : std::as_const(m_broadcastPeers))
            peer->disconnectFromHost();
        m_commandPeers.clear();
        m_broadcastPeers.clear();
    }

    quint16 commandPort() const { return m_commandPort; }
    quint16 broadcastPort() const { return m_broadcastPort; }
    int openCommandPeers() const { return openPeers(m_commandPeers); }
    int openBroadcastPeers() const { return openPeers(m_broadcastPeers); }

    void sendCommand(const QByteArray &bytes)
    {
        for (QTcpSocket *peer : std::as_const(m_commandPeers))
            peer->write(bytes);
    }
    void sendBroadcast(const QByteArray &bytes)
    {
        for (QTcpSocket *peer : std::as_const(m_broadcastPeers))
            peer->write(bytes);
    }

private:
    static int openPeers(const QList<QTcpSocket *> &peers)
    {
        int n = 0;
        for (const QTcpSocket *peer : peers)
            n += peer->state() == QAbstractSocket::ConnectedState;
        return n;
    }

    void acceptCommand()
    {
        while (QTcpSocket *peer = m_command.nextPendingConnection()) {
            ++commandConnections;
            m_commandPeers.append(peer);
            connect(peer, &QTcpSocket::readyRead, this, [this, peer] { onCommandData(peer); });
            connect(peer, &QTcpSocket::disconnected, this, [this, peer] {
                m_commandPeers.removeAll(peer);
                peer->deleteLater();
            });
        }
    }
    void acceptBroadcast()
    {
        while (QTcpSocket *peer = m_broadcast.nextPendingConnection()) {
            ++broadcastConnections;
            m_broadcastPeers.append(peer);
            connect(peer, &QTcpSocket::readyRead, this,
                    [this, peer] { broadcastBytes += peer->readAll(); });
            connect(peer, &QTcpSocket::disconnected, this, [this, peer] {
                m_broadcastPeers.removeAll(peer);
                peer->deleteLater();
            });
        }
    }
    void onCommandData(QTcpSocket *peer)
    {
        const QByteArray bytes = peer->readAll();
        commandBytes += bytes;
        m_pending += bytes;
        for (qsizetype end; (end = m_pending.indexOf("\r\n")) >= 0;) {
            QString line = QString::fromLatin1(m_pending.left(end)).remove(QLatin1Char(' '));
            m_pending.remove(0, end + 2);
            lines.append(line);
            if (answer)
                for (const QByteArray &chunk : answer(line))
                    peer->write(chunk);
        }
    }

    QTcpServer m_command;
    QTcpServer m_broadcast;
    quint16 m_commandPort = 0;
    quint16 m_broadcastPort = 0;
    QList<QTcpSocket *> m_commandPeers;
    QList<QTcpSocket *> m_broadcastPeers;
    QByteArray m_pending;
};

} // namespace zt::test
