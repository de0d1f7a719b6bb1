// The throttle taking an address, and the focus changes that hold or free the
// blink of a taken-over address.
#include "tramix/core/throttle.h"

namespace zt::tramix {

using namespace loco;

void Throttle::Command14_MouseDown()
{
    m_locoAddress = takenAddress(m_controls.Text1);
    setText1(addressText(m_locoAddress));
    // The multi-unit or partner of the previous locomotive no longer counts: until
    // the reads say otherwise, the slider drives the new address itself.
    m_mtrAddress = -1;
    m_dtrAddress = -1;
    m_stateRequest = true;
}

void Throttle::Text1_GotFocus()
{
    m_blinkHold = true;
    // The user edits the address, not a blank of the blink.
    if (m_takenOver == 1) {
        m_blinkPhase = 0;
        setText1(boxText());
    }
}

void Throttle::Text1_LostFocus()
{
    m_blinkHold = false;
}

void Throttle::Form_LostFocus()
{
    m_blinkHold = true;
}

void Throttle::Form_GotFocus(bool addressBoxHasFocus)
{
    // Back in the window, a take-over blinks again unless the user is in the
    // address box or holds a function key.
    if (!addressBoxHasFocus && m_functionsHeld == 0)
        m_blinkHold = false;
}

} // namespace zt::tramix
