// Tramix's behaviour without its window, against a server played by the test:
// the state reads and what they set, the slider, direction and function keys,
// the stop button, the broadcasts, the take-over and its take-back, and a lost
// command connection.
#include "shared/clientsession.h"
#include "shared/codec.h"
#include "shared/langtable.h"
#include "shared/registry.h"
#include "tests/support/fakeserver.h"
#include "tests/support/prefixreplies.h"
#include "tests/support/testsupport.h"
#include "tramix/core/throttle.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace zt;
using namespace zt::tramix;
using tramix::kSliderStop;

namespace {

// Puts expected lines in the form the fake server logs them: four-character lines and lines
// starting with 2124 stay as they are, and every other line goes through withCheck. So 8080 and
// 212405 stay, while E3000003 becomes withCheck("E3000003").
QStringList withChecks(const QStringList &lines)
{
    QStringList out;
    for (const QString &line : lines)
        out << (line.size() == 4 || line.startsWith(QLatin1String("2124")) ? line
                                                                           : withCheck(line));
    return out;
}

} // namespace

// Each test gets a new fake server, manual clock, session and throttle from init(), so no
// connection, state or reply change carries over to the next test.
class TestTramixThrottle : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    std::unique_ptr<test::FakeServer> m_server;
    std::unique_ptr<ManualSecondClock> m_clock;
    std::unique_ptr<ClientSession> m_session;
    std::unique_ptr<Throttle> m_throttle;
    // The played command station: the reply to the request that begins with the key.
    test::PrefixReplies m_station;

    TCP_Client &client() { return m_session->client(); }
    Throttle &throttle() { return *m_throttle; }
    const Throttle::Controls &controls() { return m_throttle->controls(); }

    QList<QByteArray> answer(const QString &line) { return m_station.answer(line); }

    void connectBoth()
    {
        // Waits for both connections and for the server to count one open broadcast peer, so a
        // broadcast sent next reaches this client.
        client().reconnect();
        QTRY_VERIFY(client().CmdConnected() && client().BcConnected());
        QTRY_COMPARE(m_server->openBroadcastPeers(), 1);
    }

    // One `Timer2` tick, to its end.
    void tick() { test::await(m_session->timer2Step()); }

    // Connected and the first reads done; the lines they sent are forgotten.
    void connectAndRead()
    {
        connectBoth();
        // One tick carries out the first state reads, and clearing the log leaves a test only its
        // own requests.
        tick();
        m_server->lines.clear();
    }

    void broadcast(const char *line)
    {
        m_server->sendBroadcast(QByteArray(line) + kLineEnd);
        // EvalBroadcasts is called directly here, so it must not run before a whole line is in the
        // buffer.
        QTRY_VERIFY(client().BroadcastBuffer().contains(QLatin1String(kLineEnd)));
        m_session->EvalBroadcasts();
    }

    QString functionStates() const
    {
        // Lists the functions that are on, for example "F0 F13 F28"; an empty string means none.
        QString on;
        for (int k = 0; k < loco::kFunctionCount; ++k)
            if (m_throttle->functionOn(k))
                on += QStringLiteral("F%1 ").arg(k);
        return on.trimmed();
    }

