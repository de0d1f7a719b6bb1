// A condition for coroutines: code that waits co_awaits wait(), code that changes
// what the waiters look at calls notify(). Every waiter is resumed once from the
// event loop after a notify, however many notifies came meanwhile, and then looks
// at its condition again. Nothing polls.
//
// An event belongs to an object (a connection, a serial link) whose coroutines wait
// on it. When that object is destroyed, its event ends every coroutine still waiting:
// the wait throws WaitCancelled, which unwinds the waiting coroutine and every
// coroutine that awaits it (QCoro's Task keeps an exception in the awaited task's
// promise and throws it again in its awaiter), so each frame of the chain runs its
// destructors and is freed, and none runs on into code of the object that is gone.
// Nothing catches it: the outermost task keeps it and ends. (QCoro 0.8's Task does
// not destroy a suspended frame when the Task goes, and the waiter cannot reach the
// frames that await it, so unwinding is the one way to end the whole chain.)
#pragma once

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <coroutine>
#include <vector>

namespace zt {

// What a wait on an AsyncEvent or an AsyncLock throws when its owner is destroyed.
// Deliberately no std::exception: no error handler is meant to take it for a fault.
struct WaitCancelled
{
};

class AsyncEvent
{
    // Lives in the waiting coroutine's frame for the length of its co_await; the
    // event lists it while the coroutine is suspended.
    class Waiter
    {
    public:
        explicit Waiter(AsyncEvent *event) : m_event(event) {}
        // The co_await may move it into the frame, before it is listed.
        Waiter(Waiter &&other) noexcept : m_event(other.m_event) {}
        Waiter &operator=(Waiter &&) = delete;
        // A frame destroyed while it waits takes itself off the list.
        ~Waiter()
        {
            if (m_event && m_handle)
                std::erase(m_event->m_waiters, this);
        }

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h)
        {
            m_handle = h;
            m_event->m_waiters.push_back(this);
        }
        void await_resume() const
        {
            if (m_cancelled)
                throw WaitCancelled{};
        }

    private:
        friend class AsyncEvent;
        AsyncEvent *m_event; // null once the event has let go of this waiter
        std::coroutine_handle<> m_handle;
        bool m_cancelled = false;
        bool m_due = false; // waiting since before the notify being handled
    };

public:
    AsyncEvent() = default;
    AsyncEvent(const AsyncEvent &) = delete;
    AsyncEvent &operator=(const AsyncEvent &) = delete;
    ~AsyncEvent()
    {
        // One at a time from the list: ending one coroutine may free another
        // waiter's frame, which then takes itself off.
        while (!m_waiters.empty()) {
            Waiter *waiter = m_waiters.front();
            m_waiters.erase(m_waiters.begin());
            waiter->m_event = nullptr;
            waiter->m_cancelled = true;
            waiter->m_handle.resume();
        }
    }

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

    // Resumes every waiter now, inside the caller, instead of from the event loop.
    // For a caller that has nothing left to do that a waiter could disturb (a
    // read handler whose bytes are all stored): it saves a pass of the event loop
    // between an event and the coroutine that waits for it.
    void notifyNow()
    {
        if (!m_waiters.empty())
            resumeAll();
    }

    // Notifies this event whenever `sender` emits `signal`, for as long as both
    // exist: the connection goes with the event.
    template <typename Sender, typename Signal>
    QMetaObject::Connection notifyOn(const Sender *sender, Signal signal)
    {
        return QObject::connect(sender, signal, &m_context, [this] { notify(); });
    }

    // The same for the event's whole life, and remembered: a wait that would
    // connect that sender for itself (waitUntil's clock) finds it connected
    // already, which saves a connection made and broken for every wait.
    template <typename Sender, typename Signal>
    void alwaysNotifyOn(const Sender *sender, Signal signal)
    {
        notifyOn(sender, signal);
        m_alwaysNotifiedBy = sender;
    }
    bool alwaysNotifiedBy(const QObject *sender) const
    {
        return sender && m_alwaysNotifiedBy == sender;
    }
    // co_await wait() returns after the next notify, or throws WaitCancelled when
    // this event is destroyed first.
    Waiter wait() { return Waiter(this); }

private:
    void resumeAll()
    {
        m_scheduled = false;
        // Only those waiting now; a coroutine that starts waiting while these run
        // waits for the next notify.
        for (Waiter *waiter : m_waiters)
            waiter->m_due = true;
        // A resumed waiter may destroy this event, which then ends the others.
        const QPointer<QObject> alive(&m_context);
        for (;;) {
            const auto due = std::find_if(m_waiters.begin(), m_waiters.end(),
                                          [](const Waiter *w) { return w->m_due; });
            if (due == m_waiters.end())
                return;
            Waiter *waiter = *due;
            m_waiters.erase(due);
            waiter->m_event = nullptr;
            waiter->m_handle.resume();
            if (!alive)
                return;
        }
    }

    QObject m_context;
    QPointer<const QObject> m_alwaysNotifiedBy; // null once it is destroyed
    std::vector<Waiter *> m_waiters;
    bool m_scheduled = false;
};

} // namespace zt
