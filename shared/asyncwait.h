// The suite's two ways for a coroutine to wait: until a condition holds or a number
// of changes of the clock's second has passed, and for its turn at something that
// only one may use at a time (an exchange with a device or a server, a port search).
#pragma once

#include "shared/asyncevent.h"
#include "shared/secondclock.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace zt {

QCoro::Task<bool> waitUntilImpl(AsyncEvent &changed, SecondClock *clock,
                                std::function<bool()> condition, std::function<int()> secondChanges,
                                std::optional<qint64> since);

// Completes with true as soon as condition() holds, and with false once the clock's
// second has changed `secondChanges` times since `since` (default: the start of the
// wait) without it. N changes end N - 1 to N whole seconds after the start, so a
// limit of "more than N seconds" (N to N + 1 seconds) is N + 1 changes.
//
// The condition is asked at once, then again after every notify of `changed` and
// every change of the clock's second, and always before the time: a condition that
// holds on the pass that ends the limit wins. It may take what it waits for (cut a
// frame, take a line). A limit given as a function is read on every pass, so a limit
// that depends on state takes effect as soon as that state changes.
//
// When `changed` is destroyed meanwhile (with its owner), the wait throws
// WaitCancelled, which ends the coroutines that await it (see AsyncEvent).
template <typename Condition, typename Limit>
QCoro::Task<bool> waitUntil(AsyncEvent &changed, SecondClock *clock, Condition condition,
                            Limit secondChanges, std::optional<qint64> since = std::nullopt)
{
    // Not a coroutine itself: the callables are turned into std::function here and
    // moved into the coroutine's frame, out of reach of the temporaries of the
    // caller's co_await expression (GCC 12 freed such a converted lambda early).
    std::function<int()> limit;
    if constexpr (std::is_invocable_r_v<int, Limit>)
        limit = std::move(secondChanges);
    else
        limit = [n = static_cast<int>(secondChanges)] { return n; };
    return waitUntilImpl(changed, clock, std::function<bool()>(std::move(condition)),
                         std::move(limit), since);
}

// A turn at something that only one coroutine may use at a time. A second user waits
// for its turn (lock()) or, where skipping is right, is refused (tryLock()); turns
// are given in the order they were asked for. The guard gives the turn back when it
// goes out of scope.
class AsyncLock
{
    struct State;

public:
    class Guard
    {
    public:
        Guard() = default;
        Guard(Guard &&other) noexcept : m_state(std::exchange(other.m_state, {})) {}
        Guard &operator=(Guard &&other) noexcept
        {
            if (this != &other) {
                unlock();
                m_state = std::exchange(other.m_state, {});
            }
            return *this;
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { unlock(); }

        // Holds the turn (an empty guard is a refused tryLock()).
        explicit operator bool() const { return !m_state.expired(); }
        // Gives the turn back now; the guard is empty afterwards.
        void unlock();

    private:
        friend class AsyncLock;
        explicit Guard(std::weak_ptr<State> state) : m_state(std::move(state)) {}
        // Weak, so that a guard outliving its lock gives nothing back.
        std::weak_ptr<State> m_state;
    };

    // Lives in the waiting coroutine's frame for the length of its co_await; the
    // lock lists it while the coroutine is suspended.
    class Waiter
    {
    public:
        explicit Waiter(const std::shared_ptr<State> &state) : m_state(state.get()), m_weak(state)
        {
        }
        // The co_await may move it into the frame, before it is listed.
        Waiter(Waiter &&other) noexcept : m_state(other.m_state), m_weak(other.m_weak) {}
        Waiter &operator=(Waiter &&) = delete;
        // A frame destroyed while it waits takes itself off the list.
        ~Waiter();

        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> h);
        // The releasing guard has handed the turn over: `locked` stayed set.
        Guard await_resume() const;

    private:
        friend class AsyncLock;
        State *m_state;
        // Weak, for the guard: a waiter must not keep a destroyed lock's state alive.
        std::weak_ptr<State> m_weak;
        bool m_listed = false; // in the state's list, so the state exists
        std::coroutine_handle<> m_handle;
        bool m_cancelled = false;
    };

    AsyncLock() : m_state(std::make_shared<State>()) {}
    AsyncLock(const AsyncLock &) = delete;
    AsyncLock &operator=(const AsyncLock &) = delete;
    // Coroutines still waiting for a turn end: their lock() throws WaitCancelled
    // (see AsyncEvent).
    ~AsyncLock();

    // co_await lock() completes with the guard once every earlier turn is over.
    Waiter lock() { return Waiter(m_state); }
    // The turn if nobody holds it or waits for it, else an empty guard.
    Guard tryLock()
    {
        if (m_state->locked)
            return {};
        m_state->locked = true;
        return Guard(m_state);
    }
    bool isLocked() const { return m_state->locked; }

private:
    struct State
    {
        bool locked = false;
        // In the order they asked. The first stays listed until it has the turn, so
        // that a turn on its way to it (queued below) is not lost when the lock goes.
        std::deque<Waiter *> waiters;
        // Resumptions are queued on it, so they are dropped when the lock goes.
        QObject context;
        void release();
        void handOver();
    };
    std::shared_ptr<State> m_state;
};

} // namespace zt
