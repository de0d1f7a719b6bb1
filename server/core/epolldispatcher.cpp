#include "server/core/epolldispatcher.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcDispatch, "zt.server.dispatch", QtWarningMsg)

namespace zt::server {

namespace {

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr int kMaxEvents = 64;

} // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject *parent)
    : QAbstractEventDispatcher(parent), m_epoll(epoll_create1(EPOLL_CLOEXEC)),
      m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_epoll < 0 || m_wakeFd < 0)
        qFatal("zt-server: no epoll or eventfd: %s", strerror(errno));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_wakeFd;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &ev);
}

EpollEventDispatcher::~EpollEventDispatcher()
{
    ::close(m_wakeFd);
    ::close(m_epoll);
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = static_cast<int>(notifier->socket());
    Notifiers &n = m_notifiers[fd];
    switch (notifier->type()) {
    case QSocketNotifier::Read:
        n.read = notifier;
        break;
    case QSocketNotifier::Write:
        n.write = notifier;
        break;
    case QSocketNotifier::Exception:
        n.exception = notifier;
        break;
    }
    updateInterest(fd);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = static_cast<int>(notifier->socket());
    const auto it = m_notifiers.find(fd);
    if (it == m_notifiers.end())
        return;
    for (QSocketNotifier **slot : {&it->read, &it->write, &it->exception})
        if (*slot == notifier)
            *slot = nullptr;
    updateInterest(fd);
}

// What the notifiers of fd want now.
quint32 EpollEventDispatcher::wanted(int fd) const
{
    const auto it = m_notifiers.constFind(fd);
    if (it == m_notifiers.constEnd())
        return 0;
    return (it->read ? EPOLLIN : 0u) | (it->write ? EPOLLOUT : 0u) |
           (it->exception ? EPOLLPRI : 0u);
}

// Tells the kernel about fd. A descriptor that comes or goes is added or removed at
// once (before it can be closed and its number reused); a change of what is
// wanted of a watched descriptor waits for the next wait, because a socket turns
// its write notifier on and off again around nearly every write.
void EpollEventDispatcher::updateInterest(int fd)
{
    const quint32 want = wanted(fd);
    const quint32 now = m_registered.value(fd, 0);
    epoll_event ev{};
    ev.data.fd = fd;
    ev.events = want;
    if (want == 0) {
        m_notifiers.remove(fd);
        if (now != 0) {
            m_registered.remove(fd);
            // The descriptor may be closed already; then the kernel has forgotten it.
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, &ev);
        }
    } else if (now == 0) {
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0 &&
            (errno != EEXIST || epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev) != 0)) {
            qCWarning(lcDispatch) << "cannot watch descriptor" << fd << strerror(errno);
            return;
        }
        m_registered.insert(fd, want);
    } else if (want != now) {
        m_changed.push_back(fd);
    }
}

void EpollEventDispatcher::applyChanges()
{
    for (const int fd : m_changed) {
        const quint32 want = wanted(fd);
        const auto it = m_registered.find(fd);
        if (want == 0 || it == m_registered.end() || *it == want)
            continue;
        epoll_event ev{};
        ev.data.fd = fd;
        ev.events = want;
        if (epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev) != 0)
            qCWarning(lcDispatch) << "cannot watch descriptor" << fd << strerror(errno);
        *it = want;
    }
    m_changed.clear();
}

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                         QObject *object)
{
    m_timers.push_back({timerId, interval, timerType, object, nowMs() + interval});
}

bool EpollEventDispatcher::unregisterTimer(int timerId)
{
    const auto it = std::find_if(m_timers.begin(), m_timers.end(),
                                 [timerId](const Timer &t) { return t.id == timerId; });
    if (it == m_timers.end())
        return false;
    m_timers.erase(it);
    return true;
}

bool EpollEventDispatcher::unregisterTimers(QObject *object)
{
    const auto before = m_timers.size();
    std::erase_if(m_timers, [object](const Timer &t) { return t.object == object; });
    return m_timers.size() != before;
}

QList<QAbstractEventDispatcher::TimerInfo>
EpollEventDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> list;
    for (const Timer &t : m_timers)
        if (t.object == object)
            list.append(TimerInfo(t.id, static_cast<int>(t.interval), t.type));
    return list;
}

int EpollEventDispatcher::remainingTime(int timerId)
{
    for (const Timer &t : m_timers)
        if (t.id == timerId)
            return static_cast<int>(std::max<qint64>(0, t.due - nowMs()));
    return -1;
}

