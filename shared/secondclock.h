// The clock that every time-out of the suite counts in: changes of the whole second.
// A limit of N seconds therefore ends after N to N + 1 seconds. Tests replace the
// system clock with a manual one, so that a 60-second limit passes in milliseconds.
#pragma once

#include <QObject>
#include <QTimer>

namespace zt {

class SecondClock : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~SecondClock() override = default;

    // Whole seconds on this clock; only differences mean anything.
    virtual qint64 seconds() const = 0;

Q_SIGNALS:
    // Emitted each time seconds() changes.
    void secondChanged();
};

// Counts the seconds of the system's monotonic clock, waking once per second.
class SystemSecondClock final : public SecondClock
{
    Q_OBJECT
public:
    explicit SystemSecondClock(QObject *parent = nullptr);
    qint64 seconds() const override;

private:
    void scheduleNext();
    QTimer m_timer;
    qint64 m_last = 0;
};

class ManualSecondClock final : public SecondClock
{
    Q_OBJECT
public:
    using SecondClock::SecondClock;
    qint64 seconds() const override { return m_seconds; }
    void advance(int seconds = 1)
    {
        for (int i = 0; i < seconds; ++i) {
            ++m_seconds;
            Q_EMIT secondChanged();
        }
    }

private:
    qint64 m_seconds = 1000;
};

} // namespace zt
