// The editor's fuzz targets: decoder description files and values files.
#include "dekodo/core/cvview.h"
#include "dekodo/core/description.h"
#include "dekodo/core/show.h"
#include "dekodo/core/textfile.h"
#include "dekodo/core/values.h"
#include "shared/numbertext.h"
#include "tests/fuzz/fuzzing.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <memory>

namespace zt {

using namespace dekodo;

namespace {

bool sameEntry(const CVEntry &a, const CVEntry &b)
{
    return a.CVLabel == b.CVLabel && a.CVText == b.CVText && a.CVName == b.CVName &&
           a.CVDefault == b.CVDefault && a.CVValText == b.CVValText && a.CVMax == b.CVMax &&
           a.CVMin == b.CVMin && a.CVNoBits == b.CVNoBits && a.CVCategory == b.CVCategory;
}

bool sameLoad(const DescriptionLoad &a, const DescriptionLoad &b)
{
    return a.stop == b.stop && a.line == b.line && a.headerSeen == b.headerSeen &&
           a.vemoNumbering == b.vemoNumbering;
}

bool sameState(const EditorState &a, const EditorState &b)
{
    if (a.DecoderName != b.DecoderName || a.MDVemo != b.MDVemo || a.CategoryName != b.CategoryName)
        return false;
    const CurveState &x = a.curve;
    const CurveState &y = b.curve;
    if (x.CurveCategory != y.CurveCategory || x.CurveCount != y.CurveCount ||
        x.CurveMax != y.CurveMax || x.CurveFirstCV != y.CurveFirstCV || x.points != y.points)
        return false;
    for (int n = 0; n <= CVTable::kLastCV; ++n)
        if (!sameEntry(a.table[n], b.table[n]))
            return false;
    return true;
}

// LF-only line ends made CR LF; a CR LF already there stays.
QByteArray withCrLf(const QByteArray &bytes)
{
    QByteArray out;
    // The worst case is an input of only LFs, so two bytes per input byte is enough: "\n\n" (2
    // bytes) becomes "\r\n\r\n" (4 bytes).
    out.reserve(bytes.size() * 2);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // The i == 0 test keeps bytes[-1] from being read, and a leading LF gets its CR like any
        // other.
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            out += '\r';
        out += bytes[i];
    }
    return out;
}

QTemporaryDir &scratchFolder()
{
    // Created once per process, in /dev/shm when that folder exists and in the system temp folder
    // otherwise. QTemporaryDir removes it again when the process ends.
    static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
                                    ? QStringLiteral("/dev/shm/zt-fuzz-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/zt-fuzz-XXXXXX"));
    // Checked on every call, so a folder that could not be made aborts the run before any file is
    // written into it.
    if (!folder.isValid())
        fuzzPropertyFailed("a temporary folder", __FILE__, __LINE__);
    return folder;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure, the same as a failed open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fuzzPropertyFailed("a scratch file can be written", __FILE__, __LINE__);
}

} // namespace

int fuzzDescription(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    // The first byte holds flags. Bit 0 sets PomMode here, and fuzzValues uses the same byte
    // modulo 8 to pick a curve maximum. The remaining bytes are the file itself.
    const quint8 flags = input.byte();
    const QByteArray content = input.rest();

    auto state = std::make_unique<EditorState>();
    state->PomMode = flags & 1;
    const DescriptionLoad load = parseDescription(content, *state);
    // A load counts as complete exactly when its line number is 0. Parsing bytes in memory must
    // never report an open failure or an oversized file.
    ZT_FUZZ_CHECK(load.complete() == (load.line == 0));
    ZT_FUZZ_CHECK(load.stop != DescriptionLoad::CannotOpen &&
                  load.stop != DescriptionLoad::FileTooLarge);

    // Files with LF-only line ends read the same as with CR LF.
    auto crlf = std::make_unique<EditorState>();
    // Both states get the same PomMode, so line ends are the only difference between the two
    // parses.
    crlf->PomMode = state->PomMode;
    const DescriptionLoad crlfLoad = parseDescription(withCrLf(content), *crlf);
    ZT_FUZZ_CHECK(sameLoad(load, crlfLoad));
    ZT_FUZZ_CHECK(sameState(*state, *crlf));

    // The speed curve after a complete load: one point per curve CV, each on the
    // chart's scale, and every curve CV in the table showing a number.
    const CurveState &curve = state->curve;
    ZT_FUZZ_CHECK(curve.CurveCount >= 0);
    if (load.complete()) {
        ZT_FUZZ_CHECK(curve.points.size() == curve.CurveCount);
        for (int i = 0; i < curve.CurveCount; ++i) {
            // The 1e-9 allows for floating-point rounding at the top of the 0..255 scale.
            ZT_FUZZ_CHECK(curve.points[i] > 0 && curve.points[i] <= 255.0 + 1e-9);
            const int n = curve.CurveFirstCV + i;
            // Curve CVs that lie past the table are not checked.
            if (CVTable::contains(n))
                ZT_FUZZ_CHECK(numbertext::isNumber(state->table[n].CVValText));
        }
    }

    // What the tree and the command line make of it.
    for (const bool categories : {true, false}) {
        // The tree is built once with categories and once without, and both trees must pass.
        state->MDKat = categories;
        for (const TreeNode &node : buildTree(*state, QStringLiteral("All CVs"))) {
            // Nodes with any other image are skipped. For the rest, the tag must name a listed CV
            // that has text.
            if (node.image != 3)
                continue;
            const int n = cvOfTag(node.tag);
            ZT_FUZZ_CHECK(n >= 1 && n <= CVTable::kLastListedCV);
            ZT_FUZZ_CHECK(!state->table[n].CVText.isEmpty());
        }
    }
    // The CSV result is thrown away. The call runs only so the export goes over every parsed
    // state.
    descriptionCsv(*state);
    return 0;
}

