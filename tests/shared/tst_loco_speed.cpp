// A locomotive's speed: a position as a speed code in every mode and back, the
// speed message, the identification byte, and a phone's speed value as a step.
#include "shared/loco/speed.h"

#include <QSet>
#include <QTest>

using namespace zt::loco;

class TestLocoSpeed : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Positions run from 0 to 126; each row gives the code sent and the step shown, which can
    // differ: in 14-step mode positions 1 to 4 already send step 1's code but show 0.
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
        // In 27-step mode positions up to 2 still send stop.
        QTest::newRow("27: p 2 stop") << 27 << 2 << 0x00 << "0/27";
        QTest::newRow("27: p 3 step 1") << 27 << 3 << 0x02 << "1/27";
        QTest::newRow("27: p 119 step 26") << 27 << 119 << 0x1E << "26/27";
        // The top 27-step position sends 0F, the same code as step 14 in 14-step mode, yet shows
        // 27/27.
        QTest::newRow("27: top held at step 27") << 27 << 126 << 0x0F << "27/27";
        QTest::newRow("28: stop") << 28 << 0 << 0x00 << "0/28";
        QTest::newRow("28: p 1 stop") << 28 << 1 << 0x00 << "0/28";
        QTest::newRow("28: step 1") << 28 << 3 << 0x02 << "1/28";
        QTest::newRow("28: step 2") << 28 << 9 << 0x12 << "2/28";
        QTest::newRow("28: step 3") << 28 << 13 << 0x03 << "3/28";
        QTest::newRow("28: step 17") << 28 << 76 << 0x0A << "17/28";
        QTest::newRow("28: p 123 step 27") << 28 << 123 << 0x0F << "27/28";
        QTest::newRow("28: p 124 step 28") << 28 << 124 << 0x1F << "28/28";
        QTest::newRow("28: top") << 28 << 126 << 0x1F << "28/28";
        QTest::newRow("128: stop") << 128 << 0 << 0x00 << "0/128";
        // Code 01 decodes as emergency stop, so position 1 sends 02, and the top position 126
        // sends 7F and shows 126/128.
        QTest::newRow("128: p 1 skips the emergency code") << 128 << 1 << 0x02 << "1/128";
        QTest::newRow("128: p 4") << 128 << 4 << 0x05 << "4/128";
        QTest::newRow("128: top") << 128 << 126 << 0x7F << "126/128";
    }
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
        // Without the high bit in the previous byte, the result is the bare code.
        QCOMPARE(speedByteFor(steps, position, 0x7F), code);
    }

    // Decoding gives the position the slider goes to; stop and emergency-stop codes both give 0,
    // and the high bit makes no difference, as the forward rows show.
    void decodesTheSpeedByte_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("speedByte");
        QTest::addColumn<int>("position");
        QTest::newRow("14: stop") << 14 << 0x00 << 0;
        QTest::newRow("14: emergency stop") << 14 << 0x01 << 0;
        QTest::newRow("14: step 1") << 14 << 0x02 << 9;
        QTest::newRow("14: step 14 forward") << 14 << 0x8F << 126;
        // The halves in these rows go to the even neighbour: 121.5 up to 122, and 76.5 and 4.5
        // down to 76 and 4.
        QTest::newRow("27: step 27 rounds 121.5 to 122") << 27 << 0x0F << 122;
        QTest::newRow("28: step 17 rounds 76.5 to 76") << 28 << 0x0A << 76;
        QTest::newRow("28: step 17 forward") << 28 << 0x8A << 76;
        QTest::newRow("28: step 1 rounds 4.5 to 4") << 28 << 0x02 << 4;
        QTest::newRow("28: step 28") << 28 << 0x1F << 126;
        QTest::newRow("28: stop") << 28 << 0x80 << 0;
        QTest::newRow("28: emergency stop") << 28 << 0x01 << 0;
        // In 28-step mode both 01 and 11 read as emergency stop, position 0.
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

    // The count is stop plus every step reached from positions 0 to 126; in 128-step mode those
    // positions reach 126 steps, so there are 127 codes.
    void everyStepComesBackToItsPosition_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("distinctCodes"); // stop and every step
        QTest::newRow("14") << 14 << 15;
        QTest::newRow("27") << 27 << 28;
        QTest::newRow("28") << 28 << 29;
        QTest::newRow("128") << 128 << 127;
    }
    void everyStepComesBackToItsPosition()
    {
        QFETCH(int, steps);
        QFETCH(int, distinctCodes);
        QSet<int> codes;
        // Every position, the top one included, must survive the station's report without any
        // change to the code sent.
        for (int p = 0; p <= kTopPosition; ++p) {
            const SpeedCode sent = speedCode(steps, p);
            codes.insert(sent.code);
            // The station reports the step; the slider goes to that step's
            // position, from which the same step is sent again.
            const int back = positionFromSpeedByte(steps, sent.code);
            const SpeedCode again = speedCode(steps, back);
            QCOMPARE(again.code, sent.code);
            QCOMPARE(positionFromSpeedByte(steps, again.code), back);
        }
        QCOMPARE(codes.size(), distinctCodes);
    }

    // The second message byte follows the mode, 10, 11, 12 and 13 for 14, 27, 28 and 128 steps,
    // then come address, speed byte and check: E4, 12, 00, 03 and 9F XOR to 6A.
    void buildsTheSpeedMessage_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("speedByte");
        QTest::addColumn<QString>("line");
        QTest::newRow("28 steps, top, forward") << 28 << 3 << 0x9F << "E41200039F6A";
        // Reverse clears the high bit, 9F forward against 1F reverse, and the check changes with
        // it from 6A to EA.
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

    // Bit 08 is ignored, as the in-use rows show; 00, 01, 02 and 04 select 14, 27, 28 and 128
    // steps, and any other value falls back to 28.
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

    void speedMapping_data()
    {
        // For each mode, the first V of step 1, 2, ...: the phone's 1..126 spread
        // evenly over the steps, step 1 from V1, the top step at V126.
        QTest::addColumn<int>("steps");
        QTest::addColumn<QList<int>>("starts");
        QTest::newRow("14 steps") << 14 << QList<int>{1,  10, 19, 28, 37,  46,  55,
                                                      64, 73, 82, 91, 100, 109, 118};
        QTest::newRow("27 steps") << 27 << QList<int>{1,  5,  10, 15, 19,  24,  29,  33,  38,
                                                      43, 47, 52, 57, 61,  66,  71,  75,  80,
                                                      85, 89, 94, 99, 103, 108, 113, 117, 122};
        QTest::newRow("28 steps") << 28 << QList<int>{1,  5,  10,  14,  19,  23,  28,  32, 37, 41,
                                                      46, 50, 55,  59,  64,  68,  73,  77, 82, 86,
                                                      91, 95, 100, 104, 109, 113, 118, 122};
        QList<int> each; // 128 steps: every V is a step of its own
        for (int v = 1; v <= 126; ++v)
            each << v;
        QTest::newRow("128 steps") << 128 << each;
    }
    void speedMapping()
    {
        QFETCH(int, steps);
        QFETCH(QList<int>, starts);
        // The starts list one entry per step, so maxStep must give 126 for 128-step mode.
        QCOMPARE(starts.size(), zt::iface::maxStep(steps));
        for (int v = 0; v <= 126; ++v) {
            // The step for V is the number of starts at or below it: in 14-step mode V 12 passes 1
            // and 10, so it is step 2.
            const int step = static_cast<int>(std::count_if(starts.cbegin(), starts.cend(),
                                                            [v](int start) { return start <= v; }));
            QCOMPARE(stepForValue(steps, v), step);
            const int code = speedCodeForValue(steps, v);
            QCOMPARE(code, int(zt::iface::speedCode(steps, step)));
            // Back: the highest V of the step, whatever the direction bit.
            const int back = step == 0 ? 0 : step < starts.size() ? starts[step] - 1 : 126;
            QCOMPARE(valueForStep(steps, step), back);
            QCOMPARE(valueForSpeedByte(steps, code), back);
            // Setting the direction bit changes nothing.
            QCOMPARE(valueForSpeedByte(steps, code | 0x80), back);
        }
        // The emergency-stop code reads as stop.
        QCOMPARE(valueForSpeedByte(steps, zt::iface::kEmergencyStopCode), 0);
        QCOMPARE(valueForSpeedByte(steps, 0x80 | zt::iface::kEmergencyStopCode), 0);
    }

    void speedMappingRoundTrip_data()
    {
        QTest::addColumn<int>("steps");
        for (int steps : {14, 27, 28, 128})
            QTest::addRow("%d steps", steps) << steps;
    }
    void speedMappingRoundTrip()
    {
        QFETCH(int, steps);
        // A reported value drives the same step again, so a phone that sends back
        // what it was told changes nothing; and the emergency-stop code reads as stop.
        for (int v = 0; v <= 126; ++v) {
            // Each value the phone sends becomes its step's code; reading that code back as a
            // value and sending it again must give the same code.
            const int code = speedCodeForValue(steps, v);
            QCOMPARE(speedCodeForValue(steps, valueForSpeedByte(steps, code)), code);
        }
        QCOMPARE(valueForSpeedByte(steps, 0x01), 0);
    }
};

QTEST_GUILESS_MAIN(TestLocoSpeed)
#include "tst_loco_speed.moc"
