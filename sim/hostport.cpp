/*
 * Test-side serial endpoint: the constructor wires the QSerialPort signals, open resets the
 * counters and buffers before opening, and onReadyRead cuts incoming bytes into frames. Every byte
 * goes to received and to m_pending, whose leading complete frames are moved into answers or
 * broadcasts. A port-lost error sets lost and closes the port.
 */
#include "sim/hostport.h"

#include "shared/interfacetable.h"

#include <algorithm>

namespace zt::sim {

HostPort::HostPort(QObject *parent) : QObject(parent)
{
    connect(&m_port, &QSerialPort::readyRead, this, &HostPort::onReadyRead);
    connect(&m_port, &QSerialPort::bytesWritten, this, [this] { Q_EMIT bytesWritten(); });
    connect(&m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        lastError = error;
        // isPortLost decides which errors mean the device is gone; other errors are only recorded
        // in lastError.
        if (isPortLost(error)) {
            lost = true;
            m_port.close();
        }
    });
}

bool HostPort::open(int port, Handshake handshake)
{
    lost = false;
    m_bytesSent = 0;
    clearReceived();
    return openSuitePort(m_port, port, handshake);
}

void HostPort::close()
{
    m_port.close();
}

void HostPort::sendFrame(const QByteArray &message)
{
    sendRaw(iface::kRequestMarker + message);
}

void HostPort::sendRaw(const QByteArray &bytes)
{
    m_bytesSent += bytes.size();
    m_port.write(bytes);
}

void HostPort::clearReceived()
{
    answers.clear();
    broadcasts.clear();
    received.clear();
    m_pending.clear();
}

void HostPort::onReadyRead()
{
    const QByteArray bytes = m_port.readAll();
    received += bytes;
    m_pending += bytes;
    for (;;) {
        const qsizetype answer = m_pending.indexOf(iface::kRequestMarker);
        const qsizetype broadcast = m_pending.indexOf(iface::kBroadcastMarker);
        // Both markers can be pending at once; the earlier one starts the next frame and bytes
        // before it are dropped.
        qsizetype at =
            answer < 0 ? broadcast : (broadcast < 0 ? answer : std::min(answer, broadcast));
        if (at < 0) { // nothing but loader text or noise; a marker may still begin with FF
            m_pending = m_pending.endsWith('\xFF') ? QByteArray(1, '\xFF') : QByteArray();
            break;
        }
        // The header byte after the marker must be present before the frame length can be known.
        if (m_pending.size() < at + 3)
            break;
        const int length = iface::frameLength(static_cast<quint8>(m_pending[at + 2]));
        if (m_pending.size() < at + length)
            break;
        (at == answer ? answers : broadcasts).append(m_pending.mid(at + 2, length - 2));
        m_pending.remove(0, at + length);
    }
    // Emitted once per read, even when no frame was completed.
    Q_EMIT arrived();
}

} // namespace zt::sim
