// Checks the data files that Dekodo ships: the six default decoder descriptions,
// the manufacturer list and the editor's string table. A slip in them would not
// fail a build; it would show up as a CV missing from the tree, a default the
// value box rejects, a speed curve that never appears or a language whose
// texts fall back to German.
#include "shared/langtable.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QStringDecoder>
#include <QTest>

#include <optional>

namespace {

const QString kResources = QStringLiteral(ZT_RESOURCE_DIR);

QString dataPath(const QString &name)
{
    return kResources + QStringLiteral("/dekodo/") + name;
}

const QStringList kDescriptions = {
    QStringLiteral("STANDARD_DE.DEC"), QStringLiteral("STANDARD_EN.DEC"),
    QStringLiteral("STANDARD_FR.DEC"), QStringLiteral("STANDARD_NL.DEC"),
    QStringLiteral("STANDARD_IT.DEC"), QStringLiteral("STANDARD_ES.DEC"),
};

// The texts k the editor shows: messages, menus, tabs, buttons, labels, title,
// dialogs and the Wait and About windows.
QList<int> editorTexts()
{
    QList<int> ks = {1, 2, 3};
    for (int k = 10; k <= 24; ++k)
        ks << k;
    for (int k = 30; k <= 46; ++k)
        ks << k;
    for (int k = 50; k <= 69; ++k)
        ks << k;
    return ks;
}

std::optional<QByteArray> readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// A whole decimal number that fits the editor's 16-bit fields; the files
// carry plain numbers only, so anything else is a typing error.
std::optional<int> number(const QByteArray &field)
{
    const QByteArray text = field.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (!(c >= '0' && c <= '9') && !(i == 0 && c == '-'))
            return std::nullopt;
    }
    bool ok = false;
    const int value = text.toShort(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Splits a file at CR LF; a lone CR or LF is reported, since the editor's
// files move between systems with CR LF line ends.
QList<QByteArray> crlfLines(const QByteArray &data, QStringList *errors)
{
    QList<QByteArray> lines = data.split('\n');
    if (!data.endsWith("\r\n"))
        errors->append(QStringLiteral("the last line does not end in CR LF"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray &line = lines[i];
        if (!line.endsWith('\r') && i + 1 < lines.size())
            errors->append(QStringLiteral("line %1 ends in LF without CR").arg(i + 1));
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.contains('\r'))
            errors->append(QStringLiteral("line %1 holds a lone CR").arg(i + 1));
    }
    return lines;
}

struct CvEntry
{
    int min = 0;
    int max = 255;
    int noBits = 0;
    int category = 0;
    int defaultValue = -1;
    QByteArray name;
    QByteArray text;
    int line = 0;
    bool curveKnown = false; // its category was the curve category when the line was read
    bool operator==(const CvEntry &o) const
    {
        return min == o.min && max == o.max && noBits == o.noBits && category == o.category &&
               defaultValue == o.defaultValue;
    }
};

struct Description
{
    char bitFlag = 0;
    QByteArray decoderName;
    QMap<int, QByteArray> categories;
    int curveCategory = -1;
    QMap<int, CvEntry> cvs;
    QStringList errors;
};

// Reads a description with the line kinds and field layout of the editor's
// loader, and collects every place where the editor would show something other
// than what the author meant.
Description parseDescription(const QByteArray &data)
{
    Description d;
    const QList<QByteArray> lines = crlfLines(data, &d.errors);
    auto error = [&d](int line, const QString &what) {
        d.errors.append(QStringLiteral("line %1: %2").arg(line).arg(what));
    };
    enum class Owner { Start, Category, Cv } owner = Owner::Start;
    int currentCv = 0;
    int headers = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const int lineNo = int(i) + 1;
        const QByteArray kind = line.left(5);
        if (kind == "*****") {
            ++headers;
            if (lineNo != 1)
                error(lineNo, QStringLiteral("the header is not the first line"));
            d.bitFlag = line.size() > 5 ? line.at(5) : 0;
            d.decoderName = line.mid(6).trimmed();
            if (d.decoderName.isEmpty())
                error(lineNo, QStringLiteral("the header names no decoder"));
        } else if (kind == "+++++") {
            const QList<QByteArray> fields = line.mid(5).split(',');
            const std::optional<int> n = number(fields.value(0));
            if (!n || *n < 0 || *n > 99) {
                error(lineNo, QStringLiteral("category number is not 0..99"));
                continue;
            }
            if (fields.size() > 3)
                error(lineNo, QStringLiteral("category name holds a comma"));
            if (fields.value(1).trimmed().isEmpty())
                error(lineNo, QStringLiteral("category %1 has no name").arg(*n));
            if (fields.value(1) != fields.value(1).trimmed())
                error(lineNo, QStringLiteral("category name has blanks around it"));
            if (d.categories.contains(*n))
                error(lineNo, QStringLiteral("category %1 defined twice").arg(*n));
            d.categories.insert(*n, fields.value(1));
            if (fields.size() > 2) {
                if (fields.at(2) != "G")
                    error(lineNo, QStringLiteral("category flag is not G"));
                if (d.curveCategory != -1)
                    error(lineNo, QStringLiteral("a second speed-curve category"));
                d.curveCategory = *n;
            }
            owner = Owner::Category;
        } else if (kind == "#####") {
            const QList<QByteArray> fields = line.mid(5).split(',');
            if (fields.size() > 7)
                error(lineNo, QStringLiteral("CV name holds a comma"));
            const std::optional<int> n = number(fields.value(0));
            if (!n || *n < 1 || *n > 1024) {
                error(lineNo, QStringLiteral("CV number is not 1..1024"));
                owner = Owner::Start;
                continue;
            }
            CvEntry cv;
            cv.line = lineNo;
            int *const numeric[] = {&cv.min, &cv.max, &cv.noBits, &cv.category, &cv.defaultValue};
            for (int f = 1; f <= 5; ++f) {
                if (fields.value(f).trimmed().isEmpty())
                    continue;
                const std::optional<int> value = number(fields.at(f));
                if (!value)
                    error(lineNo,
                          QStringLiteral("field %1 of CV %2 is not a number").arg(f).arg(*n));
                else
                    *numeric[f - 1] = *value;
            }
            cv.name = fields.value(6).trimmed();
            cv.curveKnown = cv.category == d.curveCategory;
            if (cv.min < 0 || cv.max > 255 || cv.min > cv.max)
                error(lineNo, QStringLiteral("CV %1 limits %2..%3 are not within 0..255")
                                  .arg(*n)
                                  .arg(cv.min)
                                  .arg(cv.max));
            if (cv.defaultValue != -1 && (cv.defaultValue < cv.min || cv.defaultValue > cv.max))
                error(lineNo, QStringLiteral("CV %1 default %2 is outside its limits")
                                  .arg(*n)
                                  .arg(cv.defaultValue));
            if (cv.noBits != 0 && cv.noBits != 1)
                error(lineNo, QStringLiteral("CV %1 bit flag is not 0 or 1").arg(*n));
            if (cv.name.isEmpty())
                error(lineNo, QStringLiteral("CV %1 has no name").arg(*n));
            if (d.cvs.contains(*n))
                error(lineNo, QStringLiteral("CV %1 defined twice").arg(*n));
            d.cvs.insert(*n, cv);
            currentCv = *n;
            owner = Owner::Cv;
        } else if (owner == Owner::Category) {
            // The editor appends this text to the CV numbered like the category.
            error(lineNo, QStringLiteral("description text directly after a category line"));
        } else if (owner == Owner::Cv) {
            d.cvs[currentCv].text += line + '\r';
        }
    }
    if (headers != 1)
        d.errors.append(QStringLiteral("%1 header lines instead of one").arg(headers));
    for (auto it = d.cvs.cbegin(); it != d.cvs.cend(); ++it) {
        if (it->text.trimmed().isEmpty())
            error(it->line,
                  QStringLiteral("CV %1 has no description text, so the tree leaves it out")
                      .arg(it.key()));
        if (!d.categories.contains(it->category))
            error(it->line, QStringLiteral("CV %1 is in category %2, which has no name")
                                .arg(it.key())
                                .arg(it->category));
        // The editor counts a curve CV only after the "G" line.
        if (it->category == d.curveCategory && !it->curveKnown)
            error(it->line,
                  QStringLiteral("speed-curve CV %1 before its category line").arg(it.key()));
    }
    return d;
}

bool isUtf8(const QByteArray &data)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(data);
    return !utf8.hasError() && !text.contains(QChar::ReplacementCharacter);
}

