/*
 * Converts between slider position and speed byte in each speed-step mode, builds the speed
 * message, and keeps the speed-step selector and address box rules. speedCode rounds the position
 * to a display step with nearestEven and takes the code from the interface table.
 * positionFromSpeedByte maps a byte read back to a position, and speedByteFor carries the old
 * byte's direction bit over. The address helpers clamp and round typed text through numbertext.
 */
#include "speed.h"

#include "codec.h"
#include "interfacetable.h"
#include "numbertext.h"

#include <algorithm>

namespace zt::tramix {

int nearestEven(int numerator, int denominator)
{
    int quotient = numerator / denominator;
    int remainder = numerator % denominator;
    if (remainder < 0) { // floor division for negative numerators
        --quotient;
        remainder += denominator;
    }
    // Above a half rounds up; exactly a half rounds up only from an odd quotient: 9/2 stays 4,
    // 15/2 becomes 8.
    if (2 * remainder > denominator || (2 * remainder == denominator && quotient % 2 != 0))
        ++quotient;
    return quotient;
}

SpeedCode speedCode(int steps, int position)
{
    const int p = std::clamp(position, 0, kSliderStop);
    switch (steps) {
    case 14: {
        // p/9 rounded: p 4 gives display 0, p 5 gives 1, p 126 gives 14.
        const int display = nearestEven(p, 9);
        int s = iface::speedCode(steps, display);
        // Codes 0 and 1 are stop and emergency stop: a slider off the bottom drives.
        if (p >= 1 && s < 2)
            s = 2;
        return {s & 0x0F, display};
    }
    case 27: {
        // p 126 gives exactly 28, so the cut to 27 only trims the top end.
        const int s = std::min(nearestEven(2 * p, 9), 27); // p / 4.5
        return {iface::speedCode(steps, s), s};
    }
    case 28: {
        const int s = nearestEven(2 * p, 9);
        return {iface::speedCode(steps, s), s};
    }
    case 128:
        return {iface::speedCode(steps, p), p};
    default:
        return {0, 0};
    }
}

int speedByteFor(int steps, int position, int oldSpeedByte)
{
    // Only bit 7 survives from the old byte; bits 0..6 come fresh from the code.
    return (oldSpeedByte & kForwardBit) | speedCode(steps, position).code;
}

int positionFromSpeedByte(int steps, int speedByte)
{
    const int s = speedByte & 0x7F;
    int position = 0;
    switch (steps) {
    case 14:
        position = s == 0 ? 0 : (s - 1) * 9;
        break;
    case 27:
    case 28: {
        // For 27 and 28 steps, code 0x1F gives t 63, then 31 - 3 = 28 and position 126; stop code
        // 0 gives t -3 and, after rounding and the clamp, 0.
        int t = s * 2;
        if (t & 0x20)
            t += 1;
        t = t % 32 - 3;
        position = nearestEven(9 * t, 2); // t * 4.5
        break;
    }
    case 128:
        // Code s gives s - 1, so both 0 and 1 end at 0 after the clamp.
        position = s - 1;
        break;
    }
    return std::clamp(position, 0, kSliderStop);
}

QString speedLine(int steps, int address, int speedByte)
{
    // Any other mode is sent as 128 steps.
    const auto mode = std::find(iface::kSpeedSteps.begin(), iface::kSpeedSteps.end() - 1, steps) -
                      iface::kSpeedSteps.begin();
    // kSpeedSteps and kSpeedRequests are indexed together; the message is that head, the address
    // bytes and the speed byte in hex, sealed by withCheck.
    return withCheck(iface::kSpeedRequests[static_cast<size_t>(mode)].text() +
                     calcAdresse(address) + hexByte(speedByte));
}

QString speedText(int displayStep, int steps)
{
    return QStringLiteral("%1/%2").arg(displayStep).arg(steps);
}

int stepsFromIdentification(int identification)
{
    // Only the low three bits count: 0x0C gives 4, so 128 steps.
    switch (identification & 0x07) {
    case 0:
        return 14;
    case 1:
        return 27;
    case 4:
        return 128;
    default:
        return 28;
    }
}

QString stepsItem(int steps)
{
    return isSpeedStepMode(steps) ? QStringLiteral("%1 FS").arg(steps) : QString();
}

int stepsFromItem(const QString &item)
{
    for (int steps : {14, 27, 28, 128})
        if (item == stepsItem(steps))
            return steps;
    return 0;
}

QStringList selectorItems(const QString &addressText)
{
    const double value =
        numbertext::isNumber(addressText) ? numbertext::leadingNumber(addressText) : 0;
    if (value <= kMaxShortAddress)
        return {stepsItem(14), stepsItem(27), stepsItem(28), stepsItem(128)};
    return {stepsItem(28), stepsItem(128)};
}

QString correctedAddressText(const QString &text, bool enabled)
{
    if (text.isEmpty())
        return text;
    QString corrected = text;
    const double value = numbertext::leadingNumber(corrected);
    if (value > kMaxAddress)
        corrected = QString::number(kMaxAddress);
    else if (value < 0)
        corrected = QStringLiteral("0");
    // Range correction comes first; a text still not a number becomes "0" only while enabled, so a
    // disabled box keeps its status text.
    if (enabled && !numbertext::isNumber(corrected))
        corrected = QStringLiteral("0");
    return corrected;
}

int takenAddress(const QString &text)
{
    const double value = numbertext::leadingNumber(text);
    if (value < 0)
        return kDefaultAddress;
    if (value > kMaxAddress)
        return kMaxAddress;
    // Half-way values go to the even neighbour, as everywhere in the throttle.
    return numbertext::roundedInt16(value).value_or(0);
}

QString addressText(int address)
{
    return QStringLiteral("%1").arg(address, 4, 10, QLatin1Char('0'));
}

SliderKey sliderKey(int qtKey)
{
    // Uses the consecutive F1..F12 key codes: Key_F5 gives function 5.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return {SliderKey::Function, qtKey - Qt::Key_F1 + 1};
    switch (qtKey) {
    case Qt::Key_Escape:
        return {SliderKey::Function, 0};
    case Qt::Key_Space:
        return {SliderKey::Stop, -1};
    case Qt::Key_Insert:
        return {SliderKey::Forward, -1};
    case Qt::Key_Delete:
        return {SliderKey::Reverse, -1};
    default:
        return {};
    }
}

} // namespace zt::tramix
