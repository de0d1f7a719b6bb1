// Tramix end to end: the window on the offscreen platform, the real zt-server
// (headless, on the suite's ports 5550/5551) and the simulated interface with its
// command station, whose layout the test reads and changes directly.
#include "shared/codec.h"
#include "shared/langtable.h"
#include "shared/registry.h"
#include "sim/simulator.h"
#include "sim/statefile.h"
#include "tests/support/simscene.h"
#include "tests/support/testsupport.h"
#include "tramix/gui/form1.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace zt;
using namespace zt::tramix;

// The sandbox is declared first, so its constructor sets the environment variables before the
// server and the other members are built; destruction runs in reverse, although cleanupTestCase
// already tears them down in order.
class TestTramixEndToEnd : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    std::unique_ptr<sim::Simulator> m_sim;
    test::HeadlessServer m_server;
    std::unique_ptr<Form1> m_form;
    // Every request the command station answered, as hex.
    QStringList m_requests;

    // Reads the simulator's world directly, so checks see the locomotive without going through the
    // server.
    sim::Locomotive &loco(int address) { return m_sim->world().locomotive(address); }

    template <typename T> T *child(Form1 &form, const char *name)
    {
        return test::child<T>(form, QLatin1String(name));
    }
    QLineEdit *address() { return child<QLineEdit>(*m_form, "Text1"); }
    QScrollBar *slider() { return child<QScrollBar>(*m_form, "FlatScrollBar1"); }
    QPushButton *function(int k)
    {
        // Function buttons are named Command1_<k>, so F28 is looked up as Command1_28.
        return child<QPushButton>(*m_form, qPrintable(QStringLiteral("Command1_%1").arg(k)));
    }
    bool shownOn(int k)
    {
        // A function's state is read only from the button's colour, as the window shows it.
        return function(k)->palette().color(QPalette::Button) == functionOnColour();
    }
    bool answered(const QString &request) const
    {
        // Prefix match, because a logged request carries more hex after the part a test names;
        // E308 plus calcAdresse(3) matches the whole read for locomotive 3.
        return std::any_of(m_requests.cbegin(), m_requests.cend(),
                           [&](const QString &r) { return r.startsWith(request); });
    }

    // The stop button's lines among the requests.
    QStringList stopLines() const
    {
        // 2181A0 is sent when the stop button leaves power off or emergency stop, and 8080 when it
        // stops everything in normal operation, as powerAndEmergencyStop checks.
        QStringList lines;
        for (const QString &r : m_requests)
            if (r == QLatin1String("2181A0") || r == QLatin1String("8080"))
                lines << r;
        return lines;
    }

    std::unique_ptr<Form1> newThrottle()
    {
        auto form = std::make_unique<Form1>();
        // The intervals are set before start(), so they hold from the first tick on.
        form->session().setIntervals(200, 100, 50);
        form->throttle().setBlinkInterval(200);
        form->start();
        form->show();
        return form;
    }
    // A throttle on `address`, its state read.
    void startThrottle(int address = 3)
    {
        m_requests.clear();
        m_form = newThrottle();
        // Allows up to 5 s for the first connection, because the default address 3 shows only once
        // the throttle is connected.
        QTRY_COMPARE_WITH_TIMEOUT(address_text(), QStringLiteral("0003"), 5000);
        if (address != 3) {
            // For another address, the reads of locomotive 3 must finish first (the E308 read for
            // 0003 comes last) and the client must go idle, so the typed address does not cut into
            // them.
            QTRY_VERIFY(answered(QStringLiteral("E30800")));
            QTRY_VERIFY(!m_form->session().client().requestRunning());
            m_requests.clear();
            address_box_enter(address);
        }
        QTRY_VERIFY(answered(QStringLiteral("E308") + calcAdresse(address)));
        QTRY_VERIFY(!m_form->session().client().requestRunning());
        // Clearing the log leaves each test only the requests it caused itself.
        m_requests.clear();
    }
    QString address_text() { return address()->text(); }
    void address_box_enter(int value)
    {
        address()->setFocus();
        address()->selectAll();
        QTest::keyClicks(address(), QString::number(value));
        QTest::keyClick(address(), Qt::Key_Return);
    }

