// The wait for a condition or a number of changes of the clock's second, and the
// lock that gives exchanges their turns one after another.
#include "shared/asyncwait.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

using namespace zt;

namespace {

// Every wake-up in these primitives is a queued call; delivering the posted events
// runs them all, so that "has not completed" is a real observation.
void deliverQueued()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents();
}

struct Outcome
{
    bool done = false;
    bool result = false;
    qint64 at = 0; // clock seconds at completion
};

// Counts its destruction. Passed by value to a coroutine, it lives in the coroutine's
// frame and is destroyed when that frame is freed.
class FrameProbe
{
public:
    FrameProbe() = default;
    explicit FrameProbe(int &freed) : m_freed(&freed) {}
    FrameProbe(FrameProbe &&other) noexcept : m_freed(std::exchange(other.m_freed, nullptr)) {}
    FrameProbe &operator=(FrameProbe &&) = delete;
    ~FrameProbe()
    {
        if (m_freed)
            ++*m_freed;
    }

private:
    int *m_freed = nullptr;
};

QCoro::Task<void> track(QCoro::Task<bool> wait, Outcome &out, const SecondClock &clock,
                        [[maybe_unused]] FrameProbe probe = {})
{
    out.result = co_await std::move(wait);
    out.done = true;
    out.at = clock.seconds();
}

// Takes a turn, notes its name in `order` and holds the turn until `release` is set.
QCoro::Task<void> takeTurn(AsyncLock &lock, QStringList &order, QString name, AsyncEvent &changed,
                           const bool &release, [[maybe_unused]] FrameProbe probe = {})
{
    const AsyncLock::Guard guard = co_await lock.lock();
    order.append(name);
    while (!release)
        co_await changed.wait();
}

// Waits on the event once, then destroys it.
QCoro::Task<void> destroyOnWake(std::unique_ptr<AsyncEvent> &event)
{
    co_await event->wait();
    event.reset();
}

} // namespace

