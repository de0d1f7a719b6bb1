// What the broadcasts show on the throttle, the blink of a taken-over address,
// and the `Timer2` work.
#include "tramix/core/throttle.h"

#include "shared/codec.h"
#include "shared/loco/status.h"
#include "shared/tcpclient.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcThrottle, "zt.tramix.throttle", QtWarningMsg)

namespace zt::tramix {

using namespace loco;

void Throttle::onBroadcast(const QString &line)
{
    if (line == iface::kEmergencyStopBroadcast.text()) {
        showBox(BoxShows::EmergencyStop);
    } else if (line == iface::kPowerOffBroadcast.text()) {
        showBox(BoxShows::PowerOff);
    } else if (line == iface::kNormalOperationBroadcast.text()) {
        showBox(BoxShows::Address);
    } else if (const auto address = takenOverAddress(line)) {
        if (*address == m_locoAddress || (m_dtrAddress >= 0 && *address == m_dtrAddress)) {
            qCDebug(lcThrottle) << "locomotive" << *address << "taken over";
            m_takenOver = 1;
        }
    }
}

void Throttle::BlinkStep()
{
    if (m_takenOver != 1 || m_blinkHold)
        return;
    // Without the server nothing can be taken back; the box says so steadily.
    if (m_box == BoxShows::NoConnection) {
        m_blinkPhase = 0;
        setText1(boxText());
        return;
    }
    // One second blank, one second what the box stands for now: the address, or
    // the track state that came in meanwhile. Never a text kept from before the
    // blank, which may be out of date and would be corrected to "0" in an enabled box.
    if (++m_blinkPhase == 1) {
        setText1(QString());
    } else {
        setText1(boxText());
        m_blinkPhase = 0;
    }
}

QCoro::Task<> Throttle::Timer2_Timer()
{
    QPointer<Throttle> self(this);
    if (m_client.CmdConnected() && m_stateRequest) {
        m_stateRequest = false;
        if (m_takenOver == 1)
            takeBack();
        co_await readState();
        if (!self)
            co_return;
    }
    // A reply may have left an emergency-stop code under a slider at stop; the
    // plain stop replaces it.
    if (m_controls.FlatScrollBar1 == kSliderStop && (m_speedByte & 0x7F) != 0)
        co_await SendSpeed();
}

} // namespace zt::tramix
