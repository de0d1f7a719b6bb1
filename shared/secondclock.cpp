#include "secondclock.h"

#include <QDateTime>

namespace zt {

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

qint64 SystemSecondClock::seconds() const { return QDateTime::currentMSecsSinceEpoch() / 1000; }

void SystemSecondClock::scheduleNext()
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    m_timer.start(static_cast<int>(1000 - ms % 1000) + 1);
}

} // namespace zt
