#include "dekodo/core/values.h"

#include "dekodo/core/cvview.h"
#include "dekodo/core/textfile.h"
#include "shared/numbertext.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace zt::dekodo {

namespace {

constexpr QLatin1StringView kCVPrefix("CV");

// QFile closes the file again when it goes out of scope; only whether the open succeeded is kept.
bool canOpen(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly);
}

// A readable file called `name` in `folder`, the same spelling first, then any
// spelling of it; empty when there is none.
QString sameNameIn(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return {};
    const QDir dir(folder);
    // The exact spelling is tried first, so on a case-sensitive file system an exact match wins
    // over other spellings of the name.
    if (canOpen(dir.filePath(name)))
        return dir.filePath(name);
    // Among several spellings that match without case, the first readable one in QDir's name order
    // is returned.
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    for (const QString &file : files) {
        if (file.compare(name, Qt::CaseInsensitive) == 0 && canOpen(dir.filePath(file)))
            return dir.filePath(file);
    }
    return {};
}

} // namespace

QByteArray valuesFileBytes(const EditorState &state)
{
    return valuesFileBytes(state, state.DescFile);
}

QByteArray valuesFileBytes(const EditorState &state, const QString &descriptionLine)
{
    QString text = QLatin1String(kValuesFirstLine) + descriptionLine + QLatin1String("\r\n");
    // Only CVs 1 through kLastListedCV are considered, in ascending order, so the lines come out
    // sorted.
    for (int n = 1; n <= CVTable::kLastListedCV; ++n) {
        // CV 7 is the decoder's version and CV 8 its manufacturer: neither can be
        // written back to a decoder.
        if (n == 7 || n == 8)
            continue;
        const CVEntry &cv = state.table[n];
        // A CV without CVText is skipped as not defined by the description, and a value text that
        // is not a number is skipped too.
        if (cv.CVText.isEmpty() || !numbertext::isNumber(cv.CVValText))
            continue;
        // The value text is trimmed: CV 29 with the text " 6" gives the line CV29:6.
        text += kCVPrefix + QString::number(n) + QLatin1Char(':') + cv.CVValText.trimmed() +
                QLatin1String("\r\n");
    }
    // The text is encoded only here, where a character Windows-1252 lacks becomes "?", which is
    // why the description line is checked beforehand.
    return toCp1252(text);
}

bool fileExists(const QString &path)
{
    return canOpen(path);
}

namespace {

bool cp1252Holds(const QString &text)
{
    // True when a round trip through Windows-1252 gives back the same text, so no character was
    // turned into "?".
    return fromCp1252(toCp1252(text)) == text;
}

} // namespace

std::optional<QString> storableDescriptionPath(const QString &descFile, const QString &valuesPath,
                                               const QString &appDir)
{
    // The full path is kept whenever it can be encoded; only otherwise does the bare name stand
    // in.
    if (cp1252Holds(descFile))
        return descFile;
    const QString name = QFileInfo(descFile).fileName();
    if (name.isEmpty() || !cp1252Holds(name))
        return std::nullopt;
    const QString found = findDescription(name, QFileInfo(valuesPath).absolutePath(), appDir);
    // The name is stored only when loading would find this very file: the canonical paths of the
    // found file and descFile must match, so a different file of the same name earlier in the
    // search is not taken.
    if (found.isEmpty() ||
        QFileInfo(found).canonicalFilePath() != QFileInfo(descFile).canonicalFilePath())
        return std::nullopt;
    return name;
}

ValuesSave saveValuesFile(const QString &path, const EditorState &state)
{
    ValuesSave result;
    const std::optional<QString> descriptionLine =
        storableDescriptionPath(state.DescFile, path, state.AppDir);
    if (!descriptionLine) {
        result.pathNotStorable = true;
        result.error = QStringLiteral("the description's path cannot be written in Windows-1252");
        return result;
    }
    const QByteArray bytes = valuesFileBytes(state, *descriptionLine);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so the old file
    // stays whole through every failure below.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = file.errorString();
        return result;
    }
    if (file.write(bytes) != bytes.size()) {
        result.error = file.errorString();
        // The temporary file is discarded, and commit is never reached.
        file.cancelWriting();
        return result;
    }
    if (!file.commit()) {
        result.error = file.errorString();
        return result;
    }
    result.ok = true;
    return result;
}

