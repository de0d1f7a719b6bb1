#include "asyncwait.h"

#include <QPointer>

namespace zt {

QCoro::Task<bool> waitUntilImpl(AsyncEvent &changed, SecondClock *clock,
                                std::function<bool()> condition, std::function<int()> secondChanges,
                                std::optional<qint64> since)
{
    const QPointer<SecondClock> guardedClock(clock);
    const qint64 start = since.value_or(clock->seconds());
    // Connected only when the wait has to wait, and only for as long as it does.
    QMetaObject::Connection ticks;
    struct Disconnect
    {
        QMetaObject::Connection &connection;
        ~Disconnect() { QObject::disconnect(connection); }
    } disconnectOnEnd{ticks};

    for (;;) {
        if (condition())
            co_return true;
        // Without its clock a wait could only hang; it ends as timed out.
        if (!guardedClock || guardedClock->seconds() - start >= secondChanges())
            co_return false;
        if (!ticks)
            ticks = changed.notifyOn(guardedClock.data(), &SecondClock::secondChanged);
        co_await changed.wait();
    }
}

void AsyncLock::Guard::unlock()
{
    if (const std::shared_ptr<State> state = m_state.lock())
        state->release();
    m_state.reset();
}

void AsyncLock::State::release()
{
    if (waiters.empty()) {
        locked = false;
        return;
    }
    // The turn goes straight to the first waiter, so nobody can slip in between.
    // Resumed from the event loop, never inside the code that gave the turn back.
    const std::coroutine_handle<> next = waiters.front();
    waiters.pop_front();
    QMetaObject::invokeMethod(
        &context, [next] { next.resume(); }, Qt::QueuedConnection);
}

} // namespace zt
