// Tramix's state reads: the request lines, the replies of the command station
// and the taken-over broadcast.
#include "shared/loco/status.h"

#include <QTest>

using namespace zt::loco;

// Request builders and reply decoders are tested as plain string functions, so no station or port
// takes part.
class TestTramixStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void buildsTheRequests()
    {
        // The final byte of each request is the XOR of the bytes before it: E3 ^ 00 ^ 00 ^ 03 =
        // E0.
        QCOMPARE(locoInfoLine(3), QStringLiteral("E3000003E0"));
        // 1234 is 0x04D2; the high byte goes out as C4, with 0xC0 set on top of 04, and the check
        // byte is E3 ^ 00 ^ C4 ^ D2 = F5.
        QCOMPARE(locoInfoLine(1234), QStringLiteral("E300C4D2F5"));
        QCOMPARE(functionStatesLine(3), QStringLiteral("E3090003E9"));
        QCOMPARE(tipsLowLine(3), QStringLiteral("E3070003E7"));
        QCOMPARE(tipsHighLine(3), QStringLiteral("E3080003E8"));
        QCOMPARE(multiUnitInfoLine(5), QStringLiteral("E3000005E6"));
    }

    void decodesTheLocomotiveReply_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("speedByte");
        QTest::addColumn<int>("f0f4");
        QTest::addColumn<int>("f5f12");
        QTest::addColumn<int>("multiUnit");
        QTest::addColumn<int>("partner");
        QTest::addColumn<QString>("label");
        // After the header the decoder reads step mode, speed byte, F0 to F4 and F5 to F12 in that
        // order; step mode 02 gives 28 steps, 04 gives 128 and 00 gives 14.
        QTest::newRow("E4: 28 steps, reverse, step 17, F0")
            << "E4020A1000FC" << true << 28 << 0x0A << 0x10 << 0x00 << -1 << -1 << "";
        QTest::newRow("E4 lower case")
            << "e404851fa5ff" << true << 128 << 0x85 << 0x1F << 0xA5 << -1 << -1 << "";
        // E5 adds the multi-unit number, which the label repeats; -1 marks a field the reply does
        // not carry.
        QTest::newRow("E5: multi-unit 5")
            << "E5020010000552" << true << 28 << 0x00 << 0x10 << 0x00 << 5 << -1 << "MTR 5";
        // Like the lower-case E4 row, this one ends in a byte that is not the XOR of the others
        // and still decodes, so validity here comes from the header and the length.
        QTest::newRow("E5: multi-unit 10")
            << "E502801000"
               "0A"
               "00"
            << true << 28 << 0x80 << 0x10 << 0x00 << 10 << -1 << "MTR 10";
        // C4D2 reads as 1234, so the 0xC0 marking is dropped before the partner is stored and
        // printed.
        QTest::newRow("E6: partner 1234")
            << "E6020010"
               "00"
               "C4D2"
               "00"
            << true << 28 << 0x00 << 0x10 << 0x00 << -1 << 1234 << "DTR + 1234";
        // Without the 0xC0 marking, 004E still reads as 78, and the label pads it to four digits.
        QTest::newRow("E6: short partner")
            << "E6000010"
               "00"
               "004E"
               "00"
            << true << 14 << 0x00 << 0x10 << 0x00 << -1 << 78 << "DTR + 0078";
        // E2 carries only step mode and speed, so both function fields stay zero and the label
        // treats the address itself as the multi-unit.
        QTest::newRow("E2: the address is a multi-unit")
            << "E2029373" << true << 28 << 0x93 << 0 << 0 << -1 << -1 << "MTR Main";
        QTest::newRow("E4 cut short") << "E402" << false << 0 << 0 << 0 << 0 << -1 << -1 << "";
        QTest::newRow("E5 without its multi-unit")
            << "E502001000" << false << 0 << 0 << 0 << 0 << -1 << -1 << "";
        QTest::newRow("another reply")
            << "E3520000B1" << false << 0 << 0 << 0 << 0 << -1 << -1 << "";
    }
    void decodesTheLocomotiveReply()
    {
        QFETCH(QString, line);
        QFETCH(bool, valid);
        const auto info = decodeLocoInfo(line);
        QCOMPARE(info.has_value(), valid);
        // Rejected rows hold zeros in the remaining columns, which are never fetched or compared.
        if (!valid)
            return;
        QFETCH(int, steps);
        QFETCH(int, speedByte);
        QFETCH(int, f0f4);
        QFETCH(int, f5f12);
        QFETCH(int, multiUnit);
        QFETCH(int, partner);
        QFETCH(QString, label);
        QCOMPARE(info->steps, steps);
        QCOMPARE(info->speedByte, speedByte);
        QCOMPARE(info->funcF0F4, f0f4);
        QCOMPARE(info->funcF5F12, f5f12);
        QCOMPARE(info->multiUnit, multiUnit);
        QCOMPARE(info->partner, partner);
        QCOMPARE(unitLabel(*info), label);
    }

    void recognisesTheReplies_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("locoInfo");
        QTest::addColumn<bool>("functionStates");
        QTest::newRow("E4") << "E4020A1000FC" << true << false;
        QTest::newRow("E2") << "E2029373" << true << false;
        // Recognition needs only the header, so this four-byte E6 line counts even though it is
        // too short to decode.
        QTest::newRow("e6 lower case") << "e6020010" << true << false;
        QTest::newRow("E3 52") << "E3521000A1" << false << true;
        QTest::newRow("E4 51: momentary marks") << "E4510000" << true << false;
        QTest::newRow("acknowledgement") << "010405" << false << false;
        QTest::newRow("no answer") << "010100" << false << false;
        QTest::newRow("status") << "62220040" << false << false;
    }
    void recognisesTheReplies()
    {
        QFETCH(QString, line);
        QFETCH(bool, locoInfo);
        QFETCH(bool, functionStates);
        QCOMPARE(isLocoInfoReply(line), locoInfo);
        QCOMPARE(isFunctionStatesReply(line), functionStates);
    }

    void readsTheTakenOverAddress_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("address"); // -1: not a take-over
        QTest::newRow("short") << "E3400003A0" << 3;
        QTest::newRow("long") << "E340C4D2B5" << 1234;
        // 9999 is 0x270F, sent as E7 0F; this row has no check byte and is still read, unlike the
        // three-byte row below.
        QTest::newRow("9999") << "E340E70F" << 9999;
        QTest::newRow("lower case") << "e340c4d2b5" << 1234;
        QTest::newRow("power off") << "610061" << -1;
        QTest::newRow("cut short") << "E34000" << -1;
    }
    void readsTheTakenOverAddress()
    {
        QFETCH(QString, line);
        QFETCH(int, address);
        QCOMPARE(takenOverAddress(line).value_or(-1), address);
    }

    void readsHexFields()
    {
        // Position 5 selects the fifth and sixth characters, "03"; too few characters or non-hex
        // digits give nullopt, not zero.
        QCOMPARE(hexField(QStringLiteral("62220340"), 5), std::optional<int>(3));
        QCOMPARE(hexField(QStringLiteral("6222"), 5), std::nullopt);
        QCOMPARE(hexField(QStringLiteral("6222ZZ"), 5), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestTramixStatus)
#include "tst_loco_status.moc"
