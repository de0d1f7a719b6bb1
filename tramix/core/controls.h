// Tramix's controls without a window: the slider's values as positions, the
// speed-step selector's list, the rules of the address box and the keys on the
// slider.
#pragma once

#include "shared/loco/speed.h"

#include <QString>
#include <QStringList>

namespace zt::tramix {

// The slider runs from 0 at the top to 126 at the bottom; 126 means stop. The
// position p = 126 - slider value counts from stop (0) to full speed (126).
inline constexpr int kSliderStop = loco::kTopPosition;
inline int positionOf(int sliderValue)
{
    return kSliderStop - sliderValue;
}
inline int sliderValueOf(int position)
{
    return kSliderStop - position;
}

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
