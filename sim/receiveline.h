// The interface's receive line: what the host writes reaches the device at the
// 57600-baud rate (10 bits a byte, about 0.17 ms each), however fast the
// pseudo-terminal hands it over. Each byte gets the time at which it has come down
// the line and is delivered then; a timer releases it, nothing waits in a loop.
//
// The pseudo-terminal says nothing about when the host wrote: a chunk read at once
// is taken to have come at the line rate up to the moment it was read (so that a
// simulator that was not scheduled for a while does not blame a host that kept to
// the line rate), but not before the previous read (which found nothing more) nor
// before the byte ahead of it had come, so that a host that writes faster than the
// line builds up a queue here, as it would in its own serial driver.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

namespace zt::sim {

class ReceiveLine : public QObject
{
    Q_OBJECT
public:
    // What a host can have on its way is line::kMaxQueued; more is lost, as on an
    // overrun device.
    // Called for every byte once it has come down the line; arrivalNs on nowNs()'s scale.
    using Sink = std::function<void(char byte, qint64 arrivalNs)>;

    ReceiveLine(Sink sink, bool paced, QObject *parent = nullptr);

    void receive(const QByteArray &bytes);
    // Takes back what has not come down the line yet (the host's driver keeps it).
    QByteArray takeQueued();
    bool isIdle() const { return m_queue.empty(); }
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }

private:
    struct Byte
    {
        char value;
        qint64 arrivalNs;
    };
    void release();
    void schedule();

    Sink m_sink;
    bool m_paced;
    std::deque<Byte> m_queue;
    qint64 m_lastArrivalNs = 0;
    qint64 m_lastReadNs = 0;
    bool m_releasing = false;
    QElapsedTimer m_clock;
    QTimer m_timer;
};

} // namespace zt::sim
