// The real zt-server, headless, against zt-sim paced at the line rate, with one
// well-behaved client doing exchanges the whole time while others misbehave: a
// flood without a line end, random bytes, a connect storm, a full house and a
// 101st on each port, clients that never read, and lines on the broadcast port.
// The well-behaved client must get every answer right and stay nearly as fast as
// when it is alone; the server must stay up with bounded memory.
#include "tests/soak/fleet.h"
#include "tests/support/procinfo.h"
#include "tests/support/testsupport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <cctype>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace zt;

namespace {

constexpr char kRefusal[] = "Sorry, I could not accept your connection request";
constexpr int kSimPort = 4;
constexpr int kGoodAddress = 3333;
constexpr int kGoodSpeed = 77;

// How much slower the good client's median round trip may be while the others
// misbehave. Nothing they send reaches the interface, so what slows it is the
// server's and the machine's work on them. Measured on a two-core machine at a load
// average of 12: 1.0 to 1.6 times the quiet median (100 to 170 us).
constexpr double kMaxSlowdown = 4.0;
// How far the server's resident size may rise during the attack: 200 connections
// with their buffers, and the bounded reads of the floods. Measured: about 0.6 MiB.
// AddressSanitizer's allocator keeps caches of its own (7.5 MiB seen after 40,000
// exchanges), so a sanitized server gets the soak's wider bound; its leaks are
// LeakSanitizer's to find there.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kMaxGrowthKiB = 16 * 1024;
#else
constexpr qint64 kMaxGrowthKiB = 3 * 1024;
#endif

// A socket whose receive buffer in the system is as small as it can be, so that a
// client that does not read fills it after a few KiB.
std::unique_ptr<QTcpSocket> nonReadingSocket(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int size = 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto socket = std::make_unique<QTcpSocket>();
    socket->setSocketDescriptor(fd);
    socket->setReadBufferSize(1); // and Qt takes no more than that from the system
    return socket;
}

// Random bytes in which no line can become a request: at most three hex digits
// between two line ends. The server starts a line wherever the answer to the one
// before left off, so any piece of a line must stay short of the four digits of a
// request. A relayed random request could switch the track off or hold the
// interface for a whole time-out, which would measure the interface, not the server.
QByteArray randomBytes(qsizetype size)
{
    QRandomGenerator random(20261213);
    QByteArray bytes(size, '\0');
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    int digits = 0;
    for (char &c : bytes) {
        if (c == '\r')
            digits = 0;
        else if (std::isxdigit(static_cast<unsigned char>(c)) && ++digits > 3)
            c = 'x';
    }
    return bytes;
}

// Lets the event loop run until done() holds or the time is up, and says which.
// Unlike QTRY_*, which sleeps 10 ms between its looks, this never holds the loop
// up: the clients whose round trips the test measures are served by it.
bool until(const std::function<bool()> &done, int timeoutMs = 10000)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    look.start(5);
    deadline.start(timeoutMs);
    loop.exec();
    return done();
}

} // namespace

