/*
 * Parses a decoder description line by line into `EditorState`. A "*****" line sets the decoder
 * name and bit numbering, a "+++++" line opens a category, and a "#####" line opens a CV with its
 * limits, bits, category, default and name. Every other line is text added to whatever was opened
 * last. `parseDescription` resets the state, reads the lines, lets `warnAboutFile` strip or flag
 * encoding trouble, and feeds each line to a `Loader` until one returns false. Only after a full,
 * untruncated read does it preset the curve and count the defined CVs.
 */
#include "dekodo/core/description.h"

#include "dekodo/core/textfile.h"
#include "shared/numbertext.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>

namespace zt::dekodo {

namespace {

constexpr QLatin1StringView kHeader("*****");
constexpr QLatin1StringView kCategory("+++++");
constexpr QLatin1StringView kCV("#####");
// Every line kind is marked by five characters, so a line's fields start at this index.
constexpr int kKindLength = 5;

// A field past the end or left empty counts as absent, so "#####29,,255" keeps the default
// minimum.
bool present(const QStringList &fields, int i)
{
    return i < fields.size() && !fields[i].isEmpty();
}

// Resets the curve to "none", the category names and the table. Maker names, the decoder name and
// the bit numbering are left alone, so a description without a header keeps the previous name.
void resetForLoad(EditorState &state)
{
    state.curve.CurveCategory = -1;
    state.curve.CurveCount = 0;
    state.curve.CurveMax = 255;
    state.curve.CurveFirstCV = -1;
    for (QString &name : state.CategoryName)
        name.clear();
    state.table.resetForLoad();
}

// Keeps the current target for text lines and the line number for warnings. `m_current` starts at
// 0, so text before any "#####" or "+++++" line goes to CV 0, which is never listed.
class Loader
{
public:
    Loader(EditorState &state, DescriptionLoad &result) : m_state(state), m_result(result) {}

    // False when the line ends the load; the result then says why.
    bool take(const QString &line, int number)
    {
        // Set before dispatching, so any warning or stop carries this line's number.
        m_line = number;
        if (line.startsWith(kHeader))
            return header(line);
        if (line.startsWith(kCategory))
            return category(line.mid(kKindLength).split(QLatin1Char(',')));
        if (!line.startsWith(kCV))
            return text(line);
        return cv(line.mid(kKindLength).split(QLatin1Char(',')));
    }

private:
    bool stop(DescriptionLoad::Stop why)
    {
        m_result.stop = why;
        return false;
    }

    void warn(const QString &text) { m_result.warnings.append({m_line, text}); }

    // The integer value of a field, or the load ends.
    bool value(const QString &field, qint16 &into)
    {
        const QString trimmed = field.trimmed();
        // A field that does not fit 16 bits ends the load. One that `integerValue` accepts but
        // `isNumber` rejects is taken with a warning naming the value used.
        const std::optional<qint16> v = numbertext::integerValue(trimmed);
        if (!v)
            return stop(DescriptionLoad::NumberTooLarge);
        if (!trimmed.isEmpty() && !numbertext::isNumber(trimmed))
            warn(QStringLiteral("\"%1\" is not a number; read as %2").arg(trimmed).arg(*v));
        into = *v;
        return true;
    }

    bool header(const QString &line)
    {
        m_result.headerSeen = true;
        // The name starts after the flag character: "*****LName" gives name "Name" and numbering
        // 1..8, while a blank flag gives 0..7. Any other flag leaves `MDVemo` as it was.
        m_state.DecoderName = line.mid(kKindLength + 1);
        const QString flag = line.mid(kKindLength, 1).toUpper();
        if (flag == QLatin1String("L"))
            m_result.vemoNumbering = true;
        else if (flag == QLatin1String(" "))
            m_result.vemoNumbering = false;
        if (m_result.vemoNumbering)
            m_state.MDVemo = *m_result.vemoNumbering;
        return true;
    }

    bool category(const QStringList &fields)
    {
        qint16 number = 0;
        if (!value(fields[0], number))
            return false;
        // A number outside 0..99 stores no name but is still accepted and becomes the current
        // target below.
        if (number >= 0 && number < kCategoryCount) {
            if (fields.size() < 2)
                return stop(DescriptionLoad::CategoryWithoutName);
            m_state.CategoryName[static_cast<std::size_t>(number)] = fields[1];
        }
        // The flag counts also for a number outside 0..99; "G" must follow the comma.
        if (present(fields, 2) && fields[2].front().toUpper() == QLatin1Char('G'))
            m_state.curve.CurveCategory = number;
        // Text lines that follow go to the table entry with this number; `text` ends the load if
        // the number is outside 0..2000.
        m_current = number;
        return true;
    }

