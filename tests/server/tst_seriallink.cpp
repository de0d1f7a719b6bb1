#include "server/core/frames.h"
#include "server/core/seriallink.h"
#include "shared/codec.h"
#include "shared/interfacetable.h"
#include "shared/registry.h"
#include "sim/pseudoterminal.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace zt;
using namespace zt::server;
using zt::test::await;
using zt::test::FakeDevice;
using zt::test::hex;

namespace {

// Switches the file-permission override of a root process off and on again, so that
// a test run as root meets permissions as a user does. Without root: nothing to do.
bool overridePermissions(bool on)
{
    if (::geteuid() != 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        const quint32 bit = 1u << (cap % 32);
        if (on)
            data[cap / 32].effective |= bit;
        else
            data[cap / 32].effective &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

class TestSerialLink : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;

    // Tests drive time themselves; a fast ticker makes searches over silent ports quick.
    std::unique_ptr<ManualSecondClock> m_clock;
    std::unique_ptr<SerialLink> m_link;

    std::unique_ptr<FakeDevice> device(int port,
                                       std::function<QByteArray(const QByteArray &)> answer)
    {
        auto d = std::make_unique<FakeDevice>(m_sandbox.portDir(), port);
        d->answer = std::move(answer);
        // A request without an answer times out at once on the test's clock (three
        // changes of the second are past any limit but programming mode's); every
        // answer, however late the loaded machine delivers it, is still taken.
        d->onSilence = [this] {
            QTimer::singleShot(0, m_clock.get(), [this] { m_clock->advance(3); });
        };
        return d;
    }

    void setLcp(const char *value)
    {
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("LCP"),
                      QString::fromLatin1(value));
    }
    QString storedLcp() const
    {
        return ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("LCP"), QString());
    }

private Q_SLOTS:
    void init()
    {
        m_sandbox.resetSettings();
        m_clock = std::make_unique<ManualSecondClock>();
        m_link = std::make_unique<SerialLink>(m_clock.get());
    }
    void cleanup()
    {
        m_link.reset();
        m_clock.reset();
    }

