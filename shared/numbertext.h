// Numbers in what the user types and in the text fields of files: how much of a
// text is a number, whether all of it is, and the 16-bit integer it stands for.
//
// A number here is decimal: an optional sign, digits with an optional decimal
// point (".5" and "5." count), and an optional exponent ("1e3", "2.5E-1").
// Hexadecimal prefixes and thousands separators are not numbers.
#pragma once

#include <QStringView>

#include <optional>

namespace zt::numbertext {

// The number at the start of the text, after leading blanks; whatever follows it
// is ignored, and a text that does not start with a number is 0. A number too
// large for a double gives plus or minus infinity, so that it still compares as
// too big.
double leadingNumber(QStringView text);

// True when the whole text, blanks around it aside, is one number.
bool isNumber(QStringView text);

// The nearest integer, a half going to the even neighbour (2.5 gives 2, 3.5
// gives 4), when it fits a signed 16-bit integer; nothing otherwise (also for
// infinity and NaN).
std::optional<qint16> roundedInt16(double value);

// The integer value of a text: its leading number, rounded half to even; nothing
// when that does not fit 16 bits.
std::optional<qint16> integerValue(QStringView text);

} // namespace zt::numbertext