int fuzzValues(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const quint8 flags = input.byte();
    const QByteArray content = input.rest();

    const ValuesFile file = parseValuesFile(content);
    const QStringList lines = splitLines(content);
    // A file is valid exactly when its first line starts with kValuesFirstLine. An empty input has
    // no lines and must be invalid.
    const bool firstLineMarked =
        !lines.isEmpty() && lines.front().startsWith(QLatin1String(kValuesFirstLine));
    ZT_FUZZ_CHECK(file.valid == firstLineMarked);
    if (!file.valid)
        return 0;

    // Saved and loaded again, the values are the same: the last value of each
    // CV that is saved at all (1..1024 but 7 and 8), in ascending order.
    QMap<int, qint16> expected;
    // Keying by CV makes the last duplicate win, and QMap iterates in ascending order. For
    // example, (5,3),(2,9),(5,4),(7,1) gives {2:9, 5:4}, because 7 is left out.
    for (const ValuesFile::Value &v : file.values) {
        ZT_FUZZ_CHECK(CVTable::contains(v.cv));
        if (v.cv >= 1 && v.cv <= CVTable::kLastListedCV && v.cv != 7 && v.cv != 8)
            expected[v.cv] = v.value;
    }
    auto state = std::make_unique<EditorState>();
    state->DescFile = file.descriptionPath;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        state->table[it.key()].CVText = QStringLiteral("\r");
        state->table[it.key()].CVValText = QString::number(it.value());
    }
    // The expected values are saved to bytes and parsed again without touching disk.
    const ValuesFile again = parseValuesFile(valuesFileBytes(*state));
    ZT_FUZZ_CHECK(again.valid && again.descriptionPath == file.descriptionPath);
    ZT_FUZZ_CHECK(again.values.size() == expected.size());
    // The sizes were already checked equal, so this iterator never passes the end of expected.
    auto want = expected.cbegin();
    for (const ValuesFile::Value &v : again.values) {
        ZT_FUZZ_CHECK(v.cv == want.key() && v.value == want.value());
        ++want;
    }

    // The whole load, from files: a description with a speed curve whose largest
    // value comes from the input, then the values into it.
    const QDir folder(scratchFolder().path());
    const QString description = folder.filePath(QStringLiteral("fuzz.dec"));
    // One of eight maxima is picked by the flags, including 0, a negative value and values above
    // 255. The load below must succeed for each of them.
    const int curveMax = std::array{0, 7, 255, 31, -5, 1000, 1, 127}[flags % 8];
    // The description uses CR LF lines: four plain CVs, then CVs 67..70, each with curveMax as its
    // third field.
    QByteArray dec = "*****LFuzz decoder\r\n+++++1,Basics\r\n+++++7,Curve,G\r\n";
    for (const int cv : {1, 17, 18, 29})
        dec += "#####" + QByteArray::number(cv) + ",0,255,0,1\r\n\r\n";
    for (int cv = 67; cv <= 70; ++cv)
        dec += "#####" + QByteArray::number(cv) + ",0," + QByteArray::number(curveMax) +
               ",1,7\r\nStep\r\n";
    writeFile(description, dec);
    const QString valuesPath = folder.filePath(QStringLiteral("fuzz.val"));
    // The input's first line is replaced by one naming the written description. Without any LF,
    // only that line is written.
    const qsizetype firstEnd = content.indexOf('\n');
    writeFile(valuesPath, "=====" + description.toLocal8Bit() + "\r\n" +
                              (firstEnd < 0 ? QByteArray() : content.mid(firstEnd + 1)));

    auto loaded = std::make_unique<EditorState>();
    const ValuesLoad load = loadValuesFile(valuesPath, *loaded);
    ZT_FUZZ_CHECK(load.outcome == ValuesLoad::Loaded && load.description.complete());
    // Unlike expected, this keeps every CV read, 7 and 8 included, and compares each with the
    // loaded table's text.
    QMap<int, qint16> last;
    for (const ValuesFile::Value &v : file.values)
        last[v.cv] = v.value;
    for (auto it = last.cbegin(); it != last.cend(); ++it)
        ZT_FUZZ_CHECK(loaded->table[it.key()].CVValText == QString::number(it.value()));
    // An address is only present for some files, but when present it must be numeric text.
    if (load.address)
        ZT_FUZZ_CHECK(numbertext::isNumber(*load.address));
    return 0;
}

} // namespace zt