    void frameCutting_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("answer"); // empty: none complete
        QTest::addColumn<QByteArray>("remaining");
        QTest::newRow("answer then broadcast")
            << hex("FFFE010405FFFD610061") << hex("010405") << hex("FFFD610061");
        QTest::newRow("incomplete answer waits")
            << hex("FFFE0104") << QByteArray() << hex("FFFE0104");
        QTest::newRow("header not yet there") << hex("FFFE") << QByteArray() << hex("FFFE");
        QTest::newRow("stale answers dropped, last kept")
            << hex("FFFE010405FFFE6182E3FFFE010100") << hex("010405") << hex("FFFE010100");
        QTest::newRow("broadcast between answers survives")
            << hex("FFFE010405FFFE6182E3FFFD810081FFFE010100") << hex("010405")
            << hex("FFFD810081FFFE010100");
        QTest::newRow("answer marker among a broadcast's bytes is data")
            << hex("FFFD03FFFE0002FFFE010405") << hex("010405") << hex("FFFD03FFFE0002");
        QTest::newRow("stale answer dropped, broadcast with an answer marker whole")
            << hex("FFFE010405FFFD03FFFE0002FFFE6182E3FFFE010100") << hex("010405")
            << hex("FFFD03FFFE0002FFFE010100");
        QTest::newRow("answer behind garbage")
            << hex("1234FFFE010405") << hex("010405") << hex("1234");
    }
    void frameCutting()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, remaining);
        QCOMPARE(frames::cutAnswer(input).value_or(QByteArray()), answer);
        QCOMPARE(input, remaining);
    }

    void lateAnswersBeforeARequest_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("remaining");
        QTest::addColumn<QByteArray>("partial"); // an answer still arriving
        QTest::newRow("complete answer dropped, broadcast kept")
            << hex("FFFE010405FFFD610061") << hex("FFFD610061") << QByteArray();
        QTest::newRow("two answers around a broadcast")
            << hex("FFFE010405FFFD610061FFFE6182E3") << hex("FFFD610061") << QByteArray();
        QTest::newRow("answer still arriving")
            << hex("FFFD610061FFFE0104") << hex("FFFD610061") << hex("FFFE0104");
        QTest::newRow("only its marker there") << hex("FFFE") << QByteArray() << hex("FFFE");
        QTest::newRow("broadcast still arriving stays")
            << hex("FFFE010405FFFD61") << hex("FFFD61") << QByteArray();
    }
    void lateAnswersBeforeARequest()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, remaining);
        QFETCH(QByteArray, partial);
        QCOMPARE(frames::takeLateAnswers(input), partial);
        QCOMPARE(input, remaining);
    }

    void completingAFrame_data()
    {
        QTest::addColumn<QByteArray>("partial");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("rest and more") << hex("FFFE01") << hex("0405FFFE6182E3") << true
                                       << hex("FFFE010405") << hex("FFFE6182E3");
        QTest::newRow("header first")
            << hex("FFFE") << hex("01") << false << hex("FFFE01") << QByteArray();
        QTest::newRow("header then body")
            << hex("FFFE") << hex("010405FFFD") << true << hex("FFFE010405") << hex("FFFD");
    }
    void completingAFrame()
    {
        QFETCH(QByteArray, partial);
        QFETCH(QByteArray, data);
        QFETCH(bool, complete);
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, rest);
        QCOMPARE(frames::completeFrame(partial, data), complete);
        QCOMPARE(partial, frame);
        QCOMPARE(data, rest);
    }

    // The device answers one request too late (after its 010100), then the next
    // ones at once: each request gets its own answer.
    void lateAnswerIsNotTakenForTheNextRequest_data()
    {
        QTest::addColumn<QByteArray>("before"); // arrives before the next request is written
        QTest::addColumn<QByteArray>("after");  // arrives after it, ahead of its answer
        QTest::newRow("late answer whole, then a broadcast")
            << hex("FFFE010405FFFD610061") << QByteArray();
        QTest::newRow("late answer split around the next request")
            << hex("FFFD610061FFFE0104") << hex("05");
        // Nothing came in the grace: the late answer comes in one piece with the
        // next request's own, and the first of the two is the old one.
        QTest::newRow("late answer together with the next answer")
            << QByteArray() << hex("FFFD610061FFFE010405");
    }
    void lateAnswerIsNotTakenForTheNextRequest()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        auto dev = device(1, FakeDevice::interface);
        QVERIFY(await(m_link->InitInterface()));
        QSignalSpy broadcasts(m_link.get(), &SerialLink::broadcast);

        dev->answer = nullptr;
        QCOMPARE(await(m_link->SendData(hex("E41200031005"))), iface::kNoAnswer);
        if (!before.isEmpty()) {
            dev->pty.write(before);
            QTRY_VERIFY(m_link->InpStr().contains(hex("FFFE0104")));
        }

        bool first = true;
        dev->answer = [&](const QByteArray &m) {
            const QByteArray reply = m == hex("212405") ? hex("FFFE62220040") : hex("FFFE6182E3");
            return std::exchange(first, false) ? after + reply : reply;
        };
        QCOMPARE(await(m_link->SendData(hex("212405"))), hex("62220040"));
        QCOMPARE(await(m_link->SendData(hex("F20203F3"))), hex("6182E3"));
        QCOMPARE(await(m_link->SendData(hex("212405"))), hex("62220040"));
        QTRY_COMPARE(broadcasts.size(), 1);
        QCOMPARE(broadcasts[0][0].toByteArray(), hex("610061"));
    }

    // Hang-ups and DSR are watched on the interface's port, not on candidates.
    void onlyTheInterfacesPortIsWatched()
    {
        auto vanishing = device(1, nullptr);
        vanishing->answer = [&](const QByteArray &) {
            QTimer::singleShot(0, vanishing.get(), [&] { vanishing->pty.close(); });
            return QByteArray();
        };
        auto right = device(3, FakeDevice::interface);
        QSignalSpy lost(m_link.get(), &SerialLink::portLost);
        QVERIFY(await(m_link->InitInterface()));
        QCOMPARE(m_link->portNumber(), 3);
        QVERIFY(!vanishing->pty.isOpen()); // it did hang up while it was probed
        QCOMPARE(lost.size(), 0);

        right->pty.close();
        QTRY_COMPARE(lost.size(), 1);
    }

    // A candidate port with DSR low (a mainboard COM port) is no lost interface;
    // the interface's own port with DSR low is.
    void dsrIsWatchedOnlyOnTheInterfacesPort()
    {
        auto comPort = device(1, nullptr);
        auto right = device(3, FakeDevice::interface);
        const QString comDevice = comPort->pty.slavePath(); // "/dev/pts/<n>"
        bool interfaceDsr = true;
        m_link->setDsrReader([&](const QSerialPort &port) {
            return QLatin1String("/dev/") + port.portName() == comDevice ? false : interfaceDsr;
        });
        QSignalSpy lost(m_link.get(), &SerialLink::portLost);
        QVERIFY(await(m_link->InitInterface()));
        QCOMPARE(m_link->portNumber(), 3);
        QCOMPARE(comPort->requests.value(0), iface::kProbe);
        QCOMPARE(lost.size(), 0);

        interfaceDsr = false;
        m_clock->advance(); // DSR is looked at once a second
        QTRY_COMPARE(lost.size(), 1);
        QVERIFY(!m_link->isOpen());
    }

    void portWithoutPermissionIsReportedOnce()
    {
        auto denied = device(2, FakeDevice::interface);
        QVERIFY(::chmod(QFile::encodeName(denied->pty.slavePath()).constData(), 0) == 0);
        QVERIFY(overridePermissions(false));
        QSignalSpy reports(m_link.get(), &SerialLink::portDenied);
        const bool found = await(m_link->InitInterface());
        const bool foundAgain = await(m_link->InitInterface());
        QVERIFY(overridePermissions(true));
        QVERIFY(!found && !foundAgain);
        QVERIFY(denied->requests.isEmpty());
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0][0].toInt(), 2);
        QCOMPARE(reports[0][1].toString(), denied->pty.slavePath());
    }

    void pruneKeepsFramesAndBoundsGarbage_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("pruned");
        QTest::newRow("no FF at all") << hex("123456") << QByteArray();
        QTest::newRow("lone FF at the end may start a marker") << hex("12FF") << hex("FF");
        QTest::newRow("garbage before a frame") << hex("12FF34FFFD61") << hex("FFFD61");
        QTest::newRow("frame untouched") << hex("FFFD610061") << hex("FFFD610061");
        // Above 4 KiB the oldest bytes go, cut at a marker where there is one.
        const QByteArray piece = hex("FFFE0102");
        QTest::newRow("4800 bytes of half frames") << piece.repeated(1200) << piece.repeated(1024);
        QTest::newRow("a frame and 5000 bytes without a marker")
            << hex("FFFE") + QByteArray(5000, '\x11') << QByteArray(4096, '\x11');
    }
    void pruneKeepsFramesAndBoundsGarbage()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, pruned);
        frames::prune(input);
        QCOMPARE(input, pruned);
    }

    void answerAndBroadcastInOneBuffer()
    {
        auto dev = device(1, [](const QByteArray &) { return hex("FFFE010405FFFD610061"); });
        QVERIFY(await(m_link->InitInterface()) == false); // the probe is answered 01 04 05
        QVERIFY(dev->pty.isOpen());
        dev->answer = FakeDevice::interface;
        QVERIFY(await(m_link->InitInterface()));
        dev->answer = [](const QByteArray &) { return hex("FFFE010405FFFD610061"); };
        QSignalSpy broadcasts(m_link.get(), &SerialLink::broadcast);
        QCOMPARE(await(m_link->SendData(hex("E41200031005"))), hex("010405"));
        QTRY_COMPARE(broadcasts.size(), 1);
        QCOMPARE(broadcasts[0][0].toByteArray(), hex("610061"));
    }

    void broadcastInTwoPieces()
    {
        auto dev = device(1, FakeDevice::interface);
        QVERIFY(await(m_link->InitInterface()));
        QSignalSpy broadcasts(m_link.get(), &SerialLink::broadcast);
        dev->pty.write(hex("FFFD61"));
        QVERIFY(test::staysTrueFor(100, [&] { return broadcasts.isEmpty(); }));
        dev->pty.write(hex("0061"));
        QTRY_COMPARE(broadcasts.size(), 1);
        QCOMPARE(broadcasts[0][0].toByteArray(), hex("610061"));
    }

    void noAnswerTimesOutAfterOneToTwoSeconds()
    {
        auto dev = device(1, FakeDevice::interface);
        SystemSecondClock clock;
        SerialLink link(&clock);
        QVERIFY(await(link.InitInterface()));
        dev->answer = nullptr;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(await(link.SendData(hex("E41200031005"))), iface::kNoAnswer);
        // Never before the first change of the second; the upper bound leaves room
        // for what a loaded machine adds to the second change.
        QVERIFY2(timer.elapsed() >= 950 && timer.elapsed() <= 2900,
                 qPrintable(QString::number(timer.elapsed())));
    }

    void anAnswerInAtTheLimitIsTaken()
    {
        auto dev = device(1, FakeDevice::interface);
        QVERIFY(await(m_link->InitInterface()));
        dev->answer = nullptr;
        dev->onSilence = nullptr;
        bool done = false;
        QByteArray result;
        m_link->SendData(hex("212405")).then([&](QByteArray r) {
            result = r;
            done = true;
        });
        QTRY_VERIFY(dev->requests.contains(hex("212405")));
        // The answer comes, and before the event loop reads it the limit passes.
        dev->pty.write(hex("FFFE62220040"));
        const int watch = ::open(QFile::encodeName(dev->pty.slavePath()).constData(),
                                 O_RDONLY | O_NOCTTY | O_NONBLOCK);
        QVERIFY(watch >= 0);
        pollfd in{watch, POLLIN, 0};
        const int ready = ::poll(&in, 1, 30000);
        ::close(watch);
        QCOMPARE(ready, 1);
        m_clock->advance(3);
        QTRY_VERIFY(done);
        QCOMPARE(result, hex("62220040"));
    }

    void programmingModeWaitsSixtySeconds()
    {
        auto dev = device(1, FakeDevice::interface);
        dev->onSilence = nullptr; // the test moves the clock itself
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("LCP"),
                      QStringLiteral("1"));
        QVERIFY(await(m_link->InitInterface()));
        dev->answer = nullptr;
        m_link->setProgMode(true);
        bool done = false;
        QByteArray result;
        m_link->SendData(hex("221800")).then([&](QByteArray r) {
            result = r;
            done = true;
        });
        // Its time counts from when it was written (it reaches the device as a frame
        // still waiting for its check byte).
        QTRY_VERIFY(dev->received.contains(hex("221800")));
        m_clock->advance(59);
        QVERIFY(test::staysTrueFor(50, [&] { return !done; }));
        m_clock->advance(1);
        QTRY_VERIFY(done);
        QCOMPARE(result, iface::kNoAnswer);
    }

    void closedPortAnswersAtOnce()
    {
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(await(m_link->SendData(hex("2181A0"))), iface::kNoAnswer);
        QVERIFY(timer.elapsed() < 100);
    }

    void storedPortIsTriedFirst()
    {
        auto first = device(1, FakeDevice::interface);
        auto third = device(3, FakeDevice::interface);
        setLcp("3");
        QSignalSpy searching(m_link.get(), &SerialLink::searching);
        QVERIFY(await(m_link->InitInterface()));
        QCOMPARE(m_link->portNumber(), 3);
        QVERIFY(first->requests.isEmpty());
        QCOMPARE(searching.size(), 0);
    }

    void searchSkipsWrongDevicesAndStoresThePort_data()
    {
        QTest::addColumn<QByteArray>("lcp");
        QTest::newRow("no stored port") << QByteArray("0");
        QTest::newRow("45 counts as none") << QByteArray("45");
        QTest::newRow("stored port without device") << QByteArray("7");
    }
    void searchSkipsWrongDevicesAndStoresThePort()
    {
        QFETCH(QByteArray, lcp);
        setLcp(lcp.constData());
        auto silent = device(1, nullptr);
        auto wrong = device(2, [](const QByteArray &) { return hex("FFFE010405"); });
        auto right = device(4, FakeDevice::interface);
        QSignalSpy searching(m_link.get(), &SerialLink::searching);
        QVERIFY(await(m_link->InitInterface()));
        QCOMPARE(m_link->portNumber(), 4);
        QCOMPARE(storedLcp(), QStringLiteral("4"));
        QCOMPARE(silent->requests.value(0), iface::kProbe);
        QCOMPARE(wrong->requests.value(0), iface::kProbe);
        QCOMPARE(searching.first().first().toInt(), 1);
        QCOMPARE(searching.last().first().toInt(), 4);
    }

    void nothingFoundLeavesThePortClosed()
    {
        auto wrong = device(2, nullptr);
        // Half an answer: the rest never comes, so the probe must time out.
        wrong->answer = [&](const QByteArray &) {
            wrong->onSilence();
            return hex("FFFE6182");
        };
        QVERIFY(!await(m_link->InitInterface()));
        QVERIFY(!m_link->isOpen());
        QCOMPARE(storedLcp(), QString());
    }

    void hangUpClosesAndASearchFindsItAgain()
    {
        auto dev = device(5, FakeDevice::interface);
        QVERIFY(await(m_link->InitInterface()));
        QSignalSpy lost(m_link.get(), &SerialLink::portLost);
        dev->pty.close();
        QTRY_COMPARE(lost.size(), 1);
        QVERIFY(!m_link->isOpen());
        QCOMPARE(await(m_link->SendData(hex("2181A0"))), iface::kNoAnswer);

        dev->pty.open(m_sandbox.portDir(), 5);
        QVERIFY(await(m_link->InitInterface()));
        QCOMPARE(await(m_link->SendData(hex("2181A0"))), iface::kAck);
    }

    // The cable is pulled while a request still waits in the port's write buffer:
    // the failed write closes the port once, the request gets 01 01 00.
    void hangUpWhileARequestIsOnItsWay()
    {
        auto dev = device(5, FakeDevice::interface);
        QVERIFY(await(m_link->InitInterface()));
        QSignalSpy lost(m_link.get(), &SerialLink::portLost);
        QByteArray reply;
        m_link->SendData(hex("2181A0")).then([&](QByteArray r) { reply = r; });
        dev->pty.close();
        QTRY_COMPARE(lost.size(), 1);
        QTRY_COMPARE(reply, iface::kNoAnswer);
        QVERIFY(!m_link->isOpen());
        QCOMPARE(lost.size(), 1);
    }

    void garbageIsDroppedAndFloodsStayBounded()
    {
        auto dev = device(1, FakeDevice::interface);
        QVERIFY(await(m_link->InitInterface()));
        dev->pty.write(hex("123456789A"));
        QTRY_VERIFY(m_link->InpStr().isEmpty());

        // 40 000 bytes that never form a frame, in pieces with a broadcast behind
        // each: once a broadcast is handed on, every byte before it has been read.
        QSignalSpy broadcasts(m_link.get(), &SerialLink::broadcast);
        for (int piece = 1; piece <= 20; ++piece) {
            dev->pty.write(hex("FF00").repeated(500) + hex("FFFD610061"));
            QTRY_COMPARE_WITH_TIMEOUT(broadcasts.size(), piece, 10000);
            QVERIFY(m_link->InpStr().size() <= frames::kMaxInput);
        }
        QCOMPARE(await(m_link->SendData(hex("E41200031005"))), iface::kAck);
    }

    // Broadcasts pass while an exchange waits for its answer (a programming read
    // takes up to a minute): an emergency stop must not wait for it, and a burst
    // larger than the input bound loses nothing.
    void broadcastsPassWhileAnAnswerIsAwaited()
    {
        auto dev = device(1, FakeDevice::interface);
        dev->onSilence = nullptr; // the clock stands still: the exchange cannot time out
        QVERIFY(await(m_link->InitInterface()));
        dev->answer = nullptr;
        QSignalSpy broadcasts(m_link.get(), &SerialLink::broadcast);
        QByteArray reply;
        m_link->SendData(hex("2218013B")).then([&](QByteArray r) { reply = r; });
        QTRY_COMPARE(dev->requests.size(), 2);

        dev->pty.write(hex("FFFD810081"));
        QTRY_COMPARE(broadcasts.size(), 1);
        QCOMPARE(broadcasts[0][0].toByteArray(), hex("810081"));

        // More than the input bound holds, in pieces the pseudo-terminal can take
        // (it drops what its queue has no room for, as a device overruns a host).
        constexpr int kBurst = 3000;
        constexpr int kPiece = 200;
        QByteArray burst;
        for (int i = 0; i < kBurst; ++i) {
            const QByteArray body = QByteArray(1, '\x82') + char(i >> 8) + char(i & 0xFF);
            burst += iface::kBroadcastMarker + withCheckByte(body);
        }
        QVERIFY(burst.size() > 3 * frames::kMaxInput);
        const qsizetype frameSize = burst.size() / kBurst;
        for (int sent = 0; sent < kBurst; sent += kPiece) {
            dev->pty.write(burst.mid(sent * frameSize, kPiece * frameSize));
            QTRY_COMPARE_WITH_TIMEOUT(broadcasts.size(), 1 + sent + kPiece, 30000);
        }
        for (int i = 0; i < kBurst; ++i)
            QCOMPARE(broadcasts[1 + i][0].toByteArray().mid(1, 2),
                     QByteArray(1, char(i >> 8)) + char(i & 0xFF));
        QVERIFY(reply.isEmpty());

        dev->pty.write(hex("FFFE010405"));
        QTRY_COMPARE(reply, hex("010405"));
    }

    void exchangesNeverInterleave()
    {
        auto dev = device(1, FakeDevice::interface);
        dev->onSilence = nullptr; // no time-outs here
        setLcp("1");
        QVERIFY(await(m_link->InitInterface()));
        // The device answers only when told to; a second request must not reach it
        // before the first answer.
        QList<QByteArray> pending;
        dev->answer = [&](const QByteArray &m) {
            pending.append(m);
            return QByteArray();
        };
        QByteArray first, second;
        m_link->SendData(hex("E41200031005")).then([&](QByteArray r) { first = r; });
        m_link->SendData(hex("2181A0")).then([&](QByteArray r) { second = r; });
        QTRY_COMPARE(pending.size(), 1);
        QVERIFY(test::staysTrueFor(50, [&] { return pending.size() == 1; }));
        dev->pty.write(hex("FFFE010405"));
        QTRY_COMPARE(pending.size(), 2);
        QCOMPARE(pending[1], hex("2181A0"));
        dev->pty.write(hex("FFFE6182E3"));
        QTRY_COMPARE(second, hex("6182E3"));
        QCOMPARE(first, hex("010405"));
    }
};

QTEST_GUILESS_MAIN(TestSerialLink)
#include "tst_seriallink.moc"