private Q_SLOTS:
    void initTestCase()
    {
        lang() = LangTable::fromFile(QStringLiteral(":/lang/tramix.lang"));
        lang().setLangBase(100);
        // Checks the table and its base before any test compares the status texts.
        QCOMPARE(text(12), QStringLiteral("S T O P"));
    }

    void init()
    {
        // The default station has the status read, the four state reads for any address, and one
        // acknowledgement for each E4, 8080 and 2181A0 line. Tests override single keys, often
        // with a whole request such as E3000003.
        m_station.replies = {
            {"212405", "622200"}, {"E300", "E4020010 00"}, // 28 steps, stop, reverse, F0 on
            {"E309", "E3520000"}, {"E307", "E3500000"},    {"E308", "E451000000"},
            {"E4", "010405"},     {"8080", "010405"},      {"2181A0", "010405"},
        };
        // Spaces only group the bytes for reading and are stripped before use.
        for (auto &reply : m_station.replies)
            reply.remove(QLatin1Char(' '));
        m_server = std::make_unique<test::FakeServer>();
        // Every line the fake server receives is answered from m_station, so a test changes the
        // station by editing its replies, even between two exchanges.
        m_server->answer = [this](const QString &line) { return answer(line); };
        QVERIFY(m_server->listen());
        m_clock = std::make_unique<ManualSecondClock>();
        // The session times out on m_clock, which moves only through advance(), so the timeout
        // tests control the seconds.
        m_session = std::make_unique<ClientSession>(ClientSession::NoNotice, m_clock.get());
        client().setPorts(m_server->commandPort(), m_server->broadcastPort());
        // The throttle is made last and is built on the session, which is why cleanup() destroys
        // it first.
        m_throttle = std::make_unique<Throttle>(*m_session);
    }
    void cleanup()
    {
        m_throttle.reset();
        m_session.reset();
        m_clock.reset();
        m_server.reset();
    }

    void startsWithoutConnection()
    {
        // Before any connection there is no address, the box is disabled, all four modes show with
        // none chosen, the slider is at stop, the address is 3 by default and there is no step
        // count.
        QCOMPARE(controls().Text1, QStringLiteral("- - - -"));
        QVERIFY(!controls().Text1Enabled);
        QCOMPARE(controls().Combo1Items, QStringList({"14 FS", "27 FS", "28 FS", "128 FS"}));
        QCOMPARE(controls().Combo1Index, -1);
        QCOMPARE(controls().FlatScrollBar1, kSliderStop);
        QCOMPARE(throttle().LocoAddress(), 3);
        QCOMPARE(throttle().SpeedSteps(), 0);
        // Nothing is read before the command connection is there.
        tick();
        QVERIFY(m_server->lines.isEmpty());
    }

    void firstReadSetsTheControls_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("lines"); // without check bytes
        QTest::addColumn<int>("steps");
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("slider");
        QTest::addColumn<QString>("speedText");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("functions");
        // plain holds the reads of one tick for a locomotive at stop, which sends no speed line.
        const QStringList plain{"212405", "E3000003", "E3090003", "E3070003", "E3080003"};
        // A reply off stop adds a speed line right after E3000003, because the slider moves from
        // stop to the read speed; step 17 is position 76, so the slider is 126 - 76 = 50.
        QTest::newRow("28 steps, reverse, step 17")
            << "E4020A1000"
            << QStringList{"212405", "E3000003", "E41200030A", "E3090003", "E3070003", "E3080003"}
            << 28 << "28 FS" << 50 << "17/28" << false << ""
            << "F0";
        QTest::newRow("128 steps, forward, code 85")
            << "E404850000"
            << QStringList{"212405", "E3000003", "E413000385", "E3090003", "E3070003", "E3080003"}
            << 128 << "128 FS" << 122 << "4/128" << true << ""
            << "";
        QTest::newRow("14 steps at stop")
            << "E400001203" << plain << 14 << "14 FS" << kSliderStop << "0/14" << false << ""
            << "F0 F2 F5 F6";
        QTest::newRow("27 steps, functions F1..F12")
            << "E401000FFF" << plain << 27 << "27 FS" << kSliderStop << "0/27" << false << ""
            << "F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12";
        // The member's speed is read from its unit with E3000005 and sent to unit 5, not to
        // locomotive 3; slider value 108 is position 18.
        QTest::newRow("multi-unit member: the unit's speed goes to the unit")
            << "E50200100005" << QStringList{"212405",     "E3000003", "E3090003", "E3000005",
                                             "E412000593", "E3070003", "E3080003"}
            << 28 << "28 FS" << 108 << "4/28" << true << "MTR 5"
            << "F0";
        QTest::newRow("double header") << "E602001000C4D2" << plain << 28 << "28 FS" << kSliderStop
                                       << "0/28" << false << "DTR + 1234"
                                       << "F0";
        QTest::newRow("the address is a multi-unit")
            << "E20200" << plain << 28 << "28 FS" << kSliderStop << "0/28" << false << "MTR Main"
            << "";
    }
    void firstReadSetsTheControls()
    {
        QFETCH(QString, reply);
        QFETCH(QStringList, lines);
        QFETCH(int, steps);
        QFETCH(QString, item);
        QFETCH(int, slider);
        QFETCH(QString, speedText);
        QFETCH(bool, forward);
        QFETCH(QString, label);
        QFETCH(QString, functions);
        // The row's reply answers the read of locomotive 3; E3000005 is read only in the
        // multi-unit row.
        m_station.replies[QStringLiteral("E3000003")] = reply;
        m_station.replies[QStringLiteral("E3000005")] = QStringLiteral("E20293"); // forward, step 4

        connectBoth();
        // Connecting alone shows the address, enables the box and arms a state request, which the
        // next tick carries out.
        QCOMPARE(controls().Text1, QStringLiteral("0003"));
        QVERIFY(controls().Text1Enabled);
        QVERIFY(throttle().StateRequest());
        tick();

        QCOMPARE(m_server->lines, withChecks(lines));
        QVERIFY(!throttle().StateRequest());
        QCOMPARE(throttle().SpeedSteps(), steps);
        // QList::value gives an empty string for index -1, so a missing choice fails the
        // comparison.
        QCOMPARE(controls().Combo1Items.value(controls().Combo1Index), item);
        QCOMPARE(controls().FlatScrollBar1, slider);
        QCOMPARE(controls().Label2, speedText);
        // Only the button for the other direction is enabled.
        QCOMPARE(controls().Command16Enabled, !forward);
        QCOMPARE(controls().Command17Enabled, forward);
        QCOMPARE(controls().Label1, label);
        QCOMPARE(functionStates(), functions);
    }

    void readsFunctionsAndMomentaryMarks()
    {
        m_station.replies[QStringLiteral("E309")] = QStringLiteral("E3520180");   // F13, F28
        m_station.replies[QStringLiteral("E307")] = QStringLiteral("E3500201");   // F2, F5 momentary
        m_station.replies[QStringLiteral("E308")] = QStringLiteral("E451800000"); // F20 momentary
        connectAndRead();
        // F0 stays on from the default locomotive reply.
        QCOMPARE(functionStates(), QStringLiteral("F0 F13 F28"));
        QCOMPARE(throttle().TipF0F4(), 0x02);
        QCOMPARE(throttle().TipF5F12(), 0x01);
        QCOMPARE(throttle().TipF13F20(), 0x80);
        QCOMPARE(throttle().TipF21F28(), 0x00);

        // F2 momentary: on while held. F3 latching: the release sends nothing.
        test::await(throttle().Command1_MouseDown(2));
        throttle().Command1_MouseUp(2);
        test::await(throttle().Command1_MouseDown(3));
        throttle().Command1_MouseUp(3);
        // Keys on the slider: F5 (momentary) and Escape (F0, the light).
        throttle().FlatScrollBar1_KeyDown(Qt::Key_F5);
        throttle().FlatScrollBar1_KeyUp(Qt::Key_F5);
        throttle().FlatScrollBar1_KeyDown(Qt::Key_Escape);
        throttle().FlatScrollBar1_KeyUp(Qt::Key_Escape);
        // The key calls are not awaited, so the wait collects six lines: F2 down and up, F3 down,
        // F5 down and up, and Escape down, which switched F0 off.
        QTRY_COMPARE(m_server->lines.size(), 6);
        QCOMPARE(m_server->lines, withChecks({"E420000312", "E420000310", "E420000314",
                                              "E421000301", "E421000300", "E420000304"}));
        // F2 and F5 are off again after their release, F3 latched on, and F0 went off.
        QCOMPARE(functionStates(), QStringLiteral("F3 F13 F28"));
    }

    void readingTheStatus_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("trackStatus");
        // trackStatus is 0 for normal, 1 for emergency stop and 2 for power off, as the rows show;
        // programming mode alone does not count.
        QTest::newRow("normal") << "00"
                                << "0003" << true << 0;
        QTest::newRow("programming mode only") << "08"
                                               << "0003" << true << 0;
        QTest::newRow("emergency stop") << "02"
                                        << "S T O P" << false << 1;
        QTest::newRow("power off") << "01"
                                   << "O F F" << false << 2;
        QTest::newRow("both: off wins") << "03"
                                        << "O F F" << false << 2;
    }
    void readingTheStatus()
    {
        QFETCH(QString, status);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QFETCH(int, trackStatus);
        m_station.replies[QStringLiteral("212405")] = QStringLiteral("6222") + status;
        connectAndRead();
        QCOMPARE(controls().Text1, text);
        QCOMPARE(controls().Text1Enabled, enabled);
        QCOMPARE(throttle().TrackStatus(), trackStatus);
        // A status without the bits does not enable the box again.
        m_station.replies[QStringLiteral("212405")] = QStringLiteral("622200");
        // RequestStatus is awaited, so the check comes after the new status was evaluated.
        test::await(throttle().RequestStatus());
        QCOMPARE(controls().Text1, text);
        QCOMPARE(controls().Text1Enabled, enabled);
    }

    void powerBroadcastsAndTheStopButton()
    {
        connectAndRead();
        // Not awaited; the final QTRY collects all four lines.
        throttle().Command15_MouseDown();
        broadcast("810081");
        QCOMPARE(controls().Text1, QStringLiteral("S T O P"));
        QVERIFY(!controls().Text1Enabled);
        throttle().Command15_MouseDown();
        broadcast("610061");
        QCOMPARE(controls().Text1, QStringLiteral("O F F"));
        throttle().Command15_MouseDown();
        broadcast("610160");
        QCOMPARE(controls().Text1, QStringLiteral("0003"));
        QVERIFY(controls().Text1Enabled);
        throttle().Command15_MouseDown();
        // Each line follows the last track state seen: normal gives 8080, stop and off give
        // 2181A0, and after the resume it is 8080 again.
        QTRY_COMPARE(m_server->lines, QStringList({"8080", "2181A0", "2181A0", "8080"}));
    }

    void stopButtonAfterAnUnseenResume()
    {
        connectAndRead();
        broadcast("810081");
        QCOMPARE(throttle().TrackStatus(), 1);
        // The server goes away; meanwhile the station resumes normal operation.
        m_server->dropClients();
        QTRY_VERIFY(!client().CmdConnected());
        connectBoth();
        QCOMPARE(controls().Text1, QStringLiteral("0003"));
        tick();
        // TrackStatus 1 lasted through the reconnect until this tick read a normal status from the
        // default reply, so the press now sends 8080, not 2181A0.
        QCOMPARE(throttle().TrackStatus(), 0);
        m_server->lines.clear();
        throttle().Command15_MouseDown();
        QTRY_COMPARE(m_server->lines, QStringList{"8080"});
    }

    void slider_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QList<int>>("moves");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("speedText");
        QTest::addColumn<bool>("selectorEnabled");
        // Each row gives the locomotive reply, the slider values to move to in order, and the
        // speed lines they send; selectorEnabled is true only in the row that ends at stop.
        QTest::newRow("28 steps, to the top")
            << "E4028010 00" << QList<int>{0} << QStringList{"E41200039F"} << "28/28" << false;
        QTest::newRow("28 steps, p 1 is stop")
            << "E4028010 00" << QList<int>{125} << QStringList{"E412000380"} << "0/28" << false;
        QTest::newRow("14 steps, p 1 drives step 1")
            << "E4008010 00" << QList<int>{125} << QStringList{"E410000382"} << "0/14" << false;
        QTest::newRow("27 steps, top")
            << "E4010010 00" << QList<int>{0} << QStringList{"E41100030F"} << "27/27" << false;
        QTest::newRow("128 steps, top")
            << "E4048010 00" << QList<int>{0} << QStringList{"E4130003FF"} << "126/128" << false;
        QTest::newRow("up and back to stop")
            << "E4028010 00" << QList<int>{50, 126} << QStringList{"E41200038A", "E412000380"}
            << "0/28" << true;
        QTest::newRow("multi-unit member drives the unit")
            << "E502801000 05" << QList<int>{0} << QStringList{"E41200059F"} << "28/28" << false;
    }
    void slider()
    {
        QFETCH(QString, reply);
        QFETCH(QList<int>, moves);
        QFETCH(QStringList, lines);
        QFETCH(QString, speedText);
        QFETCH(bool, selectorEnabled);
        // remove() strips the spaces from the fetched copy and returns it.
        m_station.replies[QStringLiteral("E3000003")] = reply.remove(QLatin1Char(' '));
        // Answers unit 5's read for the multi-unit row.
        m_station.replies[QStringLiteral("E3000005")] = QStringLiteral("E20280");
        connectAndRead();
        // Each move is awaited, so its speed line is acknowledged before the next move starts.
        for (int value : moves)
            test::await(throttle().FlatScrollBar1_Change(value));
        QCOMPARE(m_server->lines, withChecks(lines));
        QCOMPARE(controls().Label2, speedText);
        QCOMPARE(controls().Combo1Enabled, selectorEnabled);
        // No speed exchange may be left open after the moves.
        QVERIFY(!throttle().SpeedBusy());
    }

    void directionButtonsDriveTheLocomotiveItself()
    {
        // Locomotive 3 is a member of unit 5: the slider drives the unit, while the direction
        // buttons and keys drive locomotive 3 itself.
        m_station.replies[QStringLiteral("E3000003")] = QStringLiteral("E50200100005");
        m_station.replies[QStringLiteral("E3000005")] = QStringLiteral("E20200");
        connectAndRead();
        test::await(throttle().FlatScrollBar1_Change(50));
        test::await(throttle().Command16_MouseDown());
        QVERIFY(!controls().Command16Enabled);
        QVERIFY(controls().Command17Enabled);
        throttle().FlatScrollBar1_KeyDown(Qt::Key_Delete);
        QTRY_VERIFY(!controls().Command17Enabled);
        QVERIFY(controls().Command16Enabled);
        // The lines come in order: slider 50 to unit 5, Command16 to locomotive 3, then Delete,
        // the reverse key, to locomotive 3.
        QTRY_COMPARE(m_server->lines, withChecks({"E41200050A", "E41200038A", "E41200030A"}));
    }

    void choosingAModeSendsOneStop()
    {
        m_station.replies[QStringLiteral("E300")] = QString(); // nothing known about the locomotive
        connectBoth();
        // The reads start unawaited, and the silent station stalls them after the status line and
        // E3000003.
        auto reads = throttle().Timer2_Timer();
        QTRY_COMPARE(m_server->lines.size(), 2);
        // Two seconds let the unanswered read time out, as in the silent-station test; the three
        // function reads follow, five lines in all.
        m_clock->advance(2);
        test::await(std::move(reads));
        QCOMPARE(m_server->lines.size(), 5);
        QCOMPARE(throttle().SpeedSteps(), 0);
        m_server->lines.clear();

        // No mode, no encoding: the slider sends nothing, and the selector stays
        // open for a choice.
        test::await(throttle().FlatScrollBar1_Change(100));
        QVERIFY(m_server->lines.isEmpty());
        QVERIFY(controls().Combo1Enabled);

        test::await(throttle().Combo1_Click(2)); // "28 FS"
        QCOMPARE(throttle().SpeedSteps(), 28);
        QCOMPARE(controls().FlatScrollBar1, kSliderStop);
        QCOMPARE(controls().Label2, QStringLiteral("0/28"));
        // The move to stop and the choice itself each send a stop in the new mode.
        QCOMPARE(m_server->lines, withChecks({"E412000300", "E412000300"}));

        m_server->lines.clear();
        test::await(throttle().Combo1_Click(3)); // "128 FS", the slider at stop already
        QCOMPARE(m_server->lines, withChecks({"E413000300"}));
    }

    void takingAnAddress()
    {
        m_station.replies[QStringLiteral("E3000003")] = QStringLiteral("E4020A1000");
        m_station.replies[QStringLiteral("E300E70F")] = QStringLiteral("E4028010FF");
        connectAndRead();
        QCOMPARE(controls().FlatScrollBar1, 50);

        // Typing is corrected at once: 12345 becomes 9999, a four-digit address, so the selector
        // offers only the long modes, with none chosen.
        throttle().Text1_Change(QStringLiteral("12345"));
        QCOMPARE(controls().Text1, QStringLiteral("9999"));
        QCOMPARE(controls().Combo1Items, QStringList({"28 FS", "128 FS"}));
        QCOMPARE(controls().Combo1Index, -1);
        // A text with no number becomes 0.
        throttle().Text1_Change(QStringLiteral("x"));
        QCOMPARE(controls().Text1, QStringLiteral("0"));
        throttle().Text1_Change(QStringLiteral("9999"));
        QVERIFY(m_server->lines.isEmpty()); // typing sends nothing

        // Command14 takes the typed address and arms the state read.
        throttle().Command14_MouseDown();
        QCOMPARE(throttle().LocoAddress(), 9999);
        QCOMPARE(controls().Text1, QStringLiteral("9999"));
        QVERIFY(throttle().StateRequest());
        tick();
        // Through stop to the new locomotive's speed.
        QCOMPARE(m_server->lines, withChecks({"212405", "E300E70F", "E412E70F80", "E309E70F",
                                              "E307E70F", "E308E70F"}));
        QCOMPARE(controls().Combo1Items.value(controls().Combo1Index), QStringLiteral("28 FS"));
        // The new locomotive's functions come from the E300E70F reply.
        QCOMPARE(functionStates(), QStringLiteral("F0 F5 F6 F7 F8 F9 F10 F11 F12"));
    }

    void emergencyCodeIsReplacedByAPlainStop()
    {
        m_station.replies[QStringLiteral("E3000003")] = QStringLiteral("E404010000");
        connectBoth();
        // The slider stood at stop already, so the read sends no speed; the end of
        // the same tick replaces the emergency code, once.
        tick();
        QCOMPARE(controls().FlatScrollBar1, kSliderStop);
        QCOMPARE(m_server->lines, withChecks({"212405", "E3000003", "E3090003", "E3070003",
                                              "E3080003", "E413000300"}));
        // After the replacement, the stored speed byte is a plain stop.
        QCOMPARE(throttle().SpeedByte(), 0x00);
        // A second tick sends nothing, because the replacement happens once.
        tick();
        QCOMPARE(m_server->lines.size(), 6);
    }

    void takeBack_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("lines");
        const QStringList reads{"212405", "E3000003", "E3090003", "E3070003", "E3080003"};
        // The slider and a function press each take the locomotive back through the reads plus one
        // E420000310 line; the state request path only reads.
        QTest::newRow("slider") << "slider" << (QStringList(reads) << "E420000310");
        QTest::newRow("function press") << "press" << (QStringList(reads) << "E420000310");
        QTest::newRow("state request") << "request" << reads;
    }
    void takeBack()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, lines);
        connectAndRead();
        // The address field of the broadcast decides: 0004 leaves the take-over count at 0, and
        // 0003 sets it.
        broadcast("E3400004A7"); // another locomotive
        QCOMPARE(throttle().TakenOver(), 0);
        broadcast("E3400003A0");
        QCOMPARE(throttle().TakenOver(), 1);

        // BlinkStep alternates, starting with the blank box.
        throttle().BlinkStep();
        QCOMPARE(controls().Text1, QString());
        throttle().BlinkStep();
        QCOMPARE(controls().Text1, QStringLiteral("0003"));
        throttle().BlinkStep();
        QCOMPARE(controls().Text1, QString());

        if (path == QLatin1String("slider")) {
            test::await(throttle().FlatScrollBar1_Change(0));
        } else if (path == QLatin1String("press")) {
            test::await(throttle().Command1_MouseDown(5));
            throttle().Command1_MouseUp(5);
        } else {
            // Enter in the address box; the slider gets the focus.
            throttle().Text1_GotFocus();
            throttle().Command14_MouseDown();
            throttle().Text1_LostFocus();
            // The tick carries out the state request that Command14 armed.
            tick();
        }
        QTRY_COMPARE(m_server->lines, withChecks(lines));
        QCOMPARE(throttle().TakenOver(), 0);
        QCOMPARE(controls().Text1, QStringLiteral("0003"));
        QCOMPARE(functionStates(), QStringLiteral("F0")); // the press switched nothing
        // Blinking has stopped, and the address stays.
        throttle().BlinkStep();
        QCOMPARE(controls().Text1, QStringLiteral("0003"));
    }

    // While the locomotive is taken over, the box blinks what it stands for at
    // that moment: the address, the track state or the lost connection; never a
    // text kept from an earlier phase. Each step is "event=text shown after it".
    void blinkShowsWhatTheBoxStandsFor_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("power off, resume during the blank") << QStringList{
            "off=O F F", "blink=", "resume=0003", "blink=0003", "blink=", "blink=0003"};
        QTest::newRow("power off during the blank")
            << QStringList{"blink=", "off=O F F", "blink=O F F", "blink=", "blink=O F F"};
        QTest::newRow("emergency stop, resume during the blank")
            << QStringList{"stop=S T O P", "blink=", "resume=0003", "blink=0003"};
        QTest::newRow("server gone during the blank") << QStringList{
            "blink=", "drop=- - - -", "blink=- - - -", "blink=- - - -", "blink=- - - -"};
        QTest::newRow("server gone while the address shows") << QStringList{
            "blink=", "blink=0003", "drop=- - - -", "blink=- - - -", "blink=- - - -"};
    }
    void blinkShowsWhatTheBoxStandsFor()
    {
        QFETCH(QStringList, steps);
        connectAndRead();
        broadcast("E3400003A0");
        QCOMPARE(throttle().TakenOver(), 1);
        // blink calls BlinkStep; off, stop and resume send the power broadcasts used above; drop
        // makes the server drop its clients.
        for (const QString &step : steps) {
            const QString event = step.section(QLatin1Char('='), 0, 0);
            const QString shown = step.section(QLatin1Char('='), 1);
            if (event == QLatin1String("blink")) {
                throttle().BlinkStep();
            } else if (event == QLatin1String("off")) {
                broadcast("610061");
            } else if (event == QLatin1String("stop")) {
                broadcast("810081");
            } else if (event == QLatin1String("resume")) {
                broadcast("610160");
            } else if (event == QLatin1String("drop")) {
                m_server->dropClients();
                QTRY_VERIFY(!client().CmdConnected());
            }
            // On failure the message names the step and the text actually shown.
            QVERIFY2(controls().Text1 == shown,
                     qPrintable(QStringLiteral("after %1: \"%2\"").arg(step, controls().Text1)));
        }
        QCOMPARE(throttle().TakenOver(), 1);
        // Only an enabled box takes Enter; power off, stop and a lost connection leave it
        // disabled.
        if (!controls().Text1Enabled)
            return;
        // Enter on what the box shows takes the locomotive it stands for, not 0.
        throttle().Text1_GotFocus();
        throttle().Command14_MouseDown();
        // Even after a blank step, Enter takes address 3.
        QCOMPARE(throttle().LocoAddress(), 3);
        QCOMPARE(controls().Text1, QStringLiteral("0003"));
    }

    // The server back after it went away while the locomotive was taken over: the
    // box shows the address again and the next tick takes the locomotive back.
    void takenOverWhileTheServerWasAway()
    {
        connectAndRead();
        broadcast("E3400003A0");
        throttle().BlinkStep();
        m_server->dropClients();
        QTRY_VERIFY(!client().CmdConnected());
        throttle().BlinkStep();
        // With the connection lost the box no longer blinks: it shows - - - - steadily.
        QCOMPARE(controls().Text1, QStringLiteral("- - - -"));
        connectBoth();
        QCOMPARE(controls().Text1, QStringLiteral("0003"));
        QVERIFY(controls().Text1Enabled);
        // The first tick after the reconnect reads the state and so ends the take-over.
        tick();
        QCOMPARE(throttle().TakenOver(), 0);
        QTRY_VERIFY(m_server->lines.contains(withCheck(QStringLiteral("E3080003"))));
        throttle().BlinkStep();
        QCOMPARE(controls().Text1, QStringLiteral("0003"));
    }

    void noBlinkingWhileTheAddressBoxHasTheFocus()
    {
        // Locomotive 3 is in a double header with 1234, whose broadcast also counts as a
        // take-over.
        m_station.replies[QStringLiteral("E3000003")] = QStringLiteral("E602001000C4D2");
        connectAndRead();
        throttle().Text1_GotFocus();
        broadcast("E340C4D2B5"); // the partner of the double header
        QCOMPARE(throttle().TakenOver(), 1);
        // While the address box has the focus, BlinkStep leaves the address shown.
        throttle().BlinkStep();
        QCOMPARE(controls().Text1, QStringLiteral("0003"));
        throttle().Text1_LostFocus();
        throttle().BlinkStep();
        QCOMPARE(controls().Text1, QString());
        // Getting the focus puts the address back.
        throttle().Text1_GotFocus();
        QCOMPARE(controls().Text1, QStringLiteral("0003"));
        // The window losing the focus holds the blinking too, until it is back.
        throttle().Text1_LostFocus();
        // Form_LostFocus holds the blinking even with the box unfocused.
        throttle().Form_LostFocus();
        throttle().BlinkStep();
        QCOMPARE(controls().Text1, QStringLiteral("0003"));
        throttle().Form_GotFocus(false);
        QStringList shown;
        // After the focus comes back, two steps must show one blank, in either order.
        for (int i = 0; i < 2; ++i) {
            throttle().BlinkStep();
            shown << controls().Text1;
        }
        QVERIFY2(shown.contains(QString()), qPrintable(shown.join(QLatin1Char('|'))));
    }

    void movesDuringAnExchangeEndInTheLatestPosition()
    {
        connectAndRead();
        // An empty reply keeps the station silent, so the first speed exchange stays open.
        m_station.replies[QStringLiteral("E4")] = QString(); // the acknowledgement comes late
        auto first = throttle().FlatScrollBar1_Change(100);
        QTRY_COMPARE(m_server->lines.size(), 1);
        QVERIFY(throttle().SpeedBusy());
        auto second = throttle().FlatScrollBar1_Change(90);
        auto third = throttle().FlatScrollBar1_Change(80);
        auto forward = throttle().Command16_MouseDown();
        // Later moves and the direction press return at once, and only the latest of them is sent
        // afterwards.
        QVERIFY(second.isReady() && third.isReady() && forward.isReady()); // dropped at once
        QVERIFY(!controls().Command16Enabled);
        // The acknowledgement is restored for the line that follows, and then the late one is sent
        // by hand to end the first exchange.
        m_station.replies[QStringLiteral("E4")] = QStringLiteral("010405");
        m_server->sendCommand("010405\r\n");
        test::await(std::move(first));
        // Once: the new direction with the slider's latest position.
        QCOMPARE(m_server->lines, withChecks({"E412000314", "E412000396"}));
        QVERIFY(!throttle().SpeedBusy());
    }

    void aSilentStationEndsTheExchangeAfterItsTimeOut()
    {
        connectAndRead();
        m_station.replies[QStringLiteral("E4")] = QString();
        // A move to the top against a silent station sends one line.
        auto move = throttle().FlatScrollBar1_Change(0);
        QTRY_COMPARE(m_server->lines.size(), 1);
        m_clock->advance(1);
        // One second is not yet the timeout.
        QVERIFY(throttle().SpeedBusy());
        m_clock->advance(1);
        // After two seconds the exchange ends without an answer.
        test::await(std::move(move));
        QVERIFY(!throttle().SpeedBusy());
    }

    void lostConnection()
    {
        connectAndRead();
        m_server->dropClients();
        QTRY_VERIFY(!client().CmdConnected());
        // Losing the connection clears the address, disables the box, offers all four modes with
        // none chosen and drops the pending state request.
        QCOMPARE(controls().Text1, QStringLiteral("- - - -"));
        QVERIFY(!controls().Text1Enabled);
        QCOMPARE(controls().Combo1Items.size(), 4);
        QCOMPARE(controls().Combo1Index, -1);
        QVERIFY(!throttle().StateRequest());

        // No speed goes out; a function key still switches its button.
        test::await(throttle().FlatScrollBar1_Change(0));
        test::await(throttle().Command1_MouseDown(1));
        QCOMPARE(functionStates(), QStringLiteral("F0 F1"));
        // A tick without a connection sends nothing, so the six lines below all come after the
        // reconnect.
        tick();

        // Back: the address again, and the state read anew.
        connectBoth();
        QCOMPARE(controls().Text1, QStringLiteral("0003"));
        tick();
        QTRY_COMPARE(m_server->lines.size(), 6);
        // The slider moved to the top while away, so the read brings it back to stop with one E4
        // stop line; F1, switched on while away, is off again after the read.
        QCOMPARE(m_server->lines, withChecks({"212405", "E3000003", "E412000300", "E3090003",
                                              "E3070003", "E3080003"}));
        QCOMPARE(functionStates(), QStringLiteral("F0"));
    }
};

QTEST_GUILESS_MAIN(TestTramixThrottle)
#include "tst_tramix_throttle.moc"