int mnemonics(const QString &text)
{
    return int(text.count(QLatin1Char('&')));
}

} // namespace

class TestDekodoData : public QObject
{
    Q_OBJECT

private slots:
    void encoding_data();
    void encoding();
    void description_data();
    void description();
    void descriptionsAgree();
    void manufacturerList();
    void stringTable();
};

void TestDekodoData::encoding_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : kDescriptions)
        QTest::newRow(qPrintable(name)) << name;
    QTest::newRow("Hersteller.lst") << QStringLiteral("Hersteller.lst");
}

// Windows-1252 with CR LF: a file saved as UTF-8 would show two odd characters
// for every accented letter in the editor.
void TestDekodoData::encoding()
{
    QFETCH(QString, name);
    const std::optional<QByteArray> data = readAll(dataPath(name));
    QVERIFY2(data, qPrintable(dataPath(name)));
    QStringList errors;
    crlfLines(*data, &errors);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1String("; "))));

    bool highBytes = false;
    for (const char c : *data) {
        const auto byte = static_cast<unsigned char>(c);
        // 0x81, 0x8D, 0x8F, 0x90 and 0x9D are unassigned in Windows-1252.
        QVERIFY2(byte != 0x81 && byte != 0x8D && byte != 0x8F && byte != 0x90 && byte != 0x9D,
                 qPrintable(QStringLiteral("byte 0x%1 has no character").arg(byte, 0, 16)));
        QVERIFY2(byte >= 0x20 || c == '\r' || c == '\n' || c == '\t', "control character");
        highBytes = highBytes || byte >= 0x80;
    }
    if (highBytes)
        QVERIFY2(!isUtf8(*data), "the file is UTF-8, not Windows-1252");
}

