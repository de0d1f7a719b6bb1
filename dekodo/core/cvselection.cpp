/*
 * Builds a `CVSelection` from the editor state for a tree node's tag. An unknown tag or a number
 * outside the table returns every field at its hidden default. Otherwise the value passes through
 * the value-box rules, and the programming mode decides the read button and the verify request.
 */
#include "dekodo/core/cvselection.h"

#include "dekodo/core/cvview.h"
#include "shared/numbertext.h"

namespace zt::dekodo {

namespace {

// CV 8 is the manufacturer's number, which the decoder sets.
constexpr int kMakerCV = 8;

} // namespace

CVSelection selectCV(const EditorState &state, const QString &tag)
{
    CVSelection s;
    const int n = cvOfTag(tag);
    if (n < 1 || !CVTable::contains(n))
        return s;
    const CVEntry &cv = state.table[n];
    s.cv = n;
    s.value = cv.CVValText.trimmed();
    s.marker = isValueMarker(s.value);
    // Markers and an empty value stay as they are; a number is limited, e.g. "300" with maximum
    // 127 becomes "127".
    if (!s.value.isEmpty() && !s.marker)
        s.value = valueBoxText(s.value, cv.CVMin, cv.CVMax);
    s.readShown = state.PomMode == 0;
    if (cv.CVDefault >= 0)
        s.defaultValue = cv.CVDefault;
    s.makerInRange = n == kMakerCV;
    // The manufacturer's name needs a number to look up.
    s.rangeShown = !s.makerInRange || numbertext::isNumber(s.value);
    s.rangeMin = cv.CVMin;
    s.rangeMax = cv.CVMax;
    // The bit boxes are hidden for CV 8 and for any CV whose description sets `CVNoBits`.
    s.bitsShown = cv.CVNoBits == 0 && !s.makerInRange;
    s.description = cv.CVText;
    s.description.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    s.verifyOnMain = state.PomMode == 1;
    return s;
}

} // namespace zt::dekodo
