// A condition for coroutines: code that waits co_awaits wait(), code that changes
// what the waiters look at calls notify(). Every waiter is resumed once from the
// event loop after a notify, however many notifies came meanwhile, and then looks
// at its condition again. Nothing polls.
#pragma once

#include <QObject>

#include <coroutine>
#include <vector>

namespace zt {

class AsyncEvent
{
public:
    AsyncEvent() = default;
    AsyncEvent(const AsyncEvent &) = delete;
    AsyncEvent &operator=(const AsyncEvent &) = delete;

    void notify()
    {
        if (m_waiters.empty() || m_scheduled)
            return;
        m_scheduled = true;
        // Queued, so that a waiter never runs inside the code that notified it. The
        // context object drops the call if this event is destroyed first.
        QMetaObject::invokeMethod(
            &m_context, [this] { resumeAll(); }, Qt::QueuedConnection);
    }

    // Notifies this event whenever `sender` emits `signal`, for as long as both
    // exist: the connection goes with the event.
    template <typename Sender, typename Signal>
    QMetaObject::Connection notifyOn(const Sender *sender, Signal signal)
    {
        return QObject::connect(sender, signal, &m_context, [this] { notify(); });
    }

    auto wait()
    {
        struct Awaiter
        {
            AsyncEvent &event;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> h) { event.m_waiters.push_back(h); }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

private:
    void resumeAll()
    {
        m_scheduled = false;
        auto waiters = std::move(m_waiters);
        m_waiters.clear();
        for (auto h : waiters)
            h.resume();
    }

    QObject m_context;
    std::vector<std::coroutine_handle<>> m_waiters;
    bool m_scheduled = false;
};

} // namespace zt
