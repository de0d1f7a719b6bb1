// The CV view's rules without widgets: the value box with its limits and bits,
// bit clicks, the one-byte fields, the bit labels, the address box, the address from the
// address CVs, and the tree in both views.
#include "dekodo/core/cvview.h"
#include "dekodo/core/description.h"

#include <QTest>

using namespace zt::dekodo;

class TestDekodoCvView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void valueBox_data()
    {
        // Each row gives the typed text, the CV's limits, the text valueBoxText should show and
        // the number bitsOf should read from that text.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("bits");
        // These rows show the clamping rule: only values outside 0..255 are pulled to the limit on
        // their side (300 to 31, -5 to 1), while 100 above a maximum of 31, or 0 below a minimum
        // of 1, stays as typed.
        QTest::newRow("300 above 255 gives the maximum") << "300" << 0 << 31 << "31" << 31;
        QTest::newRow("100 between maximum and 255 stays") << "100" << 0 << 31 << "100" << 100;
        QTest::newRow("255 stays") << "255" << 0 << 31 << "255" << 255;
        QTest::newRow("-5 gives the minimum") << "-5" << 1 << 255 << "1" << 1;
        QTest::newRow("0 below the minimum stays") << "0" << 1 << 255 << "0" << 0;
        // These rows show how typed text becomes a number: leading zeros and a ".0" are dropped,
        // text that is not a number gives 0, and a number followed by letters keeps only the
        // number; "2.5" stays as typed but its bits read as 2.
        QTest::newRow("007 is 7") << "007" << 0 << 255 << "7" << 7;
        QTest::newRow("abc is 0") << "abc" << 0 << 255 << "0" << 0;
        QTest::newRow("12.0 is 12") << "12.0" << 0 << 255 << "12" << 12;
        QTest::newRow("2.5 stays, bits of 2") << "2.5" << 0 << 255 << "2.5" << 2;
        QTest::newRow("leading number") << "12abc" << 0 << 255 << "12" << 12;
        // "1e400" counts as above 255, so it becomes the maximum, 63.
        QTest::newRow("huge gives the maximum") << "1e400" << 0 << 63 << "63" << 63;
        // With a maximum of 1000, 300 is clamped to 1000, and the bits show only its low byte:
        // 1000 & 255 = 232.
        QTest::newRow("maximum above 255") << "300" << 0 << 1000 << "1000" << (1000 & 255);
    }
    void valueBox()
    {
        QFETCH(QString, typed);
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(QString, shown);
        QFETCH(int, bits);
        const QString text = valueBoxText(typed, qint16(min), qint16(max));
        QCOMPARE(text, shown);
        QCOMPARE(int(bitsOf(text)), bits);
        // The rules give the same text again: the box settles.
        QCOMPARE(valueBoxText(text, qint16(min), qint16(max)), text);
    }

    void markers()
    {
        // "---", "Err" and exactly three spaces count as markers; two spaces and "0" do not.
        QVERIFY(isValueMarker(QStringLiteral("---")));
        QVERIFY(isValueMarker(QStringLiteral("Err")));
        QVERIFY(isValueMarker(QStringLiteral("   ")));
        QVERIFY(!isValueMarker(QStringLiteral("  ")));
        QVERIFY(!isValueMarker(QStringLiteral("0")));
    }

    void bitClicks_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("bit");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("result");
        // withBit sets or clears one bit of the number: 5 + 128 (bit 7) = 133, and 133 - 1 (bit 0)
        // = 132; setting a bit that is already set, or clearing one that is clear, leaves the
        // value as it was.
        QTest::newRow("5 + bit 7") << "5" << 7 << true << "133";
        QTest::newRow("133 - bit 0") << "133" << 0 << false << "132";
        QTest::newRow("set bit already set") << "1" << 0 << true << "1";
        QTest::newRow("clear bit not set") << "4" << 0 << false << "4";
        // 300 is cut to its low byte, 300 & 255 = 44, whose bit 0 is already clear; "---" reads as
        // 0, so setting bit 3 gives 8.
        QTest::newRow("clearing keeps only the low byte") << "300" << 0 << false << "44";
        QTest::newRow("a non-number counts as 0") << "---" << 3 << true << "8";
    }
    void bitClicks()
    {
        QFETCH(QString, value);
        QFETCH(int, bit);
        QFETCH(bool, checked);
        QFETCH(QString, result);
        QCOMPARE(withBit(value, bit, checked), result);
    }

    void byteField_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // byteFieldText clamps to 0..255 (256 to 255, -1 to 0), drops ".0" and leading zeros,
        // turns letters into 0 and leaves the "---" and "Err" markers as they are.
        QTest::newRow("256") << "256"
                             << "255";
        QTest::newRow("-1") << "-1"
                            << "0";
        QTest::newRow("12.0") << "12.0"
                              << "12";
        QTest::newRow("---") << "---"
                             << "---";
        QTest::newRow("Err") << "Err"
                             << "Err";
        QTest::newRow("abc") << "abc"
                             << "0";
        QTest::newRow("007") << "007"
                             << "7";
    }
    void byteField()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(byteFieldText(in), out);
    }

    void addressBox_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // addressBoxText keeps addresses within 1..10024 by these rows: 0 and letters become 1 and
        // 20000 becomes 10024, while empty text and both markers are left unchanged.
        QTest::newRow("0 becomes 1") << "0"
                                     << "1";
        QTest::newRow("20000 becomes 10024") << "20000"
                                             << "10024";
        QTest::newRow("10024 stays") << "10024"
                                     << "10024";
        QTest::newRow("leading zeros") << "0042"
                                       << "42";
        QTest::newRow("empty stays") << ""
                                     << "";
        QTest::newRow("letters") << "x"
                                 << "1";
        // A failed address read shows "Err": it must not turn into address 1.
        QTest::newRow("Err stays") << "Err"
                                   << "Err";
        QTest::newRow("--- stays") << "---"
                                   << "---";
    }
    void addressBox()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(addressBoxText(in), out);
    }

    void addressFromTheCVs_data()
    {
        QTest::addColumn<QString>("cv1");
        QTest::addColumn<QString>("cv17");
        QTest::addColumn<QString>("cv18");
        QTest::addColumn<QString>("cv29");
        QTest::addColumn<QString>("address"); // empty: none
        // CV 29 = 38 has bit 5 (value 32) set, which picks the long address: 195 - 192 = 3, and 3
        // * 256 + 232 = 1000. With CV 29 = 6 that bit is clear, so CV 1's 3 is the address.
        QTest::newRow("long: 1000") << "3"
                                    << "195"
                                    << "232"
                                    << "38"
                                    << "1000";
        QTest::newRow("short: CV 1") << "3"
                                     << "195"
                                     << "232"
                                     << "6"
                                     << "3";
        // A marker in CV 1 or CV 29 gives no address. An unread CV 17 also gives none, even when
        // CV 29 = 6 picks the short address.
        QTest::newRow("CV 1 not read") << "---"
                                       << "195"
                                       << "232"
                                       << "38"
                                       << "";
        QTest::newRow("CV 29 failed") << "3"
                                      << "195"
                                      << "232"
                                      << "Err"
                                      << "";
        QTest::newRow("CV 17 not read") << "3"
                                        << "---"
                                        << "232"
                                        << "6"
                                        << "";
    }
    void addressFromTheCVs()
    {
        QFETCH(QString, cv1);
        QFETCH(QString, cv17);
        QFETCH(QString, cv18);
        QFETCH(QString, cv29);
        QFETCH(QString, address);
        // Only CVs 1, 17, 18 and 29 get value text; addressFromCVs has nothing else to read.
        CVTable table;
        table[1].CVValText = cv1;
        table[17].CVValText = cv17;
        table[18].CVValText = cv18;
        table[29].CVValText = cv29;
        // value_or(QString()) maps "no address" to the empty expected text.
        QCOMPARE(addressFromCVs(table).value_or(QString()), address);
    }

    void bitLabelsInBothNumberings()
    {
        // false numbers the eight bit boxes 7 down to 0 and true numbers them 8 down to 1, both
        // from left to right.
        QCOMPARE(bitLabels(false), (QStringList{"7", "6", "5", "4", "3", "2", "1", "0"}));
        QCOMPARE(bitLabels(true), (QStringList{"8", "7", "6", "5", "4", "3", "2", "1"}));
    }

    void tree_data()
    {
        QTest::addColumn<bool>("categories");
        QTest::addColumn<int>("pomMode");
        QTest::addColumn<QStringList>("nodes"); // "key|parent|text|image|tag|expanded"
        // Categories appear by number (General 0 before Motor 2), not in the order the description
        // lists them. Only the root and the first category are expanded, and a CV shows its name
        // after " - " when it has one.
        QTest::newRow("categories view") << true << 0
                                         << QStringList{"root||Dec|1||1",
                                                        "CV0|root|General|2||1",
                                                        "0CV1|CV0|CV1 - Address|3|CVS0001|0",
                                                        "0CV29|CV0|CV29|3|CVS0029|0",
                                                        "CV2|root|Motor|2||0",
                                                        "0CV3|CV2|CV3 - Accel|3|CVS0003|0",
                                                        "0CV17|CV2|CV17|3|CVS0017|0"};
        // CV 5 belongs to category 4, which the description never declares, so it appears only in
        // the plain view. CV 6, the last record, appears in neither view.
        QTest::newRow("plain view lists the unnamed category too")
            << false << 0
            << QStringList{"root||Dec|1||1",
                           "CV|root|All CV's|2||1",
                           "0CV1|CV|CV1 - Address|3|CVS0001|0",
                           "0CV3|CV|CV3 - Accel|3|CVS0003|0",
                           "0CV5|CV|CV5|3|CVS0005|0",
                           "0CV17|CV|CV17|3|CVS0017|0",
                           "0CV29|CV|CV29|3|CVS0029|0"};
        // On the main (pomMode 1) the address CVs 1 and 17 are left out of both views, while CVs
        // 3, 5 and 29 stay.
        QTest::newRow("on the main without the address CVs, categories")
            << true << 1
            << QStringList{"root||Dec|1||1", "CV0|root|General|2||1", "0CV29|CV0|CV29|3|CVS0029|0",
                           "CV2|root|Motor|2||0", "0CV3|CV2|CV3 - Accel|3|CVS0003|0"};
        QTest::newRow("on the main without the address CVs, plain")
            << false << 1
            << QStringList{"root||Dec|1||1", "CV|root|All CV's|2||1",
                           "0CV3|CV|CV3 - Accel|3|CVS0003|0", "0CV5|CV|CV5|3|CVS0005|0",
                           "0CV29|CV|CV29|3|CVS0029|0"};
    }
    void tree()
    {
        QFETCH(bool, categories);
        QFETCH(int, pomMode);
        QFETCH(QStringList, nodes);
        EditorState state;
        // The description uses "*****L" for the decoder name, "+++++n,name" for categories and
        // "#####cv,...,category,,name" records separated by blank lines; the test requires
        // parseDescription to report a complete parse.
        QVERIFY(parseDescription(QByteArray("*****LDec\r\n+++++2,Motor\r\n+++++0,General\r\n"
                                            "#####29\r\n\r\n#####1,,,,,,Address\r\n\r\n"
                                            "#####3,,,,2,,Accel\r\n\r\n#####5,,,,4\r\n\r\n"
                                            "#####17,,,,2\r\n\r\n#####6\r\n"),
                                 state)
                    .complete());
        // MDKat switches between the categories view and the plain view whose single group gets
        // the label passed to buildTree.
        state.MDKat = categories;
        state.PomMode = qint16(pomMode);
        QStringList built;
        // Each node is flattened to the "key|parent|text|image|tag|expanded" form so the whole
        // tree compares as one list.
        for (const TreeNode &node : buildTree(state, QStringLiteral("All CV's"))) {
            built.append(QStringList{node.key, node.parentKey, node.text,
                                     QString::number(node.image), node.tag,
                                     node.expanded ? "1" : "0"}
                             .join(QLatin1Char('|')));
        }
        QCOMPARE(built, nodes);
        // The tree is built again with an empty label; every tag must decode through cvOfTag to
        // the number after "CVS", and the root and category nodes, whose tags are empty, to 0.
        for (const TreeNode &node : buildTree(state, {}))
            QCOMPARE(cvOfTag(node.tag), node.tag.isEmpty() ? 0 : node.tag.mid(3).toInt());
    }
};

QTEST_GUILESS_MAIN(TestDekodoCvView)
#include "tst_dekodo_cvview.moc"
