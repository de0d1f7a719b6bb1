// Tramix's controls: the selector's list, the address box and the keys on the
// slider.
#include "tramix/core/controls.h"

#include <QTest>

using namespace zt::tramix;

// Data-driven tests of the free helper functions: each _data slot adds one row per case, and its
// test slot fetches the row and compares.
class TestTramixControls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void selectorItemsFollowTheAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("items");
        // Addresses up to 99 offer all four modes, and from 100 on only the two long ones; texts
        // that are no number, such as the status texts, keep all four.
        const QStringList all{"14 FS", "27 FS", "28 FS", "128 FS"};
        const QStringList long_{"28 FS", "128 FS"};
        QTest::newRow("short address") << "0003" << all;
        QTest::newRow("99") << "0099" << all;
        QTest::newRow("100") << "0100" << long_;
        QTest::newRow("9999") << "9999" << long_;
        QTest::newRow("no connection") << "- - - -" << all;
        QTest::newRow("emergency stop") << "S T O P" << all;
        // The text is read as a number, so 1e3 counts as 1000 and 99.4 as above 99.
        QTest::newRow("exponent") << "1e3" << long_;
        QTest::newRow("fraction above 99") << "99.4" << long_;
    }
    void selectorItemsFollowTheAddress()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, items);
        QCOMPARE(selectorItems(text), items);
        // Each item must survive the round trip to a step count and back, so the selector text and
        // stepsFromItem agree.
        for (const QString &item : items)
            QCOMPARE(stepsItem(stepsFromItem(item)), item);
    }

    void correctsTheAddressBox_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("corrected");
        QTest::newRow("address") << "42" << true << "42";
        // An enabled box is clamped: a number that is too big becomes 9999, even with letters
        // after its digits, while letters alone, digits followed by letters, a lone sign or a
        // negative number give 0.
        QTest::newRow("too big") << "12345" << true << "9999";
        QTest::newRow("too big, letters after it") << "99999x" << true << "9999";
        QTest::newRow("negative") << "-5" << true << "0";
        QTest::newRow("letters") << "abc" << true << "0";
        QTest::newRow("digits then letters") << "12abc" << true << "0";
        QTest::newRow("a lone sign") << "-" << true << "0";
        // Exponent and fraction forms stay as typed while in range; 1e5 is 100000 and is clamped.
        QTest::newRow("exponent is a number") << "1e3" << true << "1e3";
        QTest::newRow("exponent, too big") << "1e5" << true << "9999";
        QTest::newRow("fraction is a number") << "12.5" << true << "12.5";
        QTest::newRow("empty stays") << "" << true << "";
        // A disabled box shows a status text and is left alone.
        QTest::newRow("status text in a disabled box") << "S T O P" << false << "S T O P";
        QTest::newRow("no connection") << "- - - -" << false << "- - - -";
    }
    void correctsTheAddressBox()
    {
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QFETCH(QString, corrected);
        QCOMPARE(correctedAddressText(text, enabled), corrected);
    }

    void takesTheAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("four digits") << "0003" << 3 << "0003";
        QTest::newRow("plain") << "1234" << 1234 << "1234";
        // Negative input falls back to address 3 and empty input gives 0; both are shown four
        // digits wide.
        QTest::newRow("negative gives 3") << "-1" << 3 << "0003";
        QTest::newRow("too big") << "12345" << 9999 << "9999";
        // Fractions round half to even: 12.5 gives 12 and 13.5 gives 14.
        QTest::newRow("half to even, down") << "12.5" << 12 << "0012";
        QTest::newRow("half to even, up") << "13.5" << 14 << "0014";
        QTest::newRow("empty") << "" << 0 << "0000";
        QTest::newRow("exponent") << "1e3" << 1000 << "1000";
        QTest::newRow("exponent with fraction") << "2.5e1" << 25 << "0025";
        // 1e400 overflows a double and still ends at the 9999 limit.
        QTest::newRow("far too big") << "1e400" << 9999 << "9999";
    }
    void takesTheAddress()
    {
        QFETCH(QString, text);
        QFETCH(int, address);
        QFETCH(QString, shown);
        QCOMPARE(takenAddress(text), address);
        QCOMPARE(addressText(address), shown);
    }

    void mapsTheKeysOnTheSlider_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("function");
        QTest::newRow("F1") << int(Qt::Key_F1) << int(SliderKey::Function) << 1;
        QTest::newRow("F12") << int(Qt::Key_F12) << int(SliderKey::Function) << 12;
        // Escape maps to function 0, the light, not to a stop.
        QTest::newRow("Escape is the light")
            << int(Qt::Key_Escape) << int(SliderKey::Function) << 0;
        QTest::newRow("Space") << int(Qt::Key_Space) << int(SliderKey::Stop) << -1;
        QTest::newRow("Insert") << int(Qt::Key_Insert) << int(SliderKey::Forward) << -1;
        QTest::newRow("Delete") << int(Qt::Key_Delete) << int(SliderKey::Reverse) << -1;
        // Keys other than F1-F12, Escape, Space, Insert and Delete map to None with function -1,
        // which leaves the arrows to the slider.
        QTest::newRow("F13 is no function key") << int(Qt::Key_F13) << int(SliderKey::None) << -1;
        QTest::newRow("arrows are the slider's") << int(Qt::Key_Up) << int(SliderKey::None) << -1;
    }
    void mapsTheKeysOnTheSlider()
    {
        QFETCH(int, key);
        QFETCH(int, action);
        QFETCH(int, function);
        const SliderKey mapped = sliderKey(key);
        QCOMPARE(int(mapped.action), action);
        QCOMPARE(mapped.function, function);
    }
};

// Runs without a GUI application, since the helpers need no window.
QTEST_GUILESS_MAIN(TestTramixControls)
#include "tst_tramix_controls.moc"
