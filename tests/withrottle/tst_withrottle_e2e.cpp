// zt-withrottle end to end: the real program and the real zt-server (headless, on
// the suite's ports 5550/5551) with the simulated interface in this process, whose
// layout the test reads and changes directly; phone apps are scripted over TCP on
// loopback. Also the command line: --help, --version, a bad option, --no-mdns.
#include "shared/codec.h"
#include "shared/registry.h"
#include "sim/simulator.h"
#include "sim/statefile.h"
#include "tests/support/simscene.h"
#include "tests/support/testsupport.h"
#include "tests/withrottle/scriptedphone.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace zt;

namespace {

using Phone = test::ScriptedPhone;

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestWiThrottleEndToEnd : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    std::unique_ptr<sim::Simulator> m_sim;
    test::HeadlessServer m_server;
    std::unique_ptr<QProcess> m_bridge;
    QByteArray m_bridgeLog;
    quint16 m_port = 0;
    std::vector<std::unique_ptr<Phone>> m_phones;
    QStringList m_requests;

    sim::Locomotive &loco(int address) { return m_sim->world().locomotive(address); }

    bool bridgeLogged(const char *text)
    {
        m_bridgeLog += m_bridge->readAllStandardError();
        return m_bridgeLog.contains(text);
    }
    void startBridge()
    {
        m_port = freePort();
        m_bridgeLog.clear();
        m_bridge = std::make_unique<QProcess>();
        m_bridge->start(test::binDir() + QStringLiteral("/zt-withrottle"),
                        {QStringLiteral("--no-mdns"), QStringLiteral("--no-web"),
                         QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("--port"), QString::number(m_port)});
        QTRY_VERIFY_WITH_TIMEOUT(bridgeLogged("connected to zt-server"), 10000);
    }

