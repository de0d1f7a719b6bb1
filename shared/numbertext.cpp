#include "shared/numbertext.h"

#include <QRegularExpression>
#include <QString>

#include <cmath>
#include <limits>

namespace zt::numbertext {

namespace {

// Sign, digits with an optional point, and an exponent only when digits follow
// its "e": "2e" is the number 2 followed by a letter.
constexpr char kNumber[] = "[+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?";

} // namespace

double leadingNumber(QStringView text)
{
    static const QRegularExpression leading(
        QStringLiteral("^\\s*(%1)").arg(QLatin1String(kNumber)));
    const auto match = leading.match(text);
    if (!match.hasMatch())
        return 0.0;
    // Overflow comes back as an infinity (and "not ok"), which is what we want.
    return match.capturedView(1).toDouble();
}

bool isNumber(QStringView text)
{
    static const QRegularExpression whole(
        QStringLiteral("^\\s*%1\\s*$").arg(QLatin1String(kNumber)));
    return whole.match(text).hasMatch();
}

std::optional<qint16> roundedInt16(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    double rounded = std::floor(value);
    const double rest = value - rounded;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(rounded, 2.0) != 0.0))
        rounded += 1.0;
    if (rounded < std::numeric_limits<qint16>::min() ||
        rounded > std::numeric_limits<qint16>::max())
        return std::nullopt;
    return static_cast<qint16>(rounded);
}

std::optional<qint16> integerValue(QStringView text)
{
    return roundedInt16(leadingNumber(text));
}

} // namespace zt::numbertext
