// Decoder values files: what is written and what is left out, the reader's
// checks, the description loaded first, the values, curve points and address,
// the search for a description named by a path from another system, and a save
// that replaces the old file only when the new one is complete.
#include "dekodo/core/description.h"
#include "dekodo/core/values.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace zt::dekodo;

namespace {

// Description text shared by most tests; it defines CVs 1, 2, 3, 7, 8, 17, 18, 29, 30, 67 and 68,
// so any other CV number, such as 40, is one the description does not know.
const QByteArray kDescription = "*****LTest decoder\r\n"
                                "+++++0,General\r\n"
                                "+++++7,Speed curve,G\r\n"
                                "#####1,1,127,1,0,3,Address\r\n\r\n"
                                "#####2\r\n\r\n"
                                "#####3\r\n\r\n"
                                "#####7\r\n\r\n"
                                "#####8\r\n\r\n"
                                "#####17\r\n\r\n"
                                "#####18\r\n\r\n"
                                "#####29\r\n\r\n"
                                "#####30\r\n"
                                "#####67,0,255,1,7\r\n\r\n"
                                "#####68,0,255,1,7\r\n\r\n";

// Returns a fixed marker instead of empty bytes when the file cannot be opened, so a comparison
// against expected file contents fails visibly instead of possibly matching an empty expectation.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

// Aborts the whole run with qFatal when the file cannot be opened or is written short, because
// every later check would otherwise read stale or partial data.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

class TestDekodoValues : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Absolute path of the description written once in initTestCase; values files written by the
    // tests name this path on their first line.
    QString m_description;

