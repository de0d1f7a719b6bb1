#include "tramix/core/throttle.h"

#include "shared/clientsession.h"
#include "shared/tcpclient.h"

namespace zt::tramix {

Throttle::Throttle(ClientSession &session, QObject *parent)
    : QObject(parent), m_session(session), m_client(session.client())
{
    m_controls.Combo1Items = selectorItems(QString());
    m_blinkTimer.setInterval(1000);
    connect(&m_blinkTimer, &QTimer::timeout, this, &Throttle::BlinkStep);
    // The blink belongs to the 1-second tick, which runs once the language is known.
    connect(&m_session, &ClientSession::languageReady, this, [this] { m_blinkTimer.start(); });
    connect(&m_client, &TCP_Client::commandStateChanged, this, &Throttle::onCommandState);
    connect(&m_session, &ClientSession::broadcastReceived, this, &Throttle::onBroadcast);
    m_session.setTimer2Work([this] { return Timer2_Timer(); });
}

Throttle::~Throttle()
{
    // The session may outlive the throttle; its ticks must not call into it.
    m_session.setTimer2Work({});
}

int Throttle::TrackStatus() const
{
    return m_session.TrackStatus();
}

} // namespace zt::tramix
