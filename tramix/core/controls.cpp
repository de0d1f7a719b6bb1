/*
 * Keeps the speed-step selector and address box rules and maps slider keys to actions, on top of
 * the shared loco speed definitions. The selector list asks modeAllowed about each of the four
 * modes for the box's number, and stepsFromItem inverts stepsItem by matching its generated texts.
 * Address text is corrected while typed and rounded when taken.
 */
#include "tramix/core/controls.h"

#include "shared/numbertext.h"

namespace zt::tramix {

using namespace loco;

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
    // Items keep the order 14, 27, 28, 128 and only allowed modes appear; a text that is not a
    // number counts as address 0.
    QStringList items;
    for (int steps : {14, 27, 28, 128})
        if (modeAllowed(steps, value))
            items << stepsItem(steps);
    return items;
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
    if (enabled && !numbertext::isNumber(corrected))
        corrected = QStringLiteral("0");
    return corrected;
}

int takenAddress(const QString &text)
{
    const double value = numbertext::leadingNumber(text);
    // A negative entry falls back to kDefaultAddress rather than 0.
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
    // The function number is the key's offset from Key_F1 plus 1.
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
