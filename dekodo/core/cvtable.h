// Dekodo's model: the `CVTable` with every CV of the loaded decoder description,
// the category and manufacturer names, and the editor state that the description
// and values files, the CV view and the speed curve share.
#pragma once

#include <QList>
#include <QString>

#include <array>

namespace zt::dekodo {

// One CV of the table.
struct CVEntry
{
    QString CVLabel;      // "CV29"
    QString CVText;       // description, each line followed by CR; empty = not defined
    QString CVName;       // short name
    qint16 CVDefault = 0; // -1 = none
    QString CVValText;    // "---" not read, "Err" failed, else the value in decimal
    qint16 CVMax = 0;
    qint16 CVMin = 0;
    qint16 CVNoBits = 0; // 0 = the eight bit boxes are shown
    qint16 CVCategory = 0;
};

inline constexpr char kNotRead[] = "---";
inline constexpr char kFailed[] = "Err";

// CVs 0..2000 can be stored; only 1..1024 are reset, listed and saved.
class CVTable
{
public:
    static constexpr int kLastCV = 2000;
    static constexpr int kLastListedCV = 1024;

    // As the editor starts: labels "CV1".."CV1024", values "---", no defaults,
    // no names.
    CVTable();

    static bool contains(int n) { return n >= 0 && n <= kLastCV; }
    CVEntry &operator[](int n) { return m_entries[static_cast<std::size_t>(n)]; }
    const CVEntry &operator[](int n) const { return m_entries[static_cast<std::size_t>(n)]; }

    // What every description load does first, for CVs 1..1024: no text, no name,
    // value "---", limits 0 and 0, bits shown, category 0, no default.
    void resetForLoad();
    // Every listed CV back to "---" (a values load does this first).
    void clearValues();

private:
    std::array<CVEntry, kLastCV + 1> m_entries;
};

inline constexpr int kCategoryCount = 100; // `CategoryName` 0..99
inline constexpr int kMakerCount = 257;    // `MakerName` 0..256

// The speed-curve group of the description: its category, size, largest value
// and first CV. The curve CVs are `CurveFirstCV` .. `CurveFirstCV` + `CurveCount` - 1.
struct CurveState
{
    qint16 CurveCategory = -1;
    qint16 CurveCount = 0;
    qint16 CurveMax = 255;
    qint16 CurveFirstCV = -1;
    // The chart's curve series: one value per point on the fixed scale 0..255.
    QList<double> points;

    // The point (1-based) of CV n, or 0 when n is not on the chart.
    int pointOf(int n) const;
    // The CV value a chart value stands for: integer part of chart / 255 x CurveMax.
    int cvValueOf(double chart) const;
    // A pointer position on the chart's scale as a chart value: rounded and
    // limited to 0..255, so that a pointer above or below the plot gives the
    // ends of the scale.
    static int chartValueAt(double scaleValue);
};

// The window's model state that the files and views work on.
struct EditorState
{
    CVTable table;
    std::array<QString, kCategoryCount> CategoryName;
    std::array<QString, kMakerCount> MakerName;
    CurveState curve;
    QString DecoderName;
    qint16 SelectedCV = 0;
    QString UndoValue;
    qint16 PomMode = 0; // 0 service track, 1 programming on the main
    QString DescFile;
    QString DescDir; // folders end in the platform's separator
    QString LastDir;
    QString AppDir;
    bool MDKat = true;   // categories view
    bool MDVemo = false; // bits numbered 1..8 (Vemo standard) instead of 0..7
    // Values read from the decoder since the last load or save of a values file:
    // a load would lose them, so it asks first.
    bool unsavedReads = false;

    // The speed-curve chart after a complete load: a straight rising line, and
    // the curve CVs' values to match it.
    void presetCurve();
    // Curve CV n now holds `value`: its chart point follows (value / CurveMax * 255).
    void moveCurvePoint(int n, double value);
};

} // namespace zt::dekodo
