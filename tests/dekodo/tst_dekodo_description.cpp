// Decoder description files: every kind of line, absent and empty fields, the
// speed-curve bookkeeping and its preset line, the errors that end a load where
// it stands, code page and line ends, the default description by language and
// the manufacturer list.
#include "dekodo/core/appdir.h"
#include "dekodo/core/cvview.h"
#include "dekodo/core/description.h"
#include "dekodo/core/textfile.h"
#include "dekodo/core/values.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace zt::dekodo;

namespace {

// Turns one CVEntry member into text for a comparison; "value" reads CVValText, the preset shown
// for the CV, and an unknown field name returns a marker that names it, so a mistyped row fails
// its QCOMPARE visibly instead of matching by chance.
QString cvField(const CVEntry &cv, const QString &field)
{
    if (field == QLatin1String("min"))
        return QString::number(cv.CVMin);
    if (field == QLatin1String("max"))
        return QString::number(cv.CVMax);
    if (field == QLatin1String("nobits"))
        return QString::number(cv.CVNoBits);
    if (field == QLatin1String("cat"))
        return QString::number(cv.CVCategory);
    if (field == QLatin1String("default"))
        return QString::number(cv.CVDefault);
    if (field == QLatin1String("name"))
        return cv.CVName;
    if (field == QLatin1String("text"))
        return cv.CVText;
    if (field == QLatin1String("value"))
        return cv.CVValText;
    return QStringLiteral("<unknown field %1>").arg(field);
}

// What a row expects, as "key=value": "cv29.default", "cat3", "decoder", "vemo",
// "curve" (category count max first), "listed" (the CVs of the categories view).
QString probe(const EditorState &state, const QString &key)
{
    if (key == QLatin1String("decoder"))
        return state.DecoderName;
    if (key == QLatin1String("vemo"))
        return state.MDVemo ? QStringLiteral("1") : QStringLiteral("0");
    // Four numbers in the order category, count, maximum, first CV; curveFile(7, 67, 28, 255)
    // yields "7 28 255 67", and a table without a curve reads "-1 0 255 -1".
    if (key == QLatin1String("curve")) {
        const CurveState &c = state.curve;
        return QStringLiteral("%1 %2 %3 %4")
            .arg(c.CurveCategory)
            .arg(c.CurveCount)
            .arg(c.CurveMax)
            .arg(c.CurveFirstCV);
    }
    // Walks the categories tree in display order and keeps only nodes whose tag maps to a positive
    // CV number, so "listed=" with nothing after it means no CV appears at all.
    if (key == QLatin1String("listed")) {
        QStringList listed;
        for (const TreeNode &node : buildTree(state, {})) {
            if (const int n = cvOfTag(node.tag); n > 0)
                listed.append(QString::number(n));
        }
        return listed.join(QLatin1Char(' '));
    }
    // Reached only after "curve" failed, so "cat3" reads CategoryName[3]; a suffix that is not a
    // number parses as 0 and reads category 0.
    if (key.startsWith(QLatin1String("cat")))
        return state.CategoryName[key.mid(3).toUInt()];
    // For "cv29.default" the number is the text between index 2 and the dot ("29"), and the field
    // is what follows the dot ("default").
    if (key.startsWith(QLatin1String("cv"))) {
        const qsizetype dot = key.indexOf(QLatin1Char('.'));
        return cvField(state.table[key.mid(2, dot - 2).toInt()], key.mid(dot + 1));
    }
    return QStringLiteral("<unknown key %1>").arg(key);
}

// Builds a description whose G category holds count CVs from first, each with limits 0..max and
// the bit display on; the "Step" line after each gives every CV a text, since a CV without any
// text line is left out of the tree.
QByteArray curveFile(int category, int first, int count, int max)
{
    QByteArray file = "*****LCurve\r\n+++++" + QByteArray::number(category) + ",Speed curve,G\r\n";
    for (int n = first; n < first + count; ++n) {
        file += "#####" + QByteArray::number(n) + ",0," + QByteArray::number(max) + ",1," +
                QByteArray::number(category) + "\r\nStep\r\n";
    }
    return file;
}

} // namespace