    // All per-test files go into the one temporary folder, so names such as "address.val" are
    // overwritten from one data row to the next.
    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_description = path(QStringLiteral("Test.dec"));
        write(m_description, kDescription);
    }

    // The expected bytes show what the writer keeps: the "=====" line with the description path,
    // then only CVs the description defines that hold a number. "Err" on CV 3 is dropped, CV 40 is
    // dropped, and CVs 7 and 8 are absent even though they hold numbers.
    void writesNumbersOfDefinedCVsOnly()
    {
        EditorState state;
        QVERIFY(loadDescription(m_description, state).complete());
        state.table[1].CVValText = QStringLiteral("3");
        state.table[2].CVValText = QStringLiteral("0");
        state.table[3].CVValText = QStringLiteral("Err");
        state.table[7].CVValText = QStringLiteral("12");
        state.table[8].CVValText = QStringLiteral("97");
        state.table[17].CVValText = QStringLiteral("195");
        state.table[29].CVValText = QStringLiteral("38");
        state.table[30].CVValText = QStringLiteral("5"); // defined without text: not listed
        state.table[40].CVValText = QStringLiteral("9"); // not in the description
        // A non-integer text such as "2.5" is written as it stands, not rounded.
        state.table[68].CVValText = QStringLiteral("2.5");
        // CV 18 shows "---"; CV 67 shows its preset curve value.
        QCOMPARE(valuesFileBytes(state),
                 "=====" + m_description.toLocal8Bit() +
                     "\r\nCV1:3\r\nCV2:0\r\nCV17:195\r\nCV29:38\r\nCV67:127\r\nCV68:2.5\r\n");
    }

    // Loading into a state that holds a different decoder name shows that the name, the
    // description path and every listed CV come from the file and its description, not from what
    // was in memory before.
    void roundTrip()
    {
        EditorState saved;
        // The values file names the description by its absolute path, so AppDir is not needed to
        // find it on reload.
        saved.AppDir = path(QStringLiteral("app/"));
        QVERIFY(loadDescription(m_description, saved).complete());
        const QList<std::pair<int, QString>> values = {{1, "3"},    {2, "0"},    {3, "255"},
                                                       {17, "195"}, {18, "232"}, {29, "38"},
                                                       {67, "10"},  {68, "200"}};
        for (const auto &[n, v] : values)
            saved.table[n].CVValText = v;
        const QString file = path(QStringLiteral("round.val"));
        const ValuesSave save = saveValuesFile(file, saved);
        QVERIFY2(save.ok, qPrintable(save.error));

        EditorState loaded;
        loaded.DecoderName = QStringLiteral("other");
        const ValuesLoad load = loadValuesFile(file, loaded);
        QCOMPARE(int(load.outcome), int(ValuesLoad::Loaded));
        QVERIFY(load.description.complete());
        QCOMPARE(load.descriptionPath, m_description);
        QCOMPARE(loaded.DescFile, m_description);
        QCOMPARE(loaded.DecoderName, QStringLiteral("Test decoder"));
        // Compares every CV up to kLastListedCV, so CVs that were never written must also come
        // back with the same text as before the save.
        for (int n = 1; n <= CVTable::kLastListedCV; ++n)
            QCOMPARE(loaded.table[n].CVValText, saved.table[n].CVValText);
        // The curve points follow the loaded values, on the chart's 0..255 scale.
        QCOMPARE(loaded.curve.points.size(), 2);
        QCOMPARE(loaded.curve.points[0], 10.0);
        QCOMPARE(loaded.curve.points[1], 200.0);
        // With CV 29 = 38 (bit value 32 set) the address comes from CVs 17 and 18, matching the
        // DCC long-address rule: (195 - 192) * 256 + 232 = 1000.
        QCOMPARE(load.address, std::optional<QString>(QStringLiteral("1000")));
        // Saving what was loaded gives the same file.
        QCOMPARE(valuesFileBytes(loaded), readAll(file));
    }

    // Each row feeds raw lines after a valid first line and lists the CV numbers and values the
    // parser should keep, in file order.
    void readsLines_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QList<int>>("cvs");
        QTest::addColumn<QList<int>>("values");
        QTest::newRow("plain") << QByteArray("CV1:3\r\nCV29:6\r\n") << QList<int>{1, 29}
                               << QList<int>{3, 6};
        QTest::newRow("a value without a number is 0")
            << QByteArray("CV3:abc\r\n") << QList<int>{3} << QList<int>{0};
        // "CV 3: 5x" shows that spaces after "CV" and after the colon are skipped and reading
        // stops at the first non-digit; 2.5 rounds to 2 and 3.5 to 4, and a bare "\n" still ends a
        // line.
        QTest::newRow("leading numbers, half to even")
            << QByteArray("CV 3: 5x\r\nCV4:2.5\r\nCV5:3.5\n") << QList<int>{3, 4, 5}
            << QList<int>{5, 2, 4};
        QTest::newRow("further parts ignored")
            << QByteArray("CV3:5:7\r\n") << QList<int>{3} << QList<int>{5};
        // A line counts only if it starts exactly with upper-case "CV" at the first column and has
        // a colon; lower case, leading space, a missing colon, empty lines, comments and prefixes
        // are all ignored without making the file invalid.
        QTest::newRow("lines that do not count")
            << QByteArray("cv3:5\r\n CV3:5\r\nCV3\r\n\r\n# CV3:5\r\nXCV3:5\r\n") << QList<int>{}
            << QList<int>{};
        // CV 0 and CV 2000 are the accepted ends of the range; 40000 is above the signed 16-bit
        // limit of 32767, so that line is skipped.
        QTest::newRow("CV outside 0..2000 or numbers beyond 16 bits skipped")
            << QByteArray("CV2500:1\r\nCV-1:1\r\nCV99999:1\r\nCV3:40000\r\nCV0:1\r\nCV2000:2\r\n")
            << QList<int>{0, 2000} << QList<int>{1, 2};
    }
    void readsLines()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QList<int>, cvs);
        QFETCH(QList<int>, values);
        // The Windows-style path on the first line is returned unchanged; parsing alone does not
        // look for the file.
        const ValuesFile file = parseValuesFile("=====C:\\x.dec\r\n" + lines);
        QVERIFY(file.valid);
        QCOMPARE(file.descriptionPath, QStringLiteral("C:\\x.dec"));
        QList<int> readCvs;
        QList<int> readValues;
        for (const ValuesFile::Value &v : file.values) {
            readCvs.append(v.cv);
            readValues.append(v.value);
        }
        QCOMPARE(readCvs, cvs);
        QCOMPARE(readValues, values);
    }

    // The good file holds "CV3:abc", so a loaded file also proves that a value without a number is
    // stored as 0.
    void loadChecks_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("outcome");
        const QByteArray good = "=====" + m_description.toLocal8Bit() + "\r\n";
        QTest::newRow("loaded") << good + "CV3:abc\r\n" << int(ValuesLoad::Loaded);
        // Four equals signs instead of five make the first line unrecognised, so the whole file is
        // rejected.
        QTest::newRow("bad first line")
            << QByteArray("====" + m_description.toLocal8Bit() + "\r\nCV3:5\r\n")
            << int(ValuesLoad::BadFile);
        QTest::newRow("empty file") << QByteArray() << int(ValuesLoad::BadFile);
        QTest::newRow("description missing")
            << QByteArray("=====" + path(QStringLiteral("gone.dec")).toLocal8Bit() +
                          "\r\nCV3:5\r\n")
            << int(ValuesLoad::DescriptionMissing);
        QTest::newRow("description missing, path from another system")
            << QByteArray("=====C:\\Programme\\Dekodo\\Gone.DEC\r\nCV3:5\r\n")
            << int(ValuesLoad::DescriptionMissing);
        // An empty path after the marker is treated as a missing description, not as a bad file.
        QTest::newRow("no description named")
            << QByteArray("=====\r\nCV3:5\r\n") << int(ValuesLoad::DescriptionMissing);
    }
    // A different description and CV texts are loaded first, so the checks can tell what a failed
    // load keeps and what it resets.
    void loadChecks()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, outcome);
        EditorState state;
        QVERIFY(parseDescription(QByteArray("*****LBefore\r\n#####3\r\n\r\n#####4\r\n\r\n"), state)
                    .complete());
        state.DescFile = QStringLiteral("/before.dec");
        state.table[3].CVValText = QStringLiteral("9");
        state.table[4].CVValText = QStringLiteral("8");
        const QString valuesPath = path(QStringLiteral("check.val"));
        write(valuesPath, file);

        const ValuesLoad load = loadValuesFile(valuesPath, state);
        QCOMPARE(int(load.outcome), outcome);
        // On success the new description replaces "Before" and CV 3 takes the parsed value 0
        // instead of the earlier "9".
        if (outcome == ValuesLoad::Loaded) {
            QCOMPARE(state.DecoderName, QStringLiteral("Test decoder"));
            QCOMPARE(state.table[3].CVValText, QStringLiteral("0"));
        } else {
            // Every value shows "---"; the description in memory stays.
            QCOMPARE(state.DecoderName, QStringLiteral("Before"));
            QCOMPARE(state.DescFile, QStringLiteral("/before.dec"));
            // CV 4's description text from the earlier parse stays, showing the description in
            // memory was not replaced.
            QCOMPARE(state.table[4].CVText, QStringLiteral("\r"));
            QCOMPARE(state.table[3].CVValText, QStringLiteral("---"));
            QCOMPARE(state.table[4].CVValText, QStringLiteral("---"));
        }
    }

    // Each row gives CV lines in an order other than by number, so the address cannot depend on
    // the order of lines in the file.
    void fillsTheAddress_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("address"); // empty: not filled
        QTest::newRow("long address")
            << QByteArray("CV29:38\r\nCV17:195\r\nCV18:232\r\nCV1:3\r\n") << "1000";
        // CV 29 = 6 lacks the bit value 32, so the address is CV 1 and CVs 17 and 18 are not used.
        QTest::newRow("short address")
            << QByteArray("CV29:6\r\nCV17:195\r\nCV18:232\r\nCV1:3\r\n") << "3";
        // Without CV 18 a long address cannot be formed, so no address is reported even though the
        // file loads.
        QTest::newRow("CV 18 missing")
            << QByteArray("CV29:38\r\nCV17:195\r\nCV1:3\r\n") << QString();
    }
    void fillsTheAddress()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QString, address);
        const QString valuesPath = path(QStringLiteral("address.val"));
        write(valuesPath, "=====" + m_description.toLocal8Bit() + "\r\n" + lines);
        EditorState state;
        const ValuesLoad load = loadValuesFile(valuesPath, state);
        QCOMPARE(int(load.outcome), int(ValuesLoad::Loaded));
        QCOMPARE(load.address.value_or(QString()), address);
    }

    // The written name's last path part, after either "\" or "/", is looked up by file name
    // regardless of case, first in the values folder, then in AppDir.
    void findsADescriptionFromAnotherSystem_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QStringList>("valuesFolderFiles");
        QTest::addColumn<QStringList>("appDirFiles");
        QTest::addColumn<QString>("found"); // "values/<name>", "app/<name>" or empty
        const QStringList none;
        QTest::newRow("drive letter, in the values folder, other case")
            << "C:\\Programme\\Dekodo\\Mein_Decoder.DEC" << QStringList{"mein_decoder.dec"} << none
            << "values/mein_decoder.dec";
        QTest::newRow("in AppDir") << "D:\\Decoder\\STANDARD_DE.DEC" << none
                                   << QStringList{"STANDARD_DE.DEC"} << "app/STANDARD_DE.DEC";
        QTest::newRow("values folder before AppDir")
            << "C:\\a\\X.dec" << QStringList{"x.DEC"} << QStringList{"X.dec"} << "values/x.DEC";
        // When two files differ only in case, the one spelled exactly as written wins.
        QTest::newRow("same spelling first")
            << "C:\\a\\X.dec" << QStringList{"x.dec", "X.dec"} << none << "values/X.dec";
        QTest::newRow("Unix path of another machine")
            << "/home/someone/dekodo/Lok.dec" << none << QStringList{"lok.dec"} << "app/lok.dec";
        QTest::newRow("not found")
            << "C:\\a\\Y.dec" << QStringList{"X.dec"} << QStringList{"Z.dec"} << QString();
        // Only whole file names match; "X.dec.bak" is not taken as "X.dec".
        QTest::newRow("a name that only starts the same")
            << "C:\\a\\X.dec" << QStringList{"X.dec.bak"} << none << QString();
        // A path ending in a separator leaves an empty name, which matches nothing, not even a
        // file named after the last folder.
        QTest::newRow("path ending in a separator")
            << "C:\\a\\" << QStringList{"a"} << none << QString();
    }
    void findsADescriptionFromAnotherSystem()
    {
        QFETCH(QString, written);
        QFETCH(QStringList, valuesFolderFiles);
        QFETCH(QStringList, appDirFiles);
        QFETCH(QString, found);
        // A fresh folder per row keeps files of earlier rows from being found.
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("values"));
        QDir(dir.path()).mkpath(QStringLiteral("app"));
        for (const QString &name : valuesFolderFiles)
            write(dir.filePath(QStringLiteral("values/") + name), "*****LV\r\n");
        for (const QString &name : appDirFiles)
            write(dir.filePath(QStringLiteral("app/") + name), "*****LA\r\n");
        const QString result =
            findDescription(written, dir.filePath(QStringLiteral("values")),
                            dir.filePath(QStringLiteral("app")) + QLatin1Char('/'));
        // Results are compared relative to the row's folder so the expected value can be written
        // as "values/<name>" or "app/<name>".
        QCOMPARE(result.isEmpty() ? QString() : QDir(dir.path()).relativeFilePath(result), found);
    }

    // The description sits next to the values file under a different case, so the folder of the
    // values file acts as the values folder in the search.
    void loadsTheFoundDescription()
    {
        QTemporaryDir dir;
        write(dir.filePath(QStringLiteral("lok.DEC")), kDescription);
        const QString valuesPath = dir.filePath(QStringLiteral("lok.val"));
        write(valuesPath, "=====C:\\Programme\\Dekodo\\LOK.dec\r\nCV3:7\r\n");
        EditorState state;
        const ValuesLoad load = loadValuesFile(valuesPath, state);
        QCOMPARE(int(load.outcome), int(ValuesLoad::Loaded));
        QCOMPARE(load.descriptionPath, dir.filePath(QStringLiteral("lok.DEC")));
        // The next save names the description as it is found here.
        QCOMPARE(state.DescFile, load.descriptionPath);
        QCOMPARE(state.table[3].CVValText, QStringLiteral("7"));
    }

    // The reader keeps its handle open across the save; that its reads still return the old bytes
    // shows the old file was replaced by a new one rather than rewritten in place.
    void saveReplacesTheOldFileWhenComplete()
    {
        EditorState state;
        QVERIFY(loadDescription(m_description, state).complete());
        state.table[1].CVValText = QStringLiteral("4");
        const QString file = path(QStringLiteral("replace.val"));
        write(file, "=====old\r\nCV1:1\r\n");
        // A reader that has the old file open keeps reading the old file whole:
        // the new one is written beside it and takes its place at the end.
        QFile reader(file);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        const ValuesSave save = saveValuesFile(file, state);
        QVERIFY2(save.ok, qPrintable(save.error));
        QCOMPARE(reader.readAll(), QByteArray("=====old\r\nCV1:1\r\n"));
        QCOMPARE(readAll(file), valuesFileBytes(state));
        // Only the final file is left, so the temporary file written beside it is renamed or
        // removed.
        QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("replace.val*")}, QDir::Files),
                 QStringList{QStringLiteral("replace.val")});
    }

    // An empty state suffices because both saves must fail before anything useful is written.
    void saveFailureIsReported()
    {
        EditorState state;
        // A folder that does not exist, and a folder in place of the file.
        const ValuesSave noFolder = saveValuesFile(path(QStringLiteral("none/x.val")), state);
        QVERIFY(!noFolder.ok);
        QVERIFY(!noFolder.error.isEmpty());
        // The save must not create missing folders on its way to the file.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("none"))));
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("folder.val")));
        const ValuesSave folder = saveValuesFile(path(QStringLiteral("folder.val")), state);
        QVERIFY(!folder.ok);
        QVERIFY(!folder.error.isEmpty());
        // A failed save must leave the folder in place of the file untouched.
        QVERIFY(QFileInfo(path(QStringLiteral("folder.val"))).isDir());
    }

    // fileExists is the check used before asking about overwriting: true for the description
    // written in initTestCase, false for a name never written.
    void overwriteQuestionOnlyForAnExistingFile()
    {
        QVERIFY(fileExists(m_description));
        QVERIFY(!fileExists(path(QStringLiteral("new.val"))));
    }
};

QTEST_GUILESS_MAIN(TestDekodoValues)
#include "tst_dekodo_values.moc"
