// The bridge against a server played by the test, with phones scripted over
// loopback TCP: the greeting, acquire with the station's state in order, speed,
// direction, functions, stop, step modes, queries, power both ways, release,
// steal, the heartbeat on a manual clock, a vanished phone, the speed requests of
// a slider burst, take-over, the periodic reads of held locomotives, junk and the
// 33rd phone; browsers on the web throttle's port: the page over HTTP, a tab's
// WebSocket as one more phone (its locomotive stopped when it vanishes, the 33rd
// of both kinds refused).
#include "shared/clientsession.h"
#include "shared/codec.h"
#include "shared/langtable.h"
#include "tests/support/fakeserver.h"
#include "tests/support/testsupport.h"
#include "tests/withrottle/scriptedphone.h"
#include "withrottle/core/advertiser.h"
#include "withrottle/core/bridge.h"
#include "withrottle/core/options.h"
#include "withrottle/core/webmessages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zt;
using namespace zt::withrottle;

namespace {

using Phone = test::ScriptedPhone;

// A browser tab played by a test: a WebSocket on the web throttle's port that
// collects the messages the bridge sends it.
struct Browser
{
    QWebSocket socket;
    QStringList messages;
    explicit Browser(quint16 port)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                         [this](const QString &m) { messages << m; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/socket").arg(port)));
    }
    bool got(const char *json) const { return messages.contains(QLatin1String(json)); }
};

// One HTTP request on a fresh connection; the whole answer, once the server closed.
QByteArray httpGet(quint16 port, const QByteArray &request)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    s.write(request);
    QByteArray reply;
    QObject::connect(&s, &QTcpSocket::readyRead, &s, [&] { reply += s.readAll(); });
    QSignalSpy closed(&s, &QTcpSocket::disconnected);
    if (!closed.wait(10000) && s.state() != QAbstractSocket::UnconnectedState)
        return {};
    return reply + s.readAll();
}

// Records what the bridge announces instead of telling the network.
class FakeAdvertiser : public Advertiser
{
public:
    QStringList published;
    void publish(const QString &name, quint16 port) override
    {
        published << QStringLiteral("%1:%2").arg(name).arg(port);
    }
};

// A network namespace joined to this one by a veth link: the bridge listens on the
// host's end, a phone's socket is made inside. Made with iproute2; needs root.
class VethNamespace
{
public:
    VethNamespace()
    {
        const qint64 pid = QCoreApplication::applicationPid();
        m_tag = QString::number(pid % 100000);
        m_subnet = QStringLiteral("10.231.%1.").arg(pid % 250);
        remove(); // what a killed earlier run may have left
    }
    ~VethNamespace() { remove(); }

    QString name() const { return QStringLiteral("ztka") + m_tag; }
    QString hostIf() const { return QStringLiteral("ztkh") + m_tag; }
    QString phoneIf() const { return QStringLiteral("ztkp") + m_tag; }
    QString hostAddress() const { return m_subnet + QLatin1Char('1'); }
    QString phoneAddress() const { return m_subnet + QLatin1Char('2'); }

    bool up()
    {
        return ip({"netns", "add", name()}) &&
               ip({"link", "add", hostIf(), "type", "veth", "peer", "name", phoneIf()}) &&
               ip({"link", "set", phoneIf(), "netns", name()}) &&
               ip({"addr", "add", hostAddress() + "/30", "dev", hostIf()}) &&
               ip({"link", "set", hostIf(), "up"}) &&
               ip({"-n", name(), "addr", "add", phoneAddress() + "/30", "dev", phoneIf()}) &&
               ip({"-n", name(), "link", "set", phoneIf(), "up"});
    }
    // The phone's end goes down: what the bridge sends is lost without a word.
    bool takeLinkDown() { return ip({"-n", name(), "link", "set", phoneIf(), "down"}); }

    // A TCP connection from inside the namespace to address:port; its descriptor,
    // or -1.
    qintptr connectFromInside(const QString &address, quint16 port) const
    {
        const int self = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int inside =
            ::open(QByteArray("/run/netns/" + name().toLatin1()).constData(), O_RDONLY | O_CLOEXEC);
        int fd = -1;
        if (self >= 0 && inside >= 0 && ::setns(inside, CLONE_NEWNET) == 0) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::setns(self, CLONE_NEWNET) != 0)
                qFatal("cannot return to the test's own network namespace");
        }
        if (self >= 0)
            ::close(self);
        if (inside >= 0)
            ::close(inside);
        if (fd < 0)
            return -1;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address.toLatin1().constData(), &to.sin_addr);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

private:
    static bool ip(const QStringList &arguments)
    {
        QProcess ip;
        ip.start(QStringLiteral("ip"), arguments);
        return ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit &&
               ip.exitCode() == 0;
    }
    void remove() const
    {
        ip({"link", "del", hostIf()});
        ip({"netns", "del", name()});
    }

    QString m_tag;
    QString m_subnet;
};

QString ack()
{
    return QStringLiteral("010405\r\n");
}

} // namespace

