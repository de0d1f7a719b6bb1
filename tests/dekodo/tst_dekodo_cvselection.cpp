// What the CV view shows for a selected tree node, without widgets: the value box's
// text after its rules, the buttons, bits and range that come up, the
// manufacturer's CV, and the verify request on the main.
#include "dekodo/core/cvselection.h"

#include <QTest>

using namespace zt::dekodo;

// Each row of selection_data builds a small decoder state with decoder() and checks every field of
// the CVSelection that selectCV returns for one tree tag, so one table covers the service track,
// the main, markers, limits, defaults and the manufacturer's CV.
class TestDekodoCvSelection : public QObject
{
    Q_OBJECT

private:
    // CV 3: limits 0..31, a two-line description; CV 5 without bits; CV 8 the
    // manufacturer; CV 29 with a default.
    static EditorState decoder(int pomMode, int cv, const QString &stored)
    {
        // Every listed CV starts with the full range 0..255, no default (-1) and bits allowed
        // (CVNoBits 0); the lines after the loop then narrow CV 3, 5 and 29 so that single rows
        // can test each rule.
        EditorState state;
        state.PomMode = static_cast<qint16>(pomMode);
        for (int n : {3, 5, 8, 29}) {
            CVEntry &e = state.table[n];
            e.CVText = QStringLiteral("CV %1").arg(n);
            e.CVMin = 0;
            e.CVMax = 255;
            e.CVDefault = -1;
            e.CVNoBits = 0;
        }
        // The "\r" is the line break that descriptionAndLimits expects selectCV to hand back as
        // "\n".
        state.table[3].CVText = QStringLiteral("Starting delay\rseconds x 0.9");
        state.table[3].CVMax = 31;
        state.table[5].CVNoBits = 1;
        state.table[29].CVDefault = 6;
        // Only the CV named by storedIn gets the stored text; the other CVs keep empty value text.
        state.table[cv].CVValText = stored;
        return state;
    }

private Q_SLOTS:
    void selection_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<int>("pomMode");
        QTest::addColumn<int>("storedIn");
        QTest::addColumn<QString>("stored");
        // cv is the CV number selectCV is expected to pick from the tag; 0 means nothing was
        // selected and every flag must then be false.
        QTest::addColumn<int>("cv");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("marker");
        QTest::addColumn<bool>("read");
        QTest::addColumn<int>("defaultValue"); // -1: no default button
        QTest::addColumn<bool>("bits");
        QTest::addColumn<bool>("range");
        QTest::addColumn<bool>("maker");
        QTest::addColumn<bool>("verify");

        // The empty tag, CVS0000 and CVS9999 all give cv 0 with an empty value, even though CV 3
        // holds "12", so the stored text is never shown without a valid selection.
        QTest::newRow("root or group: nothing") << "" << 0 << 3 << "12" << 0 << "" << false << false
                                                << -1 << false << false << false << false;
        QTest::newRow("tag of CV 0: nothing") << "CVS0000" << 0 << 3 << "12" << 0 << "" << false
                                              << false << -1 << false << false << false << false;
        QTest::newRow("tag beyond the table: nothing")
            << "CVS9999" << 0 << 3 << "12" << 0 << "" << false << false << -1 << false << false
            << false << false;
        // The same CV 3 with pomMode 0 and then 1: the service track shows the read button and no
        // verify, while on the main the read button goes away and verifyOnMain is set; " 12 "
        // loses its spaces.
        QTest::newRow("service track: value, R, bits, range")
            << "CVS0003" << 0 << 3 << " 12 " << 3 << "12" << false << true << -1 << true << true
            << false << false;
        QTest::newRow("main: no R, the decoder is asked")
            << "CVS0003" << 1 << 3 << "12" << 3 << "12" << false << false << -1 << true << true
            << false << true;
        // 300 is above 255, so the box shows 31, the maximum set for CV 3, just as valueBox_data
        // expects.
        QTest::newRow("above 255 gives the CV's maximum")
            << "CVS0003" << 0 << 3 << "300" << 3 << "31" << false << true << -1 << true << true
            << false << false;
        // "---" and "Err" are shown unchanged and set marker, unlike the empty value two rows
        // below, which stays empty without a marker.
        QTest::newRow("not read: the marker stays")
            << "CVS0003" << 0 << 3 << "---" << 3 << "---" << true << true << -1 << true << true
            << false << false;
        QTest::newRow("failed read: the marker stays")
            << "CVS0003" << 0 << 3 << "Err" << 3 << "Err" << true << true << -1 << true << true
            << false << false;
        QTest::newRow("empty value stays empty") << "CVS0003" << 0 << 3 << "" << 3 << "" << false
                                                 << true << -1 << true << true << false << false;
        QTest::newRow("no bits") << "CVS0005" << 0 << 5 << "7" << 5 << "7" << false << true << -1
                                 << false << true << false << false;
        // CV 29's default of 6 comes through as defaultValue, while the stored 38 is shown as it
        // is.
        QTest::newRow("default button") << "CVS0029" << 0 << 29 << "38" << 29 << "38" << false
                                        << true << 6 << true << true << false << false;
        // CV 8 hides its bits and sets makerInRange; when it has not been read ("---"), the range
        // is hidden too.
        QTest::newRow("manufacturer read: its name, no bits")
            << "CVS0008" << 0 << 8 << "13" << 8 << "13" << false << true << -1 << false << true
            << true << false;
        QTest::newRow("manufacturer not read: no range")
            << "CVS0008" << 0 << 8 << "---" << 8 << "---" << true << true << -1 << false << false
            << true << false;
    }
    void selection()
    {
        QFETCH(QString, tag);
        QFETCH(int, pomMode);
        QFETCH(int, storedIn);
        QFETCH(QString, stored);
        QFETCH(int, cv);
        QFETCH(QString, value);
        QFETCH(bool, marker);
        QFETCH(bool, read);
        QFETCH(int, defaultValue);
        QFETCH(bool, bits);
        QFETCH(bool, range);
        QFETCH(bool, maker);
        QFETCH(bool, verify);
        const CVSelection s = selectCV(decoder(pomMode, storedIn, stored), tag);
        QCOMPARE(s.cv, cv);
        QCOMPARE(s.value, value);
        QCOMPARE(s.marker, marker);
        QCOMPARE(s.readShown, read);
        // value_or(-1) maps "no default button" to the -1 used in the defaultValue column.
        QCOMPARE(s.defaultValue.value_or(-1), defaultValue);
        QCOMPARE(s.bitsShown, bits);
        QCOMPARE(s.rangeShown, range);
        QCOMPARE(s.makerInRange, maker);
        QCOMPARE(s.verifyOnMain, verify);
    }

    // The description keeps its line breaks as "\n"; the range shows the CV's limits.
    void descriptionAndLimits()
    {
        // A stored "4" lies inside CV 3's 0..31, so this test looks only at the description text
        // and the limits.
        const CVSelection s =
            selectCV(decoder(0, 3, QStringLiteral("4")), QStringLiteral("CVS0003"));
        QCOMPARE(s.description, QStringLiteral("Starting delay\nseconds x 0.9"));
        QCOMPARE(s.rangeMin, 0);
        QCOMPARE(s.rangeMax, 31);
    }
};

QTEST_GUILESS_MAIN(TestDekodoCvSelection)
#include "tst_dekodo_cvselection.moc"
