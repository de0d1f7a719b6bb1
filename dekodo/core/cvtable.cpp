/*
 * Implements the table's initial and reset loops, which touch only CVs 1..1024 and leave CV 0 and
 * 1025..2000 as they were. It also holds the conversions between curve CV values and the chart's
 * fixed 0..255 scale that `presetCurve` and `moveCurvePoint` apply to `EditorState`.
 */
#include "dekodo/core/cvtable.h"

#include <algorithm>
#include <cmath>

namespace zt::dekodo {

CVTable::CVTable()
{
    // Labels are set only here; `resetForLoad` keeps them.
    for (int n = 1; n <= kLastListedCV; ++n) {
        CVEntry &cv = (*this)[n];
        cv.CVLabel = QStringLiteral("CV%1").arg(n);
        cv.CVValText = QLatin1String(kNotRead);
        cv.CVDefault = -1;
    }
}

void CVTable::resetForLoad()
{
    for (int n = 1; n <= kLastListedCV; ++n) {
        CVEntry &cv = (*this)[n];
        cv.CVText.clear();
        cv.CVValText = QLatin1String(kNotRead);
        cv.CVMax = 0;
        cv.CVMin = 0;
        cv.CVName.clear();
        cv.CVNoBits = 0;
        cv.CVCategory = 0;
        cv.CVDefault = -1;
    }
}

void CVTable::clearValues()
{
    for (int n = 1; n <= kLastListedCV; ++n)
        (*this)[n].CVValText = QLatin1String(kNotRead);
}

int CurveState::pointOf(int n) const
{
    // With `CurveFirstCV` 67, CV 70 is point 4; with no curve (`CurveFirstCV` -1), every CV gives
    // 0.
    const int point = n - CurveFirstCV + 1;
    return (CurveFirstCV >= 0 && point >= 1 && point <= points.size()) ? point : 0;
}

int CurveState::cvValueOf(double chart) const
{
    // Truncates toward zero: chart 127.5 with `CurveMax` 255 gives 127.
    return static_cast<int>(chart / 255 * CurveMax);
}

int CurveState::chartValueAt(double scaleValue)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also gives
    // 0.
    if (!(scaleValue > 0)) // below the bottom, or not a number
        return 0;
    return std::min(255, static_cast<int>(std::lround(scaleValue)));
}

void EditorState::presetCurve()
{
    const int count = curve.CurveCount;
    curve.points.clear();
    // No curve in the description: the chart is left empty and no CV value changes.
    if (count < 1)
        return;
    curve.points.reserve(count);
    for (int i = 1; i <= count; ++i) {
        // The chart keeps each value as a decimal text of 15 significant digits,
        // and the CV value is computed from that text. With 7 points of at most 7
        // this makes the first CV 0: 36.4285714285714 / 255 * 7 is 0.99999... .
        const double exact = 255.0 / count * i;
        const double stored = QString::number(exact, 'g', 15).toDouble();
        curve.points.append(stored);
        const int n = curve.CurveFirstCV + i - 1;
        if (CVTable::contains(n)) {
            // For example, 4 points with `CurveMax` 255: point 1 stores 63.75, and CV
            // `CurveFirstCV` gets 63.
            const double value = std::floor(stored / 255 * curve.CurveMax);
            table[n].CVValText = QString::number(static_cast<qint64>(value));
        }
    }
}

void EditorState::moveCurvePoint(int n, double value)
{
    const int point = curve.pointOf(n);
    if (point == 0 || curve.CurveMax == 0)
        return;
    // The inverse of `cvValueOf`: value 100 with `CurveMax` 200 puts the point at 127.5. The
    // `CurveMax` 0 case returns early because this would divide by zero.
    curve.points[point - 1] = value / curve.CurveMax * 255;
}

} // namespace zt::dekodo
