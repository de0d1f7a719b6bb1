// The throttle's address box and direction buttons: what they show for the
// address, the track state and the connection.
#include "tramix/core/throttle.h"

#include "shared/langtable.h"

namespace zt::tramix {

using namespace loco;

namespace {

// Texts of Tramix's table.
enum Text { StopText = 12, OffText = 13 };

} // namespace

void Throttle::applyText1(const QString &text)
{
    m_controls.Text1 = text;
    if (!text.isEmpty()) {
        // The corrected text raises the change once more; it is stable by then.
        m_controls.Text1 = correctedAddressText(text, m_controls.Text1Enabled);
        // A new list has no item chosen.
        m_controls.Combo1Items = selectorItems(m_controls.Text1);
        m_controls.Combo1Index = -1;
    }
    changed();
}

void Throttle::setText1(const QString &text)
{
    if (text != m_controls.Text1)
        applyText1(text);
}

void Throttle::setText1Enabled(bool enabled)
{
    m_controls.Text1Enabled = enabled;
    changed();
}

QString Throttle::boxText() const
{
    switch (m_box) {
    case BoxShows::Address:
        return addressText(m_locoAddress);
    case BoxShows::EmergencyStop:
        return text(StopText);
    case BoxShows::PowerOff:
        return text(OffText);
    case BoxShows::NoConnection:
        break;
    }
    return QLatin1String(kNoConnectionText);
}

void Throttle::showBox(BoxShows shows)
{
    m_box = shows;
    // Enabled before the address goes in, disabled before a status text does: the
    // box corrects a text that is no number only while it is enabled.
    setText1Enabled(shows == BoxShows::Address);
    setText1(boxText());
}

void Throttle::Text1_Change(const QString &text)
{
    setText1(text);
}

void Throttle::onCommandState(bool connected)
{
    showBox(connected ? BoxShows::Address : BoxShows::NoConnection);
    m_stateRequest = connected;
}

void Throttle::showDirection()
{
    const bool forward = m_speedByte & kForwardBit;
    // The button of the current direction is the disabled one.
    m_controls.Command16Enabled = !forward;
    m_controls.Command17Enabled = forward;
    changed();
}

} // namespace zt::tramix
