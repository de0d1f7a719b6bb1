// The interface's transmit line: bytes leave at the 57600-baud rate (10 bits a byte,
// about 0.17 ms each) unless pacing is off. A timer hands each byte to the terminal
// once its time on the line is over; nothing waits in a loop.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace zt::sim {

class OutputLine : public QObject
{
    Q_OBJECT
public:
    // What a host that does not read can leave waiting (line::kMaxQueued); more is
    // lost, as a device's transmit buffer overruns.
    using Sink = std::function<void(const QByteArray &)>;

    OutputLine(Sink sink, bool paced, QObject *parent = nullptr);

    void send(const QByteArray &bytes);
    // Drops what has not been sent yet (the line went away).
    void clear();
    bool isIdle() const { return m_queue.isEmpty(); }

private:
    void release();
    void schedule();

    Sink m_sink;
    bool m_paced;
    QByteArray m_queue;
    QElapsedTimer m_clock;
    qint64 m_firstDoneNs = 0; // when the first queued byte has been transmitted
    QTimer m_timer;
};

} // namespace zt::sim