private Q_SLOTS:
    void initTestCase()
    {
        lang() = LangTable::fromFile(QStringLiteral(":/lang/tramix.lang"));
        // Set before the simulator and the server start below.
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                      QStringLiteral("100"));

        sim::World world = sim::defaultWorld();
        sim::Options options;
        options.port = 1;
        options.portDir = m_sandbox.portDir();
        options.fast = true;
        m_sim = std::make_unique<sim::Simulator>(options, std::move(world));
        // Each answered request goes into the log as upper-case hex, which is the form answered()
        // and stopLines() compare against.
        connect(m_sim.get(), &sim::Simulator::requestAnswered, this,
                [this](const QByteArray &request, const QByteArray &) {
                    m_requests << QString::fromLatin1(request.toHex().toUpper());
                });
        // A failure here in initTestCase skips every test, since none can run without the
        // interface and the server.
        QVERIFY(m_sim->plug());
        QVERIFY(m_server.start());
    }
    void cleanupTestCase()
    {
        // The form goes first, then the server, then the simulator, so each goes before what it
        // talks to.
        m_form.reset();
        QVERIFY(m_server.stop());
        m_sim.reset();
    }
    // The simulator lives across tests, so each test starts from the reset scene.
    void init() { test::resetScene(m_sim->world()); }
    void cleanup() { m_form.reset(); }

    void firstReadsSetTheThrottle()
    {
        startThrottle();
        QCOMPARE(child<QComboBox>(*m_form, "Combo1")->currentText(), QStringLiteral("28 FS"));
        // The slider's value runs opposite to the position: value = 126 - position, so position 76
        // is value 50.
        QCOMPARE(slider()->value(), 50); // step 17: position 76
        QCOMPARE(child<QLabel>(*m_form, "Label2")->text(), QStringLiteral("17/28"));
        // Command16 is enabled only while the locomotive runs in reverse, and the read found it in
        // reverse.
        QVERIFY(child<QPushButton>(*m_form, "Command16")->isEnabled());
        QVERIFY(!child<QPushButton>(*m_form, "Command17")->isEnabled());
        QVERIFY(shownOn(0) && shownOn(5) && shownOn(13));
        QVERIFY(!shownOn(1) && !shownOn(2) && !shownOn(28));
        // 0x02 marks F2 as momentary in the F0-F4 group, which functionKeysSwitchTheLocomotive
        // relies on.
        QCOMPARE(m_form->throttle().TipF0F4(), 0x02);
        // Reading did not change the locomotive: the speed it sent back is its own.
        QCOMPARE(loco(3).speedByte, sim::speedCode(28, 17));
    }

    void sliderAndDirectionDriveTheLocomotive()
    {
        startThrottle();
        slider()->setValue(0);
        // Value 0 is the top: full speed, step 28 of 28, still in reverse.
        QTRY_COMPARE(loco(3).step(), 28);
        QVERIFY(!loco(3).forward());
        QTest::mousePress(child<QPushButton>(*m_form, "Command16"), Qt::LeftButton);
        QTRY_VERIFY(loco(3).forward());
        // The direction change keeps the speed step.
        QCOMPARE(loco(3).step(), 28);
        slider()->setFocus();
        // PageDown moves the value from 0 to 10, which is position 126 - 10 = 116.
        QTest::keyClick(slider(), Qt::Key_PageDown);
        QTRY_COMPARE(loco(3).step(), 26); // p 116: 25.8
        QCOMPARE(child<QLabel>(*m_form, "Label2")->text(), QStringLiteral("26/28"));
        slider()->setValue(126);
        QTRY_COMPARE(loco(3).step(), 0);
        // Value 126 stops with a plain stop, not with the emergency code.
        QVERIFY(!sim::isEmergencyStop(28, loco(3).speedByte));
    }

    void functionKeysSwitchTheLocomotive()
    {
        startThrottle();
        // Function keys send without waiting for the answer, and the server takes one
        // line per client at a time; a hand is slower than that, the test is not. So
        // each step waits for its answer to be back, as a hand would anyway.
        const QString &answers = m_form->session().client().CommandBuffer();
        // Counts line ends in the client's command buffer, which is read through a reference, so
        // each call sees every answer so far; the counts 1 to 4 below rely on this.
        auto answeredLines = [&answers] { return answers.count(QLatin1String(kLineEnd)); };

        QTest::mousePress(function(1), Qt::LeftButton);
        QTRY_VERIFY(loco(3).function(1));
        QTRY_COMPARE(answeredLines(), 1);
        QTest::mouseRelease(function(1), Qt::LeftButton); // latching: nothing sent
        // F2 is momentary: on while held.
        QTest::mousePress(function(2), Qt::LeftButton);
        QTRY_VERIFY(loco(3).function(2));
        QTRY_COMPARE(answeredLines(), 2);
        QTest::mouseRelease(function(2), Qt::LeftButton);
        // The release of a momentary key sends a line of its own, so this is the third answer.
        QTRY_VERIFY(!loco(3).function(2));
        QTRY_COMPARE(answeredLines(), 3);
        QVERIFY(loco(3).function(1));
        // F28 from its button, F0 off from the Escape key on the slider.
        QTest::mousePress(function(28), Qt::LeftButton);
        QTRY_VERIFY(loco(3).function(28));
        QTRY_COMPARE(answeredLines(), 4);
        QTest::mouseRelease(function(28), Qt::LeftButton);
        // F0 was on from the scene, and Escape on the slider switches it off.
        QTest::keyPress(slider(), Qt::Key_Escape);
        QTRY_VERIFY(!loco(3).function(0));
        QTest::keyRelease(slider(), Qt::Key_Escape);
        // F1 and F28 stay on after their release because they latch.
        QVERIFY(shownOn(1) && shownOn(28) && !shownOn(0) && !shownOn(2));
    }

    void powerAndEmergencyStop()
    {
        startThrottle();
        auto *stop = child<QPushButton>(*m_form, "Command15");

        // Power is switched off on the simulated station; the throttle learns it through the
        // server and shows O F F in a disabled box.
        m_sim->powerOff();
        QTRY_COMPARE(address_text(), QStringLiteral("O F F"));
        QVERIFY(!address()->isEnabled());
        QTest::mousePress(stop, Qt::LeftButton);
        QTRY_COMPARE(address_text(), QStringLiteral("0003"));
        QVERIFY(address()->isEnabled());
        QVERIFY(!m_sim->world().powerOff);
        // So far there is one line: leaving power off sent 2181A0.
        QCOMPARE(stopLines(), QStringList{QStringLiteral("2181A0")});

        m_sim->emergencyStop();
        QTRY_COMPARE(address_text(), QStringLiteral("S T O P"));
        QTest::mousePress(stop, Qt::LeftButton);
        QTRY_COMPARE(address_text(), QStringLiteral("0003"));

        // In normal operation the button stops every locomotive.
        QTest::mousePress(stop, Qt::LeftButton);
        QTRY_COMPARE(address_text(), QStringLiteral("S T O P"));
        QVERIFY(m_sim->world().emergencyStop);
        QVERIFY(sim::isEmergencyStop(28, loco(3).speedByte));
        // Leaving emergency stop sent 2181A0 again, and the press in normal operation sent 8080.
        QCOMPARE(stopLines(), QStringList({"2181A0", "2181A0", "8080"}));
        // Space on the slider is the same button.
        slider()->setFocus();
        // Space during emergency stop returns to normal, as the stop button would.
        QTest::keyClick(slider(), Qt::Key_Space);
        QTRY_COMPARE(address_text(), QStringLiteral("0003"));
    }

    void takeOverBlinksAndTheSliderTakesBack()
    {
        startThrottle();
        const quint8 speed = loco(3).speedByte;
        m_sim->takeOver(3);
        // The box blinks between empty and the address, so the three waits see empty, 0003 and
        // empty in turn.
        QTRY_COMPARE(address_text(), QString());
        QTRY_COMPARE(address_text(), QStringLiteral("0003"));
        QTRY_COMPARE(address_text(), QString());
        QVERIFY(loco(3).inUseElsewhere);

        // Moving the slider takes the locomotive back.
        slider()->setValue(0);
        QTRY_VERIFY(!loco(3).inUseElsewhere);
        QCOMPARE(address_text(), QStringLiteral("0003"));
        QTRY_VERIFY(!m_form->session().client().requestRunning());
        // The move took the locomotive back and drove nothing: the slider shows its speed.
        QCOMPARE(loco(3).speedByte, speed);
        QCOMPARE(slider()->value(), 50);
        // Read again, then the F0-F4 group; no speed.
        QStringList three;
        // mid(4, 4) is the address field after the command pair, where locomotive 3 shows as 0003;
        // left(4) keeps the command for comparison.
        for (const QString &r : std::as_const(m_requests))
            if (r.mid(4, 4) == QLatin1String("0003"))
                three << r.left(4);
        QCOMPARE(three, QStringList({"E300", "E309", "E307", "E308", "E420"}));
        QCOMPARE(m_form->throttle().TakenOver(), 0);
        // No more blinking.
        QSignalSpy changed(&m_form->throttle(), &Throttle::controlsChanged);
        // wait(500) returns false when no controlsChanged comes within 500 ms.
        QVERIFY(!changed.wait(500));
        QCOMPARE(address_text(), QStringLiteral("0003"));
    }

    void multiUnitMemberDrivesTheUnit()
    {
        // In the scene, 44 is a member of multi-unit 10.
        startThrottle(44);
        QCOMPARE(address_text(), QStringLiteral("0044"));
        QCOMPARE(child<QLabel>(*m_form, "Label1")->text(), QStringLiteral("MTR 10"));
        QCOMPARE(m_form->throttle().MtrAddress(), 10);
        const quint8 own = loco(44).speedByte;
        slider()->setValue(0);
        // The top drives the unit's speed to step 28 and leaves the member's own speed byte as it
        // was.
        QTRY_COMPARE(sim::stepOf(28, m_sim->world().multiUnits.at(10).speedByte), 28);
        QCOMPARE(loco(44).speedByte, own);

        // A double header shows its partner.
        m_requests.clear();
        slider()->setValue(126);
        QTRY_COMPARE(sim::stepOf(28, m_sim->world().multiUnits.at(10).speedByte), 0);
        // Address 78 is entered with the unit stopped, and its label shows its double-header
        // partner 1234.
        address_box_enter(78);
        QTRY_COMPARE(child<QLabel>(*m_form, "Label1")->text(), QStringLiteral("DTR + 1234"));
    }

    void serverGoneAndBack()
    {
        startThrottle();
        QVERIFY(m_server.stop());
        // Without the server, the box shows - - - - disabled and CmdLED turns red.
        QTRY_COMPARE(address_text(), QStringLiteral("- - - -"));
        QVERIFY(!address()->isEnabled());
        QCOMPARE(child<QLabel>(*m_form, "CmdLED")->palette().color(QPalette::Window),
                 QColor(255, 0, 0));

        // Meanwhile another handheld drives locomotive 3 forward at step 10.
        loco(3).speedByte = sim::kForward | sim::speedCode(28, 10);
        m_requests.clear();
        // After the restart the throttle reads locomotive 3 anew and shows its changed state.
        QVERIFY(m_server.start());
        QTRY_COMPARE_WITH_TIMEOUT(address_text(), QStringLiteral("0003"), 5000);
        // Step 10 is position 45, so the value is 126 - 45 = 81; Command16 disabled means forward.
        QTRY_COMPARE(slider()->value(), 126 - 45); // step 10: position 45
        QVERIFY(!child<QPushButton>(*m_form, "Command16")->isEnabled());
        QCOMPARE(child<QLabel>(*m_form, "CmdLED")->palette().color(QPalette::Window),
                 QColor(0, 192, 0));
        // E3000003 is the state read of locomotive 3 sent after the reconnect.
        QVERIFY(answered(QStringLiteral("E3000003")));
    }

    void severalThrottlesAtOnce()
    {
        startThrottle();
        // A second window in the same process and on the same server, which also starts on address
        // 3.
        auto second = newThrottle();
        QLineEdit *box = child<QLineEdit>(*second, "Text1");
        QTRY_COMPARE(box->text(), QStringLiteral("0003"));
        // Typing waits until the second throttle's first reads are done.
        QTRY_VERIFY(!second->session().client().requestRunning() &&
                    !second->throttle().StateRequest());
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QStringLiteral("12"));
        QTest::keyClick(box, Qt::Key_Return);
        // Locomotive 12 runs with 14 steps in the scene, so the second throttle picks 14 FS.
        QTRY_COMPARE(child<QComboBox>(*second, "Combo1")->currentText(), QStringLiteral("14 FS"));
        QTRY_VERIFY(!second->session().client().requestRunning());

        const quint8 three = loco(3).speedByte;
        child<QScrollBar>(*second, "FlatScrollBar1")->setValue(0);
        // The top on 14 steps is step 14.
        QTRY_COMPARE(loco(12).step(), 14);
        slider()->setValue(126);
        QTRY_COMPARE(loco(3).step(), 0);
        QVERIFY(loco(3).speedByte != three);
        // Each throttle drove only its own locomotive: 12 keeps step 14 while 3 stops.
        QCOMPARE(loco(12).step(), 14);
    }
};

QTEST_MAIN(TestTramixEndToEnd)
#include "tst_tramix_e2e.moc"
