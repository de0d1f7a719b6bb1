// An event dispatcher for the headless server built on Linux's epoll.
//
// Qt's own dispatchers hand every enabled socket notifier to poll() on each pass
// of the event loop, so a pass costs time in proportion to the number of
// connected clients, idle or not: with 100 command and 100 broadcast clients
// that is most of what an exchange costs. epoll keeps the set in the kernel and
// returns only the descriptors that are ready, so a pass costs the same with one
// client or two hundred.
//
// Only for a thread without a window system (the window server's platform
// brings its own dispatcher). Install it before the application object:
//     QCoreApplication::setEventDispatcher(new EpollEventDispatcher);
#pragma once

#include <QAbstractEventDispatcher>
#include <QAtomicInt>
#include <QHash>

#include <vector>

namespace zt::server {

class EpollEventDispatcher final : public QAbstractEventDispatcher
{
    Q_OBJECT
public:
    explicit EpollEventDispatcher(QObject *parent = nullptr);
    ~EpollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                       QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

private:
    struct Notifiers
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        QSocketNotifier *exception = nullptr;
    };
    struct Timer
    {
        int id;
        qint64 interval;
        Qt::TimerType type;
        QObject *object;
        qint64 due;          // steady clock, ms
        bool active = false; // its event is being delivered (no nested delivery)
    };

    quint32 wanted(int fd) const;
    void updateInterest(int fd);
    void applyChanges();
    int activateTimers();
    int waitMs() const;

    int m_epoll = -1;
    int m_wakeFd = -1;
    QAtomicInt m_wakeUps;
    QAtomicInt m_interrupt;
    QHash<int, Notifiers> m_notifiers;
    // What the kernel watches for each descriptor, and descriptors whose wish
    // changed since (applied before the next wait).
    QHash<int, quint32> m_registered;
    std::vector<int> m_changed;
    std::vector<Timer> m_timers;
};

} // namespace zt::server
