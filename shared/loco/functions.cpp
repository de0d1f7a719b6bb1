/*
 * Reads and flips each function's bit in a four-byte state set, and builds the group message that
 * carries a function's whole group for an address. Press and release change the states first and
 * then build the message from the updated bytes, so the message carries the new state of every
 * function in the group.
 */
#include "shared/loco/functions.h"

#include "shared/codec.h"
#include "shared/interfacetable.h"

namespace zt::loco {

bool isSet(const FunctionBytes &bytes, int k)
{
    // functionBit gives no value for a k without a bit; then isSet is false and assign leaves the
    // bytes untouched.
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
    // The five group messages in the order of iface::kFunctionGroups.
    int message = 0;
    int group = 0;
    if (k <= 4) {
        group = states[F0F4];
    } else if (k <= 8) {
        message = 1;
        // One byte holds two groups: with states[F5F12] 0x3A, F5-F8 send 0x0A and F9-F12 send
        // 0x03, shifted down to bits 0..3.
        group = states[F5F12] & 0x0F;
    } else if (k <= 12) {
        message = 2;
        group = (states[F5F12] >> 4) & 0x0F;
    } else if (k <= 20) {
        message = 3;
        group = states[F13F20];
    } else {
        message = 4;
        group = states[F21F28];
    }
    return withCheck(iface::kFunctionGroups[static_cast<size_t>(message)].text() +
                     calcAdresse(address) + hexByte(group));
}

QString pressFunction(FunctionBytes &states, int k, int address)
{
    assign(states, k, !isSet(states, k));
    return groupLine(k, address, states);
}

std::optional<QString> releaseFunction(FunctionBytes &states, const FunctionBytes &marks, int k,
                                       int address)
{
    if (!isSet(marks, k))
        return std::nullopt;
    assign(states, k, false);
    return groupLine(k, address, states);
}

} // namespace zt::loco
