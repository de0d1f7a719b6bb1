/*
 * Maps a function number to a byte and bit mask in a FunctionBytes array, reads and sets those
 * bits, and builds the message that sends the group byte holding a function. functionBit is the
 * one mapping the other calls go through. A press toggles the bit in the state bytes and re-sends
 * its whole group, while a release clears it only for a function marked in a second byte set.
 */
#include "functions.h"

#include "codec.h"

namespace zt::tramix {

namespace {

QString hex2(int value)
{
    return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

std::optional<FunctionBit> functionBit(int k)
{
    if (k < 0 || k >= kFunctionCount)
        return std::nullopt;
    // F0 sits at 0x10, above F1..F4 in bits 0..3: k 3 gives mask 0x04.
    if (k == 0)
        return FunctionBit{F0F4, 0x10};
    if (k <= 4)
        return FunctionBit{F0F4, 1 << (k - 1)};
    if (k <= 12)
        return FunctionBit{F5F12, 1 << (k - 5)};
    if (k <= 20)
        return FunctionBit{F13F20, 1 << (k - 13)};
    return FunctionBit{F21F28, 1 << (k - 21)};
}

bool isSet(const FunctionBytes &bytes, int k)
{
    const auto bit = functionBit(k);
    return bit && (bytes[bit->byte] & bit->mask);
}

void assign(FunctionBytes &bytes, int k, bool on)
{
    if (const auto bit = functionBit(k))
        bytes[bit->byte] = on ? (bytes[bit->byte] | bit->mask) : (bytes[bit->byte] & ~bit->mask);
}

QString groupLine(int k, int address, const FunctionBytes &states)
{
    if (k < 0 || k >= kFunctionCount)
        return {};
    QString head;
    int group = 0;
    if (k <= 4) {
        head = QStringLiteral("E420");
        group = states[F0F4];
    } else if (k <= 8) {
        head = QStringLiteral("E421");
        group = states[F5F12] & 0x0F;
    } else if (k <= 12) {
        // F5..F8 and F9..F12 share one byte but go out as separate groups: byte 0x5A sends 0x0A
        // with E421 and 0x05 with E422.
        head = QStringLiteral("E422");
        group = (states[F5F12] >> 4) & 0x0F;
    } else if (k <= 20) {
        head = QStringLiteral("E423");
        group = states[F13F20];
    } else {
        head = QStringLiteral("E428");
        group = states[F21F28];
    }
    return withCheck(head + calcAdresse(address) + hex2(group));
}

QString pressFunction(FunctionBytes &states, int k, int address)
{
    assign(states, k, !isSet(states, k));
    return groupLine(k, address, states);
}

std::optional<QString> releaseFunction(FunctionBytes &states, const FunctionBytes &marks, int k,
                                       int address)
{
    // An unmarked function keeps its state on release and no message goes out.
    if (!isSet(marks, k))
        return std::nullopt;
    assign(states, k, false);
    return groupLine(k, address, states);
}

} // namespace zt::tramix