void TestDekodoData::description_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : kDescriptions)
        QTest::newRow(qPrintable(name)) << name;
}

void TestDekodoData::description()
{
    QFETCH(QString, name);
    const std::optional<QByteArray> data = readAll(dataPath(name));
    QVERIFY2(data, qPrintable(dataPath(name)));
    const Description d = parseDescription(*data);
    QVERIFY2(d.errors.isEmpty(), qPrintable(d.errors.join(QLatin1String("; "))));
    QVERIFY(!d.decoderName.isEmpty());
    // Category 0 is the group the tree opens at start.
    QVERIFY(d.categories.contains(0));

    // The speed curve: one "G" category holding CVs 67..94, each 0..255,
    // with defaults that rise from step to step.
    QVERIFY(d.curveCategory >= 0);
    QList<int> curve;
    for (auto it = d.cvs.cbegin(); it != d.cvs.cend(); ++it) {
        if (it->category == d.curveCategory)
            curve << it.key();
    }
    QCOMPARE(curve.size(), 28);
    QCOMPARE(curve.first(), 67);
    QCOMPARE(curve.last(), 94);
    int previous = -1;
    for (const int n : curve) {
        const CvEntry &cv = d.cvs.value(n);
        QCOMPARE(cv.max, 255);
        QVERIFY2(cv.defaultValue > previous,
                 qPrintable(QStringLiteral("CV %1 default does not rise").arg(n)));
        previous = cv.defaultValue;
    }
    QCOMPARE(previous, 255);

    // The CVs the address field, the three boxes of the General Settings tab
    // and "Read values" work on.
    for (const int n : {1, 2, 3, 4, 17, 18, 29})
        QVERIFY2(d.cvs.contains(n), qPrintable(QStringLiteral("CV %1 missing").arg(n)));
    QCOMPARE(d.cvs.value(29).noBits, 0);
}

