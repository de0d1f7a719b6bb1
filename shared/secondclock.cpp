#include "shared/secondclock.h"

#include <chrono>

namespace zt {

namespace {
// A monotonic clock: a wall clock that is stepped (NTP on a machine without a
// real-time clock, a user setting the time) must neither stall a time-out nor end
// every idle limit at once.
qint64 monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

SystemSecondClock::SystemSecondClock(QObject *parent) : SecondClock(parent), m_last(seconds())
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        const qint64 now = seconds();
        if (now != m_last) {
            m_last = now;
            Q_EMIT secondChanged();
        }
        scheduleNext();
    });
    scheduleNext();
}

qint64 SystemSecondClock::seconds() const
{
    return monotonicMs() / 1000;
}

void SystemSecondClock::scheduleNext()
{
    m_timer.start(static_cast<int>(1000 - monotonicMs() % 1000) + 1);
}

} // namespace zt