    bool text(const QString &line)
    {
        if (!CVTable::contains(m_current))
            return stop(DescriptionLoad::TextOutsideTable);
        QString &text = m_state.table[m_current].CVText;
        // Each line ends with CR; `selectCV` turns these into line breaks.
        text += line;
        text += QLatin1Char('\r');
        return true;
    }

    bool cv(const QStringList &fields)
    {
        if (!present(fields, 0))
            return stop(DescriptionLoad::CVNumberMissing);
        qint16 n = 0;
        if (!value(fields[0], n))
            return false;
        if (!CVTable::contains(n))
            return stop(DescriptionLoad::CVNumberOutOfRange);
        CVEntry &cv = m_state.table[n];
        // Each CV line restarts limits 0..255, bits shown and category 0, even for a CV given
        // twice. The default and name keep their old values unless the fields are present.
        cv.CVMin = 0;
        cv.CVMax = 255;
        cv.CVNoBits = 0;
        cv.CVCategory = 0;
        // Fields in order: a number that ends the load leaves the earlier ones set.
        if (present(fields, 1) && !value(fields[1], cv.CVMin))
            return false;
        if (present(fields, 2) && !value(fields[2], cv.CVMax))
            return false;
        if (present(fields, 3) && !value(fields[3], cv.CVNoBits))
            return false;
        if (present(fields, 4)) {
            if (!value(fields[4], cv.CVCategory))
                return false;
            // Only a CV with a category field can join the curve, so a CV without one never counts
            // even when the curve category is 0.
            if (!curve(n, cv))
                return false;
        }
        if (present(fields, 5) && !value(fields[5], cv.CVDefault))
            return false;
        if (present(fields, 6))
            cv.CVName = fields[6].trimmed();
        // An inverted range is only warned about; the limits stay as given.
        if (cv.CVMin > cv.CVMax)
            warn(QStringLiteral("CV %1: minimum %2 is above maximum %3")
                     .arg(n)
                     .arg(cv.CVMin)
                     .arg(cv.CVMax));
        // The text lines that follow define the CV. A "#####" line with no text after it leaves
        // the CV undefined, so it is not listed or counted.
        cv.CVText.clear();
        m_current = n;
        return true;
    }

    bool curve(int n, const CVEntry &cv)
    {
        CurveState &curve = m_state.curve;
        // The count grows once per line, so a repeated CV counts twice. The maximum is the last
        // curve CV's, and the first CV is the smallest number seen. For example, CVs 67..94 once
        // each give count 28 and first CV 67.
        if (cv.CVCategory != curve.CurveCategory)
            return true;
        if (curve.CurveCount == std::numeric_limits<qint16>::max())
            return stop(DescriptionLoad::TooManyCurveCVs);
        ++curve.CurveCount;
        curve.CurveMax = cv.CVMax;
        if (curve.CurveFirstCV == -1 || curve.CurveFirstCV > n)
            curve.CurveFirstCV = static_cast<qint16>(n);
        return true;
    }

    EditorState &m_state;
    DescriptionLoad &m_result;
    int m_current = 0; // where description text goes: the last CV or category
    int m_line = 0;
};

// What a description's lines say about the file as a whole.
void warnAboutFile(QStringList &lines, DescriptionLoad &result)
{
    // A UTF-8 byte-order mark, read in Windows-1252, would hide the header line.
    static const QString bom = QStringLiteral("\u00EF\u00BB\u00BF");
    if (!lines.isEmpty() && lines.front().startsWith(bom)) {
        lines.front().remove(0, bom.size());
        result.warnings.append({1, QStringLiteral("UTF-8 byte-order mark (the file should be "
                                                  "Windows-1252); ignored")});
    }
    // Only the first line holding a NUL is reported.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(QChar(0))) {
            result.warnings.append({int(i + 1), QStringLiteral("NUL bytes: not a Windows-1252 "
                                                               "text file (UTF-16?)")});
            break;
        }
    }
}

} // namespace

QString DescriptionLoad::reason() const
{
    switch (stop) {
    case None:
        return QStringLiteral("complete");
    case CannotOpen:
        return QStringLiteral("cannot open the file: %1").arg(detail);
    case NumberTooLarge:
        return QStringLiteral("a number does not fit 16 bits (-32768..32767)");
    case CVNumberMissing:
        return QStringLiteral("CV line without a CV number");
    case CVNumberOutOfRange:
        return QStringLiteral("CV number outside 0..2000");
    case CategoryWithoutName:
        return QStringLiteral("category line numbered 0..99 without a name field");
    case TextOutsideTable:
        return QStringLiteral("description text for a category number outside 0..2000");
    case TooManyCurveCVs:
        return QStringLiteral("more than 32767 speed-curve CVs");
    case FileTooLarge:
        return QStringLiteral("file larger than %1 bytes").arg(kMaxFileBytes);
    }
    return {};
}

