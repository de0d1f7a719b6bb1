// The Avahi side of the mDNS advertisement. Avahi's client library drives its
// socket to the daemon through a poll interface of the caller's choosing; here
// that interface runs on the Qt event loop: a watch is a pair of socket notifiers,
// a timeout a single-shot timer. So nothing runs on another thread and nothing
// blocks.
#include "withrottle/core/advertiser.h"

#include <QLoggingCategory>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>

#include <cstdio>

Q_LOGGING_CATEGORY(lcMdns, "zt.withrottle.mdns", QtWarningMsg)

// Avahi declares these types opaque; the poll's provider defines them.
struct AvahiWatch : QObject
{
    int fd = -1;
    AvahiWatchCallback callback = nullptr;
    void *userdata = nullptr;
    AvahiWatchEvent happened = static_cast<AvahiWatchEvent>(0);
    bool dead = false;
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;

    void setEvents(AvahiWatchEvent events)
    {
        read->setEnabled(events & AVAHI_WATCH_IN);
        write->setEnabled(events & AVAHI_WATCH_OUT);
    }
    void fire(AvahiWatchEvent event)
    {
        if (dead)
            return;
        happened = event;
        callback(this, fd, event, userdata);
        happened = static_cast<AvahiWatchEvent>(0);
    }
};

struct AvahiTimeout : QObject
{
    QTimer timer;
    AvahiTimeoutCallback callback = nullptr;
    void *userdata = nullptr;
    bool dead = false;

    void set(const struct timeval *tv)
    {
        timer.stop();
        if (!tv)
            return;
        // avahi_age: microseconds since tv, negative while tv lies ahead.
        const AvahiUsec ahead = -avahi_age(tv);
        timer.start(ahead > 0 ? static_cast<int>(ahead / 1000) : 0);
    }
};

namespace zt::withrottle {

namespace {

AvahiWatch *watchNew(const AvahiPoll *, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                     void *userdata)
{
    auto *w = new AvahiWatch;
    w->fd = fd;
    w->callback = callback;
    w->userdata = userdata;
    w->read = new QSocketNotifier(fd, QSocketNotifier::Read, w);
    w->write = new QSocketNotifier(fd, QSocketNotifier::Write, w);
    QObject::connect(w->read, &QSocketNotifier::activated, w, [w] { w->fire(AVAHI_WATCH_IN); });
    QObject::connect(w->write, &QSocketNotifier::activated, w, [w] { w->fire(AVAHI_WATCH_OUT); });
    w->setEvents(events);
    return w;
}

void watchUpdate(AvahiWatch *w, AvahiWatchEvent events)
{
    w->setEvents(events);
}

AvahiWatchEvent watchGetEvents(AvahiWatch *w)
{
    return w->happened;
}

// Avahi may free a watch from inside its own callback: it goes once the event
// loop is back.
void watchFree(AvahiWatch *w)
{
    w->dead = true;
    w->read->setEnabled(false);
    w->write->setEnabled(false);
    w->deleteLater();
}

AvahiTimeout *timeoutNew(const AvahiPoll *, const struct timeval *tv, AvahiTimeoutCallback callback,
                         void *userdata)
{
    auto *t = new AvahiTimeout;
    t->callback = callback;
    t->userdata = userdata;
    t->timer.setSingleShot(true);
    QObject::connect(&t->timer, &QTimer::timeout, t, [t] {
        if (!t->dead)
            t->callback(t, t->userdata);
    });
    t->set(tv);
    return t;
}

void timeoutUpdate(AvahiTimeout *t, const struct timeval *tv)
{
    t->set(tv);
}

void timeoutFree(AvahiTimeout *t)
{
    t->dead = true;
    t->timer.stop();
    t->deleteLater();
}

// The one line a user reads about mDNS, on standard error like the rest of the log.
void say(const QString &text)
{
    std::fprintf(stderr, "zt-withrottle: %s\n", qPrintable(text));
}

class AvahiAdvertiser final : public Advertiser
{
public:
    AvahiAdvertiser()
    {
        m_poll.userdata = this;
        m_poll.watch_new = watchNew;
        m_poll.watch_update = watchUpdate;
        m_poll.watch_get_events = watchGetEvents;
        m_poll.watch_free = watchFree;
        m_poll.timeout_new = timeoutNew;
        m_poll.timeout_update = timeoutUpdate;
        m_poll.timeout_free = timeoutFree;
    }
    ~AvahiAdvertiser() override
    {
        if (m_client)
            avahi_client_free(m_client); // frees the entry group as well
        avahi_free(m_name);
    }

    void publish(const QString &name, quint16 port) override
    {
        m_port = port;
        m_name = avahi_strdup(name.toUtf8().constData());
        int error = 0;
        // Without a daemon this fails at once: one line, and the bridge serves anyway.
        m_client = avahi_client_new(&m_poll, static_cast<AvahiClientFlags>(0), clientCallback, this,
                                    &error);
        if (!m_client)
            say(QStringLiteral("no mDNS (%1); the apps find this bridge by its address only")
                    .arg(QString::fromUtf8(avahi_strerror(error))));
    }

private:
    static void clientCallback(AvahiClient *client, AvahiClientState state, void *userdata)
    {
        auto *self = static_cast<AvahiAdvertiser *>(userdata);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->addService(client);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            if (self->m_group)
                avahi_entry_group_reset(self->m_group);
            break;
        case AVAHI_CLIENT_FAILURE:
            say(QStringLiteral("mDNS stopped (%1)")
                    .arg(QString::fromUtf8(avahi_strerror(avahi_client_errno(client)))));
            break;
        case AVAHI_CLIENT_CONNECTING:
            break;
        }
    }

    static void groupCallback(AvahiEntryGroup *group, AvahiEntryGroupState state, void *userdata)
    {
        auto *self = static_cast<AvahiAdvertiser *>(userdata);
        if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
            say(QStringLiteral("announced as \"%1\" (%2) over mDNS")
                    .arg(QString::fromUtf8(self->m_name), QLatin1String(kServiceType)));
        } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            // Another service has the name: the next free one ("name #2").
            char *next = avahi_alternative_service_name(self->m_name);
            avahi_free(self->m_name);
            self->m_name = next;
            self->addService(avahi_entry_group_get_client(group));
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            say(QStringLiteral("mDNS announcement failed"));
        }
    }

    // The client may call back from inside avahi_client_new, before m_client is set:
    // it is passed in.
    void addService(AvahiClient *client)
    {
        if (!m_group)
            m_group = avahi_entry_group_new(client, groupCallback, this);
        if (!m_group)
            return;
        avahi_entry_group_reset(m_group);
        const int rc = avahi_entry_group_add_service(
            m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0), m_name,
            kServiceType, nullptr, nullptr, m_port, nullptr);
        if (rc == AVAHI_ERR_COLLISION) {
            char *next = avahi_alternative_service_name(m_name);
            avahi_free(m_name);
            m_name = next;
            addService(client);
            return;
        }
        if (rc < 0 || avahi_entry_group_commit(m_group) < 0)
            say(QStringLiteral("mDNS announcement failed (%1)")
                    .arg(QString::fromUtf8(avahi_strerror(rc))));
    }

    AvahiPoll m_poll{};
    AvahiClient *m_client = nullptr;
    AvahiEntryGroup *m_group = nullptr;
    char *m_name = nullptr;
    quint16 m_port = 0;
};

} // namespace

std::unique_ptr<Advertiser> makeAvahiAdvertiser()
{
    return std::make_unique<AvahiAdvertiser>();
}

} // namespace zt::withrottle