// The six languages describe the same decoder: the same CVs with the same
// limits, defaults, bit display and categories, so that a values file saved in
// one language loads the same in another.
void TestDekodoData::descriptionsAgree()
{
    QList<Description> all;
    for (const QString &name : kDescriptions) {
        const std::optional<QByteArray> data = readAll(dataPath(name));
        QVERIFY2(data, qPrintable(dataPath(name)));
        all << parseDescription(*data);
    }
    const Description &reference = all.first();
    for (qsizetype i = 1; i < all.size(); ++i) {
        const Description &d = all.at(i);
        const QByteArray which = kDescriptions.at(i).toLatin1();
        QVERIFY2(d.bitFlag == reference.bitFlag, which.constData());
        QVERIFY2(d.categories.keys() == reference.categories.keys(), which.constData());
        QVERIFY2(d.curveCategory == reference.curveCategory, which.constData());
        QVERIFY2(d.cvs.keys() == reference.cvs.keys(), which.constData());
        for (auto it = reference.cvs.cbegin(); it != reference.cvs.cend(); ++it) {
            QVERIFY2(d.cvs.value(it.key()) == *it,
                     qPrintable(QStringLiteral("%1: CV %2 differs from %3")
                                    .arg(kDescriptions.at(i), QString::number(it.key()),
                                         kDescriptions.first())));
        }
    }
}

// id, comma, name: the editor splits at commas, so a second comma would cut
// the name, and an id outside 0..256 is dropped.
void TestDekodoData::manufacturerList()
{
    const std::optional<QByteArray> data = readAll(dataPath(QStringLiteral("Hersteller.lst")));
    QVERIFY(data);
    QStringList errors;
    const QList<QByteArray> lines = crlfLines(*data, &errors);
    QVERIFY(!lines.isEmpty());
    QSet<int> ids;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).split(',');
        const QByteArray where = "line " + QByteArray::number(i + 1);
        QVERIFY2(fields.size() == 2, where.constData());
        const std::optional<int> id = number(fields.at(0));
        QVERIFY2(id && *id >= 0 && *id <= 256, where.constData());
        QVERIFY2(!fields.at(1).trimmed().isEmpty(), where.constData());
        QVERIFY2(!ids.contains(*id), where.constData());
        ids.insert(*id);
    }
}

// Every text the editor shows exists in all six languages, so no caption is
// empty and no language falls back to German for lack of text 1.
void TestDekodoData::stringTable()
{
    const QString path = kResources + QStringLiteral("/lang/dekodo.lang");
    const std::optional<QByteArray> data = readAll(path);
    QVERIFY2(data, qPrintable(path));
    QVERIFY2(isUtf8(*data), "the string table is not UTF-8");
    const QString text = QString::fromUtf8(*data);

    // Each id once: the table keeps the last of two equal ids without a word.
    QSet<int> seen;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        bool ok = false;
        const int id = line.section(QLatin1Char('='), 0, 0).toInt(&ok);
        const QByteArray where = "line " + QByteArray::number(i + 1);
        QVERIFY2(ok && id >= 101 && id <= 699 && line.contains(QLatin1Char('=')),
                 where.constData());
        QVERIFY2(!seen.contains(id), where.constData());
        seen.insert(id);
    }

    const zt::LangTable table = zt::LangTable::fromFile(path);
    QSet<int> english;
    for (int k = 1; k <= 99; ++k) {
        if (!table.entry(200 + k).isEmpty())
            english.insert(k);
    }
    for (const int k : editorTexts())
        QVERIFY2(english.contains(k),
                 qPrintable(QStringLiteral("text %1 missing in English").arg(k)));
    for (int k = 1; k <= 99; ++k) {
        for (int base = 100; base <= 600; base += 100) {
            const QString entry = table.entry(base + k);
            const QString where = QStringLiteral("text %1 at %2").arg(k).arg(base + k);
            QVERIFY2(entry.isEmpty() != english.contains(k), qPrintable(where));
            // A menu item with an access key keeps one in every language.
            QVERIFY2(mnemonics(entry) == mnemonics(table.entry(200 + k)), qPrintable(where));
        }
    }
}

QTEST_GUILESS_MAIN(TestDekodoData)
#include "tst_dekodo_data.moc"
