// The rules of the CV view without its widgets: the tree built from the table,
// the value box and its bits, the one-byte fields, the bit labels, the address box and the
// address taken from the address CVs.
#pragma once

#include "dekodo/core/cvtable.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zt::dekodo {

// A number as the value box shows it: "007" is 7, "12.0" is 12, "2.5" stays.
QString generalNumber(double value);

// The leading number of a text limited to low..high, in general number format.
QString limitedNumber(const QString &text, double low, double high);

// "---", "Err" and three blanks are markers, never limited or split into bits.
bool isValueMarker(const QString &text);

// The value box's text after its rules, for the selected CV's limits: above 255
// the CV's maximum, below 0 its minimum (the comparison is with 255 and 0, so a
// value between the maximum and 255 stays), then its number in general format.
QString valueBoxText(const QString &text, qint16 CVMin, qint16 CVMax);

// The bit boxes for a value text: bit i is set when (integer value AND 2^i) is
// not 0; a text without a number gives 0.
quint8 bitsOf(const QString &text);

// The value after clicking bit box i: set or cleared in the integer value of text.
QString withBit(const QString &text, int bit, bool checked);

// A field that holds one byte (`NumCheck`'s rule): "---" and "Err" stay;
// otherwise limited to 0..255 and in general number format.
QString byteFieldText(const QString &text);

// The address box: above 10024 "10024", below 1 "1", then its number in general
// format; an empty text and the markers "---" and "Err" stay.
QString addressBoxText(const QString &text);

// The decoder address the CVs give when CVs 1, 17, 18 and 29 all hold numbers:
// CV 1 for a short address (CV 29 bit 5 clear), (CV 17 - 192) * 256 + CV 18 for
// a long one.
std::optional<QString> addressFromCVs(const CVTable &table);

// `Label5`..`Label12`, left to right: "8".."1" in the Vemo standard, else "7".."0".
QStringList bitLabels(bool vemo);

struct TreeNode
{
    QString key;
    QString parentKey; // empty for the root
    QString text;
    int image = 0; // 1 root, 2 group, 3 CV
    QString tag;   // "CVS0029" for CV 29, empty for root and groups
    bool expanded = false;
};

// `BuildTree`: the nodes in the order they are added. The categories view lists
// the CVs of each named category 0..99; the plain view lists every defined CV
// under one group called `allCVsText`. On the main (`PomMode` 1) the address
// CVs 1, 17 and 18 are left out.
QList<TreeNode> buildTree(const EditorState &state, const QString &allCVsText);

// The CV a node stands for: the integer value of the last four characters of its
// tag, 0 for the root, a group or a tag without a number.
int cvOfTag(const QString &tag);

} // namespace zt::dekodo
