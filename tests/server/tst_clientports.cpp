// The server in-process: a fake interface on a pseudo-terminal, real TCP clients
// on loopback, time on a manual clock.
#include "server/core/clientsocket.h"
#include "server/core/servercontroller.h"
#include "shared/codec.h"
#include "shared/registry.h"
#include "tests/support/testsupport.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>
#include <numeric>

#include <netinet/in.h>
#include <sys/socket.h>

using namespace zt;
using namespace zt::server;
using zt::test::FakeDevice;
using zt::test::hex;

namespace {

// A TCP client of the server that keeps what it receives.
class Client : public QObject
{
public:
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;

    explicit Client(quint16 port)
    {
        connect(&socket, &QTcpSocket::readyRead, this, [this] { received += socket.readAll(); });
        connect(&socket, &QTcpSocket::disconnected, this, [this] { closed = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    void send(const QByteArray &text) { socket.write(text); }
    bool hasLine() const { return received.contains("\r\n"); }
    // Takes the first complete line.
    QByteArray line()
    {
        const qsizetype end = received.indexOf("\r\n");
        if (end < 0)
            return {};
        QByteArray l = received.left(end);
        received.remove(0, end + 2);
        return l;
    }
};

} // namespace

// Waits for the client's next line and compares it.
#define EXPECT_LINE(client, expected)                                                              \
    do {                                                                                           \
        QTRY_VERIFY((client)->hasLine());                                                          \
        QCOMPARE((client)->line(), expected);                                                      \
    } while (false)

class TestClientPorts : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    std::unique_ptr<ManualSecondClock> m_clock;
    std::unique_ptr<ServerController> m_server;
    std::unique_ptr<FakeDevice> m_device;
    QList<std::shared_ptr<Client>> m_clients;

    std::shared_ptr<Client> client(bool broadcast = false)
    {
        auto c = std::make_shared<Client>(broadcast ? m_server->ports().broadcastPort()
                                                    : m_server->ports().commandPort());
        m_clients.append(c);
        const int before =
            broadcast ? m_server->ports().broadcastClients() : m_server->ports().commandClients();
        if (!QTest::qWaitFor([&] {
                return c->closed || (broadcast ? m_server->ports().broadcastClients()
                                               : m_server->ports().commandClients()) > before;
            }))
            qWarning("client was not taken");
        return c;
    }

    // The server's end of a client's connection, found by the client's port.
    ClientSocket *serverEnd(const Client &c) const
    {
        const quint16 port = c.socket.localPort();
        for (ClientSocket *s : m_server->ports().findChildren<ClientSocket *>()) {
            sockaddr_storage peer{};
            socklen_t size = sizeof peer;
            if (::getpeername(s->descriptor(), reinterpret_cast<sockaddr *>(&peer), &size) != 0)
                continue;
            const quint16 peerPort =
                peer.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port)
                    : ntohs(reinterpret_cast<const sockaddr_in &>(peer).sin_port);
            if (peerPort == port)
                return s;
        }
        return nullptr;
    }

    // Sends text and waits until the server has taken it from the system.
    bool sendAndWaitRead(Client &c, const QByteArray &text)
    {
        ClientSocket *end = serverEnd(c);
        if (!end)
            return false;
        QSignalSpy read(end, &ClientSocket::received);
        c.send(text);
        return read.wait();
    }

    // The device answers 01 04 05, except for the probe; a request E4 .. AA BB is
    // answered with its own address so that answers can be told apart.
    static QByteArray answerOf(const QByteArray &m)
    {
        if (m == iface::kProbe)
            return iface::kRequestMarker + iface::kProbeReply;
        if (m.startsWith(hex("E300")))
            return iface::kRequestMarker + hex("E402") + m.mid(2, 2) + hex("0000");
        return iface::kRequestMarker + iface::kAck;
    }

