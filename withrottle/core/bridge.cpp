#include "withrottle/core/bridge.h"

#include "shared/secondclock.h"

namespace zt::withrottle {

namespace {
std::unique_ptr<SecondClock> ownClock(SecondClock *given)
{
    return given ? nullptr : std::make_unique<SystemSecondClock>();
}
} // namespace

Bridge::Bridge(ClientSession &session, SecondClock *clock, QObject *parent)
    : QObject(parent), m_ownClock(ownClock(clock)), m_clock(clock ? clock : m_ownClock.get()),
      // The locomotives come first: each second they read before the phones' silence is judged.
      m_locos(session, *m_clock), m_phones(m_locos, *m_clock), m_web(m_locos, *m_clock)
{
    connect(&m_locos, &Locomotives::phoneCountChanged, this, &Bridge::phoneCountChanged);
}

Bridge::~Bridge() = default;

bool Bridge::listenWeb(const QHostAddress &address, quint16 port)
{
    if (!m_web.listen(address, port))
        return false;
    m_phones.setWebPort(m_web.serverPort());
    return true;
}

} // namespace zt::withrottle
