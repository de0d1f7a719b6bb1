// The wait for a condition or a number of changes of the clock's second, and the
// lock that gives exchanges their turns one after another.
#include "asyncwait.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

using namespace zt;

namespace {

// Every wake-up in these primitives is a queued call; delivering the posted events
// runs them all, so that "has not completed" is a real observation.
void deliverQueued()
{
    // Each round delivers the calls posted so far, and running one of them can post another, so
    // three rounds cover a wake-up that leads to up to two more queued calls before the caller
    // checks.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents();
}

// Filled in by track only when the wrapped wait finishes, so done staying false tells "still
// waiting" apart from "ended with false".
struct Outcome
{
    bool done = false;
    bool result = false;
    qint64 at = 0; // clock seconds at completion
};

// Takes the wait task by value and awaits it, so the caller keeps only the returned task alive;
// out and clock are held by reference and must outlive it, and at is read from the clock after the
// wait has resumed.
QCoro::Task<void> track(QCoro::Task<bool> wait, Outcome &out, const SecondClock &clock)
{
    out.result = co_await std::move(wait);
    out.done = true;
    out.at = clock.seconds();
}

// Takes a turn, notes its name in `order` and holds the turn until `release` is set.
QCoro::Task<void> takeTurn(AsyncLock &lock, QStringList &order, QString name, AsyncEvent &changed,
                           const bool &release)
{
    // The guard lives for the whole body, so the turn is given back only when the coroutine
    // returns; the name is appended after the turn is held, which makes order the order of turns.
    const AsyncLock::Guard guard = co_await lock.lock();
    order.append(name);
    // release is read through a reference, so setting it alone wakes nothing; the test must also
    // notify changed for this loop to see it.
    while (!release)
        co_await changed.wait();
}

} // namespace