void EpollEventDispatcher::wakeUp()
{
    // Any thread may post an event; one wake-up is enough until it is taken. On
    // this thread nobody waits: the flag alone keeps the next pass from blocking.
    if (m_wakeUps.testAndSetAcquire(0, 1) && QThread::currentThread() != thread()) {
        const quint64 one = 1;
        [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
    }
}

void EpollEventDispatcher::interrupt()
{
    m_interrupt.storeRelaxed(1);
    wakeUp();
}

// Milliseconds until the next timer is due; -1 without timers.
int EpollEventDispatcher::waitMs() const
{
    qint64 next = LLONG_MAX;
    for (const Timer &t : m_timers)
        if (!t.active)
            next = std::min(next, t.due);
    if (next == LLONG_MAX)
        return -1;
    return static_cast<int>(std::clamp<qint64>(next - nowMs(), 0, INT_MAX));
}

int EpollEventDispatcher::activateTimers()
{
    const qint64 now = nowMs();
    std::vector<int> due;
    for (const Timer &t : m_timers)
        if (!t.active && t.due <= now)
            due.push_back(t.id);
    int activated = 0;
    for (const int id : due) {
        auto find = [this, id] {
            return std::find_if(m_timers.begin(), m_timers.end(),
                                [id](const Timer &t) { return t.id == id; });
        };
        auto it = find();
        if (it == m_timers.end() || it->active)
            continue; // killed, or delivered inside an earlier one's handler
        // Keep the rhythm without piling up the ticks a busy pass has missed.
        it->due += std::max<qint64>(it->interval, 1);
        if (it->due <= now)
            it->due = now + it->interval;
        it->active = true;
        QObject *object = it->object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        ++activated;
        it = find(); // the handler may have killed it, or others
        if (it != m_timers.end())
            it->active = false;
    }
    return activated;
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    m_interrupt.storeRelaxed(0);
    Q_EMIT awake();
    // Events posted from here on set the flag again, and the wait below does not block.
    m_wakeUps.storeRelease(0);
    QCoreApplication::sendPostedEvents();

    const bool canWait = (flags & QEventLoop::WaitForMoreEvents) && !m_interrupt.loadRelaxed() &&
                         !m_wakeUps.loadAcquire();
    const int timeout = canWait ? waitMs() : 0;
    if (timeout != 0)
        Q_EMIT aboutToBlock();
    applyChanges();

    epoll_event events[kMaxEvents];
    int ready = epoll_wait(m_epoll, events, kMaxEvents, timeout);
    if (ready < 0) {
        if (errno != EINTR)
            qCWarning(lcDispatch) << "epoll_wait:" << strerror(errno);
        ready = 0;
    }

    int handled = 0;
    // What was ready is in events[], which no handler changes; the notifiers are
    // looked up as each is due, since a handler may add or remove them.
    constexpr quint32 kFailed = EPOLLERR | EPOLLHUP;
    for (int i = 0; i < ready; ++i) {
        const int fd = events[i].data.fd;
        const quint32 what = events[i].events;
        if (fd == m_wakeFd) {
            quint64 count = 0;
            [[maybe_unused]] const auto read = ::read(m_wakeFd, &count, sizeof count);
            ++handled;
            continue;
        }
        if (flags & QEventLoop::ExcludeSocketNotifiers)
            continue;
        for (const auto type :
             {QSocketNotifier::Read, QSocketNotifier::Write, QSocketNotifier::Exception}) {
            const quint32 wanted = type == QSocketNotifier::Read    ? EPOLLIN | EPOLLRDHUP
                                   : type == QSocketNotifier::Write ? EPOLLOUT
                                                                    : EPOLLPRI;
            if (!(what & (wanted | kFailed)))
                continue;
            // Looked up again for each: an earlier handler may have removed it.
            const auto it = m_notifiers.constFind(fd);
            if (it == m_notifiers.constEnd())
                break;
            QSocketNotifier *n = type == QSocketNotifier::Read    ? it->read
                                 : type == QSocketNotifier::Write ? it->write
                                                                  : it->exception;
            if (!n)
                continue;
            QEvent event(QEvent::SockAct);
            QCoreApplication::sendEvent(n, &event);
            ++handled;
        }
    }
    handled += activateTimers();
    return handled > 0;
}

} // namespace zt::server
