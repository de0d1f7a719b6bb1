/*
 * Converts between slider positions 0..126 and each speed-step mode's step through iface's code
 * table, and builds the speed byte and its bus message. speedCode and positionFromSpeedByte mirror
 * each other, both rounding halves to even, so a step that is sent comes back as the same
 * position. The value functions do a similar mapping for a phone's 0..126 value.
 */
#include "shared/loco/speed.h"

#include "shared/codec.h"
#include "shared/interfacetable.h"
#include "shared/numbertext.h"

#include <algorithm>

namespace zt::loco {

int nearestEven(int numerator, int denominator)
{
    // nearestEven(9, 2): quotient 4, remainder 1, a half with an even quotient, so 4;
    // nearestEven(-3, 2) becomes -2 after the floor step.
    int quotient = numerator / denominator;
    int remainder = numerator % denominator;
    if (remainder < 0) { // floor division for negative numerators
        --quotient;
        remainder += denominator;
    }
    if (2 * remainder > denominator || (2 * remainder == denominator && quotient % 2 != 0))
        ++quotient;
    return quotient;
}

SpeedCode speedCode(int steps, int position)
{
    const int p = std::clamp(position, 0, kTopPosition);
    switch (steps) {
    case 14: {
        // p 4 gives 8/9, rounded to 0; p 5 gives display 1.
        const int display = nearestEven(p, 9);
        int s = iface::speedCode(steps, display);
        // Codes 0 and 1 are stop and emergency stop: a slider off the bottom drives.
        if (p >= 1 && s < 2)
            s = 2;
        return {s & 0x0F, display};
    }
    case 27: {
        // Position 126 gives 28, which is capped at 27.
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
    return (oldSpeedByte & kForwardBit) | speedCode(steps, position).code;
}

int positionFromSpeedByte(int steps, int speedByte)
{
    const int s = speedByte & 0x7F;
    int position = 0;
    switch (steps) {
    case 14:
        // Code 1 gives 0 and code 15 gives 126.
        position = s == 0 ? 0 : (s - 1) * 9;
        break;
    case 27:
    case 28: {
        // Code 0x1F: t 62, bit 0x20 set so 63, 63 % 32 = 31, minus 3 is 28, times 4.5 is 126.
        int t = s * 2;
        if (t & 0x20)
            t += 1;
        t = t % 32 - 3;
        position = nearestEven(9 * t, 2); // t * 4.5
        break;
    }
    case 128:
        // Code 0 gives -1, which the clamp below raises to 0.
        position = s - 1;
        break;
    }
    return std::clamp(position, 0, kTopPosition);
}

QString speedLine(int steps, int address, int speedByte)
{
    // Any other mode is sent as 128 steps.
    const auto mode = std::find(iface::kSpeedSteps.begin(), iface::kSpeedSteps.end() - 1, steps) -
                      iface::kSpeedSteps.begin();
    return withCheck(iface::kSpeedRequests[static_cast<size_t>(mode)].text() +
                     calcAdresse(address) + hexByte(speedByte));
}

QString speedText(int displayStep, int steps)
{
    return QStringLiteral("%1/%2").arg(displayStep).arg(steps);
}

bool modeAllowed(int steps, double address)
{
    // Above address 99 only 28 and 128 steps pass.
    return isSpeedStepMode(steps) && (address <= kMaxShortAddress || steps == 28 || steps == 128);
}

int stepsFromIdentification(int identification)
{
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

int stepForValue(int steps, int value)
{
    const int top = iface::maxStep(steps);
    // Adding 125 rounds up: value 1 in 14 steps gives (14 + 125) / 126 = 1.
    return (std::clamp(value, 0, 126) * top + 125) / 126;
}

int valueForStep(int steps, int step)
{
    const int top = iface::maxStep(steps);
    // Truncates to the step's highest value: step 1 in 14 steps gives 9, and stepForValue(14, 9)
    // is 1 again.
    return std::clamp(step, 0, top) * 126 / top;
}

int speedCodeForValue(int steps, int value)
{
    return iface::speedCode(steps, stepForValue(steps, value));
}

int valueForSpeedByte(int steps, int speedByte)
{
    return valueForStep(steps, iface::stepOfSpeedCode(steps, speedByte & 0x7F));
}

} // namespace zt::loco