class TestAsyncWait : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void waitEnds_data()
    {
        QTest::addColumn<int>("limit");        // second changes
        QTest::addColumn<int>("sinceBack");    // the count began this many seconds ago
        QTest::addColumn<int>("trueAtChange"); // -1: never; 0: already true
        QTest::addColumn<bool>("expected");
        QTest::addColumn<int>("endsAtChange");

        QTest::newRow("already true") << 2 << 0 << 0 << true << 0;
        QTest::newRow("becomes true before the limit") << 2 << 0 << 1 << true << 1;
        QTest::newRow("becomes true late in a long limit") << 60 << 0 << 59 << true << 59;
        QTest::newRow("true on the change that ends the limit") << 2 << 0 << 2 << true << 2;
        QTest::newRow("time-out after one change") << 1 << 0 << -1 << false << 1;
        QTest::newRow("time-out after two changes") << 2 << 0 << -1 << false << 2;
        QTest::newRow("time-out after sixty changes") << 60 << 0 << -1 << false << 60;
        QTest::newRow("condition too late") << 2 << 0 << 3 << false << 2;
        QTest::newRow("no changes allowed") << 0 << 0 << -1 << false << 0;
        QTest::newRow("count began earlier") << 3 << 1 << -1 << false << 2;
        QTest::newRow("count began before the limit") << 2 << 2 << -1 << false << 0;
    }

    void waitEnds()
    {
        QFETCH(int, limit);
        QFETCH(int, sinceBack);
        QFETCH(int, trueAtChange);
        QFETCH(bool, expected);
        QFETCH(int, endsAtChange);

        ManualSecondClock clock;
        AsyncEvent changed;
        int changes = 0;
        // The owner notifies its event when the state the condition reads changes;
        // here that state is the number of changes seen.
        QObject::connect(&clock, &SecondClock::secondChanged, &clock, [&] {
            ++changes;
            changed.notify();
        });
        Outcome out;
        auto task =
            track(waitUntil(
                      changed, &clock, [&] { return trueAtChange >= 0 && changes >= trueAtChange; },
                      limit, clock.seconds() - sinceBack),
                  out, clock);
        for (int i = 0; i < 70 && !out.done; ++i) {
            deliverQueued();
            if (out.done)
                break;
            QCOMPARE(changes, i);
            clock.advance();
        }
        deliverQueued();
        QVERIFY(out.done);
        QCOMPARE(out.result, expected);
        QCOMPARE(changes, endsAtChange);
    }

    void conditionMetByNotifyWithoutTime()
    {
        ManualSecondClock clock;
        AsyncEvent changed;
        bool arrived = false;
        Outcome out;
        auto task = track(waitUntil(
                              changed, &clock, [&] { return arrived; }, 2),
                          out, clock);
        deliverQueued();
        QVERIFY(!out.done);
        arrived = true;
        deliverQueued();
        QVERIFY2(!out.done, "nothing told the wait that the state changed");
        changed.notify();
        deliverQueued();
        QVERIFY(out.done);
        QVERIFY(out.result);
        QCOMPARE(out.at, 1000);
    }

    void limitReadOnEveryPass()
    {
        // A long limit that becomes short (programming mode ended) ends the wait at
        // the next pass once the short one is over.
        ManualSecondClock clock;
        AsyncEvent changed;
        int limit = 60;
        Outcome out;
        auto task = track(waitUntil(
                              changed, &clock, [] { return false; }, [&] { return limit; }),
                          out, clock);
        clock.advance(5);
        deliverQueued();
        QVERIFY(!out.done);
        limit = 2;
        changed.notify();
        deliverQueued();
        QVERIFY(out.done);
        QVERIFY(!out.result);
        QCOMPARE(out.at, 1005);
    }

    // An event that some clock notifies for its whole life: a wait on it still
    // ends at its limit, whether that clock is the wait's own, another one, or
    // one that is gone.
    void timeOutWithAnEventAlwaysNotifiedByAClock_data()
    {
        QTest::addColumn<QString>("follows");
        QTest::newRow("the wait's clock") << "same";
        QTest::newRow("another clock") << "other";
        QTest::newRow("a clock that is gone") << "gone";
    }

    void timeOutWithAnEventAlwaysNotifiedByAClock()
    {
        QFETCH(QString, follows);
        AsyncEvent changed;
        auto other = std::make_unique<ManualSecondClock>();
        ManualSecondClock clock;
        changed.alwaysNotifyOn(follows == "same" ? &clock : other.get(),
                               &SecondClock::secondChanged);
        if (follows == "gone")
            other.reset();
        QCOMPARE(changed.alwaysNotifiedBy(&clock), follows == "same");
        Outcome out;
        auto task = track(waitUntil(
                              changed, &clock, [] { return false; }, 2),
                          out, clock);
        deliverQueued();
        clock.advance();
        deliverQueued();
        QVERIFY(!out.done);
        clock.advance();
        deliverQueued();
        QVERIFY(out.done);
        QVERIFY(!out.result);
        QCOMPARE(out.at, 1002);
    }

    void severalWaiters()
    {
        ManualSecondClock clock;
        AsyncEvent changed;
        bool flag = false;
        Outcome one, three, byFlag, never;
        auto t1 = track(waitUntil(
                            changed, &clock, [] { return false; }, 1),
                        one, clock);
        auto t3 = track(waitUntil(
                            changed, &clock, [] { return false; }, 3),
                        three, clock);
        auto tf = track(waitUntil(
                            changed, &clock, [&] { return flag; }, 10),
                        byFlag, clock);
        auto tn = track(waitUntil(
                            changed, &clock, [] { return false; }, 10),
                        never, clock);

        clock.advance();
        deliverQueued();
        QVERIFY(one.done);
        QVERIFY(!one.result);
        QVERIFY(!three.done);
        QVERIFY(!byFlag.done);

        flag = true;
        changed.notify();
        deliverQueued();
        QVERIFY(byFlag.done);
        QVERIFY(byFlag.result);
        QVERIFY(!three.done);

        clock.advance(2);
        deliverQueued();
        QVERIFY(three.done);
        QCOMPARE(three.at, 1003);
        QVERIFY(!never.done);
        clock.advance(7);
        deliverQueued();
        QVERIFY(never.done);
        QCOMPARE(never.at, 1010);
    }

    void waitOwnerDestroyed_data()
    {
        // How the event goes while a coroutine waits on it.
        QTest::addColumn<bool>("resumptionQueued"); // a notify came just before
        QTest::addColumn<bool>("byEarlierWaiter");  // a waiter resumed first destroys it

        QTest::newRow("while waiting") << false << false;
        QTest::newRow("with a resumption queued") << true << false;
        QTest::newRow("by a waiter resumed before") << true << true;
    }

    void waitOwnerDestroyed()
    {
        // The waiting chain ends when the event goes: the wait and the coroutine that
        // awaits it unwind and their frames are freed, without completing and
        // without touching the event again.
        QFETCH(bool, resumptionQueued);
        QFETCH(bool, byEarlierWaiter);

        ManualSecondClock clock;
        auto changed = std::make_unique<AsyncEvent>();
        int outerFreed = 0, innerFreed = 0;
        Outcome out;
        QCoro::Task<void> destroyer;
        if (byEarlierWaiter)
            destroyer = destroyOnWake(changed);
        // The condition's probe lives in the wait's own frame, the other one in the
        // frame of the coroutine that awaits the wait. Neither task is kept: a frame
        // frees itself when its coroutine ends.
        track(waitUntil(
                  *changed, &clock,
                  [probe = std::make_shared<FrameProbe>(innerFreed)] { return false; }, 2),
              out, clock, FrameProbe(outerFreed));
        deliverQueued();
        QCOMPARE(outerFreed, 0);
        QCOMPARE(innerFreed, 0);

        if (resumptionQueued)
            changed->notify();
        if (byEarlierWaiter)
            deliverQueued();
        else
            changed.reset();
        QVERIFY(!changed);
        QCOMPARE(innerFreed, 1);
        QCOMPARE(outerFreed, 1);
        QVERIFY(!out.done);
        if (byEarlierWaiter)
            QVERIFY(destroyer.isReady());

        clock.advance(3);
        deliverQueued();
        QVERIFY(!out.done);
    }

    void lockTurnsInOrder()
    {
        AsyncLock lock;
        AsyncEvent changed;
        QStringList order;
        bool releaseA = false, releaseB = false, releaseC = false;
        auto a = takeTurn(lock, order, QStringLiteral("a"), changed, releaseA);
        auto b = takeTurn(lock, order, QStringLiteral("b"), changed, releaseB);
        auto c = takeTurn(lock, order, QStringLiteral("c"), changed, releaseC);
        deliverQueued();
        QCOMPARE(order, QStringList{QStringLiteral("a")});
        QVERIFY(lock.isLocked());

        // c is released first but still waits for b's turn.
        releaseC = true;
        releaseA = true;
        changed.notify();
        deliverQueued();
        QCOMPARE(order, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        releaseB = true;
        changed.notify();
        deliverQueued();
        QCOMPARE(order,
                 (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QVERIFY(a.isReady() && b.isReady() && c.isReady());
        QVERIFY(!lock.isLocked());
    }

    void tryLockRefusedWhileHeld()
    {
        AsyncLock lock;
        {
            AsyncLock::Guard first = lock.tryLock();
            QVERIFY(first);
            AsyncLock::Guard second = lock.tryLock();
            QVERIFY(!second);
            QVERIFY(lock.isLocked());
        }
        QVERIFY(!lock.isLocked());

        // A turn given back while someone waits goes to that waiter, not to a
        // tryLock() in between.
        AsyncEvent changed;
        QStringList order;
        bool release = false;
        AsyncLock::Guard held = lock.tryLock();
        QVERIFY(held);
        auto waiter = takeTurn(lock, order, QStringLiteral("w"), changed, release);
        held.unlock();
        QVERIFY(!held);
        QVERIFY(!lock.tryLock());
        deliverQueued();
        QCOMPARE(order, QStringList{QStringLiteral("w")});
        release = true;
        changed.notify();
        deliverQueued();
        QVERIFY(waiter.isReady());
        QVERIFY(lock.tryLock());
    }

    void releaseOnScopeExit()
    {
        AsyncLock lock;
        AsyncEvent changed;
        QStringList order;
        bool release = false;
        auto holder = takeTurn(lock, order, QStringLiteral("h"), changed, release);
        QVERIFY(lock.isLocked());
        release = true;
        changed.notify();
        deliverQueued();
        QVERIFY(holder.isReady());
        QVERIFY(!lock.isLocked());

        // A moved guard gives the turn back once, from where it ended up.
        AsyncLock::Guard moved;
        {
            AsyncLock::Guard inner = lock.tryLock();
            moved = std::move(inner);
        }
        QVERIFY(lock.isLocked());
        moved = AsyncLock::Guard();
        QVERIFY(!lock.isLocked());
    }

    void lockOwnerDestroyedWhileWaiting_data()
    {
        QTest::addColumn<bool>("turnOnItsWay"); // the holder gave the turn back just before
        QTest::newRow("waiting for the holder") << false;
        QTest::newRow("turn handed over, not yet taken") << true;
    }

    void lockOwnerDestroyedWhileWaiting()
    {
        // A coroutine waiting for a turn ends with the lock: it never gets the turn,
        // and its frame is freed.
        QFETCH(bool, turnOnItsWay);
        auto lock = std::make_unique<AsyncLock>();
        AsyncEvent changed;
        QStringList order;
        bool releaseWaiter = false;
        int waiterFreed = 0;
        AsyncLock::Guard held = lock->tryLock();
        QVERIFY(held);
        takeTurn(*lock, order, QStringLiteral("w"), changed, releaseWaiter,
                 FrameProbe(waiterFreed));
        if (turnOnItsWay) {
            held.unlock(); // the turn's resumption is queued, not yet delivered
            QVERIFY(lock->isLocked());
        }
        QCOMPARE(waiterFreed, 0);
        lock.reset();
        QCOMPARE(waiterFreed, 1);

        held = AsyncLock::Guard(); // gives nothing back to the lock that is gone
        releaseWaiter = true;
        changed.notify();
        deliverQueued();
        QVERIFY(order.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAsyncWait)
#include "tst_asyncwait.moc"