class TestDekodoDescription : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // vemoBefore presets MDVemo so a row can show whether the header changes it; stop and line are
    // the expected end code and the file line where loading ended (0 when it ran to the end);
    // expected holds probe keys with their values.
    void loadsLines_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("vemoBefore");
        QTest::addColumn<int>("stop");
        QTest::addColumn<int>("line");
        QTest::addColumn<QStringList>("expected");

        const int none = DescriptionLoad::None;
        // The flag is the sixth character and the name starts at the seventh, so "*****LDecoder
        // X-1" gives flag L and name "Decoder X-1".
        QTest::newRow("header L: Vemo numbering, name from character 7")
            << QByteArray("*****LDecoder X-1\r\n") << false << none << 0
            << QStringList{"decoder=Decoder X-1", "vemo=1"};
        QTest::newRow("header lower-case l") << QByteArray("*****lDecoder\r\n") << false << none
                                             << 0 << QStringList{"decoder=Decoder", "vemo=1"};
        QTest::newRow("header blank switches the numbering off")
            << QByteArray("***** Decoder\r\n") << true << none << 0
            << QStringList{"decoder=Decoder", "vemo=0"};
        // A flag other than L, l or a blank leaves MDVemo as it was, which this row and the next
        // check from both starting values.
        QTest::newRow("header other flag leaves the numbering, name still from 7")
            << QByteArray("*****XDecoder\r\n") << true << none << 0
            << QStringList{"decoder=Decoder", "vemo=1"};
        QTest::newRow("header other flag, numbering off stays off")
            << QByteArray("*****-Decoder\r\n") << false << none << 0
            << QStringList{"decoder=Decoder", "vemo=0"};
        QTest::newRow("header without flag or name")
            << QByteArray("*****\r\n") << true << none << 0 << QStringList{"decoder=", "vemo=1"};
        // "old" is the name loadsLines sets before the load, so it shows the name was not touched.
        QTest::newRow("no header leaves the decoder name")
            << QByteArray("+++++0,General\r\n#####1\r\nAddress\r\n") << false << none << 0
            << QStringList{"decoder=old", "listed=1"};

        // Empty fields keep the values a CV line starts with (0, 255, 0, 0), the name loses its
        // trailing blanks, and each text line is stored with a CR at its end.
        QTest::newRow("CV 29 with fields 1 to 4 empty")
            << QByteArray("+++++0,General\r\n#####29,,,,,6,Configuration  \r\nText\r\n") << false
            << none << 0
            << QStringList{"cv29.min=0",       "cv29.max=255",   "cv29.nobits=0",
                           "cv29.cat=0",       "cv29.default=6", "cv29.name=Configuration",
                           "cv29.text=Text\r", "listed=29"};
        // CV 5 gets no text line and stays out of the tree; CV 6 is followed by one empty line,
        // which stores "\r" and is enough to list it.
        QTest::newRow("CV with only its number, then another CV line: loaded, not listed")
            << QByteArray("+++++0,General\r\n#####5\r\n#####6\r\n\r\n") << false << none << 0
            << QStringList{"cv5.max=255", "cv5.default=-1", "cv5.text=", "cv6.text=\r", "listed=6"};
        QTest::newRow("all fields")
            << QByteArray("+++++2,Motor\r\n#####3,1,63,1,2,4, Accel \r\nline 1\r\nline 2\r\n")
            << false << none << 0
            << QStringList{"cv3.min=1",
                           "cv3.max=63",
                           "cv3.nobits=1",
                           "cv3.cat=2",
                           "cv3.default=4",
                           "cv3.name=Accel",
                           "cv3.text=line 1\rline 2\r",
                           "listed=3"};
        // A field holding only a blank is read as 0, unlike an empty field, so max drops from 255
        // to 0 here.
        QTest::newRow("a blank field counts as present: its value is 0")
            << QByteArray("#####5, , \r\n\r\n") << false << none << 0
            << QStringList{"cv5.min=0", "cv5.max=0"};
        // Worked cases: "2.5" gives 2 and "3.5" gives 4 (halves go to the even neighbour), "abc"
        // gives 0, "1e1" gives 10 and "12abc" keeps its leading 12.
        QTest::newRow("numbers: leading number, half to even, letters 0")
            << QByteArray("#####5,2.5,3.5,abc,1e1,12abc\r\n\r\n") << false << none << 0
            << QStringList{"cv5.min=2", "cv5.max=4", "cv5.nobits=0", "cv5.cat=10",
                           "cv5.default=12"};
        QTest::newRow("a later CV line empties the text of its CV")
            << QByteArray("#####5\r\nfirst\r\n#####5\r\nsecond\r\n") << false << none << 0
            << QStringList{"cv5.text=second\r"};
        QTest::newRow("text before any CV goes to CV 0")
            << QByteArray("intro\r\n#####1\r\n\r\n") << false << none << 0
            << QStringList{"cv0.text=intro\r"};
        // Both numbers are outside the range the categories view shows, so their entries are
        // filled but "listed=" stays empty.
        QTest::newRow("CV 0 and CV 2000 are stored, not listed")
            << QByteArray("+++++0,General\r\n#####0,1\r\nzero\r\n#####2000,2\r\nlast\r\n") << false
            << none << 0
            << QStringList{"cv0.min=1", "cv2000.min=2", "cv2000.text=last\r", "listed="};

        // With no CV line yet, the text is stored under the CV numbered like the category, here CV
        // 3.
        QTest::newRow("text after a category line goes to that number")
            << QByteArray("+++++3,Lights\r\nFront and rear\r\n") << false << none << 0
            << QStringList{"cat3=Lights", "cv3.text=Front and rear\r"};
        QTest::newRow("category name stored untrimmed")
            << QByteArray("+++++ 4 , Sound \r\n") << false << none << 0
            << QStringList{"cat4= Sound "};
        // Category 150 gets no name, yet its G flag still makes it the curve category.
        QTest::newRow("category outside 0..99 ignored, its G flag taken")
            << QByteArray("+++++150,Big,G\r\n") << false << none << 0
            << QStringList{"curve=150 0 255 -1"};
        QTest::newRow("G must follow the comma")
            << QByteArray("+++++7,Curve, G\r\n") << false << none << 0
            << QStringList{"cat7=Curve", "curve=-1 0 255 -1"};
        // Only the first character after the comma is tested, in either case, so "gauge" marks the
        // curve.
        QTest::newRow("lower-case g") << QByteArray("+++++7,Curve,gauge\r\n") << false << none << 0
                                      << QStringList{"curve=7 0 255 -1"};
        // CV 4 belongs to category 2, which has no name, so only CV 3 is listed.
        QTest::newRow("unnamed category: CVs hidden in the categories view")
            << QByteArray("+++++1,Named\r\n#####3,,,,1\r\n\r\n#####4,,,,2\r\n\r\n") << false << none
            << 0 << QStringList{"listed=3", "cat2="};

        // The preset rises over the 28 steps to the maximum (9, 18, …, 255), while CVs just
        // outside the curve keep "---".
        QTest::newRow("curve of 28 from CV 67: 9 .. 255")
            << curveFile(7, 67, 28, 255) << false << none << 0
            << QStringList{"curve=7 28 255 67", "cv67.value=9",   "cv68.value=18",
                           "cv94.value=255",    "cv66.value=---", "cv95.value=---"};
        QTest::newRow("curve of 7 with maximum 7: the first CV is 0")
            << curveFile(5, 10, 7, 7) << false << none << 0
            << QStringList{"curve=5 7 7 10", "cv10.value=0", "cv11.value=2", "cv16.value=7"};
        // The maximum comes from the curve CV read last (CV 69, max 63), and the first CV is the
        // lowest number even though it was read second.
        QTest::newRow("curve maximum from the last curve CV, first CV the lowest")
            << QByteArray("+++++7,Curve,G\r\n#####70,0,100,0,7\r\n\r\n#####69,0,63,0,7\r\n\r\n")
            << false << none << 0
            << QStringList{"curve=7 2 63 69", "cv69.value=31", "cv70.value=63"};
        // CV 70 falls in category 0 only by default; without an explicit category field it is not
        // counted as a curve CV.
        QTest::newRow("curve CV without category field is not counted")
            << QByteArray("+++++0,Curve,G\r\n#####70,0,100\r\n\r\n") << false << none << 0
            << QStringList{"curve=0 0 255 -1", "cv70.value=---"};
        QTest::newRow("curve CVs before the G line are not counted")
            << QByteArray("#####70,0,100,0,7\r\n\r\n+++++7,Curve,G\r\n") << false << none << 0
            << QStringList{"curve=7 0 255 -1"};

        const int outOfRange = DescriptionLoad::CVNumberOutOfRange;
        QTest::newRow("CV 2500 ends the load; what came before stays")
            << QByteArray("*****LName\r\n+++++0,General\r\n#####3\r\nx\r\n#####2500\r\n"
                          "#####4\r\ny\r\n")
            << false << outOfRange << 5
            << QStringList{"decoder=Name", "vemo=1", "cv3.text=x\r", "cv4.text=", "cat0=General"};
        QTest::newRow("negative CV number ends the load")
            << QByteArray("#####-1\r\n") << false << outOfRange << 1 << QStringList{};
        // The curve bookkeeping already counted CV 67, but the preset values are only written
        // after a full load, so CV 67 keeps "---".
        QTest::newRow("a load that ends early does not preset the curve")
            << QByteArray("+++++7,Curve,G\r\n#####67,,,,7\r\nx\r\n#####3000\r\n") << false
            << outOfRange << 4 << QStringList{"curve=7 1 255 67", "cv67.value=---"};

        const int tooLarge = DescriptionLoad::NumberTooLarge;
        QTest::newRow("CV number beyond 16 bits")
            << QByteArray("#####40000\r\n") << false << tooLarge << 1 << QStringList{};
        // 32767.5 rounds to 32768, one past the largest 16-bit value; CV 5 from the earlier lines
        // keeps its text.
        QTest::newRow("32767.5 rounds beyond 16 bits")
            << QByteArray("#####5\r\n\r\n#####6,32767.5\r\n") << false << tooLarge << 3
            << QStringList{"cv5.text=\r"};
        // The minimum before the bad field is stored; the fields after it and the name keep the
        // values a CV line starts with.
        QTest::newRow("maximum beyond 16 bits: earlier fields and defaults stay")
            << QByteArray("#####5,1,99999,1,3,4,Name\r\nx\r\n") << false << tooLarge << 1
            << QStringList{"cv5.min=1",      "cv5.max=255", "cv5.nobits=0", "cv5.cat=0",
                           "cv5.default=-1", "cv5.name=",   "cv5.text="};
        QTest::newRow("default beyond 16 bits") << QByteArray("#####5,,,,,-40000\r\n") << false
                                                << tooLarge << 1 << QStringList{"cv5.default=-1"};
        QTest::newRow("category number beyond 16 bits")
            << QByteArray("+++++1e10,Big\r\n") << false << tooLarge << 1 << QStringList{};
        QTest::newRow("category 0..99 without a name field")
            << QByteArray("+++++1,One\r\n+++++5\r\n+++++6,Six\r\n") << false
            << int(DescriptionLoad::CategoryWithoutName) << 2 << QStringList{"cat1=One", "cat6="};
        QTest::newRow("CV line without a number")
            << QByteArray("#####,1,2\r\n") << false << int(DescriptionLoad::CVNumberMissing) << 1
            << QStringList{};
        QTest::newRow("text for a category number beyond the table")
            << QByteArray("+++++3000,Far\r\ntext\r\n") << false
            << int(DescriptionLoad::TextOutsideTable) << 2 << QStringList{};
    }
    // Each row runs twice, once as written and once with LF-only line ends, and both runs must
    // stop at the same place with the same values.
    void loadsLines()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, vemoBefore);
        QFETCH(int, stop);
        QFETCH(int, line);
        QFETCH(QStringList, expected);

        // The name "old" lets header-less rows show that the decoder name survives a load.
        EditorState state;
        state.DecoderName = QStringLiteral("old");
        state.MDVemo = vemoBefore;
        const DescriptionLoad load = parseDescription(file, state);
        QCOMPARE(int(load.stop), stop);
        QCOMPARE(load.line, line);
        QCOMPARE(load.complete(), stop == DescriptionLoad::None);
        for (const QString &expectation : expected) {
            const qsizetype eq = expectation.indexOf(QLatin1Char('='));
            const QString key = expectation.left(eq);
            QCOMPARE(probe(state, key), expectation.mid(eq + 1));
        }
        // LF-only line ends read the same as CR LF.
        EditorState lf;
        lf.DecoderName = QStringLiteral("old");
        lf.MDVemo = vemoBefore;
        // The LF copy is compared with the CR LF result rather than the row, so the CR found at
        // the end of stored texts comes from the loader, not from the file.
        QByteArray lfFile = file;
        lfFile.replace("\r\n", "\n");
        const DescriptionLoad lfLoad = parseDescription(lfFile, lf);
        QCOMPARE(int(lfLoad.stop), stop);
        QCOMPARE(lfLoad.line, line);
        for (const QString &expectation : expected) {
            const QString key = expectation.left(expectation.indexOf(QLatin1Char('=')));
            QCOMPARE(probe(lf, key), probe(state, key));
        }
    }

    // A first load fills CV 5, category 1 and the curve; a second, unrelated load must clear all
    // of it.
    void everyLoadStartsFromAResetTable()
    {
        EditorState state;
        QVERIFY(parseDescription(QByteArray("+++++7,Curve,G\r\n+++++1,One\r\n#####5,1,2,1,7,3,"
                                            "Five\r\nx\r\n"),
                                 state)
                    .complete());
        // These writes mark entries inside and outside the range the reset covers, so the checks
        // below can tell which ones it touches.
        state.table[1500].CVText = QStringLiteral("kept");
        state.table[0].CVText = QStringLiteral("kept");
        state.table[5].CVValText = QStringLiteral("12");
        QVERIFY(parseDescription(QByteArray("#####6\r\n\r\n"), state).complete());
        const CVEntry &five = state.table[5];
        QCOMPARE(five.CVText, QString());
        QCOMPARE(five.CVName, QString());
        // After the reset the maximum is 0, not the 255 a CV line starts with, because CV 5 has no
        // line in the second file.
        QCOMPARE(five.CVMax, qint16(0));
        QCOMPARE(five.CVMin, qint16(0));
        QCOMPARE(five.CVNoBits, qint16(0));
        QCOMPARE(five.CVCategory, qint16(0));
        QCOMPARE(five.CVDefault, qint16(-1));
        QCOMPARE(five.CVValText, QStringLiteral("---"));
        QCOMPARE(five.CVLabel, QStringLiteral("CV5"));
        QCOMPARE(state.CategoryName[1], QString());
        QCOMPARE(probe(state, QStringLiteral("curve")), QStringLiteral("-1 0 255 -1"));
        // CV 0 and CVs above 1024 are not reset.
        QCOMPARE(state.table[1500].CVText, QStringLiteral("kept"));
        QCOMPARE(state.table[0].CVText, QStringLiteral("kept"));
    }

    // Random files built from boundary values; the fixed seed makes every run produce the same 300
    // files, so a failure can be reproduced.
    void anyLinesEndCleanly()
    {
        // Lines of every kind with fields that are numbers of any size, empty,
        // signs, fractions or text: a load ends, at the end or where it stops,
        // and what it stored can be listed and saved.
        QRandomGenerator random(20261213);
        // Pieces sit on both sides of the limits the loader checks (99/100, 1024, 2000/2001,
        // 32767/32768), plus signs, fractions, letters and bytes above 0x7F.
        const QList<QByteArray> pieces = {
            "",      " ",     "0",      "7",   "-1",  "99", "100", "255", "1024", "2000", "2001",
            "32767", "32768", "-32769", "1e9", "2.5", "G",  "g",   "abc", "\"",   "\x80", "\xff"};
        // Four asterisks and plain text are near misses that must be read as text lines.
        const QList<QByteArray> kinds = {"*****", "+++++", "#####", "", "****", "x"};
        for (int file = 0; file < 300; ++file) {
            QByteArray bytes;
            // bounded(1, 40) excludes its upper bound, so a file has 1 to 39 lines.
            const int lines = int(random.bounded(1, 40));
            for (int l = 0; l < lines; ++l) {
                bytes += kinds[random.bounded(kinds.size())];
                const int fields = int(random.bounded(0, 9));
                for (int f = 0; f < fields; ++f) {
                    if (f > 0)
                        bytes += ',';
                    bytes += pieces[random.bounded(pieces.size())];
                }
                bytes += random.bounded(2) ? "\r\n" : "\n";
            }
            EditorState state;
            const DescriptionLoad load = parseDescription(bytes, state);
            QVERIFY2(load.line >= 0 && load.line <= lines, bytes.constData());
            QCOMPARE(load.complete(), load.line == 0);
            if (load.complete())
                QCOMPARE(state.curve.points.size(),
                         qsizetype(std::max<int>(0, state.curve.CurveCount)));
            buildTree(state, {});
            // The tree is built a second time with MDKat cleared, so both view modes must cope
            // with whatever the load stored.
            state.MDKat = false;
            buildTree(state, {});
            // Whatever was stored must survive saving as a values file and parsing that file back.
            QVERIFY(parseValuesFile(valuesFileBytes(state)).valid);
        }
    }

    // The expected strings hold the Windows-1252 reading of the high bytes, such as 0x80 for the
    // euro sign and 0xDF for ß.
    void readsWindows1252()
    {
        EditorState state;
        QVERIFY(parseDescription(QByteArray("*****LStra\xdf"
                                            "e \x80 \x93x\x94\r\n#####5,,,,,,\xc4"
                                            "nderung\r\n\xe9t\xe9\r\n"),
                                 state)
                    .complete());
        QCOMPARE(state.DecoderName, QStringLiteral("Straße € “x”"));
        QCOMPARE(state.table[5].CVName, QStringLiteral("Änderung"));
        QCOMPARE(state.table[5].CVText, QStringLiteral("été\r"));
        // Every byte survives decoding and encoding, also the five the code page leaves out.
        QByteArray all;
        // All 256 byte values must round-trip, so the five bytes without a character in the code
        // page are not lost on save.
        for (int b = 0; b < 256; ++b)
            all.append(char(b));
        QCOMPARE(toCp1252(fromCp1252(all)), all);
        // A character with no place in the code page is written as '?', while € maps back to 0x80.
        QCOMPARE(toCp1252(QStringLiteral("€ Ω")), QByteArray("\x80 ?"));
    }

    void endsAtTheSizeLimit()
    {
        // 17 lines of 1 MiB: the 17th crosses the limit and is not read.
        const QByteArray line = QByteArray(1024 * 1024 - 2, 'x') + "\r\n";
        QByteArray file = "#####5\r\n";
        for (int i = 0; i < 17; ++i)
            file += line;
        EditorState state;
        const DescriptionLoad load = parseDescription(file, state);
        QCOMPARE(int(load.stop), int(DescriptionLoad::FileTooLarge));
        QCOMPARE(load.line, 17);
        QCOMPARE(state.table[5].CVText.size(), 15 * (line.size() - 1));
    }

    // DescFile records the path even when opening fails, and a failed open still resets the CV
    // table but leaves the decoder name.
    void loadsByPath()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("d.dec"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("*****LFrom file\r\n#####3,,,,,,Three\r\n\r\n");
        file.close();

        EditorState state;
        state.table[9].CVText = QStringLiteral("before");
        DescriptionLoad load = loadDescription(path, state);
        QVERIFY(load.complete());
        QCOMPARE(state.DescFile, path);
        QCOMPARE(state.DecoderName, QStringLiteral("From file"));
        QCOMPARE(state.table[3].CVName, QStringLiteral("Three"));

        // A file that cannot be opened leaves the table reset and says why.
        const QString missing = dir.filePath(QStringLiteral("missing.dec"));
        load = loadDescription(missing, state);
        QCOMPARE(int(load.stop), int(DescriptionLoad::CannotOpen));
        QVERIFY(!load.detail.isEmpty());
        QCOMPARE(state.DescFile, missing);
        QCOMPARE(state.table[3].CVText, QString());
        QCOMPARE(state.DecoderName, QStringLiteral("From file"));
    }

    // Language bases are multiples of 100; 600 and any other value fall back to the German file.
    void choosesTheDefaultByLanguage_data()
    {
        QTest::addColumn<int>("langBase");
        QTest::addColumn<QString>("name");
        QTest::newRow("German") << 0 << "STANDARD_DE.DEC";
        QTest::newRow("English") << 100 << "STANDARD_EN.DEC";
        QTest::newRow("French") << 200 << "STANDARD_FR.DEC";
        QTest::newRow("Dutch") << 300 << "STANDARD_NL.DEC";
        QTest::newRow("Italian") << 400 << "STANDARD_IT.DEC";
        QTest::newRow("Spanish") << 500 << "STANDARD_ES.DEC";
        QTest::newRow("600 falls back to German") << 600 << "STANDARD_DE.DEC";
        QTest::newRow("unknown") << 99 << "STANDARD_DE.DEC";
    }
    // The name's characters 9 and 10 are the language code ("EN" in "STANDARD_EN.DEC"), which each
    // file written here carries as its decoder name, so the check proves the right file was read.
    void choosesTheDefaultByLanguage()
    {
        QFETCH(int, langBase);
        QFETCH(QString, name);
        QCOMPARE(defaultDescriptionName(langBase), name);

        // The file is taken from AppDir, which $ZT_DATA_DIR names.
        QTemporaryDir dir;
        for (const char *lang : {"DE", "EN", "FR", "NL", "IT", "ES"}) {
            QFile file(dir.filePath(QStringLiteral("STANDARD_%1.DEC").arg(QLatin1String(lang))));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("*****L") + lang + "\r\n");
        }
        // The variable is set only around the appDir call and unset straight after, so later tests
        // see no override; appDir returns the directory with a trailing slash.
        qputenv("ZT_DATA_DIR", dir.path().toLocal8Bit());
        const QString app = appDir();
        qunsetenv("ZT_DATA_DIR");
        QCOMPARE(app, dir.path() + QLatin1Char('/'));
        EditorState state;
        QVERIFY(loadDescription(app + defaultDescriptionName(langBase), state).complete());
        QCOMPARE(state.DecoderName, name.mid(9, 2));
    }

    // Depends on ZT_BIN_DIR naming the build's bin directory; canonical paths make links and ".."
    // parts compare equal.
    void findsTheBuildTreesData()
    {
        // Without $ZT_DATA_DIR the programs in the build tree find the copy of the
        // data beside them.
        qunsetenv("ZT_DATA_DIR");
        const QString app = appDir();
        QVERIFY2(QFileInfo(app).isDir(), qPrintable(app));
        QCOMPARE(QDir(app).canonicalPath(),
                 QDir(qEnvironmentVariable("ZT_BIN_DIR") + QLatin1String("/../share/zt-usb"))
                     .canonicalPath());
    }

    // Checks each default description present under appDir: it must load whole with a header and
    // give a non-empty tree; then the maker list must yield at least one name.
    void defaultDescriptionsLoadWhole()
    {
        const QDir app(appDir());
        int found = 0;
        for (const char *lang : {"DE", "EN", "FR", "NL", "IT", "ES"}) {
            const QString path =
                app.filePath(QStringLiteral("STANDARD_%1.DEC").arg(QLatin1String(lang)));
            if (!QFileInfo::exists(path))
                continue;
            ++found;
            EditorState state;
            const DescriptionLoad load = loadDescription(path, state);
            QVERIFY2(load.complete(), qPrintable(path + QLatin1String(": ") + load.reason()));
            QVERIFY2(load.headerSeen, qPrintable(path));
            QVERIFY2(!buildTree(state, {}).isEmpty(), qPrintable(path));
        }
        // A tree without any of the files is skipped; a tree with some must have all six.
        if (found == 0)
            QSKIP("no default descriptions in this tree");
        QCOMPARE(found, 6);
        EditorState makers;
        QVERIFY(readMakerList(app.filePath(QStringLiteral("Hersteller.lst")), makers));
        QVERIFY(std::any_of(makers.MakerName.begin(), makers.MakerName.end(),
                            [](const QString &name) { return !name.isEmpty(); }));
    }

    // Reads from a QBuffer: ids 257, -1 and 99999 and a line without a comma are dropped, an
    // LF-only line and a last line without a line end are read, names are trimmed and cut at a
    // second comma.
    void readsTheMakerList()
    {
        EditorState state;
        QByteArray list = "1,Vemo\r\n97, Doehler & Haass \r\n257,Too big\r\n-1,Negative\r\n"
                          "no comma\r\n256,Last\n99999,Overflow\r\n5,Name, Inc.\r\n0,Zero";
        QBuffer buffer(&list);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QVERIFY(readMakerList(buffer, state));
        QCOMPARE(state.MakerName[1], QStringLiteral("Vemo"));
        QCOMPARE(state.MakerName[97], QStringLiteral("Doehler & Haass"));
        QCOMPARE(state.MakerName[256], QStringLiteral("Last"));
        QCOMPARE(state.MakerName[5], QStringLiteral("Name"));
        QCOMPARE(state.MakerName[0], QStringLiteral("Zero"));
        QCOMPARE(state.MakerName[2], QString());
        // A path that cannot be opened returns false and leaves the names already read in place.
        QVERIFY(!readMakerList(QStringLiteral("/nonexistent/Hersteller.lst"), state));
        QCOMPARE(state.MakerName[1], QStringLiteral("Vemo"));
    }
};

QTEST_GUILESS_MAIN(TestDekodoDescription)
#include "tst_dekodo_description.moc"