DescriptionLoad parseDescription(QIODevice &device, EditorState &state)
{
    DescriptionLoad result;
    // The reset happens before reading, so a load that stops leaves the lines before the stop in
    // the state.
    resetForLoad(state);
    TextLines text = readLines(device);
    warnAboutFile(text.lines, result);
    Loader loader(state, result);
    int number = 0;
    for (const QString &line : std::as_const(text.lines)) {
        ++number;
        if (!loader.take(line, number)) {
            // `line` is the 1-based line that ended the load.
            result.line = number;
            return result;
        }
    }
    if (text.truncated) {
        result.stop = DescriptionLoad::FileTooLarge;
        // Every line that was read has been parsed; the stop points one line past the last one.
        // The curve is not preset.
        result.line = number + 1;
        return result;
    }
    // Overwrites the curve CVs' values with the straight line, so it runs only after a complete
    // load.
    state.presetCurve();
    for (int n = 1; n <= CVTable::kLastListedCV; ++n)
        result.definedCVs += !state.table[n].CVText.isEmpty();
    if (!result.headerSeen)
        result.warnings.append({0, QStringLiteral("no header line (\"*****\"): no decoder name")});
    if (result.definedCVs == 0)
        result.warnings.append({0, QStringLiteral("defines no CV (a \"#####\" line followed by "
                                                  "at least one text line)")});
    return result;
}

DescriptionLoad parseDescription(const QByteArray &bytes, EditorState &state)
{
    // Copied because `QBuffer` needs a non-const byte array.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return parseDescription(buffer, state);
}

DescriptionLoad loadDescription(const QString &path, EditorState &state)
{
    // The path and a reset state are kept even when opening fails, so nothing of the previous
    // description remains.
    state.DescFile = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        resetForLoad(state);
        DescriptionLoad result;
        result.stop = DescriptionLoad::CannotOpen;
        result.detail = file.errorString();
        return result;
    }
    return parseDescription(file, state);
}

QString resolveDescriptionPath(const QString &given, const QString &appDir)
{
    // A path with a separator, or an existing file, is used as given. Otherwise the name is tried
    // in the data folder, first exactly and then ignoring case. When nothing matches, the name
    // comes back unchanged so the open error names it.
    if (given.contains(QLatin1Char('/')) || QFileInfo::exists(given))
        return given;
    const QDir data(appDir);
    if (!appDir.isEmpty() && QFileInfo::exists(data.filePath(given)))
        return data.filePath(given);
    // The default descriptions' names are upper case; a name typed in lower case
    // finds them too.
    for (const QString &file : data.entryList(QDir::Files))
        if (file.compare(given, Qt::CaseInsensitive) == 0)
            return data.filePath(file);
    return given;
}

QString defaultDescriptionName(int langBase)
{
    // Any value other than the five listed falls back to the German description.
    switch (langBase) {
    case 100:
        return QStringLiteral("STANDARD_EN.DEC");
    case 200:
        return QStringLiteral("STANDARD_FR.DEC");
    case 300:
        return QStringLiteral("STANDARD_NL.DEC");
    case 400:
        return QStringLiteral("STANDARD_IT.DEC");
    case 500:
        return QStringLiteral("STANDARD_ES.DEC");
    default:
        return QStringLiteral("STANDARD_DE.DEC");
    }
}

bool readMakerList(QIODevice &device, EditorState &state)
{
    // Lines with fewer than two fields, a non-numeric id or an id outside 0..256 are skipped; a
    // later line for the same id overwrites the earlier one. Existing names are not cleared first.
    for (const QString &line : readLines(device).lines) {
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() < 2)
            continue;
        const std::optional<qint16> id = numbertext::integerValue(fields[0].trimmed());
        if (!id || *id < 0 || *id >= kMakerCount)
            continue;
        state.MakerName[static_cast<std::size_t>(*id)] = fields[1].trimmed();
    }
    return true;
}

bool readMakerList(const QString &path, EditorState &state)
{
    QFile file(path);
    // False only when the file cannot be opened; once open, the read always reports success.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return readMakerList(file, state);
}

} // namespace zt::dekodo
