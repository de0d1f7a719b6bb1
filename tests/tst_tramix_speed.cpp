// Tramix's speed side: the slider position as a speed code in every mode and
// back, the speed message and display, the selector's list, the address box and
// the keys on the slider.
#include "speed.h"

#include <QSet>
#include <QTest>

using namespace zt::tramix;

// Each test slot has a partner ending in _data that adds the columns and one named row per case;
// QtTest runs the slot once per row, and QFETCH reads that row's values into locals of the same
// name.
class TestTramixSpeed : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // In 14 steps the code moves ahead of the display: positions 1 to 4 already send 0x02 but
    // still show 0/14, and position 5 is the first to show 1/14. Position 14 is the first to send
    // 0x03.
    void encodesThePosition_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("display");
        QTest::newRow("14: stop") << 14 << 0 << 0x00 << "0/14";
        QTest::newRow("14: p 1 drives step 1, shows 0") << 14 << 1 << 0x02 << "0/14";
        QTest::newRow("14: p 4 still shows 0") << 14 << 4 << 0x02 << "0/14";
        QTest::newRow("14: p 5 shows 1") << 14 << 5 << 0x02 << "1/14";
        QTest::newRow("14: p 13 last of step 1") << 14 << 13 << 0x02 << "1/14";
        QTest::newRow("14: p 14 step 2") << 14 << 14 << 0x03 << "2/14";
        QTest::newRow("14: p 121 step 13") << 14 << 121 << 0x0E << "13/14";
        QTest::newRow("14: p 122 step 14") << 14 << 122 << 0x0F << "14/14";
        QTest::newRow("14: top") << 14 << 126 << 0x0F << "14/14";
        // In 27 steps positions 0 to 2 still give stop and position 3 is the first step, while in
        // 28 steps position 1 gives stop and position 3 gives step 1.
        QTest::newRow("27: p 2 stop") << 27 << 2 << 0x00 << "0/27";
        QTest::newRow("27: p 3 step 1") << 27 << 3 << 0x02 << "1/27";
        QTest::newRow("27: p 119 step 26") << 27 << 119 << 0x1E << "26/27";
        QTest::newRow("27: top held at step 27") << 27 << 126 << 0x0F << "27/27";
        QTest::newRow("28: stop") << 28 << 0 << 0x00 << "0/28";
        QTest::newRow("28: p 1 stop") << 28 << 1 << 0x00 << "0/28";
        QTest::newRow("28: step 1") << 28 << 3 << 0x02 << "1/28";
        // Codes in 28 steps do not rise with the step: step 2 is 0x12 and step 3 is 0x03. Rows
        // therefore check exact codes and never an ordering.
        QTest::newRow("28: step 2") << 28 << 9 << 0x12 << "2/28";
        QTest::newRow("28: step 3") << 28 << 13 << 0x03 << "3/28";
        QTest::newRow("28: step 17") << 28 << 76 << 0x0A << "17/28";
        QTest::newRow("28: p 123 step 27") << 28 << 123 << 0x0F << "27/28";
        QTest::newRow("28: p 124 step 28") << 28 << 124 << 0x1F << "28/28";
        QTest::newRow("28: top") << 28 << 126 << 0x1F << "28/28";
        QTest::newRow("128: stop") << 128 << 0 << 0x00 << "0/128";
        // In 128 steps position 1 gives 0x02, not 0x01, because decodesTheSpeedByte reads 0x01 as
        // the emergency stop. The top position 126 gives 0x7F, shown as 126/128.
        QTest::newRow("128: p 1 skips the emergency code") << 128 << 1 << 0x02 << "1/128";
        QTest::newRow("128: p 4") << 128 << 4 << 0x05 << "4/128";
        QTest::newRow("128: top") << 128 << 126 << 0x7F << "126/128";
    }
    // One row checks three functions together: speedCode gives the code and the step to display,
    // speedText formats that step against the mode, and speedByteFor puts the code into a previous
    // speed byte.
    void encodesThePosition()
    {
        QFETCH(int, steps);
        QFETCH(int, position);
        QFETCH(int, code);
        QFETCH(QString, display);
        const SpeedCode encoded = speedCode(steps, position);
        QCOMPARE(encoded.code, code);
        QCOMPARE(speedText(encoded.displayStep, steps), display);
        // The direction bit of the previous byte stays, the old code goes.
        QCOMPARE(speedByteFor(steps, position, 0x80 | 0x55), 0x80 | code);
        // The previous byte 0x7F has every low bit set and the top bit clear. The result must
        // still be the bare code, so none of the old code's bits may survive the merge.
        QCOMPARE(speedByteFor(steps, position, 0x7F), code);
    }

    // The top bit 0x80 does not move the slider: 0x0A and 0x8A both give 76 in 28 steps. Both
    // emergency codes, 0x01 and, in 28 steps, 0x11, give position 0, the same as stop.
    void decodesTheSpeedByte_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("speedByte");
        QTest::addColumn<int>("position");
        QTest::newRow("14: stop") << 14 << 0x00 << 0;
        QTest::newRow("14: emergency stop") << 14 << 0x01 << 0;
        QTest::newRow("14: step 1") << 14 << 0x02 << 9;
        QTest::newRow("14: step 14 forward") << 14 << 0x8F << 126;
        // The half-way rows round to even: 121.5 goes up to 122, while 76.5 and 4.5 go down to 76
        // and 4.
        QTest::newRow("27: step 27 rounds 121.5 to 122") << 27 << 0x0F << 122;
        QTest::newRow("28: step 17 rounds 76.5 to 76") << 28 << 0x0A << 76;
        QTest::newRow("28: step 17 forward") << 28 << 0x8A << 76;
        QTest::newRow("28: step 1 rounds 4.5 to 4") << 28 << 0x02 << 4;
        QTest::newRow("28: step 28") << 28 << 0x1F << 126;
        QTest::newRow("28: stop") << 28 << 0x80 << 0;
        QTest::newRow("28: emergency stop") << 28 << 0x01 << 0;
        QTest::newRow("28: emergency stop, second code") << 28 << 0x11 << 0;
        QTest::newRow("128: stop") << 128 << 0x00 << 0;
        QTest::newRow("128: emergency stop") << 128 << 0x01 << 0;
        QTest::newRow("128: step 4 forward") << 128 << 0x85 << 4;
        QTest::newRow("128: top") << 128 << 0x7F << 126;
    }
    void decodesTheSpeedByte()
    {
        QFETCH(int, steps);
        QFETCH(int, speedByte);
        QFETCH(int, position);
        QCOMPARE(positionFromSpeedByte(steps, speedByte), position);
    }

    // The count is stop plus every step. In 128 steps it is 127, not 129: the codes are 0x00 and
    // 0x02 through 0x7F, because the emergency code 0x01 is never sent.
    void everyStepComesBackToItsPosition_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("distinctCodes"); // stop and every step
        QTest::newRow("14") << 14 << 15;
        QTest::newRow("27") << 27 << 28;
        QTest::newRow("28") << 28 << 29;
        QTest::newRow("128") << 128 << 127;
    }
    // Checks the round trip for every slider position: the sent code, decoded to a position and
    // encoded again, must give the same code. The set of all codes also proves that no step is
    // unreachable and that no extra code appears.
    void everyStepComesBackToItsPosition()
    {
        QFETCH(int, steps);
        QFETCH(int, distinctCodes);
        QSet<int> codes;
        for (int p = 0; p <= kSliderStop; ++p) {
            const SpeedCode sent = speedCode(steps, p);
            codes.insert(sent.code);
            // The station reports the step; the slider goes to that step's
            // position, from which the same step is sent again.
            const int back = positionFromSpeedByte(steps, sent.code);
            const SpeedCode again = speedCode(steps, back);
            QCOMPARE(again.code, sent.code);
            // Decoding the second code must land on the same position, so repeated reports from
            // the station cannot make the slider creep.
            QCOMPARE(positionFromSpeedByte(steps, again.code), back);
        }
        QCOMPARE(codes.size(), distinctCodes);
    }

    // The expected lines are hex text. The mode shows in the second byte (10, 11, 12, 13 for 14,
    // 27, 28, 128 steps). The address 3 appears as 0003 and 1234, which is 0x04D2, as C4D2. In
    // each row the last byte is the XOR of the five bytes before it, for example E4^12^00^03^9F =
    // 6A.
    void buildsTheSpeedMessage_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("speedByte");
        QTest::addColumn<QString>("line");
        QTest::newRow("28 steps, top, forward") << 28 << 3 << 0x9F << "E41200039F6A";
        // Only the direction bit differs from the row above, so the last byte changes by the same
        // 0x80, from 6A to EA.
        QTest::newRow("28 steps, reverse") << 28 << 3 << 0x1F << "E41200031FEA";
        QTest::newRow("28 steps, stop forward") << 28 << 3 << 0x80 << "E41200038075";
        QTest::newRow("long address") << 28 << 1234 << 0x9F << "E412C4D29F7F";
        QTest::newRow("14 steps") << 14 << 3 << 0x02 << "E410000302F5";
        QTest::newRow("27 steps") << 27 << 3 << 0x0F << "E41100030FF9";
        QTest::newRow("128 steps") << 128 << 3 << 0xFF << "E4130003FF0B";
    }
    void buildsTheSpeedMessage()
    {
        QFETCH(int, steps);
        QFETCH(int, address);
        QFETCH(int, speedByte);
        QFETCH(QString, line);
        QCOMPARE(speedLine(steps, address, speedByte), line);
    }

    // The values 0, 1, 2 and 4 select 14, 27, 28 and 128 steps. The unlisted values 3 and 7 fall
    // back to 28. The rows with 0x08 set (0x08 and 0x0C) give the same steps as 0x00 and 0x04, so
    // that bit never changes the mode.
    void readsTheIdentificationByte_data()
    {
        QTest::addColumn<int>("identification");
        QTest::addColumn<int>("steps");
        QTest::newRow("0") << 0x00 << 14;
        QTest::newRow("1") << 0x01 << 27;
        QTest::newRow("2") << 0x02 << 28;
        QTest::newRow("4") << 0x04 << 128;
        QTest::newRow("3 unknown") << 0x03 << 28;
        QTest::newRow("7 unknown") << 0x07 << 28;
        QTest::newRow("in use elsewhere, 128") << 0x0C << 128;
        QTest::newRow("in use elsewhere, 14") << 0x08 << 14;
    }
    void readsTheIdentificationByte()
    {
        QFETCH(int, identification);
        QFETCH(int, steps);
        QCOMPARE(stepsFromIdentification(identification), steps);
    }

    // Addresses up to 99 offer all four modes, and from 100 on only 28 and 128. Status texts that
    // are not numbers offer all four. "1e3" and "99.4" are read as numbers above 99 and get the
    // long list.
    void selectorItemsFollowTheAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("items");
        const QStringList all{"14 FS", "27 FS", "28 FS", "128 FS"};
        const QStringList long_{"28 FS", "128 FS"};
        QTest::newRow("short address") << "0003" << all;
        QTest::newRow("99") << "0099" << all;
        QTest::newRow("100") << "0100" << long_;
        QTest::newRow("9999") << "9999" << long_;
        QTest::newRow("no connection") << "- - - -" << all;
        QTest::newRow("emergency stop") << "S T O P" << all;
        QTest::newRow("exponent") << "1e3" << long_;
        QTest::newRow("fraction above 99") << "99.4" << long_;
    }
    void selectorItemsFollowTheAddress()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, items);
        QCOMPARE(selectorItems(text), items);
        // Each offered item must come back unchanged through stepsFromItem and stepsItem, so the
        // selector's text can be turned into a mode and back without loss.
        for (const QString &item : items)
            QCOMPARE(stepsItem(stepsFromItem(item)), item);
    }

    // In an enabled box, numbers above 9999 are clamped to 9999, while negative or non-numeric
    // text becomes 0. Numbers written with an exponent or a fraction stay as typed when in range.
    // Empty text stays empty. A disabled box keeps its status text untouched.
    void correctsTheAddressBox_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("corrected");
        QTest::newRow("address") << "42" << true << "42";
        QTest::newRow("too big") << "12345" << true << "9999";
        // A number that is too large and followed by letters still becomes 9999, but "12abc" on
        // the row below becomes 0.
        QTest::newRow("too big, letters after it") << "99999x" << true << "9999";
        QTest::newRow("negative") << "-5" << true << "0";
        QTest::newRow("letters") << "abc" << true << "0";
        QTest::newRow("digits then letters") << "12abc" << true << "0";
        QTest::newRow("a lone sign") << "-" << true << "0";
        QTest::newRow("exponent is a number") << "1e3" << true << "1e3";
        QTest::newRow("exponent, too big") << "1e5" << true << "9999";
        QTest::newRow("fraction is a number") << "12.5" << true << "12.5";
        QTest::newRow("empty stays") << "" << true << "";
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

    // Taking the address differs from correcting the box: a negative text gives 3, not 0. Halves
    // round to even (12.5 to 12, 13.5 to 14), and empty text gives 0. addressText pads the address
    // to four digits.
    void takesTheAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("four digits") << "0003" << 3 << "0003";
        QTest::newRow("plain") << "1234" << 1234 << "1234";
        QTest::newRow("negative gives 3") << "-1" << 3 << "0003";
        QTest::newRow("too big") << "12345" << 9999 << "9999";
        QTest::newRow("half to even, down") << "12.5" << 12 << "0012";
        QTest::newRow("half to even, up") << "13.5" << 14 << "0014";
        QTest::newRow("empty") << "" << 0 << "0000";
        QTest::newRow("exponent") << "1e3" << 1000 << "1000";
        QTest::newRow("exponent with fraction") << "2.5e1" << 25 << "0025";
        // 1e400 is beyond the largest double, and it still ends at 9999 rather than 0.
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

    // F1 to F12 give their own function number and Escape gives function 0. Space, Insert and
    // Delete stop the engine or set its direction, and carry -1 as "no function". Every other key,
    // such as F13 or the arrows, maps to None and is left to the slider itself.
    void mapsTheKeysOnTheSlider_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("function");
        QTest::newRow("F1") << int(Qt::Key_F1) << int(SliderKey::Function) << 1;
        QTest::newRow("F12") << int(Qt::Key_F12) << int(SliderKey::Function) << 12;
        QTest::newRow("Escape is the light")
            << int(Qt::Key_Escape) << int(SliderKey::Function) << 0;
        QTest::newRow("Space") << int(Qt::Key_Space) << int(SliderKey::Stop) << -1;
        QTest::newRow("Insert") << int(Qt::Key_Insert) << int(SliderKey::Forward) << -1;
        QTest::newRow("Delete") << int(Qt::Key_Delete) << int(SliderKey::Reverse) << -1;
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

// No widgets are needed, so the test runs on a core application without a GUI.
QTEST_GUILESS_MAIN(TestTramixSpeed)
#include "tst_tramix_speed.moc"