class TestHostile : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    std::unique_ptr<fleet::Programs> m_programs;

    int logged(const char *text) const
    {
        return static_cast<int>(m_programs->serverLog().count(text));
    }
    // The command and broadcast clients the server last said it holds.
    std::pair<int, int> serverCounts() const
    {
        static const QRegularExpression counts(
            QStringLiteral(R"(clients: (\d+) command, (\d+) broadcast\n$)"));
        const QString log = QString::fromLatin1(m_programs->serverLog());
        const auto match = counts.match(log);
        return match.hasMatch() ? std::pair{match.captured(1).toInt(), match.captured(2).toInt()}
                                : std::pair{-1, -1};
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_programs = std::make_unique<fleet::Programs>(test::binDir());
        m_programs->startSimulator(kSimPort, true);
        QVERIFY(until([&] { return m_programs->simOutput().contains("zt-sim ready"); }, 10000));
        m_programs->startServer();
        QVERIFY(until([&] { return logged("running") > 0; }, 20000));
    }
    void cleanupTestCase() { m_programs.reset(); }

    void aWellBehavedClientIsServedAmongHostileOnes()
    {
        const qint64 pid = m_programs->serverPid();
        fleet::LocoClient good(kGoodAddress, kGoodSpeed);
        good.setRecordRoundTrips(true);
        fleet::BroadcastClient listener;
        good.start();
        listener.start();

        // Alone: the round trip it is used to.
        QVERIFY(until([&] { return good.stats().exchanges >= 300; }, 30000));
        const qint64 quiet = fleet::median(good.roundTripsUs());
        good.clearRoundTrips();
        const qint64 residentBefore = test::statusKiB(pid, "VmRSS");
        QVERIFY(residentBefore > 0);
        QVERIFY(test::resetPeakResident(pid));
        QVERIFY(until([&] { return listener.isConnected(); }));

        // 1 MiB without a line end: only "6180E1" comes back.
        QTcpSocket flood;
        QByteArray floodAnswers;
        connect(&flood, &QTcpSocket::readyRead, this, [&] { floodAnswers += flood.readAll(); });
        flood.connectToHost(QHostAddress::LocalHost, 5550);
        QVERIFY(until([&] { return flood.state() == QAbstractSocket::ConnectedState; }, 3000));
        flood.write(QByteArray(1024 * 1024, 'A'));

        // Random bytes, a little at a time.
        QTcpSocket noise;
        QByteArray noiseAnswers;
        connect(&noise, &QTcpSocket::readyRead, this, [&] { noiseAnswers += noise.readAll(); });
        noise.connectToHost(QHostAddress::LocalHost, 5550);
        QVERIFY(until([&] { return noise.state() == QAbstractSocket::ConnectedState; }, 3000));
        const QByteArray randomText = randomBytes(64 * 1024);
        qsizetype randomSent = 0;
        QTimer noiseTimer;
        connect(&noiseTimer, &QTimer::timeout, this, [&] {
            if (randomSent < randomText.size())
                randomSent += noise.write(randomText.mid(randomSent, 512));
        });
        noiseTimer.start(5);

        // A command client and a broadcast client that never read. The command
        // client sends malformed lines, which the server answers without the
        // interface, until its answers have filled what the system holds for it.
        auto deafCommand = nonReadingSocket(5550);
        auto deafListener = nonReadingSocket(5551);
        QVERIFY(deafCommand && deafListener);
        QTimer deafTimer;
        connect(&deafTimer, &QTimer::timeout, this, [&] {
            if (deafCommand->state() == QAbstractSocket::ConnectedState)
                deafCommand->write("zz\r\n");
            if (deafListener->state() == QAbstractSocket::ConnectedState)
                deafListener->write(" "); // its keep-alive: it is alive, it only does not read
        });
        deafTimer.start(2);

        // A broadcast client that sends request lines: they go nowhere. "Track
        // power off" would announce itself to every broadcast client.
        QTcpSocket talker;
        QByteArray talkerReceived;
        connect(&talker, &QTcpSocket::readyRead, this, [&] { talkerReceived += talker.readAll(); });
        talker.connectToHost(QHostAddress::LocalHost, 5551);
        QVERIFY(until([&] { return talker.state() == QAbstractSocket::ConnectedState; }, 3000));
        QTimer talkerTimer;
        connect(&talkerTimer, &QTimer::timeout, this,
                [&] { talker.write("2180A1\r\n212405\r\n"); });
        talkerTimer.start(5);
        talker.write(QByteArray(64 * 1024, '1'));

        // Lines that disagree with their header, one at a time: a whole frame with
        // the start of a speed frame for locomotive 310 behind it (the next
        // client's request would complete it), one with a service-track read
        // hidden behind it, and a check byte that is off (the interface would
        // resynchronise inside it). None may reach the interface.
        const QList<QByteArray> spliced = {"F0F0FFFEE412C136\r\n", "F0F0FFFE22110132\r\n",
                                           "E412000310E6\r\n"};
        // One line every 5 ms once the last one is answered, as the other hostile
        // clients pace themselves: what is measured is the server's work on them.
        QTcpSocket splicer;
        QByteArray splicerAnswers;
        int splicedSent = 0;
        connect(&splicer, &QTcpSocket::readyRead, this,
                [&] { splicerAnswers += splicer.readAll(); });
        splicer.connectToHost(QHostAddress::LocalHost, 5550);
        QVERIFY(until([&] { return splicer.state() == QAbstractSocket::ConnectedState; }, 3000));
        QTimer splicerTimer;
        connect(&splicerTimer, &QTimer::timeout, this, [&] {
            if (splicerAnswers.count("\r\n") == splicedSent)
                splicer.write(spliced[splicedSent++ % spliced.size()]);
        });
        splicerTimer.start(5);

        // Connect and leave at once, as fast as it goes, a bounded number of times.
        // The log says how many clients there are, not a line for each of them.
        const int countLinesBefore = logged("clients: ");
        QElapsedTimer storm;
        storm.start();
        constexpr int kStorm = 1000;
        int stormConnects = 0;
        QTcpSocket stormer;
        connect(&stormer, &QTcpSocket::connected, this, [&] {
            ++stormConnects;
            stormer.abort();
            if (stormConnects < kStorm)
                stormer.connectToHost(QHostAddress::LocalHost, 5550);
        });
        stormer.connectToHost(QHostAddress::LocalHost, 5550);
        until([&] { return stormConnects == kStorm; }, 60000);
        QCOMPARE(stormConnects, kStorm);
        const int stormLines = logged("clients: ") - countLinesBefore;
        const qint64 stormSeconds = storm.elapsed() / 1000;
        qInfo("%d connects in %lld ms: %d count lines in the log", kStorm, storm.elapsed(),
              stormLines);
        QVERIFY2(stormLines <= stormSeconds + 2, qPrintable(QString::number(stormLines)));

        // Broadcasts, burst after burst, while everything else goes on: the listener
        // gets them all; the client that does not read is dropped once its backlog
        // passes the server's bound.
        until([&] { return serverCounts().second == 3; }, 10000);
        QCOMPARE(serverCounts().second, 3);
        int bursts = 0;
        qint64 expected = 0;
        while (serverCounts().second == 3 && bursts < 150) {
            m_programs->simCommand(QByteArrayLiteral("burst 200 ") +
                                   QByteArray::number(5000 + (bursts % 10) * 100));
            expected += 200;
            ++bursts;
            until([&] { return listener.takeOvers() == expected; }, 10000);
            QCOMPARE(listener.takeOvers(), expected);
        }
        // The log tells of the drop within a second.
        until([&] { return serverCounts().second == 2; }, 5000);
        qInfo("bursts of 200 broadcasts sent until the log told of the drop: %d", bursts);
        QCOMPARE(serverCounts().second, 2);
        QCOMPARE(listener.outOfOrder(), 0);
        QCOMPARE(listener.otherLines(), 0); // "2180A1" on the broadcast port switched nothing off

        // A full house on each port, then one more.
        // The storm is over when the server is down to the clients that stay.
        QVERIFY(until([&] { return serverCounts().first <= 5; }, 10000));
        const auto [commandsPresent, broadcastsPresent] = serverCounts();
        std::vector<std::unique_ptr<QTcpSocket>> crowd;
        for (const quint16 port : {quint16(5550), quint16(5551)}) {
            const int present = port == 5550 ? commandsPresent : broadcastsPresent;
            for (int i = present; i < 100; ++i) {
                crowd.push_back(std::make_unique<QTcpSocket>());
                crowd.back()->connectToHost(QHostAddress::LocalHost, port);
            }
        }
        for (auto &socket : crowd)
            QVERIFY(
                until([&] { return socket->state() == QAbstractSocket::ConnectedState; }, 5000));
        until([&] { return serverCounts() == std::pair(100, 100); }, 10000);
        QCOMPARE(serverCounts(), std::pair(100, 100));
        for (const quint16 port : {quint16(5550), quint16(5551)}) {
            QTcpSocket extra;
            QByteArray told;
            connect(&extra, &QTcpSocket::readyRead, this, [&] { told += extra.readAll(); });
            extra.connectToHost(QHostAddress::LocalHost, port);
            // Accepted by the system, told why, and closed.
            until([&] { return extra.state() == QAbstractSocket::UnconnectedState; }, 5000);
            QCOMPARE(extra.state(), QAbstractSocket::UnconnectedState);
            QCOMPARE(told, QByteArray(kRefusal));
        }
        for (auto &socket : crowd)
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        crowd.clear();

        // The flood is all in the server, answered by "6180E1" lines only.
        QVERIFY(until([&] { return flood.bytesToWrite() == 0 && randomSent == randomText.size(); },
                      60000));
        QVERIFY(floodAnswers.size() > 0);
        QCOMPARE(floodAnswers.replace("6180E1\r\n", ""), QByteArray());
        QVERIFY(noiseAnswers.size() > 0);
        QCOMPARE(noiseAnswers.replace("6180E1\r\n", ""), QByteArray());
        QCOMPARE(flood.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(noise.state(), QAbstractSocket::ConnectedState);
        // After it, its next line is served again. The flood's last stretch of hex
        // digits, shorter than the bound, still waits for its line end: a line end
        // alone could make it a short request of hex digits that the interface
        // would take as a frame longer than it is, eating the next client's request.
        // A letter that is no hex digit ends it as a rejected line.
        flood.write("x\r\n");
        QByteArray status;
        QTimer asker;
        connect(&asker, &QTimer::timeout, this, [&] { flood.write("212405\r\n"); });
        asker.start(300);
        QVERIFY(until([&] { return floodAnswers.contains("6222"); }, 10000));
        asker.stop();

        // The spliced lines were all refused; none switched programming mode on
        // (the listener would have heard 610263).
        splicerTimer.stop();
        QVERIFY(until([&] { return splicerAnswers.count("\r\n") == splicedSent; }, 10000));
        QVERIFY(splicedSent > 3);
        QCOMPARE(splicerAnswers.replace("6180E1\r\n", ""), QByteArray());
        QCOMPARE(splicer.state(), QAbstractSocket::ConnectedState);

        // The talker on the broadcast port got broadcasts and nothing else.
        QVERIFY(talkerReceived.size() > 0);
        QCOMPARE(talkerReceived.count("E340"), talkerReceived.count("\r\n"));
        QCOMPARE(talker.state(), QAbstractSocket::ConnectedState);

        // The command client that does not read has filled its buffers with
        // "6180E1" lines; once its answer could not leave for a while, it is closed.
        // Its next write after that meets the reset.
        until([&] { return deafCommand->state() == QAbstractSocket::UnconnectedState; }, 60000);
        QCOMPARE(deafCommand->state(), QAbstractSocket::UnconnectedState);

        const qint64 peak = test::statusKiB(pid, "VmHWM");
        const qint64 loaded = fleet::median(good.roundTripsUs());
        qInfo("good client: %lld exchanges, median round trip %lld us alone, %lld us among the "
              "hostile clients (%zu exchanges)",
              good.stats().exchanges, quiet, loaded, good.roundTripsUs().size());
        qInfo("server resident size %lld KiB before, at most %lld KiB during the attack",
              residentBefore, peak);

        QCOMPARE(m_programs->server().state(), QProcess::Running);
        const auto &s = good.stats();
        QVERIFY2(s.wrong == 0, qPrintable(good.lastProblem()));
        QCOMPARE(s.lost, 0);
        QCOMPARE(s.timedOut, 0);
        QCOMPARE(s.dropped, 0);
        QCOMPARE(s.refused, 0);
        QCOMPARE(s.connects, 1);
        QVERIFY(good.roundTripsUs().size() > 100);
        QVERIFY2(double(loaded) <= kMaxSlowdown * double(quiet),
                 qPrintable(QStringLiteral("%1 us against %2 us").arg(loaded).arg(quiet)));
        QVERIFY2(peak - residentBefore < kMaxGrowthKiB,
                 qPrintable(QString::number(peak - residentBefore)));
        QCOMPARE(listener.dropped(), 0);
        good.stop();
        listener.stop();
    }
};

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