class TestAsyncWait : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void waitEnds_data()
    {
        // The wait may run for this many second changes after the start of its count.
        QTest::addColumn<int>("limit");        // second changes
        // Moves the start of the count back, so fewer changes are left: limit 3 begun 1 second
        // back ends after 2 changes.
        QTest::addColumn<int>("sinceBack");    // the count began this many seconds ago
        // The condition becomes true once the change counter reaches this value, so 0 holds before
        // any change.
        QTest::addColumn<int>("trueAtChange"); // -1: never; 0: already true
        QTest::addColumn<bool>("expected");
        // The number of second changes seen when the wait finished.
        QTest::addColumn<int>("endsAtChange");

        QTest::newRow("already true") << 2 << 0 << 0 << true << 0;
        QTest::newRow("becomes true before the limit") << 2 << 0 << 1 << true << 1;
        QTest::newRow("becomes true late in a long limit") << 60 << 0 << 59 << true << 59;
        // The condition and the limit fall on the same change, and the condition wins, giving true
        // at change 2.
        QTest::newRow("true on the change that ends the limit") << 2 << 0 << 2 << true << 2;
        QTest::newRow("time-out after one change") << 1 << 0 << -1 << false << 1;
        QTest::newRow("time-out after two changes") << 2 << 0 << -1 << false << 2;
        QTest::newRow("time-out after sixty changes") << 60 << 0 << -1 << false << 60;
        // The condition would turn true at change 3, but limit 2 has already ended the wait with
        // false at change 2.
        QTest::newRow("condition too late") << 2 << 0 << 3 << false << 2;
        QTest::newRow("no changes allowed") << 0 << 0 << -1 << false << 0;
        QTest::newRow("count began earlier") << 3 << 1 << -1 << false << 2;
        // With limit 2 begun 2 seconds back the time is already used up, so the wait ends with
        // false before any change.
        QTest::newRow("count began before the limit") << 2 << 2 << -1 << false << 0;
    }

    void waitEnds()
    {
        QFETCH(int, limit);
        QFETCH(int, sinceBack);
        QFETCH(int, trueAtChange);
        QFETCH(bool, expected);
        QFETCH(int, endsAtChange);

        // Its seconds move only when advance() is called; the other tests show it starting at
        // 1000.
        ManualSecondClock clock;
        AsyncEvent changed;
        int changes = 0;
        // The owner notifies its event when the state the condition reads changes;
        // here that state is the number of changes seen.
        QObject::connect(&clock, &SecondClock::secondChanged, &clock, [&] {
            // Counted before notifying so that the condition, read when the wait resumes, already
            // sees the new count.
            ++changes;
            changed.notify();
        });
        Outcome out;
        // The last argument is the clock second at which the count of changes starts.
        auto task =
            track(waitUntil(
                      changed, &clock, [&] { return trueAtChange >= 0 && changes >= trueAtChange; },
                      limit, clock.seconds() - sinceBack),
                  out, clock);
        // Bound 70 lies above the largest limit of 60, so every row ends inside the loop. Each
        // pass delivers pending wake-ups, and the QCOMPARE proves the wait outlived exactly i
        // changes before the next advance.
        for (int i = 0; i < 70 && !out.done; ++i) {
            deliverQueued();
            if (out.done)
                break;
            QCOMPARE(changes, i);
            clock.advance();
        }
        // Only matters when the loop stops at its bound, where the last advance has not been
        // delivered yet.
        deliverQueued();
        QVERIFY(out.done);
        QCOMPARE(out.result, expected);
        // Shows the wait ended on that exact change and not a later one.
        QCOMPARE(changes, endsAtChange);
    }

    // The condition is read again only when the event is notified, and no clock change is needed
    // for that.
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
        // 1000 is the clock's starting second, since advance() is never called here.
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
        // The limit is given as a function, so every pass reads its current value.
        auto task = track(waitUntil(
                              changed, &clock, [] { return false; }, [&] { return limit; }),
                          out, clock);
        // 5 of the 60 allowed seconds pass, so the wait keeps going.
        clock.advance(5);
        deliverQueued();
        QVERIFY(!out.done);
        limit = 2;
        // The notify makes the wait run a pass; 5 seconds already exceed the new limit of 2, so it
        // ends with false at 1005.
        changed.notify();
        deliverQueued();
        QVERIFY(out.done);
        QVERIFY(!out.result);
        QCOMPARE(out.at, 1005);
    }

    // Four waits share one event and one clock and must each end on their own terms.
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

        // After one second only the wait with limit 1 has run out.
        clock.advance();
        deliverQueued();
        QVERIFY(one.done);
        QVERIFY(!one.result);
        QVERIFY(!three.done);
        QVERIFY(!byFlag.done);

        flag = true;
        // The notify wakes every wait, but only byFlag's condition is true; the others go back to
        // waiting.
        changed.notify();
        deliverQueued();
        QVERIFY(byFlag.done);
        QVERIFY(byFlag.result);
        QVERIFY(!three.done);

        // 1 + 2 = 3 seconds ends the limit-3 wait at 1003; the limit-10 wait needs 7 more,
        // reaching 1010.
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

    void waitOwnerDestroyed()
    {
        ManualSecondClock clock;
        auto changed = std::make_unique<AsyncEvent>();
        Outcome out;
        auto task = track(waitUntil(
                              *changed, &clock, [] { return false; }, 2),
                          out, clock);
        changed->notify(); // a resumption queued for an event that then goes
        changed.reset();
        // Three seconds exceed the limit of 2, yet the wait tied to the destroyed event stays
        // unfinished.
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
        // takeTurn runs up to its first suspension at once, so a takes the free lock here and b
        // and c queue behind it in call order.
        auto a = takeTurn(lock, order, QStringLiteral("a"), changed, releaseA);
        auto b = takeTurn(lock, order, QStringLiteral("b"), changed, releaseB);
        auto c = takeTurn(lock, order, QStringLiteral("c"), changed, releaseC);
        deliverQueued();
        QCOMPARE(order, QStringList{QStringLiteral("a")});
        QVERIFY(lock.isLocked());

        // c is released first but still waits for b's turn.
        releaseC = true;
        // One notify wakes every holder's loop, but only a holds a turn, so only a's release takes
        // effect now.
        releaseA = true;
        changed.notify();
        deliverQueued();
        // a returned and its turn went to b; c stays queued even though its flag is already set.
        QCOMPARE(order, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        releaseB = true;
        changed.notify();
        deliverQueued();
        // When b returns, c gets the turn and finishes at once because releaseC was set earlier.
        QCOMPARE(order,
                 (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QVERIFY(a.isReady() && b.isReady() && c.isReady());
        // The last guard was released with nobody waiting, so the lock is free again.
        QVERIFY(!lock.isLocked());
    }

    void tryLockRefusedWhileHeld()
    {
        AsyncLock lock;
        {
            // A refused tryLock() returns a guard that tests false.
            AsyncLock::Guard first = lock.tryLock();
            QVERIFY(first);
            AsyncLock::Guard second = lock.tryLock();
            QVERIFY(!second);
            QVERIFY(lock.isLocked());
        }
        // The first guard ended with the scope and gave the turn back.
        QVERIFY(!lock.isLocked());

        // A turn given back while someone waits goes to that waiter, not to a
        // tryLock() in between.
        AsyncEvent changed;
        QStringList order;
        bool release = false;
        AsyncLock::Guard held = lock.tryLock();
        QVERIFY(held);
        auto waiter = takeTurn(lock, order, QStringLiteral("w"), changed, release);
        // unlock() gives the turn back before the guard's end and leaves the guard empty.
        held.unlock();
        QVERIFY(!held);
        // The turn already belongs to w, even though its resumption has not run, so tryLock() is
        // refused.
        QVERIFY(!lock.tryLock());
        deliverQueued();
        QCOMPARE(order, QStringList{QStringLiteral("w")});
        release = true;
        changed.notify();
        deliverQueued();
        QVERIFY(waiter.isReady());
        // Nobody holds or waits now; the returned guard is a temporary and frees the lock again at
        // the end of the statement.
        QVERIFY(lock.tryLock());
    }

    void releaseOnScopeExit()
    {
        AsyncLock lock;
        AsyncEvent changed;
        QStringList order;
        bool release = false;
        auto holder = takeTurn(lock, order, QStringLiteral("h"), changed, release);
        // Checked without delivering events: a free lock is taken when takeTurn is called.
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
            // The turn moves into moved, and inner's end at the close of the scope does not
            // release it.
            moved = std::move(inner);
        }
        QVERIFY(lock.isLocked());
        // Assigning an empty guard gives back the turn that moved held.
        moved = AsyncLock::Guard();
        QVERIFY(!lock.isLocked());
    }

    // The lock is destroyed while h holds it and w waits; h must still be able to finish and w
    // must never get a turn.
    void lockOwnerDestroyedWhileWaiting()
    {
        auto lock = std::make_unique<AsyncLock>();
        AsyncEvent changed;
        QStringList order;
        bool release = false, releaseWaiter = false;
        auto holder = takeTurn(*lock, order, QStringLiteral("h"), changed, release);
        auto waiter = takeTurn(*lock, order, QStringLiteral("w"), changed, releaseWaiter);
        lock.reset();
        release = true;
        changed.notify();
        deliverQueued();
        QVERIFY(holder.isReady());
        QCOMPARE(order, QStringList{QStringLiteral("h")});
        QVERIFY(!waiter.isReady());
    }
};

// A core application without GUI is enough to deliver the posted events these tests depend on.
QTEST_GUILESS_MAIN(TestAsyncWait)
#include "tst_asyncwait.moc"
