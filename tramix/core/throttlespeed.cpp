// The throttle's speed: the slider, the speed-step selector, the direction
// buttons and the slider's keys; one speed exchange at a time, and the catch-up
// after it.
#include "tramix/core/throttle.h"

#include "shared/tcpclient.h"

#include <QPointer>

namespace zt::tramix {

using namespace loco;

QCoro::Task<bool> Throttle::setSlider(int value)
{
    if (value == m_controls.FlatScrollBar1)
        co_return false;
    m_controls.FlatScrollBar1 = value;
    changed();
    co_return co_await sliderHandling(false);
}

QCoro::Task<> Throttle::slideToStop()
{
    QPointer<Throttle> self(this);
    co_await setSlider(kSliderStop);
    if (!self)
        co_return;
    m_controls.Label2 = speedText(0, m_speedSteps);
    changed();
}

QCoro::Task<> Throttle::FlatScrollBar1_Change(int value)
{
    if (value == m_controls.FlatScrollBar1)
        co_return;
    m_controls.FlatScrollBar1 = value;
    changed();
    co_await sliderHandling(true);
}

QCoro::Task<bool> Throttle::sliderHandling(bool byUser)
{
    QPointer<Throttle> self(this);
    int p = 0; // taken as 0 (the selector enabled) whenever nothing is sent
    bool sent = false;

    if (m_speedBusy || !m_client.CmdConnected()) {
        // Dropped, not queued; the latest move of the user's is sent once the
        // running exchange is over (catchUp), so the locomotive ends up where the
        // slider stands.
        if (m_speedBusy && byUser)
            m_sliderPending = true;
    } else if (m_takenOver == 1) {
        // The move takes the locomotive back instead of driving it.
        m_speedBusy = true;
        takeBack();
        co_await readState();
        if (!self)
            co_return false;
        // The function group makes this throttle the controlling device again.
        m_client.send(groupLine(0, m_locoAddress, m_func));
        m_speedBusy = false;
    } else if (isSpeedStepMode(m_speedSteps)) {
        // Without a known mode there is no encoding: nothing is sent.
        m_speedBusy = true;
        // A locomotive in a multi-unit drives the multi-unit's address.
        const int target = m_mtrAddress >= 0 ? m_mtrAddress : m_locoAddress;
        p = positionOf(m_controls.FlatScrollBar1);
        const SpeedCode code = speedCode(m_speedSteps, p);
        m_speedByte = (m_speedByte & kForwardBit) | code.code;
        m_controls.Label2 = speedText(code.displayStep, m_speedSteps);
        changed();
        m_knownSlider = m_controls.FlatScrollBar1;
        co_await m_client.request(speedLine(m_speedSteps, target, m_speedByte), iface::kAck.text(),
                                  kAnswerSeconds);
        if (!self)
            co_return false;
        m_speedBusy = false;
        sent = true;
    }

    // The mode can be changed only while the locomotive stands.
    m_controls.Combo1Enabled = p == 0;
    changed();
    co_await catchUp();
    co_return sent;
}

QCoro::Task<> Throttle::catchUp()
{
    if (m_speedBusy)
        co_return;
    QPointer<Throttle> self(this);
    if (m_sendSpeedPending) {
        m_sendSpeedPending = false;
        co_await SendSpeed();
        if (!self || m_speedBusy)
            co_return;
    }
    if (m_sliderPending) {
        m_sliderPending = false;
        if (m_controls.FlatScrollBar1 != m_knownSlider)
            co_await sliderHandling(false);
    }
}

QCoro::Task<> Throttle::SendSpeed()
{
    // A direction chosen during an exchange goes out right after it.
    if (m_speedBusy)
        m_sendSpeedPending = true;
    if (m_speedBusy || !m_client.CmdConnected() || !isSpeedStepMode(m_speedSteps))
        co_return;
    QPointer<Throttle> self(this);
    m_speedBusy = true;
    m_speedByte = speedByteFor(m_speedSteps, positionOf(m_controls.FlatScrollBar1), m_speedByte);
    // In a multi-unit the slider drives the unit, which this message does not reach.
    if (m_mtrAddress < 0)
        m_knownSlider = m_controls.FlatScrollBar1;
    // Always the locomotive's own address, also in a multi-unit.
    co_await m_client.request(speedLine(m_speedSteps, m_locoAddress, m_speedByte),
                              iface::kAck.text(), kAnswerSeconds);
    if (!self)
        co_return;
    m_speedBusy = false;
    co_await catchUp();
}

QCoro::Task<> Throttle::Combo1_Click(int index)
{
    if (index < 0 || index >= m_controls.Combo1Items.size())
        co_return;
    QPointer<Throttle> self(this);
    m_controls.Combo1Index = index;
    m_speedSteps = stepsFromItem(m_controls.Combo1Items[index]);
    changed();
    co_await slideToStop();
    if (!self)
        co_return;
    // Once more, so that a stop in the new mode goes out even when the slider
    // stood at stop already.
    co_await sliderHandling(false);
}

QCoro::Task<> Throttle::Command16_MouseDown()
{
    m_controls.Command16Enabled = false;
    m_controls.Command17Enabled = true;
    m_speedByte |= kForwardBit;
    changed();
    co_await SendSpeed();
}

QCoro::Task<> Throttle::Command17_MouseDown()
{
    m_controls.Command16Enabled = true;
    m_controls.Command17Enabled = false;
    m_speedByte &= ~kForwardBit;
    changed();
    co_await SendSpeed();
}

void Throttle::FlatScrollBar1_KeyDown(int qtKey)
{
    const SliderKey key = sliderKey(qtKey);
    switch (key.action) {
    case SliderKey::Function:
        Command1_MouseDown(key.function);
        break;
    case SliderKey::Stop:
        Command15_MouseDown();
        break;
    case SliderKey::Forward:
        Command16_MouseDown();
        break;
    case SliderKey::Reverse:
        Command17_MouseDown();
        break;
    case SliderKey::None:
        break;
    }
}

void Throttle::FlatScrollBar1_KeyUp(int qtKey)
{
    const SliderKey key = sliderKey(qtKey);
    if (key.action == SliderKey::Function)
        Command1_MouseUp(key.function);
}

} // namespace zt::tramix