ValuesFile parseValuesFile(QIODevice &device)
{
    ValuesFile result;
    const QStringList lines = readLines(device).lines;
    // With no lines, or a first line that lacks the five equals signs, valid stays false and no
    // values are read.
    if (lines.isEmpty() || !lines.front().startsWith(QLatin1String(kValuesFirstLine)))
        return result;
    result.valid = true;
    // Everything after the five equals signs, untrimmed, is taken as the description path.
    result.descriptionPath = lines.front().mid(5);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString &line = lines[i];
        if (!line.startsWith(kCVPrefix))
            continue;
        // "CV29:6" gives the parts "29" and "6"; any further ":"-parts after the second are
        // ignored.
        const QStringList parts = line.mid(kCVPrefix.size()).split(QLatin1Char(':'));
        if (parts.size() < 2)
            continue;
        const std::optional<qint16> cv = numbertext::integerValue(parts[0]);
        const std::optional<qint16> value = numbertext::integerValue(parts[1]);
        // A line whose number or value is not an integer that fits 16 bits, or whose CV lies
        // outside the table, is dropped alone.
        if (!cv || !value || !CVTable::contains(*cv))
            continue;
        // Duplicates are kept in file order, so when loading applies them a later line for the
        // same CV wins.
        result.values.append({*cv, *value});
    }
    return result;
}

ValuesFile parseValuesFile(const QByteArray &bytes)
{
    // QBuffer needs a non-const QByteArray to point at, hence the copy, which lives only for this
    // call.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return parseValuesFile(buffer);
}

QString findDescription(const QString &written, const QString &valuesFolder, const QString &appDir)
{
    // A bare name (as a values file holds when its description's path could not
    // be written) is looked for beside the values file, not in the current folder.
    if (!written.isEmpty() && QFileInfo(written).isAbsolute() && canOpen(written))
        return written;
    // A path written on another system may use backslashes; the name is what
    // follows the last separator of either kind.
    const qsizetype cut =
        std::max(written.lastIndexOf(QLatin1Char('\\')), written.lastIndexOf(QLatin1Char('/')));
    // lastIndexOf gives -1 when there is no separator, so cut + 1 is 0 and the whole text is the
    // name; C:\Decoders\x.dec gives x.dec.
    const QString name = written.mid(cut + 1);
    // A path ending in a separator has no name and finds nothing.
    if (name.isEmpty())
        return {};
    QString found = sameNameIn(valuesFolder, name);
    if (found.isEmpty())
        found = sameNameIn(appDir, name);
    return found;
}

ValuesLoad loadValuesFile(const QString &path, EditorState &state)
{
    ValuesLoad result;
    // The values are cleared before anything is read, so even a failed load leaves the table
    // without the previous values.
    state.table.clearValues();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const ValuesFile values = parseValuesFile(file);
    file.close();
    // Both an unopenable file and a wrong first line leave the outcome at BadFile.
    if (!values.valid)
        return result;

    // The values file's own folder is searched before the application folder.
    result.descriptionPath =
        findDescription(values.descriptionPath, QFileInfo(path).absolutePath(), state.AppDir);
    if (result.descriptionPath.isEmpty()) {
        // The description is not loaded in this case; the table keeps the previous description
        // with its values cleared.
        result.outcome = ValuesLoad::DescriptionMissing;
        return result;
    }
    result.description = loadDescription(result.descriptionPath, state);
    result.outcome = ValuesLoad::Loaded;
    // The values are cleared again after the description load, and the curve points are zeroed, so
    // that only the file's values show.
    state.table.clearValues();
    std::fill(state.curve.points.begin(), state.curve.points.end(), 0.0);

    // Also values of CVs the description does not define are kept.
    for (const ValuesFile::Value &v : values.values) {
        // Every parsed CV passed CVTable::contains, so the index is within the table.
        CVEntry &cv = state.table[v.cv];
        cv.CVValText = QString::number(v.value);
        // A CV in the curve's category also moves its chart point to the value.
        if (cv.CVCategory == state.curve.CurveCategory)
            state.moveCurvePoint(v.cv, v.value);
    }
    // The address is derived only after all values are in, because it takes several CVs together.
    result.address = addressFromCVs(state.table);
    return result;
}

} // namespace zt::dekodo