    Phone &phone()
    {
        m_phones.push_back(std::make_unique<Phone>(m_port));
        return *m_phones.back();
    }
    Phone &greetedPhone()
    {
        Phone &p = phone();
        [&] { QTRY_VERIFY(p.got(QStringLiteral("*10"))); }();
        return p;
    }
    Phone &phoneWith(int address, const char *throttle = "T")
    {
        Phone &p = greetedPhone();
        const QByteArray key = (address <= 127 ? "S" : "L") + QByteArray::number(address);
        p.send("M" + QByteArray(throttle) + "+" + key + "<;>" + key);
        const QString last =
            QStringLiteral("M%1A%2<;>s").arg(QLatin1String(throttle), QLatin1String(key));
        [&] {
            QTRY_VERIFY(std::any_of(p.lines.cbegin(), p.lines.cend(),
                                    [&](const QString &l) { return l.startsWith(last); }));
        }();
        return p;
    }
    // The number of phones the bridge last said it holds (-1 before it said any).
    int bridgePhones()
    {
        bridgeLogged("");
        const qsizetype end = m_bridgeLog.lastIndexOf(" phone(s) connected");
        if (end < 0)
            return -1;
        const qsizetype start = m_bridgeLog.lastIndexOf(' ', end - 1) + 1;
        return m_bridgeLog.mid(start, end - start).toInt();
    }
    int answered(const char *prefix) const
    {
        return static_cast<int>(
            std::count_if(m_requests.cbegin(), m_requests.cend(),
                          [&](const QString &r) { return r.startsWith(QLatin1String(prefix)); }));
    }

private Q_SLOTS:
    void initTestCase()
    {
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                      QStringLiteral("100"));
        sim::Options options;
        options.port = 1;
        options.portDir = m_sandbox.portDir();
        // Paced at the line's real rate, so that requests take the time they take.
        options.fast = false;
        m_sim = std::make_unique<sim::Simulator>(options, sim::defaultWorld());
        connect(m_sim.get(), &sim::Simulator::requestAnswered, this,
                [this](const QByteArray &request, const QByteArray &) {
                    m_requests << QString::fromLatin1(request.toHex().toUpper());
                });
        QVERIFY(m_sim->plug());
        QVERIFY(m_server.start());
        startBridge();
        // The bridge reads the station's power state once connected; a phone that
        // came earlier would be greeted with "unknown" (PPA2) and told PPA1 after.
        Phone &probe = phone();
        QTRY_VERIFY(probe.got(QStringLiteral("PPA1")));
        cleanup();
    }
    void cleanupTestCase()
    {
        m_phones.clear();
        if (m_bridge) {
            m_bridge->terminate();
            m_bridge->waitForFinished(5000);
        }
        m_server.stop();
        m_sim.reset();
    }
    void init() { test::resetScene(m_sim->world()); }
    void cleanup()
    {
        // Phones that quit leave their locomotives as they are.
        // Closing lets the "Q" go out first; dropping the socket at once would not.
        for (auto &p : m_phones)
            if (p->socket.state() == QAbstractSocket::ConnectedState) {
                p->send("Q");
                p->socket.disconnectFromHost();
            }
        for (auto &p : m_phones)
            QTRY_COMPARE_WITH_TIMEOUT(p->socket.state(), QAbstractSocket::UnconnectedState, 30000);
        m_phones.clear();
        // A phone's side is closed at once; the bridge's count follows when it has
        // read the end. The next test's phones must not find the old ones there.
        QTRY_COMPARE_WITH_TIMEOUT(bridgePhones(), 0, 30000);
        QTRY_VERIFY(m_sim->isIdle());
        m_requests.clear();
    }

    void startsWithoutMdnsAndTellsTheAddress()
    {
        QVERIFY(bridgeLogged("mDNS off"));
        QVERIFY(bridgeLogged(qPrintable(QStringLiteral("port %1").arg(m_port))));
        QVERIFY(bridgeLogged("127.0.0.1"));
    }

    void greetingAndAcquire()
    {
        Phone &p = phone();
        QTRY_COMPARE(p.lines.size(), 4);
        QCOMPARE(p.lines, QStringList({"VN2.0", "RL0", "PPA1", "*10"}));
        p.send("NTest Phone", "\n");
        p.send("HU1234", "\r");
        p.send("MT+S3<;>S3");
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>s2")));
        const qsizetype from = p.lines.indexOf(QStringLiteral("MT+S3<;>"));
        QVERIFY(from > 0);
        QStringList expected;
        for (int k = 0; k <= 28; ++k)
            expected
                << QStringLiteral("MTAS3<;>F%1%2").arg(k == 0 || k == 5 || k == 13 ? 1 : 0).arg(k);
        expected << "MTAS3<;>V76"
                 << "MTAS3<;>R0"
                 << "MTAS3<;>s2";
        QCOMPARE(p.lines.mid(from + 1), expected);
    }

    void speedOnEachMode_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("kept"); // V76 on the new steps, after the mode change
        QTest::newRow("14 steps, top") << QByteArray("s8") << 14 << 126 << 14 << 9;
        QTest::newRow("14 steps, 1 is step 1") << QByteArray("s8") << 14 << 1 << 1 << 9;
        QTest::newRow("27 steps, top") << QByteArray("s4") << 27 << 126 << 27 << 17;
        QTest::newRow("27 steps, 2 is step 1") << QByteArray("s4") << 27 << 2 << 1 << 17;
        QTest::newRow("28 steps, top") << QByteArray("s2") << 28 << 126 << 28 << 17;
        QTest::newRow("28 steps, 2 is step 1") << QByteArray("s2") << 28 << 2 << 1 << 17;
        QTest::newRow("28 steps, 76 is step 17") << QByteArray("s2") << 28 << 76 << 17 << 17;
        QTest::newRow("128 steps, top") << QByteArray("s1") << 128 << 126 << 126 << 76;
        QTest::newRow("128 steps, 40") << QByteArray("s1") << 128 << 40 << 40 << 76;
    }
    void speedOnEachMode()
    {
        QFETCH(QByteArray, mode);
        QFETCH(int, steps);
        QFETCH(int, value);
        QFETCH(int, kept);
        Phone &p = phoneWith(3);
        QVERIFY(p.got(QStringLiteral("MTAS3<;>V76")));
        p.send("MTA*<;>" + mode);
        // A mode change keeps the speed, put onto the new steps.
        QTRY_COMPARE(loco(3).speedSteps, steps);
        QTRY_COMPARE(loco(3).step(), kept);
        p.send("MTA*<;>V" + QByteArray::number(value));
        QFETCH(int, step);
        QTRY_COMPARE(loco(3).step(), step);
        QVERIFY(!loco(3).forward());
        p.send("MTA*<;>R1");
        QTRY_VERIFY(loco(3).forward());
        QCOMPARE(loco(3).speedSteps, steps);
        p.send("MTA*<;>R0");
        QTRY_VERIFY(!loco(3).forward());
        // X is the decoder's emergency stop, shown as V0.
        p.send("MTA*<;>X");
        QTRY_VERIFY(sim::isEmergencyStop(steps, loco(3).speedByte));
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>V0")));
    }

    void functions()
    {
        Phone &p = phoneWith(3);
        // Latching F1: a press switches it on, its release changes nothing, the next press off.
        p.send("MTAS3<;>F11");
        QTRY_VERIFY(loco(3).function(1));
        p.send("MTAS3<;>F01");
        p.send("MTAS3<;>F10");
        QTRY_VERIFY(!loco(3).function(0));
        QVERIFY(loco(3).function(1));
        p.send("MTAS3<;>F11");
        QTRY_VERIFY(!loco(3).function(1));
        // Momentary F2: on while held.
        p.send("MTAS3<;>F12");
        QTRY_VERIFY(loco(3).function(2));
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>F12")));
        p.send("MTAS3<;>F02");
        QTRY_VERIFY(!loco(3).function(2));
        // Forced, with the key of every locomotive on the throttle.
        p.send("MTA*<;>f121");
        QTRY_VERIFY(loco(3).function(21));
        p.send("MTA*<;>f05");
        QTRY_VERIFY(!loco(3).function(5));
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>F05")));
    }

    void powerBothWaysSeenByEveryPhone()
    {
        Phone &a = greetedPhone();
        Phone &b = greetedPhone();
        a.send("PPA0");
        QTRY_VERIFY(m_sim->world().emergencyStop);
        QTRY_VERIFY(a.got(QStringLiteral("PPA0")) && b.got(QStringLiteral("PPA0")));
        b.send("PPA1");
        QTRY_VERIFY(!m_sim->world().emergencyStop);
        QTRY_COMPARE(a.lines.count(QStringLiteral("PPA1")), 2);
        QTRY_COMPARE(b.lines.count(QStringLiteral("PPA1")), 2);
        // The station's own power off reaches the phones too.
        m_sim->powerOff();
        QTRY_COMPARE(a.lines.count(QStringLiteral("PPA0")), 2);
        m_sim->resume();
        QTRY_COMPARE(b.lines.count(QStringLiteral("PPA1")), 3);
    }

    void releaseAndSteal()
    {
        Phone &first = phoneWith(3);
        Phone &second = greetedPhone();
        second.send("MA+S3<;>S3");
        QTRY_VERIFY(second.got(QStringLiteral("MASS3<;>S3")));
        second.send("MASS3<;>S3");
        QTRY_VERIFY(first.got(QStringLiteral("MT-S3<;>")));
        QTRY_VERIFY(second.got(QStringLiteral("MAAS3<;>s2")));
        second.send("MAA*<;>V126");
        QTRY_COMPARE(loco(3).step(), 28);
        second.send("MA-S3<;>r");
        QTRY_VERIFY(second.got(QStringLiteral("MA-S3<;>")));
        // Released, it runs on; the first phone acquires it without a steal.
        first.send("MT+S3<;>S3");
        QTRY_VERIFY(first.got(QStringLiteral("MT+S3<;>")));
        QTRY_VERIFY(first.got(QStringLiteral("MTAS3<;>V126")));
        QCOMPARE(loco(3).step(), 28);
    }

    void takeOverReachesThePhone()
    {
        Phone &p = phoneWith(3);
        // A handheld on the bus takes the locomotive and drives it forward at step 28.
        loco(3).speedByte = sim::kForward | sim::speedCode(28, 28);
        m_sim->takeOver(3);
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>V126")));
        QVERIFY(p.got(QStringLiteral("MTAS3<;>R1")));
        // The phone's next move takes it back.
        p.send("MTA*<;>V76");
        QTRY_COMPARE(loco(3).step(), 17);
        QVERIFY(!loco(3).inUseElsewhere);
    }

    void anotherClientOfTheServerIsSeen()
    {
        Phone &p = phoneWith(3);
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>V76")));
        // A throttle on the same server drives it forward at the top step and
        // switches F1 on: the station tells nobody, the bridge's own reads show it.
        QTcpSocket other;
        other.connectToHost(QHostAddress::LocalHost, 5550);
        QVERIFY(other.waitForConnected(10000));
        // One line at a time: the server drops a line sent before the last one's
        // answer. The simulated station runs in this process: the wait lets it work.
        const auto ask = [&other](const char *line) {
            other.write((withCheck(QLatin1String(line)) + QLatin1String(kLineEnd)).toLatin1());
            QByteArray answer;
            (void)QTest::qWaitFor([&] { return (answer += other.readAll()).endsWith("\r\n"); },
                                  30000);
            return answer;
        };
        QCOMPARE(ask("E41200039F"), QByteArray("010405\r\n"));
        QCOMPARE(loco(3).step(), 28);
        QCOMPARE(ask("E420000311"), QByteArray("010405\r\n"));
        QVERIFY(loco(3).function(1));
        QTRY_VERIFY_WITH_TIMEOUT(p.got(QStringLiteral("MTAS3<;>V126")), 20000);
        QVERIFY(p.got(QStringLiteral("MTAS3<;>R1")));
        QTRY_VERIFY_WITH_TIMEOUT(p.got(QStringLiteral("MTAS3<;>F11")), 20000);
        // The phone drives on from there.
        p.send("MTA*<;>V76");
        QTRY_COMPARE(loco(3).step(), 17);
        QVERIFY(loco(3).forward());
    }

    void vanishedPhoneStops()
    {
        Phone &p = phoneWith(3);
        p.send("MTA*<;>V126");
        QTRY_COMPARE(loco(3).step(), 28);
        p.socket.abort();
        QTRY_COMPARE(loco(3).step(), 0);
    }

    void heartbeatExpiryStops()
    {
        Phone &p = phoneWith(3);
        p.send("*+");
        p.send("MTA*<;>V126");
        QTRY_COMPARE(loco(3).step(), 28);
        // The app goes silent: after the period (10 s) the locomotive stops.
        QTRY_COMPARE_WITH_TIMEOUT(loco(3).step(), 0, 20000);
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>V0")));
        // Still held: the phone drives it again.
        p.send("MTA*<;>V126");
        QTRY_COMPARE(loco(3).step(), 28);
        p.send("*-");
        p.send("MTA*<;>X");
        QTRY_COMPARE(loco(3).step(), 0);
    }

    void sliderBurstEndsAtTheLastSpeed()
    {
        Phone &p = phoneWith(3);
        m_requests.clear();
        // 100 speeds in 2 s: the app's touch events come in groups of ten every 200 ms.
        for (int group = 0; group < 10; ++group) {
            QByteArray lines;
            for (int i = 1; i <= 10; ++i)
                lines += "MTA*<;>V" + QByteArray::number(group * 10 + i) + "\n";
            p.socket.write(lines);
            QTest::qWait(200);
        }
        QTRY_COMPARE(loco(3).step(), 23); // V100
        QTRY_VERIFY(m_sim->isIdle());
        const int speeds = answered("E412");
        qInfo("%d speed requests for 100 speeds", speeds);
        QVERIFY2(speeds <= 30, qPrintable(QString::number(speeds)));
    }

    void anUnpluggedInterfaceIsShownAndNothingFalse()
    {
        Phone &p = phoneWith(3);
        p.send("MTA*<;>V126");
        QTRY_COMPARE(loco(3).step(), 28);
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>V126")));
        m_sim->unplug();
        // The stop cannot reach the train: the phone is told so, not shown V0.
        p.send("MTA*<;>V0");
        QTRY_VERIFY_WITH_TIMEOUT(p.got(QStringLiteral("PPA2")), 20000);
        QTRY_VERIFY(p.since(QStringLiteral("PPA2")).size() >= 2);
        QVERIFY(p.since(QStringLiteral("PPA2"))[1].startsWith(QLatin1String("HM")));
        QVERIFY(!p.got(QStringLiteral("MTAS3<;>V0")));
        QCOMPARE(loco(3).step(), 28);
        // The interface is back with a server that serves it: the power as the
        // station has it, and the train's true speed.
        QVERIFY(m_sim->plug());
        QVERIFY(m_server.stop());
        QVERIFY(m_server.start());
        QTRY_VERIFY_WITH_TIMEOUT(p.since(QStringLiteral("PPA2")).contains(QStringLiteral("PPA1")),
                                 30000);
        QTRY_VERIFY(p.since(QStringLiteral("PPA1")).contains(QStringLiteral("MTAS3<;>V126")));
        QVERIFY(!p.got(QStringLiteral("MTAS3<;>V0")));
        QCOMPARE(loco(3).step(), 28);
        p.send("MTA*<;>V0");
        QTRY_COMPARE(loco(3).step(), 0);
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>V0")));
    }

    void junkAndTheThirtyThirdPhoneLeaveTheOthersDriving()
    {
        Phone &driver = phoneWith(3);
        // An overlong line is skipped; the phone stays and is heard again.
        Phone &junk = greetedPhone();
        junk.socket.write(QByteArray(10 * 1024, 'M') + "\nNJunk\n");
        QTRY_COMPARE(junk.lines.count(QStringLiteral("*10")), 2);
        QCOMPARE(junk.socket.state(), QAbstractSocket::ConnectedState);
        // 30 more phones fill the bridge; the next one is turned away with a message.
        for (int i = 0; i < 30; ++i)
            greetedPhone();
        Phone &extra = phone();
        QTRY_VERIFY(extra.socket.state() == QAbstractSocket::UnconnectedState);
        QCOMPARE(extra.lines.size(), 1);
        QVERIFY(extra.lines[0].startsWith(QLatin1String("HM")));
        driver.send("MTA*<;>V126");
        QTRY_COMPARE(loco(3).step(), 28);
        driver.send("MTA*<;>X");
        QTRY_COMPARE(loco(3).step(), 0);
    }

    // After a full house has quit, the bridge takes phones again.
    void phonesAreTakenAgainAfterAFullHouse()
    {
        Phone &p = phoneWith(3);
        p.send("MTA*<;>V126");
        QTRY_COMPARE(loco(3).step(), 28);
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>V126")));
    }
};

QTEST_GUILESS_MAIN(TestWiThrottleEndToEnd)
#include "tst_withrottle_e2e.moc"