    // The interface found, then silent: every request waits for its answer.
    static QByteArray probeOnly(const QByteArray &m)
    {
        return m == iface::kProbe ? answerOf(m) : QByteArray();
    }

private Q_SLOTS:
    void init()
    {
        m_sandbox.resetSettings();
        m_clock = std::make_unique<ManualSecondClock>();
        m_device = std::make_unique<FakeDevice>(m_sandbox.portDir(), 1);
        m_device->answer = answerOf;
        m_server = std::make_unique<ServerController>(m_clock.get());
        m_server->setListenPorts(0, 0);
        QVERIFY(test::await(m_server->startServer()));
    }
    void cleanup()
    {
        m_clients.clear();
        m_server.reset();
        m_device.reset();
        m_clock.reset();
    }

    // A line goes to the interface only as one whole message: the interface takes
    // a frame's length from its header alone, so a line that disagrees with its
    // header would end inside it or run on into the next client's request.
    void linesAreValidated_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("forwarded"); // empty: nothing reaches the interface
        const QByteArray reject("6180E1");
        QTest::newRow("2 digits") << QByteArray("21\r\n") << reject << QByteArray();
        QTest::newRow("3 digits") << QByteArray("218\r\n") << reject << QByteArray();
        QTest::newRow("18 digits")
            << QByteArray("E41200031005123456\r\n") << reject << QByteArray();
        QTest::newRow("whole, lower case")
            << QByteArray("e412000310e5\r\n") << QByteArray("010405") << hex("E412000310E5");
        QTest::newRow("keep-alive before the line")
            << QByteArray(" 2181A0\r\n") << QByteArray("010405") << hex("2181A0");
        QTest::newRow("short by one byte")
            << QByteArray("E412000310\r\n") << reject << QByteArray();
        QTest::newRow("long by one byte")
            << QByteArray("E412000310E500\r\n") << reject << QByteArray();
        QTest::newRow("a speed frame hidden behind a whole one")
            << QByteArray("F0F0FFFEE412C136\r\n") << reject << QByteArray();
        QTest::newRow("a service-track read hidden behind a whole one")
            << QByteArray("F0F0FFFE22110132\r\n") << reject << QByteArray();
        QTest::newRow("wrong check byte")
            << QByteArray("E412000310E6\r\n") << reject << QByteArray();
    }
    void linesAreValidated()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, forwarded);
        auto c = client();
        auto bc = client(true);
        c->send(line);
        EXPECT_LINE(c, answer);
        // The next line is accepted after the answer.
        c->send("E3000003E0\r\n");
        EXPECT_LINE(c, QByteArray("E40200030000"));
        QList<QByteArray> expected = {iface::kProbe};
        if (!forwarded.isEmpty())
            expected.append(forwarded);
        expected.append(hex("E3000003E0"));
        QCOMPARE(m_device->requests, expected);
        // A hidden service-track request switched nothing into programming mode.
        QVERIFY(!m_server->link().ProgMode());
        QVERIFY(bc->received.isEmpty());
    }

    // An idle client sends a keep-alive every 30 s; 300 are two and a half hours.
    void keepAlivesAreNeverStored_data()
    {
        QTest::addColumn<int>("keepAlives");
        QTest::newRow("one just before the line") << 1;
        QTest::newRow("300, more than a line may hold") << 300;
    }
    void keepAlivesAreNeverStored()
    {
        QFETCH(int, keepAlives);
        auto c = client();
        for (int i = 0; i < keepAlives; ++i) {
            c->send(kKeepAlive);
            c->socket.flush();
        }
        c->send("2181A0\r\n");
        EXPECT_LINE(c, QByteArray("010405"));
        c->send("E3000003E0\r\n");
        EXPECT_LINE(c, QByteArray("E40200030000"));
        QVERIFY(c->received.isEmpty());
        QVERIFY(!c->closed);
    }

    // What the server takes from a client at a time is bounded, so that a client
    // that floods it is held back by TCP instead of filling the server's memory.
    void clientSocketsHaveABoundedReadBuffer()
    {
        auto c = client();
        auto bc = client(true);
        ClientSocket *commandEnd = serverEnd(*c);
        ClientSocket *broadcastEnd = serverEnd(*bc);
        QVERIFY(commandEnd && broadcastEnd);
        // A flood without a line end is taken in pieces of at most the bound. On
        // the command port the first piece already makes the line too long, and
        // the rest is dropped; on the broadcast port all of it is read and dropped.
        QList<qsizetype> pieces;
        qsizetype broadcastTaken = 0;
        connect(commandEnd, &ClientSocket::received, this,
                [&](const QByteArray &data) { pieces.append(data.size()); });
        connect(broadcastEnd, &ClientSocket::received, this, [&](const QByteArray &data) {
            pieces.append(data.size());
            broadcastTaken += data.size();
        });
        const QByteArray flood(8 * kClientReadBuffer, 'A');
        c->send(flood);
        bc->send(flood);
        EXPECT_LINE(c, QByteArray("6180E1"));
        QTRY_COMPARE(broadcastTaken, flood.size());
        QVERIFY(*std::max_element(pieces.begin(), pieces.end()) <= kClientReadBuffer);
        QVERIFY(!c->closed);
        QVERIFY(!bc->closed);
    }

    // Another program holds the command port: the server says so once and tries
    // again every few seconds, for as long as it runs, until the port is free.
    void aTakenPortIsTriedAgainUntilItIsFree()
    {
        ClientPorts &ports = m_server->ports();
        ports.stop();
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::Any, 0));
        const quint16 port = holder.serverPort();
        QSignalSpy failed(&ports, &ClientPorts::listenFailed);
        QSignalSpy resumed(&ports, &ClientPorts::listenResumed);

        ports.listen(port, 0);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(), QStringLiteral("command port"));
        QCOMPARE(failed[0][1].value<quint16>(), port);
        QTcpServer probe; // the system's reason, as any program trying that port gets it
        QVERIFY(!probe.listen(QHostAddress::Any, port));
        QCOMPARE(failed[0][2].toString(), probe.errorString());
        QVERIFY(!ports.isListening());
        QVERIFY(ports.isBroadcastListening());

        // Still taken: tried again without another report.
        m_clock->advance(kListenRetrySeconds);
        QVERIFY(!ports.isListening());
        QCOMPARE(failed.size(), 1);

        holder.close();
        m_clock->advance(kListenRetrySeconds - 1);
        QVERIFY(!ports.isListening()); // not at every second
        m_clock->advance(1);
        QVERIFY(ports.isListening());
        QCOMPARE(ports.commandPort(), port);
        QCOMPARE(resumed.size(), 1);
        QCOMPARE(resumed[0][1].value<quint16>(), port);
        auto c = client();
        c->send("2181A0\r\n");
        EXPECT_LINE(c, QByteArray("010405"));

        // After a stop nothing is tried any more.
        ports.stop();
        m_clock->advance(2 * kListenRetrySeconds);
        QVERIFY(!ports.isListening());
        QCOMPARE(failed.size(), 1);
    }

    void eachClientGetsItsOwnAnswer()
    {
        auto a = client();
        auto b = client();
        a->send("E300C06447\r\n");
        b->send("E3000003E0\r\n");
        QTRY_VERIFY(!a->received.isEmpty() && !b->received.isEmpty());
        QCOMPARE(a->line(), QByteArray("E402C0640000"));
        QCOMPARE(b->line(), QByteArray("E40200030000"));
        QVERIFY(a->received.isEmpty() && b->received.isEmpty());
        QCOMPARE(m_device->requests.size(), 3); // probe, then one request each
    }

    // A burst of clients against a device that answers a moment later, each answer
    // in two pieces with a broadcast behind it: the relay takes each answer the
    // moment it is complete and writes the next request from there, yet the
    // device never has two requests outstanding, every client gets its own
    // answer and every broadcast reaches the broadcast client.
    void burstIsRelayedOneAtATimeWithBroadcastsBetween()
    {
        constexpr int kClients = 30;
        auto watcher = client(true);
        QList<std::shared_ptr<Client>> clients;
        for (int i = 0; i < kClients; ++i)
            clients.append(client());
        int outstanding = 0;
        int overlaps = 0;
        m_device->answer = [&](const QByteArray &m) {
            if (m == iface::kProbe)
                return answerOf(m);
            overlaps += outstanding > 0 ? 1 : 0;
            ++outstanding;
            const QByteArray reply = answerOf(m);
            QTimer::singleShot(0, m_device.get(), [this, reply, &outstanding] {
                m_device->pty.write(reply.left(3));
                QTimer::singleShot(1, m_device.get(), [this, reply, &outstanding] {
                    --outstanding;
                    m_device->pty.write(reply.mid(3) + hex("FFFD610061"));
                });
            });
            return QByteArray();
        };
        // Locomotive i + 1 for client i; the device echoes the address.
        auto address = [](int i) { return QByteArray(1, char(i + 1)).toHex().toUpper(); };
        for (int i = 0; i < kClients; ++i)
            clients[i]->send(
                requestLine(QStringLiteral("E300C0") + QString::fromLatin1(address(i))));
        for (int i = 0; i < kClients; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(clients[i]->hasLine(), 20000);
            QCOMPARE(clients[i]->line(), "E402C0" + address(i) + "0000");
        }
        QCOMPARE(overlaps, 0);
        QTRY_COMPARE(watcher->received.count("610061\r\n"), kClients);
    }

    void onlyOneLineAtATime()
    {
        auto c = client();
        c->send("E3000003E0\r\nE300C06487\r\n"); // two lines in one chunk
        EXPECT_LINE(c, QByteArray("E40200030000"));
        QVERIFY(test::staysTrueFor(100, [&] { return c->received.isEmpty(); }));

        // A second line sent before the answer is lost.
        m_device->answer = [](const QByteArray &m) {
            return m == iface::kProbe ? QByteArray() : QByteArray();
        };
        c->send("2181A0\r\n");
        QTRY_COMPARE(m_device->requests.size(), 3);
        QVERIFY(sendAndWaitRead(*c, "E3000003E0\r\n"));
        m_device->pty.write(hex("FFFE010405"));
        EXPECT_LINE(c, QByteArray("010405"));
        QVERIFY(test::staysTrueFor(100, [&] { return m_device->requests.size() == 3; }));
    }

    // A line sent before the answer is lost, also when the answer and that line
    // are ready in the same pass of the event loop: the interface's port is
    // handled first then (it was opened first), and the exchange goes on from its
    // read at once.
    void aLineSentBeforeTheAnswerIsLostInTheSamePass()
    {
        auto c = client();
        m_device->answer = probeOnly;
        c->send("2181A0\r\n");
        QTRY_COMPARE(m_device->requests.size(), 2);
        m_device->pty.write(hex("FFFE010405"));
        c->send("E3000003E0\r\n");
        c->socket.flush();
        // No pass of the event loop until both are in the system's buffers; the
        // sleep only makes the hard order likely, the result must be the same.
        QTest::qSleep(20);
        EXPECT_LINE(c, QByteArray("010405"));
        m_device->answer = answerOf;
        c->send("212405\r\n");
        EXPECT_LINE(c, QByteArray("010405"));
        QCOMPARE(m_device->requests.size(), 3); // the line sent meanwhile never went out
        QVERIFY(c->received.isEmpty());
    }

    void overlongLineIsMalformed()
    {
        auto c = client();
        c->send(QByteArray(300, '1'));
        EXPECT_LINE(c, QByteArray("6180E1"));
        c->send("\r\n2181A0\r\n"); // the rest of the over-long line is still one line
        EXPECT_LINE(c, QByteArray("6180E1"));
    }

    void noAnswerGives010100()
    {
        auto c = client();
        m_device->answer = nullptr;
        c->send("2181A0\r\n");
        QTRY_COMPARE(m_device->requests.size(), 2);
        m_clock->advance(1);
        QVERIFY(test::staysTrueFor(50, [&] { return c->received.isEmpty(); }));
        m_clock->advance(1);
        EXPECT_LINE(c, QByteArray("010100"));
    }

    void broadcastsReachEveryBroadcastClient()
    {
        auto b1 = client(true);
        auto b2 = client(true);
        auto c = client();
        // Half a broadcast gives no line.
        m_device->pty.write(hex("FFFD81"));
        QVERIFY(test::staysTrueFor(50, [&] { return b1->received.isEmpty(); }));
        m_device->pty.write(hex("0081FFFD610061"));
        EXPECT_LINE(b1, QByteArray("810081"));
        EXPECT_LINE(b1, QByteArray("610061"));
        EXPECT_LINE(b2, QByteArray("810081"));
        QVERIFY(c->received.isEmpty());
    }

    void programmingModeIsExclusive()
    {
        auto a = client();
        auto b = client();
        auto c = client();
        auto bc = client(true);
        QSignalSpy progMode(&m_server->ports(), &ClientPorts::progModeChanged);

        a->send("2218 00 3A\r\n");
        EXPECT_LINE(a, QByteArray("010405"));
        QTRY_VERIFY(b->closed && c->closed);
        EXPECT_LINE(bc, QByteArray("610263"));
        EXPECT_LINE(bc, QByteArray("610263"));
        QCOMPARE(progMode.size(), 1);

        // Nobody else gets in; a new broadcast client hears about programming mode.
        auto refused = std::make_shared<Client>(m_server->ports().commandPort());
        QTRY_VERIFY(refused->closed);
        QCOMPARE(refused->received, QByteArray(kRefusalText));
        auto lateBc = client(true);
        QTRY_COMPARE(lateBc->received, QByteArray("610263\r\n610263\r\n"));

        a->send("2181A0\r\n");
        EXPECT_LINE(a, QByteArray("010405"));
        QCOMPARE(progMode.size(), 2);
        auto d = client();
        QVERIFY(!d->closed);

        // The programming client vanishes: the server resumes normal operation itself.
        a->send("231C00 05 3A\r\n");
        EXPECT_LINE(a, QByteArray("010405"));
        QTRY_VERIFY(d->closed);
        a->socket.abort();
        QTRY_COMPARE(m_device->requests.last(), iface::kResume);
        QTRY_VERIFY(!m_server->link().ProgMode());
    }

    void the101stClientIsRefused_data()
    {
        QTest::addColumn<bool>("broadcast");
        QTest::newRow("command port") << false;
        QTest::newRow("broadcast port") << true;
    }
    void the101stClientIsRefused()
    {
        QFETCH(bool, broadcast);
        for (int i = 0; i < kMaxClients; ++i)
            client(broadcast);
        QCOMPARE(broadcast ? m_server->ports().broadcastClients()
                           : m_server->ports().commandClients(),
                 kMaxClients);
        auto extra = std::make_shared<Client>(broadcast ? m_server->ports().broadcastPort()
                                                        : m_server->ports().commandPort());
        QTRY_VERIFY(extra->closed);
        QCOMPARE(extra->received, QByteArray(kRefusalText));
        // A freed slot is taken again.
        m_clients.first()->socket.abort();
        QTRY_COMPARE(broadcast ? m_server->ports().broadcastClients()
                               : m_server->ports().commandClients(),
                     kMaxClients - 1);
        auto again = client(broadcast);
        QVERIFY(!again->closed);
    }

    void idleClientsAreClosed()
    {
        auto idle = client();
        auto alive = client();
        auto idleBc = client(true);
        auto aliveBc = client(true);
        for (int second = 0; second < 100; ++second) {
            m_clock->advance();
            if (second % 30 == 0) {
                QVERIFY(sendAndWaitRead(*alive, kKeepAlive));
                QVERIFY(sendAndWaitRead(*aliveBc, kKeepAlive));
            }
            if (second == 58) { // 59 seconds without data: not yet
                QVERIFY(test::staysTrueFor(20, [&] { return !idle->closed && !idleBc->closed; }));
            }
        }
        QTRY_VERIFY(idle->closed && idleBc->closed);
        QVERIFY(!alive->closed && !aliveBc->closed);
        // Keep-alives never reach the interface.
        QCOMPARE(m_device->requests.size(), 1);
    }

    void aBroadcastClientThatNeverReadsIsClosed()
    {
        auto reader = client(true);
        auto sleeper = client(true);
        sleeper->socket.setReadBufferSize(1);
        disconnect(&sleeper->socket, &QTcpSocket::readyRead, sleeper.get(), nullptr);
        QByteArray burst;
        for (int i = 0; i < 200; ++i)
            burst += hex("FFFD 8F 00112233445566778899AABBCCDDEE 8F");
        // The sleeper's socket no longer reads, so it cannot see the close itself:
        // count on the server's side.
        for (int round = 0; round < 4000 && m_server->ports().broadcastClients() == 2; ++round) {
            m_device->pty.write(burst);
            QTest::qWait(1);
        }
        QTRY_COMPARE(m_server->ports().broadcastClients(), 1);
        QVERIFY(!reader->closed);
        QVERIFY(!reader->received.isEmpty());
    }

    void interfaceUnpluggedAndBack()
    {
        auto c = client();
        auto bc = client(true);
        QSignalSpy states(m_server.get(), &ServerController::stateChanged);
        m_device->pty.close();
        QTRY_COMPARE(m_server->state(), ServerController::State::Searching);
        c->send("2181A0\r\n");
        EXPECT_LINE(c, QByteArray("010100"));

        QVERIFY(m_device->pty.open(m_sandbox.portDir(), 1));
        m_clock->advance();
        QTRY_COMPARE(m_server->state(), ServerController::State::Running);
        c->send("2181A0\r\n");
        EXPECT_LINE(c, QByteArray("010405"));
        QVERIFY(!c->closed && !bc->closed);
    }

    // After an unplug the server probes other ports; a client's request must never
    // go to one of them (it may be any device), and must not wait for the probe.
    void requestsReachNoForeignDeviceDuringASearch()
    {
        FakeDevice foreign(m_sandbox.portDir(), 2); // answers nothing, records everything
        auto c = client();
        m_device->pty.close();
        QTRY_COMPARE(foreign.requests.size(), 1); // the search's probe, waiting for its answer
        auto other = client();
        auto bc = client(true);
        // A service-track read that reaches no station switches nothing either.
        for (const char *line : {"E412000310E5\r\n", "2181A0\r\n", "2218003A\r\n"}) {
            c->send(line);
            EXPECT_LINE(c, QByteArray("010100"));
        }
        QVERIFY(!m_server->link().ProgMode());
        QVERIFY(!other->closed);
        QVERIFY(bc->received.isEmpty());
        m_clock->advance(3); // the probe on port 2 times out; the search goes on
        QTRY_VERIFY(!m_server->link().isOpen()); // and finds nothing
        for (const QByteArray &request : std::as_const(foreign.requests))
            QCOMPARE(request, QByteArray(iface::kProbe));
    }

    // An emergency stop during a long programming read reaches the broadcast
    // clients at once, not when the read is over.
    void broadcastsPassDuringAProgrammingRead()
    {
        auto a = client();
        auto bc = client(true);
        m_device->answer = probeOnly; // the read runs on
        a->send("2218003A\r\n");
        EXPECT_LINE(bc, QByteArray("610263"));
        EXPECT_LINE(bc, QByteArray("610263"));
        QTRY_COMPARE(m_device->requests.size(), 2);
        m_device->pty.write(hex("FFFD810081"));
        EXPECT_LINE(bc, QByteArray("810081"));
        QVERIFY(a->received.isEmpty()); // the read still waits for its answer
        m_device->pty.write(hex("FFFE010405"));
        EXPECT_LINE(a, QByteArray("010405"));
    }

    // Broadcasts between answers, under a full exchange load: every one arrives,
    // in order, and every client gets its own answers.
    void broadcastsInterleavedWithExchangesAllArrive()
    {
        constexpr int kClients = 10;
        constexpr int kRounds = 300;
        auto bc = client(true);
        QList<std::shared_ptr<Client>> clients;
        for (int i = 0; i < kClients; ++i)
            clients.append(client());
        int sequence = 0;
        m_device->answer = [&](const QByteArray &m) {
            if (m == iface::kProbe)
                return answerOf(m);
            const QByteArray body =
                QByteArray(1, '\x82') + char(sequence >> 8) + char(sequence & 0xFF);
            ++sequence;
            // Half the broadcasts come before the answer, half behind it.
            const QByteArray broadcast = iface::kBroadcastMarker + withCheckByte(body);
            return sequence % 2 ? broadcast + answerOf(m) : answerOf(m) + broadcast;
        };
        QList<int> answered(kClients, 0);
        for (int i = 0; i < kClients; ++i) {
            connect(&clients[i]->socket, &QTcpSocket::readyRead, clients[i].get(), [&, i] {
                while (clients[i]->hasLine()) {
                    const QByteArray address = QByteArray(1, char(i + 1)).toHex().toUpper();
                    if (clients[i]->line() != "E402C0" + address + "0000")
                        qWarning("client %d got a wrong answer", i);
                    else if (++answered[i] < kRounds)
                        clients[i]->send(
                            requestLine(QStringLiteral("E300C0") + QString::fromLatin1(address)));
                }
            });
            clients[i]->send(requestLine(QStringLiteral("E300C0") +
                                         QString::fromLatin1(QByteArray(1, char(i + 1)).toHex())));
        }
        QTRY_COMPARE_WITH_TIMEOUT(std::accumulate(answered.begin(), answered.end(), 0),
                                  kClients * kRounds, 120000);
        QTRY_COMPARE_WITH_TIMEOUT(bc->received.count("\r\n"), kClients * kRounds, 30000);
        for (int n = 0; n < kClients * kRounds; ++n) {
            const QByteArray expected =
                toHex(withCheckByte(QByteArray(1, '\x82') + char(n >> 8) + char(n & 0xFF)))
                    .toLatin1();
            QCOMPARE(bc->line(), expected);
        }
    }

    // Clients that send a line and reset the connection leave requests behind.
    // They may still be carried out, but they never keep a connected client out.
    void goneClientsNeverFillTheQueue()
    {
        m_device->answer = probeOnly;
        for (int i = 0; i < 2 * kMaxClients; ++i) {
            auto gone = client();
            gone->send("2181A0\r\n");
            // The first is at the interface, waiting; the others queue behind it.
            if (i == 0)
                QTRY_COMPARE(m_device->requests.size(), 2);
            else
                QTRY_COMPARE(m_server->ports().queuedRequests(), std::min(i, kMaxClients + 1));
            gone->socket.abort();
            QTRY_COMPARE(m_server->ports().commandClients(), 0);
            m_clients.clear();
        }
        auto c = client();
        // The server's end of the connected client: its line has been taken (queued,
        // or refused at once) when the server has read it.
        QVERIFY(sendAndWaitRead(*c, "E3000003E0\r\n"));
        m_device->answer = answerOf;
        m_clock->advance(3); // the first one times out; the rest go through at once
        // Its first line is its answer: it was queued, not refused with 010100.
        EXPECT_LINE(c, QByteArray("E40200030000"));
        QVERIFY2(c->received.isEmpty(), c->received.constData());
    }

    // A client that sends its line and closes its sending side (a script's
    // "nc -N") still gets its answer, then the connection closes.
    void aHalfClosedClientGetsItsAnswer()
    {
        m_device->answer = probeOnly;
        auto c = client();
        c->send("E3000003E0\r\n");
        c->socket.flush();
        QTRY_COMPARE(m_device->requests.size(), 2);
        QCOMPARE(::shutdown(static_cast<int>(c->socket.socketDescriptor()), SHUT_WR), 0);
        QTRY_COMPARE(m_server->ports().commandClients(), 0); // the server saw the end
        m_device->pty.write(answerOf(hex("E3000003E0")));
        QTRY_VERIFY(c->closed);
        QCOMPARE(c->received, QByteArray("E40200030000\r\n"));
    }

    // A request times out; its answer comes late, in one piece with the next
    // request's answer. The next client gets its own answer, not the old one.
    void aLateAnswerNeverReachesTheNextClient()
    {
        auto a = client();
        auto b = client();
        m_device->answer = probeOnly;
        a->send("E3000003E0\r\n");
        QTRY_COMPARE(m_device->requests.size(), 2);
        m_clock->advance(2);
        EXPECT_LINE(a, QByteArray("010100"));
        m_device->answer = [](const QByteArray &) {
            return answerOf(hex("E3000003E0")) + iface::kRequestMarker + hex("62220040");
        };
        b->send("212405\r\n");
        EXPECT_LINE(b, QByteArray("62220040"));
        QVERIFY(a->received.isEmpty());
    }

    void stopClosesEveryClient()
    {
        auto c = client();
        auto bc = client(true);
        m_server->stopServer();
        QTRY_VERIFY(c->closed && bc->closed);
        QCOMPARE(m_server->state(), ServerController::State::Stopped);
        QVERIFY(!m_server->link().isOpen());
    }
};

QTEST_GUILESS_MAIN(TestClientPorts)
#include "tst_clientports.moc"
