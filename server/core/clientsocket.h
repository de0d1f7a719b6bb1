// One client's connection, on its own descriptor.
//
// Every exchange reads a request line from a command client and writes its answer
// back, and every broadcast goes to every broadcast client. QTcpSocket would ask the system how
// much is there, copy it into its own buffer, signal, copy it out again, and switch a write
// notifier on and off for the answer; here one recv() takes the text and one send() gives the
// answer. The output buffer is used only when the system does not take an answer at once.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QTcpServer>

namespace zt::server {

class ClientSocket : public QObject
{
    Q_OBJECT
public:
    // The most a read may take at a time.
    static constexpr qint64 kMaxReadBuffer = 16 * 1024;

    // Takes the connected descriptor (made non-blocking here); readBuffer is the
    // most taken from the system at a time, sendBuffer what the system may hold
    // unsent for this client.
    ClientSocket(int fd, qint64 readBuffer, int sendBuffer, QObject *parent = nullptr);
    ~ClientSocket() override;

    int descriptor() const { return m_fd; }

    // Sends data now, or keeps what the system does not take and sends it as soon
    // as it can. True when every byte is with the system.
    bool send(const QByteArray &data);
    // Bytes still waiting to go out.
    qint64 bytesToWrite() const { return m_out.size(); }

    // Reads and drops what has come, up to limit bytes; returns how many.
    qint64 dropInput(qint64 limit);

    // Hands the descriptor over: the connection stays open, this object no longer
    // reads, writes or closes it.
    int release();
    // Closes the connection at once (unsent output is lost).
    void abort();

Q_SIGNALS:
    // Text the client sent.
    void received(const QByteArray &data);
    // The client closed its side, or the connection failed. Nothing more comes.
    void ended();
    // Everything kept for sending has gone out.
    void written();

private:
    void onReadable();
    void onWritable();
    void stopNotifiers();

    int m_fd;
    qint64 m_readBuffer;
    QSocketNotifier m_readNotifier;
    QSocketNotifier m_writeNotifier;
    QByteArray m_out;
};

// A listening port that hands each new connection over as its bare descriptor.
class ConnectionListener : public QTcpServer
{
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

Q_SIGNALS:
    void connectionArrived(int fd);

protected:
    void incomingConnection(qintptr fd) override { Q_EMIT connectionArrived(static_cast<int>(fd)); }
};

} // namespace zt::server
