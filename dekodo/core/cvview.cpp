/*
 * Pure functions for the CV view over value texts and the table. Number texts are parsed by
 * `numbertext` and re-formatted through `generalNumber`, and the markers pass through unchanged.
 * `buildTree` flattens the table into an ordered node list whose tags `cvOfTag` turns back into CV
 * numbers.
 */
#include "dekodo/core/cvview.h"

#include "shared/numbertext.h"

#include <algorithm>

namespace zt::dekodo {

namespace {

int intValue(const QString &text)
{
    // A text without an integer value counts as 0 in the bit and address arithmetic.
    return numbertext::integerValue(text).value_or(0);
}

bool isAddressCV(int n)
{
    return n == 1 || n == 17 || n == 18;
}

TreeNode cvNode(const CVEntry &cv, int n, const QString &parentKey)
{
    TreeNode node;
    // The leading "0" keeps CV keys ("0CV29") apart from group keys, which reuse "CV" plus a
    // category number ("CV29").
    node.key = QLatin1Char('0') + cv.CVLabel;
    node.parentKey = parentKey;
    node.text = cv.CVName.isEmpty() ? cv.CVLabel : cv.CVLabel + QLatin1String(" - ") + cv.CVName;
    node.image = 3;
    node.tag = QStringLiteral("CVS%1").arg(n, 4, 10, QLatin1Char('0'));
    return node;
}

} // namespace

QString generalNumber(double value)
{
    if (value == 0.0)
        return QStringLiteral("0"); // also for -0
    return QString::number(value, 'g', 15);
}

QString limitedNumber(const QString &text, double low, double high)
{
    return generalNumber(std::clamp(numbertext::leadingNumber(text), low, high));
}

bool isValueMarker(const QString &text)
{
    return text == QLatin1String(kNotRead) || text == QLatin1String(kFailed) ||
           text == QLatin1String("   ");
}

QString valueBoxText(const QString &text, qint16 CVMin, qint16 CVMax)
{
    double value = numbertext::leadingNumber(text);
    // With limits 1..127: "200" stays 200, "300" becomes "127", and "-5" becomes "1".
    if (value > 255)
        value = CVMax;
    else if (value < 0)
        value = CVMin;
    return generalNumber(value);
}

quint8 bitsOf(const QString &text)
{
    return static_cast<quint8>(intValue(text) & 0xFF);
}

QString withBit(const QString &text, int bit, bool checked)
{
    int value = intValue(text);
    const int weight = 1 << bit;
    // Clearing ANDs with the complement of the weight within 255, which also drops bits above 7:
    // clearing bit 0 of 300 gives 44. Setting keeps them: setting bit 0 of 300 gives 301.
    value = checked ? (value | weight) : (value & (weight ^ 255));
    return QString::number(value);
}

QString byteFieldText(const QString &text)
{
    if (text == QLatin1String(kNotRead) || text == QLatin1String(kFailed))
        return text;
    return limitedNumber(text, 0, 255);
}

QString addressBoxText(const QString &text)
{
    // "Err" after a failed address read is no address: limiting it would show
    // (and let "W" write) address 1.
    if (text.isEmpty() || isValueMarker(text))
        return text;
    return limitedNumber(text, 1, 10024);
}

std::optional<QString> addressFromCVs(const CVTable &table)
{
    // Any of the four holding a marker or other non-number means no address.
    for (const int n : {1, 17, 18, 29}) {
        if (!numbertext::isNumber(table[n].CVValText))
            return std::nullopt;
    }
    if ((intValue(table[29].CVValText) & 32) == 0)
        return table[1].CVValText;
    // For example, CV 17 = 196 and CV 18 = 10 give (196 - 192) * 256 + 10 = 1034.
    const int address = (intValue(table[17].CVValText) - 192) * 256 + intValue(table[18].CVValText);
    return QString::number(address);
}

QStringList bitLabels(bool vemo)
{
    QStringList labels;
    for (int i = 0; i < 8; ++i)
        labels.append(QString::number(vemo ? 8 - i : 7 - i));
    return labels;
}

QList<TreeNode> buildTree(const EditorState &state, const QString &allCVsText)
{
    QList<TreeNode> nodes;
    const QString root = QStringLiteral("root");
    // The root is the only node with an empty parent and always starts expanded.
    nodes.append({root, {}, state.DecoderName, 1, {}, true});
    auto listed = [&state](int n) {
        // A CV without description text is never listed.
        return !state.table[n].CVText.isEmpty() && !(state.PomMode == 1 && isAddressCV(n));
    };
    if (state.MDKat) {
        for (int k = 0; k < kCategoryCount; ++k) {
            const QString &name = state.CategoryName[static_cast<std::size_t>(k)];
            // A category without a name gets no group, so its CVs do not appear in this view at
            // all.
            if (name.isEmpty())
                continue;
            const QString group = QStringLiteral("CV%1").arg(k);
            // Only category 0's group starts expanded.
            nodes.append({group, root, name, 2, {}, k == 0});
            for (int n = 1; n <= CVTable::kLastListedCV; ++n) {
                if (listed(n) && state.table[n].CVCategory == k)
                    nodes.append(cvNode(state.table[n], n, group));
            }
        }
    } else {
        const QString group = QStringLiteral("CV");
        nodes.append({group, root, allCVsText, 2, {}, true});
        for (int n = 1; n <= CVTable::kLastListedCV; ++n) {
            if (listed(n))
                nodes.append(cvNode(state.table[n], n, group));
        }
    }
    return nodes;
}

int cvOfTag(const QString &tag)
{
    if (tag.isEmpty())
        return 0;
    // "CVS0029" gives 29; a group or root tag is empty and gives 0.
    return intValue(tag.right(4));
}

} // namespace zt::dekodo
