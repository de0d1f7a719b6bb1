// Tramix's function keys: the five group messages, and what a press and a
// release do to latching and momentary functions.
#include "shared/loco/functions.h"

#include <QTest>

using namespace zt::loco;

// Lets FunctionBytes serve as a column type in the data tables.
Q_DECLARE_METATYPE(zt::loco::FunctionBytes)

namespace {

// The four group bytes in order, as the rows set them: F0 to F4, F5 to F12, F13 to F20 and F21 to
// F28.
FunctionBytes bytes(int f0f4, int f5f12 = 0, int f13f20 = 0, int f21f28 = 0)
{
    return {f0f4, f5f12, f13f20, f21f28};
}

} // namespace

class TestTramixFunctions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pressSendsTheWholeGroup_data()
    {
        QTest::addColumn<FunctionBytes>("before");
        QTest::addColumn<int>("k");
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("line");
        QTest::addColumn<FunctionBytes>("after");
        // A press toggles the function's bit and returns its group's message for the address with
        // the whole group value: F0 is 10 in the first byte, and the rows send E420 for F0 to F4,
        // E421 for F5 to F8, E422 for F9 to F12, E423 for F13 to F20 and E428 for F21 to F28.
        QTest::newRow("F0 on") << bytes(0) << 0 << 3 << "E420000310D7" << bytes(0x10);
        QTest::newRow("F0 off again") << bytes(0x10) << 0 << 3 << "E420000300C7" << bytes(0);
        QTest::newRow("F4 beside F0") << bytes(0x10) << 4 << 3 << "E420000318DF" << bytes(0x18);
        QTest::newRow("F5") << bytes(0) << 5 << 3 << "E421000301C7" << bytes(0, 0x01);
        // F8 and F9 share a state byte but not a message: the E422 line carries F9 to F12 shifted
        // down to 01 and leaves F8 out.
        QTest::newRow("F9 with F8 on: F9 only")
            << bytes(0, 0x08) << 9 << 3 << "E422000301C4" << bytes(0, 0x18);
        QTest::newRow("F12") << bytes(0) << 12 << 3 << "E422000308CD" << bytes(0, 0x80);
        QTest::newRow("F13") << bytes(0) << 13 << 3 << "E423000301C5" << bytes(0, 0, 0x01);
        QTest::newRow("F28") << bytes(0) << 28 << 3 << "E4280003804F" << bytes(0, 0, 0, 0x80);
        // 1234 is 04D2 and goes out as C4D2; E4, 20, C4, D2 and 01 XOR to the check D3.
        QTest::newRow("long address") << bytes(0) << 1 << 1234 << "E420C4D201D3" << bytes(0x01);
    }
    void pressSendsTheWholeGroup()
    {
        QFETCH(FunctionBytes, before);
        QFETCH(int, k);
        QFETCH(int, address);
        QFETCH(QString, line);
        QFETCH(FunctionBytes, after);
        FunctionBytes states = before;
        QCOMPARE(pressFunction(states, k, address), line);
        QCOMPARE(states, after);
    }

    void releaseEndsOnlyMomentaryFunctions_data()
    {
        QTest::addColumn<FunctionBytes>("marks");
        QTest::addColumn<FunctionBytes>("before");
        QTest::addColumn<int>("k");
        QTest::addColumn<QString>("pressLine");
        QTest::addColumn<QString>("releaseLine"); // "": nothing sent
        QTest::addColumn<FunctionBytes>("after");
        // Marks flag the momentary functions; release sends an off line only for a marked
        // function, and an empty releaseLine means no message.
        QTest::newRow("latching F2 stays on") << bytes(0) << bytes(0) << 2 << "E420000302C5"
                                              << "" << bytes(0x02);
        QTest::newRow("momentary F2") << bytes(0x02) << bytes(0) << 2 << "E420000302C5"
                                      << "E420000300C7" << bytes(0);
        // A press toggles, so a function that is already on goes off at the press and is sent as
        // off again at release.
        QTest::newRow("momentary F2 reported on")
            << bytes(0x02) << bytes(0x02) << 2 << "E420000300C7"
            << "E420000300C7" << bytes(0);
        QTest::newRow("momentary F21") << bytes(0, 0, 0, 0x01) << bytes(0) << 21 << "E428000301CE"
                                       << "E428000300CF" << bytes(0);
        // F3 is not marked, so its press switches it off and its release sends nothing.
        QTest::newRow("F2's mark does not touch F3")
            << bytes(0x02) << bytes(0x04) << 3 << "E420000300C7"
            << "" << bytes(0);
    }
    void releaseEndsOnlyMomentaryFunctions()
    {
        QFETCH(FunctionBytes, marks);
        QFETCH(FunctionBytes, before);
        QFETCH(int, k);
        QFETCH(QString, pressLine);
        QFETCH(QString, releaseLine);
        QFETCH(FunctionBytes, after);
        FunctionBytes states = before;
        QCOMPARE(pressFunction(states, k, 3), pressLine);
        // No message reads as an empty string here.
        QCOMPARE(releaseFunction(states, marks, k, 3).value_or(QString()), releaseLine);
        QCOMPARE(states, after);
    }

    void everyFunctionHasItsOwnBit()
    {
        // Each function's bit must still be clear before it is set, so no two share one; together
        // they fill five bits of the first byte and all eight of the other three, 29 in all.
        FunctionBytes all{};
        for (int k = 0; k < kFunctionCount; ++k) {
            QVERIFY2(!isSet(all, k), qPrintable(QStringLiteral("F%1 shares a bit").arg(k)));
            assign(all, k, true);
        }
        QCOMPARE(all, bytes(0x1F, 0xFF, 0xFF, 0xFF));
        // A key past F28 or below F0 gets no bit and no group line.
        QVERIFY(!functionBit(29));
        QVERIFY(groupLine(-1, 3, all).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTramixFunctions)
#include "tst_loco_functions.moc"
