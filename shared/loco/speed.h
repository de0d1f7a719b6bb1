// A locomotive's speed on the bus: a position 0 (stop) .. 126 (full speed) as the
// speed code of each speed-step mode and back, the speed byte and its message,
// and a phone's speed value 0..126 as a step.
#pragma once

#include "shared/interfacetable.h"

#include <QString>

namespace zt::loco {

// Positions run from 0 (stop) to this (full speed) in every mode.
inline constexpr int kTopPosition = 126;

// Bit 7 of a speed byte: 1 forward (the up-arrow button), 0 reverse.
inline constexpr int kForwardBit = 0x80;

inline constexpr int kDefaultAddress = 3;
inline constexpr int kMaxAddress = 9999;
inline constexpr int kMaxShortAddress = 99;

// The integer nearest to numerator / denominator (denominator > 0), a half going
// to the even neighbour.
int nearestEven(int numerator, int denominator);

using iface::isSpeedStepMode;

struct SpeedCode
{
    int code;        // bits 0..6 of the speed byte
    int displayStep; // the step the speed display shows
};
// The speed code of slider position p (0..126) in 14, 27, 28 or 128 steps. In 14
// steps every position above 0 drives at least step 1, while the display still
// shows 0 for p 1..4.
SpeedCode speedCode(int steps, int position);

// The speed byte for position p: the old byte's direction with p's speed code.
int speedByteFor(int steps, int position, int oldSpeedByte);

// The slider position a speed byte read from the command station stands for,
// 0..126. It undoes speedCode: a step sent comes back to the same position.
// Stop and the emergency-stop codes give 0.
int positionFromSpeedByte(int steps, int speedByte);

// The speed message for `address`: E4 10..13, address bytes, speed byte, check.
QString speedLine(int steps, int address, int speedByte);

// "17/28"; the speed display's text.
QString speedText(int displayStep, int steps);

// The speed-step modes a decoder at an address knows: all four up to address 99,
// only 28 and 128 steps above.
bool modeAllowed(int steps, double address);

// Bits 0..2 of the identification byte of a locomotive reply: 0 14, 1 27, 2 28,
// 4 128 steps; anything else counts as 28. Bit 3 (in use elsewhere) is ignored.
int stepsFromIdentification(int identification);

// A phone's speed V 0..126 and a mode's steps, both ways. V is spread evenly
// over the steps: step = V * topStep / 126 rounded up, so any V above 0 drives at
// least step 1 and V126 is the top step (14, 27, 28 or 126). The reverse gives the
// highest V of a step, so a value reported to a phone drives the same step again.
int stepForValue(int steps, int value);
int valueForStep(int steps, int step);
// The same as speed codes (bits 0..6 of the speed byte). The direction bit of a
// speed byte is ignored; stop and the emergency-stop code give 0.
int speedCodeForValue(int steps, int value);
int valueForSpeedByte(int steps, int speedByte);

} // namespace zt::loco
