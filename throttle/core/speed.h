// Tramix's speed side without a window: the slider position as a speed byte in
// each speed-step mode and back, the speed display, the speed-step selector's
// list, the rules of the address box and the keys on the slider.
#pragma once

#include "interfacetable.h"

#include <QString>
#include <QStringList>

namespace zt::tramix {

// The slider runs from 0 at the top to 126 at the bottom; 126 means stop. The
// position p = 126 - slider value counts from stop (0) to full speed (126).
inline constexpr int kSliderStop = 126;
inline int positionOf(int sliderValue)
{
    return kSliderStop - sliderValue;
}
inline int sliderValueOf(int position)
{
    return kSliderStop - position;
}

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

// Bits 0..2 of the identification byte of a locomotive reply: 0 14, 1 27, 2 28,
// 4 128 steps; anything else counts as 28. Bit 3 (in use elsewhere) is ignored.
int stepsFromIdentification(int identification);

// The selector's item for a mode ("28 FS") and back (0 for an unknown text).
QString stepsItem(int steps);
int stepsFromItem(const QString &item);

// The selector's items for the text of the address box: all four modes up to
// address 99, only 28 and 128 steps above. A text that is not a number (the
// status texts, "- - - -") counts as 0.
QStringList selectorItems(const QString &addressText);

// The box's own corrections while the text changes: above 9999 it becomes
// "9999", below 0 "0", and a text that is not a number becomes "0" while the box
// is enabled (a disabled box shows status texts). An empty text stays.
QString correctedAddressText(const QString &text, bool enabled);

// The address taken from the box (Enter): the nearest integer; a negative value
// gives 3, one above 9999 gives 9999.
int takenAddress(const QString &text);

// The address as the box shows it: four digits, "0003".
QString addressText(int address);

// What a key pressed on the slider does. Arrow and page keys are the slider's own.
struct SliderKey
{
    enum Action { None, Function, Stop, Forward, Reverse };
    Action action = None;
    int function = -1; // 0..12 for Function: Escape is F0 (light), F1..F12 the others
};
SliderKey sliderKey(int qtKey);

} // namespace zt::tramix
