// The host's end of a published port, for tests: opens port<N> the way the suite's
// programs do, sends request frames and cuts what comes back into answer frames
// (FF FE) and broadcast frames (FF FD). Every byte received is also kept as it came.
#pragma once

#include "shared/serialports.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSerialPort>

namespace zt::sim {

class HostPort : public QObject
{
    Q_OBJECT
public:
    explicit HostPort(QObject *parent = nullptr);

    bool open(int port, Handshake handshake = Handshake::None);
    QString errorString() const { return m_port.errorString(); }
    void close();
    bool isOpen() const { return m_port.isOpen(); }

    void sendFrame(const QByteArray &message); // FF FE + message
    void sendRaw(const QByteArray &bytes);
    qint64 bytesToWrite() const { return m_port.bytesToWrite(); }
    qint64 bytesSent() const { return m_bytesSent; } // since open()

    QList<QByteArray> answers;    // messages of FF FE frames, in arrival order
    QList<QByteArray> broadcasts; // messages of FF FD frames
    QByteArray received;          // every byte, as it came
    bool lost = false;            // the device went away under the open port
    QSerialPort::SerialPortError lastError = QSerialPort::NoError;

    void clearReceived();

Q_SIGNALS:
    void arrived();
    void bytesWritten();

private:
    void onReadyRead();

    QSerialPort m_port;
    QByteArray m_pending;
    qint64 m_bytesSent = 0;
};

} // namespace zt::sim
