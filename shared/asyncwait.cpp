#include "shared/asyncwait.h"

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
        if (!ticks && !changed.alwaysNotifiedBy(guardedClock.data()))
            ticks = changed.notifyOn(guardedClock.data(), &SecondClock::secondChanged);
        co_await changed.wait();
    }
}

AsyncLock::~AsyncLock()
{
    // One at a time from the list: ending one coroutine may give a turn back or
    // free another waiter's frame, which changes the list.
    State &state = *m_state;
    while (!state.waiters.empty()) {
        Waiter *waiter = state.waiters.front();
        state.waiters.pop_front();
        waiter->m_listed = false;
        waiter->m_cancelled = true;
        waiter->m_handle.resume();
    }
}

AsyncLock::Waiter::~Waiter()
{
    if (m_listed)
        std::erase(m_state->waiters, this);
}

bool AsyncLock::Waiter::await_ready() const noexcept
{
    if (m_state->locked)
        return false;
    m_state->locked = true;
    return true;
}

void AsyncLock::Waiter::await_suspend(std::coroutine_handle<> h)
{
    m_handle = h;
    m_listed = true;
    m_state->waiters.push_back(this);
}

AsyncLock::Guard AsyncLock::Waiter::await_resume() const
{
    if (m_cancelled)
        throw WaitCancelled{};
    return Guard(m_weak);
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
    QMetaObject::invokeMethod(
        &context, [this] { handOver(); }, Qt::QueuedConnection);
}

void AsyncLock::State::handOver()
{
    // The waiter may have gone meanwhile (its frame destroyed); then the next one
    // takes the turn, or nobody.
    if (waiters.empty()) {
        locked = false;
        return;
    }
    Waiter *next = waiters.front();
    waiters.pop_front();
    next->m_listed = false;
    next->m_handle.resume();
}

} // namespace zt
