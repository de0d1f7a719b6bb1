// The 29 decoder functions F0..F28: where each one's bit sits, the five function
// group messages, and what a press and a release of a function key do.
#pragma once

#include "shared/interfacetable.h"

#include <QString>

#include <array>
#include <optional>

namespace zt::loco {

using iface::kFunctionCount; // F0..F28

// Four bytes as the command station reports them. The throttle holds two such
// sets: the function states (`FuncF0F4`, `FuncF5F12`, `FuncF13F20`, `FuncF21F28`)
// and the momentary marks (`TipF0F4`, `TipF5F12`, `TipF13F20`, `TipF21F28`), with
// the same bit for the same function.
enum FunctionByte { F0F4 = 0, F5F12 = 1, F13F20 = 2, F21F28 = 3 };
using FunctionBytes = std::array<int, 4>;

// Function k's byte and bit, as the bus carries them.
using iface::functionBit;

bool isSet(const FunctionBytes &bytes, int k);
void assign(FunctionBytes &bytes, int k, bool on);

// The group message that carries function k, for `address`, with the states of
// every function of its group: E4 20 (F0-F4), E4 21 (F5-F8), E4 22 (F9-F12, sent
// in bits 0..3), E4 23 (F13-F20) or E4 28 (F21-F28). Empty for k outside 0..28.
QString groupLine(int k, int address, const FunctionBytes &states);

// A press toggles function k, momentary or not, and gives its group message.
QString pressFunction(FunctionBytes &states, int k, int address);

// A release switches a momentary function off again and gives its group message;
// for a function without the mark nothing changes and nothing is sent.
std::optional<QString> releaseFunction(FunctionBytes &states, const FunctionBytes &marks, int k,
                                       int address);

} // namespace zt::loco