class TestWiThrottleBridge : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    std::unique_ptr<test::FakeServer> m_server;
    std::unique_ptr<ManualSecondClock> m_clock;
    std::unique_ptr<ClientSession> m_session;
    std::unique_ptr<Bridge> m_bridge;
    std::vector<std::unique_ptr<Phone>> m_phones;
    // The station's replies by request prefix (without check byte); the longest key wins.
    QMap<QString, QString> m_replies;
    // Requests starting with this are answered only when the test says so.
    QString m_hold;
    int m_held = 0;
    // The interface is unplugged: the server answers every request with 010100.
    bool m_unplugged = false;

    QList<QByteArray> answer(const QString &line)
    {
        if (!m_hold.isEmpty() && line.startsWith(m_hold)) {
            ++m_held;
            return {};
        }
        QString best;
        for (auto it = m_replies.cbegin(); it != m_replies.cend(); ++it)
            if (line.startsWith(it.key()) && it.key().size() > best.size())
                best = it.key();
        const QString reply = m_unplugged ? QString() : m_replies.value(best);
        // What the server answers when the interface does not.
        if (reply.isEmpty())
            return {QByteArray("010100\r\n")};
        // The station remembers the speed it was sent (read back by E3 00).
        if (line.startsWith(QLatin1String("E41")) && line.size() >= 10) {
            QString &info = m_replies[QStringLiteral("E300")];
            info = info.left(4) + line.mid(8, 2) + info.mid(6);
        }
        if (reply == QLatin1String("010405"))
            return {ack().toLatin1()};
        return {(withCheck(reply) + QLatin1String(kLineEnd)).toLatin1()};
    }

    Phone &phone()
    {
        auto p = std::make_unique<Phone>(m_bridge->serverPort());
        Phone &ref = *p;
        m_phones.push_back(std::move(p));
        return ref;
    }
    // A phone that got its greeting.
    Phone &greetedPhone()
    {
        Phone &p = phone();
        [&] { QTRY_VERIFY(p.got(QStringLiteral("*10"))); }();
        return p;
    }
    // A phone holding locomotive 3 on throttle T, its state announced.
    Phone &phoneWith3()
    {
        Phone &p = greetedPhone();
        p.send("MT+S3<;>S3");
        [&] { QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>s2"))); }();
        [&] { QTRY_VERIFY(!m_session->client().requestRunning()); }();
        m_server->lines.clear();
        return p;
    }
    QStringList requests(const char *prefix) const
    {
        QStringList out;
        for (const QString &line : m_server->lines)
            if (line.startsWith(QLatin1String(prefix)))
                out << line;
        return out;
    }
    void broadcast(const char *line)
    {
        m_server->sendBroadcast(QByteArray(line) + kLineEnd);
        QTRY_VERIFY(m_session->client().BroadcastBuffer().contains(QLatin1String(kLineEnd)));
        m_session->EvalBroadcasts();
    }

    // Sends a line the bridge answers (the name) and waits for the answer: every
    // line the phone sent before it has been handled.
    void handled(Phone &p)
    {
        p.send("NMarker");
        // One period in the greeting, one for each name line.
        QTRY_COMPARE(p.lines.count(QStringLiteral("*10")), 1 + p.names);
    }
    // F0..F28, V, R, s as an acquire shows locomotive 3 of init()'s station.
    static QStringList stateOf3(const QString &prefix)
    {
        QStringList expected;
        for (int k = 0; k <= 28; ++k)
            expected << prefix +
                            QStringLiteral("F%1%2").arg(k == 0 || k == 5 || k == 13 ? 1 : 0).arg(k);
        expected << prefix + QLatin1String("V76") << prefix + QLatin1String("R0")
                 << prefix + QLatin1String("s2");
        return expected;
    }

private Q_SLOTS:
    void initTestCase()
    {
        lang() = LangTable::fromFile(QStringLiteral(":/lang/withrottle.lang"));
        lang().setLangBase(100); // English
    }
    void init()
    {
        m_replies = {
            {"212405", "622200"},
            // 28 steps, reverse, step 17, F0 and F5 on; F13 on; F2 momentary.
            {"E300", "E4020A1001"},
            {"E309", "E3520100"},
            {"E307", "E3500200"},
            {"E308", "E4510000"},
            {"E4", "010405"},
            {"8080", "010405"},
            {"2181A0", "010405"},
        };
        m_hold.clear();
        m_held = 0;
        m_unplugged = false;
        m_server = std::make_unique<test::FakeServer>();
        m_server->answer = [this](const QString &line) { return answer(line); };
        QVERIFY(m_server->listen());
        m_clock = std::make_unique<ManualSecondClock>();
        m_session = std::make_unique<ClientSession>(ClientSession::NoNotice, m_clock.get());
        m_session->client().setPorts(m_server->commandPort(), m_server->broadcastPort());
        m_bridge = std::make_unique<Bridge>(*m_session, m_clock.get());
        QVERIFY(m_bridge->listen(QHostAddress::LocalHost, 0));
        m_session->client().reconnect();
        QTRY_VERIFY(m_session->client().CmdConnected() && m_session->client().BcConnected());
        QTRY_COMPARE(m_server->openBroadcastPeers(), 1);
        QTRY_COMPARE(m_bridge->powerState(), 1);
        m_server->lines.clear();
    }
    void cleanup()
    {
        m_phones.clear();
        m_bridge.reset();
        m_session.reset();
        m_clock.reset();
        m_server.reset();
    }

    void advertisesWhatItServes_data()
    {
        QTest::addColumn<bool>("mdns");
        QTest::newRow("mDNS") << true;
        QTest::newRow("--no-mdns") << false;
    }
    void advertisesWhatItServes()
    {
        QFETCH(bool, mdns);
        Bridge bridge(*m_session, m_clock.get());
        FakeAdvertiser advertiser;
        Options options;
        options.listen = QHostAddress::LocalHost;
        options.mdns = mdns;
        QStringList log;
        QVERIFY(startServing(bridge, options, &advertiser, QStringLiteral("layout-pc"),
                             [&](const QString &line) { log << line; }));
        QVERIFY(bridge.serverPort() != 0);
        // The log names the port and the address to type into an app.
        QVERIFY(log.first().contains(QStringLiteral("port %1").arg(bridge.serverPort())));
        QVERIFY(log.first().contains(QLatin1String("127.0.0.1")));
        QCOMPARE(advertiser.published,
                 mdns ? QStringList{QStringLiteral("layout-pc:%1").arg(bridge.serverPort())}
                      : QStringList{});
        QCOMPARE(log.size(), mdns ? 1 : 2);
        // A port that is taken: a log line and false, nothing announced.
        Bridge second(*m_session, m_clock.get());
        options.port = bridge.serverPort();
        advertiser.published.clear();
        QVERIFY(!startServing(second, options, &advertiser, QStringLiteral("layout-pc"),
                              [&](const QString &line) { log << line; }));
        QVERIFY(log.last().startsWith(QLatin1String("cannot serve")));
        QVERIFY(advertiser.published.isEmpty());
    }

    void greeting()
    {
        Phone &p = phone();
        QTRY_COMPARE(p.lines.size(), 4);
        QCOMPARE(p.lines, QStringList({"VN2.0", "RL0", "PPA1", "*10"}));
        // The name is answered with the period every time the app sends it.
        p.send("NMy Phone");
        p.send("HUabcdef");
        p.send("NMy Phone");
        QTRY_COMPARE(p.lines.count(QStringLiteral("*10")), 3);
    }

    void greetingWithRoster()
    {
        m_bridge->setRoster({{"Shunter", 3, {"Light", "Bell"}}, {"Big Boy", 4014, {}}});
        Phone &p = phone();
        QTRY_COMPARE(p.lines.size(), 4);
        QCOMPARE(p.lines[1], QStringLiteral("RL2]\\[Shunter}|{3}|{S]\\[Big Boy}|{4014}|{L"));
        p.send("MT+S3<;>S3");
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>s2")));
        QVERIFY(p.got(QStringLiteral("MTLS3<;>]\\[Light]\\[Bell")));
    }

    void acquireSendsTheStationsStateInOrder()
    {
        Phone &p = greetedPhone();
        p.send("MT+S3<;>S3");
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>s2")));
        QStringList expected{"MT+S3<;>"};
        for (int k = 0; k <= 28; ++k)
            expected
                << QStringLiteral("MTAS3<;>F%1%2").arg(k == 0 || k == 5 || k == 13 ? 1 : 0).arg(k);
        expected << "MTAS3<;>V76"
                 << "MTAS3<;>R0"
                 << "MTAS3<;>s2";
        QCOMPARE(p.since(QStringLiteral("MT+S3<;>")), expected);
        // The state was read, nothing was sent to the locomotive.
        QCOMPARE(requests("E3").size(), 4);
        QVERIFY(requests("E4").isEmpty());
    }

    void keyIsEchoedAsAsked()
    {
        // A long key for a short address: every line carries L3 as the app wrote it.
        Phone &p = greetedPhone();
        p.send("M0+L3<;>L3");
        QTRY_VERIFY(p.got(QStringLiteral("M0AL3<;>s2")));
        QVERIFY(p.got(QStringLiteral("M0+L3<;>")));
        p.send("M0A*<;>V126");
        QTRY_VERIFY(p.got(QStringLiteral("M0AL3<;>V126")));
        QVERIFY(!p.lines.join(QLatin1Char('\n')).contains(QLatin1String("S3")));
    }

    void actions_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("sent");     // requests to the station, checks added
        QTest::addColumn<QStringList>("reported"); // what the phone is told
        QTest::newRow("speed top") << QByteArray("MTA*<;>V126") << QStringList{"E41200031F"}
                                   << QStringList{"MTAS3<;>V126"};
        QTest::newRow("speed by key")
            << QByteArray("MTAS3<;>V5") << QStringList{"E412000312"} << QStringList{"MTAS3<;>V5"};
        QTest::newRow("V1 drives step 1")
            << QByteArray("MTAS3<;>V1") << QStringList{"E412000302"} << QStringList{"MTAS3<;>V1"};
        QTest::newRow("V2 drives step 1")
            << QByteArray("MTAS3<;>V2") << QStringList{"E412000302"} << QStringList{"MTAS3<;>V2"};
        QTest::newRow("forward") << QByteArray("MTA*<;>R1") << QStringList{"E41200038A"}
                                 << QStringList{"MTAS3<;>R1"};
        QTest::newRow("emergency stop")
            << QByteArray("MTA*<;>X") << QStringList{"E412000301"} << QStringList{"MTAS3<;>V0"};
        QTest::newRow("idle") << QByteArray("MTA*<;>I") << QStringList{"E412000300"}
                              << QStringList{"MTAS3<;>V0"};
        QTest::newRow("latching F1 pressed")
            << QByteArray("MTAS3<;>F11") << QStringList{"E420000311"} << QStringList{"MTAS3<;>F11"};
        QTest::newRow("latching F0 pressed switches off")
            << QByteArray("MTAS3<;>F10") << QStringList{"E420000300"} << QStringList{"MTAS3<;>F00"};
        QTest::newRow("latching release sends nothing")
            << QByteArray("MTAS3<;>F01") << QStringList{} << QStringList{};
        QTest::newRow("momentary F2 pressed")
            << QByteArray("MTAS3<;>F12") << QStringList{"E420000312"} << QStringList{"MTAS3<;>F12"};
        QTest::newRow("force F9 on")
            << QByteArray("MTA*<;>f19") << QStringList{"E422000301"} << QStringList{"MTAS3<;>F19"};
        QTest::newRow("force F13 off") << QByteArray("MTAS3<;>f013") << QStringList{"E423000300"}
                                       << QStringList{"MTAS3<;>F013"};
        QTest::newRow("F28") << QByteArray("MTAS3<;>F128") << QStringList{"E428000380"}
                             << QStringList{"MTAS3<;>F128"};
        // A mode change keeps the speed (V76), put onto the new steps.
        QTest::newRow("128 steps")
            << QByteArray("MTA*<;>s1") << QStringList{"E41300034D"} << QStringList{"MTAS3<;>s1"};
        QTest::newRow("14 steps") << QByteArray("MTA*<;>s8") << QStringList{"E41000030A"}
                                  << QStringList{"MTAS3<;>s8"};
        QTest::newRow("27 steps") << QByteArray("MTA*<;>s4") << QStringList{"E41100030A"}
                                  << QStringList{"MTAS3<;>s4"};
        QTest::newRow("query speed")
            << QByteArray("MTA*<;>qV") << QStringList{} << QStringList{"MTAS3<;>V76"};
        QTest::newRow("query direction")
            << QByteArray("MTAS3<;>qR") << QStringList{} << QStringList{"MTAS3<;>R0"};
        QTest::newRow("query mode")
            << QByteArray("MTA*<;>qs") << QStringList{} << QStringList{"MTAS3<;>s2"};
        QTest::newRow("other throttle's key")
            << QByteArray("MSA*<;>V126") << QStringList{} << QStringList{};
        QTest::newRow("locomotive not held")
            << QByteArray("MTAS4<;>V126") << QStringList{} << QStringList{};
    }
    void actions()
    {
        QFETCH(QByteArray, line);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, reported);
        Phone &p = phoneWith3();
        const qsizetype before = p.lines.size();
        p.send(line);
        handled(p);
        QTRY_VERIFY(!m_session->client().requestRunning());
        // What the phone is told comes once the station acknowledged it.
        const auto told = [&] {
            QStringList got = p.lines.mid(before);
            got.removeAll(QStringLiteral("*10"));
            return got;
        };
        QTRY_COMPARE(told(), reported);
        QStringList expected;
        for (QString s : sent)
            expected << withCheck(s.remove(QLatin1Char(' ')));
        QCOMPARE(m_server->lines, expected);
    }

    void momentaryFunctionIsOnWhileHeld()
    {
        Phone &p = phoneWith3();
        p.send("MTAS3<;>F12");
        p.send("MTAS3<;>F02");
        QTRY_COMPARE(m_server->lines,
                     QStringList({withCheck("E420000312"), withCheck("E420000310")}));
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>F02")));
        // A latching one toggles on each press.
        m_server->lines.clear();
        p.send("MTAS3<;>F14");
        p.send("MTAS3<;>F04");
        p.send("MTAS3<;>F14");
        QTRY_COMPARE(m_server->lines,
                     QStringList({withCheck("E420000318"), withCheck("E420000310")}));
    }

    void severalLocomotivesOnOneThrottle()
    {
        Phone &p = phoneWith3();
        p.send("MT+L1234<;>L1234");
        QTRY_VERIFY(p.got(QStringLiteral("MTAL1234<;>s2")));
        QTRY_VERIFY(!m_session->client().requestRunning());
        m_server->lines.clear();
        p.send("MTA*<;>V126");
        QTRY_COMPARE(requests("E412").size(), 2);
        QVERIFY(requests("E412").contains(withCheck("E41200031F")));
        QVERIFY(requests("E412").contains(withCheck("E412C4D21F")));
        p.send("MT-*<;>r");
        QTRY_VERIFY(p.got(QStringLiteral("MT-S3<;>")) && p.got(QStringLiteral("MT-L1234<;>")));
        // Released: actions no longer reach them.
        m_server->lines.clear();
        p.send("MTA*<;>V0");
        p.send("NMarker");
        QTRY_COMPARE(p.lines.last(), QStringLiteral("*10"));
        QVERIFY(m_server->lines.isEmpty());
    }

    void changesReachEveryHolder()
    {
        Phone &p = phoneWith3();
        // The same phone holds it on a second throttle as well.
        p.send("MS+S3<;>S3");
        QTRY_VERIFY(p.got(QStringLiteral("MSAS3<;>s2")));
        p.send("MTA*<;>V100");
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>V100")));
        QTRY_VERIFY(p.got(QStringLiteral("MSAS3<;>V100")));
    }

    void stealBetweenTwoPhones()
    {
        Phone &first = phoneWith3();
        Phone &second = greetedPhone();
        second.send("MA+S3<;>S3");
        QTRY_VERIFY(second.got(QStringLiteral("MASS3<;>S3")));
        QVERIFY(!second.got(QStringLiteral("MA+S3<;>")));
        second.send("MASS3<;>S3");
        QTRY_VERIFY(first.got(QStringLiteral("MT-S3<;>")));
        // Also told in words, which every app shows.
        QCOMPARE(first.since(QStringLiteral("MT-S3<;>")).value(1),
                 QStringLiteral("HMLocomotive 3 was taken over by another phone."));
        QTRY_VERIFY(second.got(QStringLiteral("MAAS3<;>s2")));
        QVERIFY(second.got(QStringLiteral("MA+S3<;>")));
        // The first no longer drives it, the second does.
        m_server->lines.clear();
        first.send("MTA*<;>V126");
        second.send("MAA*<;>V50");
        QTRY_VERIFY(second.got(QStringLiteral("MAAS3<;>V50")));
        QTRY_VERIFY(!requests("E412").isEmpty());
        QCOMPARE(requests("E412"), QStringList({withCheck("E412000317")}));
    }

    void powerBothWays()
    {
        Phone &a = greetedPhone();
        Phone &b = greetedPhone();
        a.send("PPA0");
        QTRY_COMPARE(m_server->lines, QStringList({"8080"}));
        broadcast("810081");
        QTRY_VERIFY(a.got(QStringLiteral("PPA0")) && b.got(QStringLiteral("PPA0")));
        b.send("PPA1");
        QTRY_COMPARE(m_server->lines, QStringList({"8080", "2181A0"}));
        broadcast("610160");
        QTRY_COMPARE(a.lines.count(QStringLiteral("PPA1")), 2);
        QTRY_COMPARE(b.lines.count(QStringLiteral("PPA1")), 2);
        broadcast("610061");
        QTRY_COMPARE(b.lines.count(QStringLiteral("PPA0")), 1);
        // A phone that connects now is told the track is off.
        Phone &c = greetedPhone();
        QCOMPARE(c.lines[2], QStringLiteral("PPA0"));
    }

    void heartbeatExpiryStopsAndKeeps()
    {
        Phone &p = phoneWith3();
        p.send("MTA*<;>V126");
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>V126")));
        QTRY_VERIFY(!m_session->client().requestRunning());
        // Without monitoring, silence changes nothing.
        m_clock->advance(30);
        p.send("*+");
        p.send("NMarker");
        QTRY_COMPARE(p.lines.last(), QStringLiteral("*10"));
        m_server->lines.clear();
        m_clock->advance(10);
        QTRY_VERIFY(!m_session->client().requestRunning());
        QVERIFY(requests("E412").isEmpty());
        m_clock->advance(1);
        QTRY_COMPARE(requests("E412"), QStringList({withCheck("E412000300")}));
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>V0")));
        // Still acquired: the phone drives it again.
        p.send("MTA*<;>V126");
        QTRY_COMPARE(requests("E412").size(), 2);
        // A heartbeat line keeps it alive; *- ends the monitoring.
        m_clock->advance(8);
        p.send("*");
        p.send("NMarker");
        QTRY_COMPARE(p.lines.count(QStringLiteral("*10")), 3);
        m_clock->advance(8);
        p.send("*-");
        p.send("NMarker");
        QTRY_COMPARE(p.lines.count(QStringLiteral("*10")), 4);
        m_clock->advance(20);
        QTRY_VERIFY(!m_session->client().requestRunning());
        QCOMPARE(requests("E412").size(), 2);
    }

    void vanishedPhoneStops_data()
    {
        QTest::addColumn<bool>("quits");
        QTest::newRow("connection dropped") << false;
        QTest::newRow("quit") << true;
    }
    void vanishedPhoneStops()
    {
        QFETCH(bool, quits);
        Phone &p = phoneWith3();
        p.send("MTA*<;>V126");
        QTRY_COMPARE(requests("E412").size(), 1);
        QTRY_VERIFY(!m_session->client().requestRunning());
        if (quits)
            p.send("Q");
        else
            p.socket.abort();
        QTRY_COMPARE(m_bridge->phoneCount(), 0);
        QTRY_VERIFY(!m_session->client().requestRunning());
        // Only a phone that vanished leaves a stopped locomotive behind.
        QCOMPARE(requests("E412"),
                 quits ? QStringList({withCheck("E41200031F")})
                       : QStringList({withCheck("E41200031F"), withCheck("E412000300")}));
        // Released either way: another phone takes it without a steal.
        Phone &other = greetedPhone();
        other.send("MT+S3<;>S3");
        QTRY_VERIFY(other.got(QStringLiteral("MT+S3<;>")));
    }

    void sliderBurstEndsAtTheLastSpeed()
    {
        Phone &p = phoneWith3();
        m_hold = QStringLiteral("E41");
        for (int v = 1; v <= 100; ++v)
            p.send(QByteArray("MTA*<;>V") + QByteArray::number(v));
        handled(p);
        QTRY_COMPARE(m_held, 1);
        // Nothing is shown before the station acknowledged it.
        QVERIFY(!p.got(QStringLiteral("MTAS3<;>V1")));
        // One request on the line, one waiting: the waiting one goes with the last speed.
        QCOMPARE(m_held, 1);
        m_hold.clear();
        m_server->sendCommand(ack().toLatin1());
        QTRY_COMPARE(requests("E412").size(), 2);
        QTRY_VERIFY(!m_session->client().requestRunning());
        QCOMPARE(requests("E412").last(), withCheck("E41200030D")); // V100: step 23
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>V100")));
        QCOMPARE(m_bridge->speedRequestsSent(3), 2);
    }

    void directionAndFunctionsAreNotDropped()
    {
        Phone &p = phoneWith3();
        m_hold = QStringLiteral("E41");
        p.send("MTA*<;>V50");
        p.send("MTA*<;>V60");
        p.send("MTAS3<;>F11");
        p.send("MTA*<;>R1");
        p.send("MTAS3<;>F13");
        handled(p);
        m_hold.clear();
        m_server->sendCommand(ack().toLatin1());
        QTRY_COMPARE(m_server->lines.size(), 4);
        QTRY_VERIFY(!m_session->client().requestRunning());
        // The waiting speed carries the latest speed and direction; the functions
        // go out in order.
        QCOMPARE(m_server->lines, QStringList({withCheck("E412000317"), withCheck("E412000398"),
                                               withCheck("E420000311"), withCheck("E420000315")}));
    }

    void takeOverIsReadAndShown()
    {
        Phone &p = phoneWith3();
        // Another handheld drove it forward at step 28.
        m_replies[QStringLiteral("E300")] = QStringLiteral("E4029F1001");
        broadcast("E3400003E0");
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>V126")));
        QVERIFY(p.got(QStringLiteral("MTAS3<;>R1")));
        QTRY_VERIFY(!m_session->client().requestRunning());
        // The next action takes it back: the function group, then the action.
        m_server->lines.clear();
        p.send("MTA*<;>V5");
        QTRY_COMPARE(requests("E412").size(), 1);
        QTRY_VERIFY(!m_session->client().requestRunning());
        QCOMPARE(m_server->lines, QStringList({withCheck("E420000310"), withCheck("E412000392")}));
        // Taken back: the next action goes out alone.
        p.send("MTA*<;>V0");
        QTRY_COMPARE(m_server->lines.size(), 3);
        // A take-over of a locomotive nobody holds is none of the bridge's business.
        m_server->lines.clear();
        // (A read would have been under way as soon as the broadcast was taken.)
        broadcast("E3400004E7");
        QVERIFY(!m_session->client().requestRunning());
        QVERIFY(m_server->lines.isEmpty());
    }

    void heldLocomotivesAreReadAgainInTurn()
    {
        // Six locomotives on two phones; another client of the server drives them.
        Phone &a = phoneWith3();
        Phone &b = greetedPhone();
        const QList<int> addresses{3, 4, 5, 6, 7, 1234};
        for (int address : addresses.mid(1)) {
            Phone &p = address < 6 ? a : b;
            const QString key = address > 127 ? QStringLiteral("L%1").arg(address)
                                              : QStringLiteral("S%1").arg(address);
            p.send(QStringLiteral("MT+%1<;>%1").arg(key).toLatin1());
            QTRY_VERIFY(p.got(QStringLiteral("MTA%1<;>s2").arg(key)));
        }
        QTRY_VERIFY(!m_session->client().requestRunning());
        m_server->lines.clear();
        // Forward at the top step, F13 off, F14 on.
        m_replies[QStringLiteral("E300")] = QStringLiteral("E4029F1001");
        m_replies[QStringLiteral("E309")] = QStringLiteral("E3520200");
        m_clock->advance(1);
        QTRY_VERIFY(!m_session->client().requestRunning());
        QCOMPARE(requests("E300").size(), Bridge::kRereadsPerSecond);
        m_clock->advance(1);
        QTRY_VERIFY(!m_session->client().requestRunning());
        // Every one was read in two seconds; only reads went out, no momentary marks.
        QStringList read;
        for (const QString &line : requests("E300"))
            read << line.mid(4, 4);
        read.removeDuplicates();
        QCOMPARE(read.size(), addresses.size());
        QCOMPARE(requests("E3").size(), 2 * requests("E300").size());
        // The phones were told only what changed.
        for (Phone *p : {&a, &b}) {
            const QString key = p == &a ? QStringLiteral("S3") : QStringLiteral("L1234");
            QTRY_VERIFY(p->got(QStringLiteral("MTA%1<;>V126").arg(key)));
            QVERIFY(p->got(QStringLiteral("MTA%1<;>R1").arg(key)));
            QVERIFY(p->got(QStringLiteral("MTA%1<;>F013").arg(key)));
            QVERIFY(p->got(QStringLiteral("MTA%1<;>F114").arg(key)));
        }
        const qsizetype before = a.lines.size();
        // A second at a time: seconds that pass at once would end a read under way
        // as unanswered.
        for (int i = 0; i < 3; ++i) {
            m_clock->advance(1);
            QTRY_VERIFY(!m_session->client().requestRunning());
        }
        QCOMPARE(a.lines.mid(before).join(QLatin1Char(' ')), QString());
    }

    void aPhonesChangeWinsOverAReadUnderWay()
    {
        Phone &p = phoneWith3();
        m_hold = QStringLiteral("E300");
        m_clock->advance(1);
        QTRY_COMPARE(m_held, 1);
        // While the read waits for its answer, the phone sets a speed and F1.
        p.send("MTA*<;>V5");
        p.send("MTAS3<;>F11");
        handled(p);
        m_hold.clear();
        // The answer still holds the station's older state (step 17, F1 off).
        m_server->sendCommand(
            (withCheck(m_replies.value(QStringLiteral("E300"))) + kLineEnd).toLatin1());
        QTRY_COMPARE(requests("E4").size(), 2);
        QTRY_VERIFY(!m_session->client().requestRunning());
        QCOMPARE(requests("E4"), QStringList({withCheck("E412000312"), withCheck("E420000311")}));
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>F11")));
        // The phone is not told the older values back.
        const QStringList after = p.since(QStringLiteral("MTAS3<;>F11"));
        QVERIFY2(!after.contains(QStringLiteral("MTAS3<;>V76")), qPrintable(after.join(' ')));
        QVERIFY(!after.contains(QStringLiteral("MTAS3<;>F01")));
    }

    void stationsStateAfterReconnect()
    {
        Phone &p = phoneWith3();
        m_server->dropClients();
        QTRY_VERIFY(!m_session->client().CmdConnected());
        m_replies[QStringLiteral("E300")] = QStringLiteral("E4021F1001");
        m_session->client().reconnect();
        QTRY_VERIFY(m_session->client().CmdConnected());
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>V126")));
    }

    void aPhoneThatNeverReadsIsCutOff()
    {
        Phone &driver = phoneWith3();
        // This phone reads nothing: once the system's buffers are full, what the
        // bridge has for it piles up until it is cut off.
        QTcpSocket deaf;
        deaf.setReadBufferSize(1024);
        deaf.connectToHost(QHostAddress::LocalHost, m_bridge->serverPort());
        QTRY_COMPARE(deaf.state(), QAbstractSocket::ConnectedState);
        QTRY_COMPARE(m_bridge->phoneCount(), 2);
        QByteArray acquire;
        for (int address = 200; address < 300; ++address) {
            const QByteArray key = "L" + QByteArray::number(address);
            acquire += "MT+" + key + "<;>" + key + "\n";
        }
        deaf.write(acquire);
        // Each query gives one line for each of the hundred locomotives.
        const QByteArray queries = QByteArray("MTA*<;>qV\n").repeated(1000);
        QDeadlineTimer deadline(60000);
        while (m_bridge->phoneCount() == 2 && !deadline.hasExpired()) {
            if (deaf.bytesToWrite() < 64 * 1024)
                deaf.write(queries);
            QSignalSpy dropped(m_bridge.get(), &Bridge::phoneCountChanged);
            dropped.wait(50);
        }
        QCOMPARE(m_bridge->phoneCount(), 1);
        // The other phone drives on.
        QTRY_VERIFY(!m_session->client().requestRunning());
        m_server->lines.clear();
        driver.send("MTA*<;>V126");
        QTRY_COMPARE(requests("E412"), QStringList({withCheck("E41200031F")}));
    }

    void junkAndTheThirtyThirdPhone()
    {
        Phone &driver = phoneWith3();
        // An overlong line without an end is cut off.
        // An overlong line is skipped to its end, in whatever pieces it comes; the
        // phone stays and its next line is read.
        Phone &junk = greetedPhone();
        const QByteArray big(10 * 1024, 'M');
        for (qsizetype at = 0; at < big.size(); at += 2048) {
            junk.socket.write(big.mid(at, 2048));
            QTRY_COMPARE(junk.socket.bytesToWrite(), 0);
        }
        junk.send("");
        handled(junk);
        QCOMPARE(junk.socket.state(), QAbstractSocket::ConnectedState);
        // Binary noise with line ends is ignored line by line.
        Phone &noise = greetedPhone();
        noise.socket.write(QByteArray("\x00\xff\x01MTA\n\x80\x81<;>\r\nMT+S\n", 20));
        while (m_bridge->phoneCount() < Bridge::kMaxPhones)
            greetedPhone();
        Phone &extra = phone();
        QSignalSpy extraGone(&extra.socket, &QTcpSocket::disconnected);
        QVERIFY(extraGone.wait(5000) || extra.socket.state() == QAbstractSocket::UnconnectedState);
        QCOMPARE(extra.lines.size(), 1);
        QVERIFY(extra.lines[0].startsWith(QLatin1String("HM")));
        QCOMPARE(m_bridge->phoneCount(), Bridge::kMaxPhones);
        // The others drive on.
        driver.send("MTA*<;>V126");
        QTRY_COMPARE(requests("E412"), QStringList({withCheck("E41200031F")}));
        // Once phones leave, new ones are served again.
        junk.send("Q");
        noise.socket.disconnectFromHost();
        QTRY_COMPARE(m_bridge->phoneCount(), Bridge::kMaxPhones - 2);
        greetedPhone();
        greetedPhone();
        QCOMPARE(m_bridge->phoneCount(), Bridge::kMaxPhones);
    }

    void webPageServed_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("contains");
        QTest::newRow("page") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                              << QByteArray("HTTP/1.1 200 OK") << QByteArray("throttle.js");
        QTest::newRow("script") << QByteArray("GET /throttle.js HTTP/1.1\r\n\r\n")
                                << QByteArray("HTTP/1.1 200 OK") << QByteArray("WebSocket");
        QTest::newRow("German texts")
            << QByteArray("GET /texts/de-DE.json HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 200 OK")
            << QByteArray("\"25\":\"Fahren\"");
        QTest::newRow("Spanish texts")
            << QByteArray("GET /texts/es.json HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 200 OK")
            << QByteArray("\"25\":\"Conducir\"");
        QTest::newRow("no such file") << QByteArray("GET /etc/passwd HTTP/1.1\r\n\r\n")
                                      << QByteArray("HTTP/1.1 404") << QByteArray("not found");
        QTest::newRow("not GET") << QByteArray("POST / HTTP/1.1\r\n\r\n")
                                 << QByteArray("HTTP/1.1 405") << QByteArray();
        QTest::newRow("junk") << QByteArray("\x01\x02junk\r\n\r\n") << QByteArray("HTTP/1.1 400")
                              << QByteArray();
        QTest::newRow("endless head")
            << QByteArray("GET / HTTP/1.1\r\nX: ") + QByteArray(20000, 'a')
            << QByteArray("HTTP/1.1 400") << QByteArray();
    }
    void webPageServed()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, contains);
        QVERIFY(m_bridge->listenWeb(QHostAddress::LocalHost, 0));
        const QByteArray reply = httpGet(m_bridge->webPort(), request);
        QVERIFY2(reply.startsWith(status), reply.left(80).constData());
        QVERIFY(reply.contains(contains));
    }

    void appsAreToldOfTheWebPage()
    {
        QVERIFY(m_bridge->listenWeb(QHostAddress::LocalHost, 0));
        Phone &p = greetedPhone();
        QCOMPARE(p.lines, QStringList({"VN2.0", "RL0", "PPA1",
                                       QStringLiteral("PW%1").arg(m_bridge->webPort()), "*10"}));
    }

    void browserDrivesAndVanishes()
    {
        QVERIFY(m_bridge->listenWeb(QHostAddress::LocalHost, 0));
        Browser b(m_bridge->webPort());
        QTRY_VERIFY(b.got(R"({"state":1,"type":"power"})"));
        QVERIFY(b.got(R"({"locos":[],"type":"roster"})"));
        QCOMPARE(m_bridge->phoneCount(), 1);
        b.socket.sendTextMessage(QStringLiteral(R"({"type":"acquire","address":3})"));
        QTRY_VERIFY(b.got(R"({"address":3,"steps":28,"type":"steps"})"));
        QVERIFY(b.got(R"({"address":3,"type":"acquired"})"));
        QVERIFY(b.got(R"({"address":3,"type":"speed","value":76})"));
        QVERIFY(b.got(R"({"address":3,"forward":false,"type":"direction"})"));
        QVERIFY(b.got(R"({"address":3,"function":5,"on":true,"type":"function"})"));
        QTRY_VERIFY(!m_session->client().requestRunning());
        m_server->lines.clear();
        // Junk changes nothing; the tab stays.
        b.socket.sendTextMessage(QStringLiteral("V126"));
        b.socket.sendTextMessage(QStringLiteral(R"({"type":"speed","address":3,"value":126})"));
        QTRY_VERIFY(b.got(R"({"address":3,"type":"speed","value":126})"));
        QCOMPARE(requests("E412"), QStringList({withCheck("E41200031F")}));
        QTRY_VERIFY(!m_session->client().requestRunning());
        QCOMPARE(m_bridge->phoneCount(), 1);
        // A tab that vanishes (here: the bridge closes on a message far beyond any
        // the page sends) leaves its locomotive stopped, as a vanished app's.
        QSignalSpy closed(&b.socket, &QWebSocket::disconnected);
        b.socket.sendTextMessage(QString(4 * kMaxWebMessageLength, QLatin1Char('{')));
        QVERIFY(closed.wait(10000));
        QTRY_COMPARE(m_bridge->phoneCount(), 0);
        QTRY_COMPARE(requests("E412"),
                     QStringList({withCheck("E41200031F"), withCheck("E412000300")}));
    }

    void appsAndBrowsersShareTheLimit()
    {
        QVERIFY(m_bridge->listenWeb(QHostAddress::LocalHost, 0));
        Browser first(m_bridge->webPort());
        QTRY_COMPARE(m_bridge->phoneCount(), 1);
        while (m_bridge->phoneCount() < Bridge::kMaxPhones)
            greetedPhone();
        // A 33rd browser is told why and let go; so is a 33rd app.
        Browser extra(m_bridge->webPort());
        QSignalSpy extraGone(&extra.socket, &QWebSocket::disconnected);
        QVERIFY(extraGone.wait(10000));
        QCOMPARE(extra.messages,
                 QStringList({R"({"text":"This bridge serves 32 phones at most; try again later.",)"
                              R"("type":"message"})"}));
        Phone &app = phone();
        QTRY_COMPARE(app.socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(app.lines,
                 QStringList({"HMThis bridge serves 32 phones at most; try again later."}));
        QCOMPARE(m_bridge->phoneCount(), Bridge::kMaxPhones);
        // The browser that leaves makes room for an app.
        first.socket.close();
        QTRY_COMPARE(m_bridge->phoneCount(), Bridge::kMaxPhones - 1);
        greetedPhone();
        QCOMPARE(m_bridge->phoneCount(), Bridge::kMaxPhones);
    }

    void acquireBeforeTheStationIsReachable()
    {
        // The bridge has no connection (just started, or dialling again): the phone
        // is told why, and gets the locomotive's state once, after the read.
        m_server->dropClients();
        QTRY_VERIFY(!m_session->client().CmdConnected());
        Phone &p = greetedPhone();
        QCOMPARE(p.lines.mid(2, 2),
                 QStringList({"PPA2", "HMzt-server cannot be reached: no locomotive can be "
                                      "driven until it is back."}));
        p.send("MT+S3<;>S3");
        handled(p);
        QVERIFY(p.got(QStringLiteral("MT+S3<;>")));
        QVERIFY(p.since(QStringLiteral("MT+S3<;>")).filter(QStringLiteral("MTAS3")).isEmpty());
        m_session->client().reconnect();
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>s2")));
        QTRY_VERIFY(!m_session->client().requestRunning());
        QCOMPARE(p.since(QStringLiteral("MT+S3<;>")).filter(QStringLiteral("MTAS3")),
                 stateOf3(QStringLiteral("MTAS3<;>")));
        QVERIFY(p.got(QStringLiteral("PPA1")));
    }

    void actionsDuringTheAcquireReadAreAppliedOnTopOfIt()
    {
        Phone &p = greetedPhone();
        m_hold = QStringLiteral("E300");
        p.send("MT+S3<;>S3");
        QTRY_COMPARE(m_held, 1);
        // While the read waits: a speed, and F1 pressed.
        p.send("MTAS3<;>V60");
        p.send("MTAS3<;>F11");
        handled(p);
        QVERIFY(requests("E4").isEmpty());
        m_hold.clear();
        m_server->sendCommand(
            (withCheck(m_replies.value(QStringLiteral("E300"))) + kLineEnd).toLatin1());
        QTRY_COMPARE(requests("E4").size(), 2);
        QTRY_VERIFY(!m_session->client().requestRunning());
        // Still reverse, F0 still on: the read's values with the phone's on top.
        QCOMPARE(requests("E4"), QStringList({withCheck("E412000318"), withCheck("E420000311")}));
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>F11")));
        const QStringList expected =
            stateOf3(QStringLiteral("MTAS3<;>")) + QStringList{"MTAS3<;>V60", "MTAS3<;>F11"};
        QCOMPARE(p.since(QStringLiteral("MT+S3<;>")).filter(QStringLiteral("MTAS3")), expected);
    }

    void aFailedRequestIsNotShownAndTheTruthFollows()
    {
        Phone &p = phoneWith3();
        p.send("MTA*<;>V126");
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>V126")));
        QTRY_VERIFY(!m_session->client().requestRunning());
        // The interface is unplugged while the train runs: the phone's stop fails.
        m_unplugged = true;
        p.send("MTA*<;>V0");
        QTRY_VERIFY(p.got(QStringLiteral("PPA2")));
        QTRY_VERIFY(!m_session->client().requestRunning());
        QCOMPARE(p.since(QStringLiteral("PPA2")),
                 QStringList({"PPA2", "HMThe command station does not answer (ZT-USB unplugged?): "
                                      "no locomotive can be driven until it answers again."}));
        QVERIFY(!p.got(QStringLiteral("MTAS3<;>V0")));
        // Still out: nothing more is said.
        m_clock->advance(1);
        QTRY_VERIFY(!m_session->client().requestRunning());
        QCOMPARE(p.since(QStringLiteral("PPA2")).size(), 2);
        // Back: the power as the station reports it, and the whole true state.
        m_unplugged = false;
        m_clock->advance(1);
        const auto sinceBack = [&p] {
            const QStringList out = p.since(QStringLiteral("PPA2"));
            return out.mid(out.indexOf(QStringLiteral("PPA1")));
        };
        QTRY_COMPARE(sinceBack().size(), 33);
        QStringList truth = stateOf3(QStringLiteral("MTAS3<;>"));
        truth.replace(29, QStringLiteral("MTAS3<;>V126"));
        QCOMPARE(sinceBack().mid(1), truth);
        QVERIFY(!p.got(QStringLiteral("MTAS3<;>V0")));
    }

    void anAcquireDuringAnUnplugIsReadWhenTheStationIsBack()
    {
        m_unplugged = true;
        Phone &p = greetedPhone();
        p.send("MT+S3<;>S3");
        QTRY_VERIFY(p.got(QStringLiteral("PPA2")));
        // The speed waits for the step mode; nothing is sent, nothing is shown.
        p.send("MTA*<;>V60");
        handled(p);
        m_clock->advance(1);
        QTRY_VERIFY(!m_session->client().requestRunning());
        QVERIFY(requests("E41").isEmpty());
        QVERIFY(p.since(QStringLiteral("MT+S3<;>")).filter(QStringLiteral("MTAS3")).isEmpty());
        m_unplugged = false;
        m_clock->advance(1);
        QTRY_COMPARE(requests("E41"), QStringList({withCheck("E412000318")}));
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>V60")));
        const QStringList expected =
            stateOf3(QStringLiteral("MTAS3<;>")) + QStringList{"MTAS3<;>V60"};
        QCOMPARE(p.since(QStringLiteral("MT+S3<;>")).filter(QStringLiteral("MTAS3")), expected);
    }

    void labelsCanBeKeptFromThePhones_data()
    {
        QTest::addColumn<bool>("bridgeLabels");
        QTest::addColumn<bool>("entryLabels");
        QTest::addColumn<bool>("sent");
        QTest::newRow("labels on") << true << true << true;
        QTest::newRow("--no-labels") << false << true << false;
        QTest::newRow("roster entry without") << true << false << false;
    }
    void labelsCanBeKeptFromThePhones()
    {
        QFETCH(bool, bridgeLabels);
        QFETCH(bool, entryLabels);
        RosterEntry shunter{"Shunter", 3, {"Light", "Bell"}};
        shunter.sendLabels = entryLabels;
        m_bridge->setRoster({shunter});
        m_bridge->setLabels(bridgeLabels);
        Phone &p = greetedPhone();
        p.send("MT+S3<;>S3");
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>s2")));
        QFETCH(bool, sent);
        QCOMPARE(p.lines.filter(QStringLiteral("MTLS3")),
                 sent ? QStringList{"MTLS3<;>]\\[Light]\\[Bell"} : QStringList{});
    }

    void aConnectionThatNeverSpeaksIsClosed()
    {
        Phone &mute = greetedPhone();
        Phone &quiet = greetedPhone();
        quiet.send("NQuiet Phone");
        handled(quiet);
        QSignalSpy closed(&mute.socket, &QTcpSocket::disconnected);
        m_clock->advance(Bridge::kSilentConnectionSeconds - 1);
        QTRY_VERIFY(!m_session->client().requestRunning());
        QCOMPARE(m_bridge->phoneCount(), 2);
        m_clock->advance(1);
        QVERIFY(closed.wait(5000));
        QCOMPARE(m_bridge->phoneCount(), 1);
        // A phone that said who it is may stay quiet as long as it likes.
        m_clock->advance(600);
        QTRY_VERIFY(!m_session->client().requestRunning());
        QCOMPARE(m_bridge->phoneCount(), 1);
        QCOMPARE(quiet.socket.state(), QAbstractSocket::ConnectedState);
    }

    void aPhoneWithManyLocomotivesDoesNotHoldUpAnother()
    {
        Phone &driver = phoneWith3();
        Phone &greedy = greetedPhone();
        // The first read of the greedy phone waits for the station.
        m_hold = QStringLiteral("E300");
        QByteArray acquire;
        for (int address = 200; address < 220; ++address) {
            const QByteArray key = "L" + QByteArray::number(address);
            acquire += "MG+" + key + "<;>" + key + "\n";
        }
        greedy.socket.write(acquire);
        handled(greedy);
        QTRY_COMPARE(m_held, 1);
        // 16 taken, each further one refused with a message.
        QCOMPARE(greedy.lines.filter(QRegularExpression(QStringLiteral("^MG\\+L"))).size(),
                 Bridge::kMaxLocosPerPhone);
        QCOMPARE(greedy.lines
                     .filter(QStringLiteral("HMNot acquired: a phone drives 16 "
                                            "locomotives at most."))
                     .size(),
                 4);
        driver.send("MTA*<;>V126");
        handled(driver);
        m_hold.clear();
        m_server->sendCommand(
            (withCheck(m_replies.value(QStringLiteral("E300"))) + kLineEnd).toLatin1());
        QTRY_VERIFY(driver.got(QStringLiteral("MTAS3<;>V126")));
        QTRY_VERIFY(!m_session->client().requestRunning());
        // The driver's speed went out right after the read that was under way.
        const qsizetype speed = m_server->lines.indexOf(withCheck("E41200031F"));
        QVERIFY(speed > 0);
        QCOMPARE(m_server->lines.mid(0, speed).filter(QRegularExpression("^E300")).size(), 1);
        QCOMPARE(requests("E300").size(), Bridge::kMaxLocosPerPhone);
    }

    void aPhoneWhoseNetworkDiesIsStopped()
    {
        // The phone sits in a network namespace behind a veth link. Taking the link
        // down on the phone's side makes it stop answering TCP: no FIN, no reset,
        // nothing leaves the machine. Only keep-alive can find out.
        VethNamespace ns;
        if (!ns.up())
            QSKIP("no network namespace (needs root and iproute2)");
        m_bridge.reset();
        m_bridge = std::make_unique<Bridge>(*m_session, m_clock.get());
        QVERIFY(m_bridge->listen(QHostAddress(ns.hostAddress()), 0));
        QTRY_COMPARE(m_bridge->powerState(), 1);
        const qintptr descriptor = ns.connectFromInside(ns.hostAddress(), m_bridge->serverPort());
        QVERIFY(descriptor >= 0);
        m_phones.push_back(std::make_unique<Phone>(Phone::Adopt{descriptor}));
        Phone &p = *m_phones.back();
        QTRY_VERIFY(p.got(QStringLiteral("*10")));
        p.send("MT+S3<;>S3");
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>s2")));
        p.send("MTA*<;>V126");
        QTRY_VERIFY(p.got(QStringLiteral("MTAS3<;>V126")));
        QTRY_VERIFY(!m_session->client().requestRunning());
        m_server->lines.clear();
        QVERIFY(ns.takeLinkDown());
        // Idle 10 s, then 3 probes 2 s apart: gone after about 16 s.
        QTRY_COMPARE_WITH_TIMEOUT(m_bridge->phoneCount(), 0, 90000);
        QTRY_COMPARE(requests("E412"), QStringList({withCheck("E412000300")}));
    }
};

QTEST_GUILESS_MAIN(TestWiThrottleBridge)
#include "tst_withrottle_bridge.moc"
