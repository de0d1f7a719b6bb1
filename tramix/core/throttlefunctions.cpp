// The throttle's function buttons and the stop button.
#include "tramix/core/throttle.h"

#include "shared/codec.h"
#include "shared/tcpclient.h"

#include <QPointer>

namespace zt::tramix {

using namespace loco;

QCoro::Task<> Throttle::Command1_MouseDown(int k)
{
    m_blinkHold = true;
    ++m_functionsHeld;
    if (m_takenOver == 1) {
        // The press takes the locomotive back and switches nothing.
        QPointer<Throttle> self(this);
        takeBack();
        if (m_client.CmdConnected()) {
            co_await readState();
            if (!self)
                co_return;
        }
        m_client.send(groupLine(0, m_locoAddress, m_func));
        co_return;
    }
    if (!functionBit(k))
        co_return;
    // No answer is awaited and the command buffer stays as it is; a press with the
    // connection down still switches the button, and its message is lost.
    m_client.send(pressFunction(m_func, k, m_locoAddress));
    Q_EMIT functionsChanged();
}

void Throttle::Command1_MouseUp(int k)
{
    if (const auto line = releaseFunction(m_func, m_tip, k, m_locoAddress)) {
        m_client.send(*line);
        Q_EMIT functionsChanged();
    }
    m_functionsHeld = std::max(0, m_functionsHeld - 1);
    m_blinkHold = false;
}

void Throttle::Command15_MouseDown()
{
    m_client.clearCommandBuffer();
    // Each line carries its check byte already. The display follows the broadcast
    // that the command station answers with.
    m_client.send((TrackStatus() != TrackNormal ? iface::kResume : iface::kStopAll).text());
}

} // namespace zt::tramix
