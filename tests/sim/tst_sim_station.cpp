// zt-sim's interface as a host sees it: request frames into the pseudo-terminal,
// answer and broadcast frames out.
#include "shared/codec.h"
#include "shared/interfacetable.h"
#include "sim/console.h"
#include "sim/hostport.h"
#include "sim/serialline.h"
#include "sim/simulator.h"
#include "sim/statefile.h"
#include "tests/support/testsupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace zt;
using namespace zt::sim;

namespace {

// Hex digits of a message without its check byte -> the whole message.
QByteArray msg(const QString &hexWithoutCheck)
{
    // Hex digits become raw bytes. The check byte is the XOR of all of them, so "2124" gives 0x21
    // ^ 0x24 = 0x05 and the message 21 24 05. That is why the "wrong check byte" junk row, which
    // ends in 06, must not be taken as a status request.
    QByteArray bytes = QByteArray::fromHex(hexWithoutCheck.toLatin1());
    quint8 x = 0;
    for (char c : bytes)
        x ^= static_cast<quint8>(c);
    return bytes.append(static_cast<char>(x));
}

// The probe's answer is built once and compared byte for byte. Requests that are refused or not
// understood in answers_data expect this same 6182 frame.
const QByteArray kProbeReply = msg(QStringLiteral("6182"));

// QSerialPort locks a device by its name (LCK..pts_N). When tests run in parallel, a
// QSerialPort in another process may for a moment still hold the lock of a pty number
// that has just been handed to this simulator; the open succeeds once it lets go.
bool openHost(HostPort &host, int port, Handshake handshake = Handshake::None)
{
    // qWaitFor calls open again and again until it succeeds, running the event loop between tries.
    // It gives up after 5000 ms, and the caller gets false.
    return QTest::qWaitFor([&] { return host.open(port, handshake); }, 5000);
}

// The tests treat serviceMs as how long one programming-track operation takes:
// serviceOperationTakesItsTime asks for 300 and expects the first answer no sooner than about 300
// ms. The default of 5 keeps the other tests quick.
Options fastOptions(int serviceMs = 5)
{
    Options o;
    o.fast = true;
    o.serviceMs = serviceMs;
    return o;
}

} // namespace

// Each test slot builds its own Simulator and HostPort through start(). It talks to the simulator
// through the host port, through a Console bound to the simulator, or both. cleanup() then tears
// both down, so no state carries from one test to the next.
class TestSimulator : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    // Owns the simulated station behind the pseudo-terminal; replaced on every start().
    std::unique_ptr<Simulator> m_sim;
    // The host side of the line. It records the answer frames and the broadcast frames it receives
    // in separate lists, which the tests inspect.
    std::unique_ptr<HostPort> m_host;

    // The defaults give a fast simulator with the default world. Tests that need slower
    // programming-track operations, line pacing or a changed world pass their own options or
    // world.
    bool start(Options options = fastOptions(), World world = defaultWorld())
    {
        // The old host port is dropped before the assignment below destroys the old simulator.
        // This way the host never outlives the simulator it was talking to.
        m_host.reset();
        m_sim = std::make_unique<Simulator>(options, std::move(world));
        m_host = std::make_unique<HostPort>();
        // plug() has to come first. Until it runs there is no port 1 to open: unplugAndPlug checks
        // that portDevicePath(1) is empty while the simulator is unplugged.
        if (!m_sim->plug()) {
            qWarning() << "plug:" << m_sim->errorString();
            return false;
        }
        // The host always opens port 1, and openHost retries for up to 5 s while another process
        // may still hold the device lock.
        if (!openHost(*m_host, 1)) {
            qWarning() << "open:" << m_sim->slavePath() << m_host->errorString();
            return false;
        }
        return true;
    }

    // Everything the host sent has arrived and been dealt with, and every answer has
    // reached the host.
    bool settled()
    {
        // All three conditions must hold at the same time. Every byte the host wrote has reached
        // the simulator, the simulator has nothing queued or in progress, and the host has
        // received as many answers as the simulator has given. Checking only one could return
        // while an answer is still in flight.
        return QTest::qWaitFor(
            [&] {
                return m_sim->bytesReceived() == m_host->bytesSent() && m_sim->isIdle() &&
                       m_host->answers.size() == m_sim->requestsAnswered();
            },
            10000);
    }

    // Runs the event loop until `done` holds, looking again whenever bytes reach the host.
    bool untilHost(const std::function<bool()> &done, int timeoutMs = 3000)
    {
        // The spy is attached before done() is first checked. An arrival between the check and the
        // wait is therefore still counted instead of being missed.
        QSignalSpy arrivals(m_host.get(), &HostPort::arrived);
        const QDeadlineTimer deadline(timeoutMs);
        // Each pass waits only for the time left. When the deadline has passed or a wait ends with
        // no arrival, done() is checked once more and that result is returned.
        while (!done())
            if (deadline.hasExpired() || !arrivals.wait(int(deadline.remainingTime())))
                return done();
        return true;
    }

    // Sends one request and returns its answer (empty when none came).
    QByteArray ask(const QByteArray &message, int timeoutMs = 3000)
    {
        // Answers are appended in arrival order. The first answer past the old size is therefore
        // the one for this request, provided no other request is still waiting for its answer.
        const qsizetype before = m_host->answers.size();
        m_host->sendFrame(message);
        if (!untilHost([&] { return m_host->answers.size() > before; }, timeoutMs))
            return {};
        return m_host->answers.at(before);
    }

private Q_SLOTS:
    // QTest calls this after every test function, also after a failed one. The host goes first,
    // for the same reason as in start().
    void cleanup()
    {
        m_host.reset();
        m_sim.reset();
    }

    // Every request frame gets exactly one answer frame: the probe sent behind each
    // request must come back as the second answer.
    void answers_data()
    {
        // Hex strings are given without the check byte; msg() adds it when the row is used.
        QTest::addColumn<QString>("request");   // without check byte
        QTest::addColumn<QString>("answer");    // without check byte
        // An empty string here means the test also checks that no broadcast arrived.
        QTest::addColumn<QString>("broadcast"); // empty: none

        QTest::newRow("probe") << "F20203"
                               << "6182"
                               << "";
        QTest::newRow("unknown request") << "A100"
                                         << "6182"
                                         << "";
        QTest::newRow("known group, wrong length") << "E20003"
                                                   << "6182"
                                                   << "";
        // The 21 requests cover the station itself. Rows with a broadcast column answer with 0104
        // to the requester and also announce the new state to every listener.
        QTest::newRow("station version") << "2121"
                                         << "63213600"
                                         << "";
        QTest::newRow("station status") << "2124"
                                        << "622200"
                                        << "";
        QTest::newRow("resume") << "2181"
                                << "0104"
                                << "6101";
        QTest::newRow("track power off") << "2180"
                                         << "0104"
                                         << "6100";
        QTest::newRow("stop all") << "80"
                                  << "0104"
                                  << "8100";
        // Bus ID requests use F2 01. FF reads the ID back (1E, which is 30, the default). Another
        // value writes it, and 0x20, which is 32, is refused with the same 6182 frame as an
        // unknown request.
        QTest::newRow("interface version") << "F0"
                                           << "021001"
                                           << "";
        QTest::newRow("bus ID read") << "F201FF"
                                     << "F2011E"
                                     << "";
        QTest::newRow("bus ID write") << "F20105"
                                      << "0104"
                                      << "";
        QTest::newRow("bus ID 32 refused") << "F20120"
                                           << "6182"
                                           << "";
        // With no earlier programming-track operation, the result request gets 6113. The "register
        // 9 does not exist" row in effects_data and the empty programming track also get 6113.
        QTest::newRow("result before any operation") << "2110"
                                                     << "6113"
                                                     << "";
        // The low two bits of the second byte carry the CV number's upper bits. For example, 300 =
        // 0x12C goes as 19 2C (0x18 + 1), 600 = 0x258 as 1A 58 and 1000 = 0x3E8 as 1B E8.
        QTest::newRow("direct read CV 29") << "22181D"
                                           << "0104"
                                           << "";
        QTest::newRow("direct read CV 300") << "22192C"
                                            << "0104"
                                            << "";
        QTest::newRow("direct read CV 600") << "221A58"
                                            << "0104"
                                            << "";
        QTest::newRow("direct read CV 1000") << "221BE8"
                                             << "0104"
                                             << "";
        QTest::newRow("register read") << "221105"
                                       << "0104"
                                       << "";
        QTest::newRow("paged read") << "221403"
                                    << "0104"
                                    << "";
        QTest::newRow("direct read, one-byte form") << "221503"
                                                    << "0104"
                                                    << "";
        // Writes follow the same rule with base 0x1C: 256 = 0x100 becomes 1D 00, 512 becomes 1E 00
        // and 768 becomes 1F 00, each followed by the value 09.
        QTest::newRow("direct write CV 3") << "231C0309"
                                           << "0104"
                                           << "";
        QTest::newRow("direct write CV 256") << "231D0009"
                                             << "0104"
                                             << "";
        QTest::newRow("direct write CV 512") << "231E0009"
                                             << "0104"
                                             << "";
        QTest::newRow("direct write CV 768") << "231F0009"
                                             << "0104"
                                             << "";
        QTest::newRow("register write") << "23120509"
                                        << "0104"
                                        << "";
        QTest::newRow("direct write, one-byte form") << "23160309"
                                                     << "0104"
                                                     << "";
        QTest::newRow("paged write") << "23170309"
                                     << "0104"
                                     << "";
        // A loco read is E3 00 plus a two-byte address. Short addresses have 00 as the high byte.
        // Long ones set C0 in the high byte: 100 = 0x64 becomes C0 64, 9999 = 0x270F becomes E7 0F
        // and 1234 = 0x4D2 becomes C4 D2.
        QTest::newRow("loco 3, 28 steps, F0") << "E3000003"
                                              << "E402801000"
                                              << "";
        QTest::newRow("loco 12, 14 steps, reverse step 5") << "E300000C"
                                                           << "E400061100"
                                                           << "";
        QTest::newRow("loco 27, 27 steps") << "E300001B"
                                           << "E401800000"
                                           << "";
        QTest::newRow("loco 100, 128 steps step 40") << "E300C064"
                                                     << "E404A91400"
                                                     << "";
        QTest::newRow("loco 9999") << "E300E70F"
                                   << "E402000000"
                                   << "";
        // A multi-unit member answers with an E5 frame that ends in the multi-unit's address, 0A =
        // 10. A double-header answer is E6 and ends in the partner's two address bytes: C4D2 =
        // 1234, or 004E = 78.
        QTest::newRow("loco 44 in multi-unit 10") << "E300002C"
                                                  << "E5028010000A"
                                                  << "";
        QTest::newRow("loco 78, double header with 1234") << "E300004E"
                                                          << "E602801000C4D2"
                                                          << "";
        QTest::newRow("loco 1234, double header with 78") << "E300C4D2"
                                                          << "E602801000004E"
                                                          << "";
        QTest::newRow("multi-unit 10 itself") << "E300000A"
                                              << "E20280"
                                              << "";
        QTest::newRow("unknown loco is created") << "E3000037"
                                                 << "E402800000"
                                                 << "";
        // A high byte of 40 is neither 00 nor in the C0 range, so the address is rejected with the
        // 6182 frame. The PoM row below shows the same for PoM requests.
        QTest::newRow("address high byte not 00 or Cx") << "E3004003"
                                                        << "6182"
                                                        << "";
        QTest::newRow("F13-F28 of loco 100") << "E309C064"
                                             << "E3520100"
                                             << "";
        QTest::newRow("momentary F0-F12 of loco 3") << "E3070003"
                                                    << "E3500200"
                                                    << "";
        QTest::newRow("momentary F0-F12 of loco 100") << "E307C064"
                                                      << "E3500400"
                                                      << "";
        QTest::newRow("momentary F13-F28 of loco 100") << "E308C064"
                                                       << "E451000100"
                                                       << "";
        // The low bits of the second byte choose the speed-step mode: E410 to E413 for 14, 27, 28
        // and 128 steps. The loco address 00 03 and the speed byte follow.
        QTest::newRow("speed, 14 steps") << "E410000305"
                                         << "0104"
                                         << "";
        QTest::newRow("speed, 27 steps") << "E411000305"
                                         << "0104"
                                         << "";
        QTest::newRow("speed, 28 steps") << "E41200039F"
                                         << "0104"
                                         << "";
        QTest::newRow("speed, 128 steps") << "E413000385"
                                          << "0104"
                                          << "";
        QTest::newRow("functions F0-F4") << "E420000310"
                                         << "0104"
                                         << "";
        QTest::newRow("functions F5-F8") << "E421000301"
                                         << "0104"
                                         << "";
        QTest::newRow("functions F9-F12") << "E422000301"
                                          << "0104"
                                          << "";
        QTest::newRow("functions F13-F20") << "E423000301"
                                           << "0104"
                                           << "";
        QTest::newRow("functions F21-F28") << "E428000380"
                                           << "0104"
                                           << "";
        // The PoM rows address loco 3 with 00 03 and are acknowledged at once. Their effect on the
        // decoder is checked in oneDecoderOnTheMainAndTheProgrammingTrack.
        QTest::newRow("PoM write byte") << "E6300003EC0003"
                                        << "0104"
                                        << "";
        QTest::newRow("PoM write bit") << "E6300003E81CFD"
                                       << "0104"
                                       << "";
        QTest::newRow("PoM verify") << "E5300003E400"
                                    << "0104"
                                    << "";
        QTest::newRow("PoM, other instruction passed on") << "E6300003F00003"
                                                          << "0104"
                                                          << "";
        QTest::newRow("PoM, address high byte 40") << "E6304003EC0003"
                                                   << "6182"
                                                   << "";
    }
    // The probe is sent right behind the request, without waiting. If the request got no answer or
    // two answers, the probe's reply would not be exactly the second entry.
    void answers()
    {
        QFETCH(QString, request);
        QFETCH(QString, answer);
        QFETCH(QString, broadcast);
        QVERIFY(start());
        m_host->sendFrame(msg(request));
        m_host->sendFrame(iface::kProbe);
        QVERIFY(untilHost([&] { return m_host->answers.size() >= 2; }));
        QCOMPARE(m_host->answers[0].toHex(), msg(answer).toHex());
        QCOMPARE(m_host->answers[1], kProbeReply);
        // With no broadcast expected, the list is checked once both answers are in. A broadcast
        // that comes later than that would go unnoticed.
        if (broadcast.isEmpty()) {
            QVERIFY(m_host->broadcasts.isEmpty());
        } else {
            QVERIFY(untilHost([&] { return !m_host->broadcasts.isEmpty(); }));
            QCOMPARE(m_host->broadcasts.size(), 1);
            QCOMPARE(m_host->broadcasts[0].toHex(), msg(broadcast).toHex());
        }
    }

    // The shared table of what the suite relies on, request by request.
    void honoursTheSuiteContract()
    {
        // Each row of the shared table is sent in turn on a single connection. Requests earlier in
        // the table can therefore change what later ones see.
        QVERIFY(start());
        // The result request reports the last programming-track operation: give it one.
        QCOMPARE(ask(msg(QStringLiteral("221801"))), iface::kAck);
        for (const iface::Row &row : iface::kTable) {
            QByteArray request = row.request.bytes();
            // Table rows may hold only the head of a request. It is padded with zero data bytes up
            // to messageLength() - 1, and msg() adds the check byte. For example, a two-byte head
            // with a length of 5 gets 2 * (5 - 1 - 2) = 4 hex zeros. A request that already holds
            // the full length is sent as it stands.
            const int length = messageLength(static_cast<quint8>(request[0]));
            if (request.size() < length) {
                QString hex = QString::fromLatin1(request.toHex());
                hex += QString(2 * (length - 1 - request.size()), QLatin1Char('0'));
                request = msg(hex);
            }
            const QByteArray answer = ask(request);
            QVERIFY2(!answer.isEmpty(), row.meaning);
            // The reply is compared only as a prefix, and only when the row gives one. Rows
            // without a reply need only some answer to arrive.
            if (row.reply)
                QVERIFY2(answer.startsWith(row.reply->bytes()), row.meaning);
        }
    }

    // Every service-track request of the shared table, in each of its variants, is
    // acknowledged, and the result request then answers with the result head that
    // the table gives for it (63 10 in register mode, 63 14 + the CV's upper bits).
    void serviceResultsFollowTheTable()
    {
        // Before each result request there is exactly one operation, so each result must come from
        // the operation just before it.
        QVERIFY(start());
        for (const iface::ServiceFamily &family : iface::kServiceTrackRequests) {
            for (int variant = 0; variant < family.variants; ++variant) {
                QByteArray request = family.head.bytes();
                // Each variant adds its index to the second byte. For CV families this sets the
                // CV's upper bits, so variant 1 of a direct family addresses CV 257 rather than CV
                // 1.
                request[1] = static_cast<char>(family.head[1] + variant);
                request.append(char(1)); // register or CV byte 1
                if (family.write)
                    request.append(char(3));
                // The hex string is kept upper case because it also appears in the failure message
                // of the check below.
                const QString hex = QString::fromLatin1(request.toHex().toUpper());
                QCOMPARE(ask(msg(hex)), iface::kAck.bytes());
                QByteArray expected =
                    family.registerMode ? iface::kResultRegister.bytes() : iface::kResultCv.bytes();
                // In CV mode the result head follows the variant. Variant 1 gives kResultCv[1] +
                // 1, the "63 15" that the CV 300 row in effects_data expects. The register-mode
                // head stays fixed.
                if (!family.registerMode)
                    expected[1] = static_cast<char>(iface::kResultCv[1] + variant);
                const QByteArray result = ask(iface::kResultRequest);
                QVERIFY2(result.startsWith(expected), qPrintable(hex + " -> " + result.toHex()));
            }
        }
    }

    // A request followed by a read that shows what it changed.
    void effects_data()
    {
        // The setup requests are sent in order, each waiting for its answer. Only the answer to
        // the last read is compared.
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("answer");

        // A speed request also sets the mode and direction kept for the loco. Reading loco 3
        // afterwards shows 04 85 where the default read in answers_data shows 02 80.
        QTest::newRow("speed sets mode and direction") << QStringList{"E413000385"} << "E3000003"
                                                       << "E404851000";
        QTest::newRow("speed in 14 steps") << QStringList{"E41000030F"} << "E3000003"
                                           << "E4000F1000";
        QTest::newRow("function groups F0-F12")
            << QStringList{"E42000031F", "E42100030F", "E42200030A"} << "E3000003"
            << "E402801FAF";
        QTest::newRow("F9-F12 leave F5-F8") << QStringList{"E421000305", "E422000300"} << "E3000003"
                                            << "E402801005";
        QTest::newRow("function groups F13-F28")
            << QStringList{"E423000381", "E428000342"} << "E3090003"
            << "E3528142";
        // The speed is sent to loco 78 and then read from loco 1234, its double-header partner.
        // Both carry the same speed byte 9F.
        QTest::newRow("double header runs together") << QStringList{"E412004E9F"} << "E300C4D2"
                                                     << "E6029F1000004E";
        QTest::newRow("multi-unit speed") << QStringList{"E412000A94"} << "E300000A"
                                          << "E20294";
        // The multi-unit's speed of 94 changes the multi-unit's own read but not member 44's.
        // Member 44 still reads 80 as in answers_data.
        QTest::newRow("member keeps its own speed") << QStringList{"E412000A94"} << "E300002C"
                                                    << "E5028010000A";
        // Compared with the default reads, stop all changes the speed byte of loco 3 from 80 to 81
        // and of loco 12 from 06 to 01.
        QTest::newRow("stop all: emergency-stop code, forward") << QStringList{"80"} << "E3000003"
                                                                << "E402811000";
        QTest::newRow("stop all: emergency-stop code, reverse") << QStringList{"80"} << "E300000C"
                                                                << "E400011100";
        // The status byte combines flags. Stop all gives 02, power off gives 01, both together
        // give 03, and a programming-track operation gives 08. Resume clears them all back to 00.
        QTest::newRow("status after stop all") << QStringList{"80"} << "2124"
                                               << "622202";
        QTest::newRow("status after power off") << QStringList{"2180"} << "2124"
                                                << "622201";
        QTest::newRow("status with both") << QStringList{"2180", "80"} << "2124"
                                          << "622203";
        QTest::newRow("resume clears both") << QStringList{"2180", "80", "2181"} << "2124"
                                            << "622200";
        // The default bus ID 1E is 30, the value the console status reports. Writing 0 is
        // acknowledged but leaves 1E in place.
        QTest::newRow("bus ID stored") << QStringList{"F20107"} << "F201FF"
                                       << "F20107";
        QTest::newRow("bus ID 0 not stored") << QStringList{"F20100"} << "F201FF"
                                             << "F2011E";
        QTest::newRow("programming mode in status") << QStringList{"22181D"} << "2124"
                                                    << "622208";
        QTest::newRow("resume leaves programming mode") << QStringList{"22181D", "2181"} << "2124"
                                                        << "622200";
        QTest::newRow("result of a direct read") << QStringList{"22181D"} << "2110"
                                                 << "63141D36";
        QTest::newRow("result of a direct write") << QStringList{"231C0309"} << "2110"
                                                  << "63140309";
        QTest::newRow("speed table CV 94") << QStringList{"22185E"} << "2110"
                                           << "63145EFF";
        QTest::newRow("CV 300 reports 63 15") << QStringList{"231D2C11"} << "2110"
                                              << "63152C11";
        // 231C00AA writes AA to the CV that travels as 1C 00, which is CV 1024. The read of CV
        // 1023 (1B FF) in between replaces the last operation. The final read of 18 00 therefore
        // proves that CV 1024 is stored where it is read back, not just still showing in the last
        // result.
        QTest::newRow("CV 1024 travels as 0")
            << QStringList{"231C00AA", "221BFF", "221800"} << "2110"
            << "631400AA";
        // Register 5 maps to CV 29. The value 36 matches the direct read of CV 29, but the result
        // head is 63 10 instead of 63 14.
        QTest::newRow("register 5 is CV 29") << QStringList{"221105"} << "2110"
                                             << "63100536";
        QTest::newRow("register write") << QStringList{"23120207"} << "2110"
                                        << "63100207";
        QTest::newRow("paged read CV 8") << QStringList{"221408"} << "2110"
                                         << "63140897";
        QTest::newRow("one-byte direct read CV 7") << QStringList{"221507"} << "2110"
                                                   << "63140725";
        QTest::newRow("register 9 does not exist") << QStringList{"221109"} << "2110"
                                                   << "6113";
    }
    void effects()
    {
        QFETCH(QStringList, requests);
        QFETCH(QString, read);
        QFETCH(QString, answer);
        QVERIFY(start());
        // Every setup request must be answered. Otherwise ask() would later pick an answer that
        // belongs to an earlier request.
        for (const QString &r : requests)
            QVERIFY2(!ask(msg(r)).isEmpty(), qPrintable(r));
        QCOMPARE(ask(msg(read)).toHex(), msg(answer).toHex());
    }

    void serviceOperationTakesItsTime()
    {
        // Each programming-track operation takes 300 ms here.
        QVERIFY(start(fastOptions(300)));
        QElapsedTimer timer;
        timer.start();
        // Both frames go out together. The status request is only dealt with once the read has
        // finished.
        m_host->sendFrame(msg(QStringLiteral("22181D")));
        m_host->sendFrame(msg(QStringLiteral("2124"))); // waits behind the operation
        QTRY_VERIFY(!m_host->answers.isEmpty());
        // 290 instead of 300 allows a few milliseconds of timer slack.
        QVERIFY2(timer.elapsed() >= 290, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(m_host->answers[0], iface::kAck);
        QTRY_COMPARE(m_host->answers.size(), 2);
        // The status is taken after the operation and still shows programming mode, 08.
        QCOMPARE(m_host->answers[1].toHex(), msg(QStringLiteral("622208")).toHex());
    }

    void emptyProgrammingTrack()
    {
        // The world is changed before the simulator is built, so the simulator starts with nothing
        // on the programming track.
        World world = defaultWorld();
        world.clearProgrammingTrack();
        QVERIFY(start(fastOptions(), std::move(world)));
        // The write is still acknowledged. Its result is 6113 like "no operation", yet the status
        // still reports programming mode.
        QCOMPARE(ask(msg(QStringLiteral("231C0309"))), iface::kAck);
        QCOMPARE(ask(msg(QStringLiteral("2110"))).toHex(), msg(QStringLiteral("6113")).toHex());
        QCOMPARE(ask(msg(QStringLiteral("2124"))).toHex(), msg(QStringLiteral("622208")).toHex());
    }

    // The loco's decoder is one decoder, whether reached on the main or on the
    // programming track.
    void oneDecoderOnTheMainAndTheProgrammingTrack()
    {
        QVERIFY(start());
        // The console acts on the running simulator, as a user at its prompt would.
        Console console(*m_sim);
        // In a PoM write the CV byte is one below the CV number: 02 names CV 3 and 1C names CV 29.
        // 14 is 20.
        QCOMPARE(ask(msg(QStringLiteral("E6300003EC0214"))), iface::kAck); // CV 3 = 20
        QCOMPARE(ask(msg(QStringLiteral("E6300003E81CFD"))), iface::kAck); // CV 29 bit 5 set
        QCOMPARE(ask(msg(QStringLiteral("E6300003E81CF1"))), iface::kAck); // CV 29 bit 1 cleared
        const Locomotive &loco = m_sim->world().locomotives.at(3);
        QVERIFY(loco.decoder);
        QCOMPARE(loco.decoder->cv(3), quint8(20));
        // Starting from 0x06, setting bit 5 gives 0x26 and clearing bit 1 gives 0x24, which is 36.
        QCOMPARE(loco.decoder->cv(29), quint8((0x06 | 0x20) & ~0x02));

        // "prog-on 3" puts loco 3's own decoder on the programming track. The read of CV 3 then
        // returns the 0x14 = 20 written on the main.
        console.execute(QStringLiteral("prog-on 3"));
        QCOMPARE(ask(msg(QStringLiteral("221803"))), iface::kAck);
        QCOMPARE(ask(msg(QStringLiteral("2110"))).toHex(), msg(QStringLiteral("63140314")).toHex());
        // A programming-track write lands in the same decoder object the loco holds, so
        // loco.decoder shows CV 4 = 9.
        QCOMPARE(ask(msg(QStringLiteral("231C0409"))), iface::kAck);
        QCOMPARE(loco.decoder->cv(4), quint8(9));

        // Off the track, the track's own decoder is kept for the next "prog-on".
        console.execute(QStringLiteral("prog-off"));
        // With the track empty, the read is acknowledged but gives no result.
        QCOMPARE(ask(msg(QStringLiteral("221801"))), iface::kAck);
        QCOMPARE(ask(msg(QStringLiteral("2110"))).toHex(), msg(QStringLiteral("6113")).toHex());
        // Without an address, "prog-on" brings back the track's own decoder. The result request
        // then reports CV 1 as 03, and CV 94 reads 255, the same value as the speed table row in
        // effects_data.
        console.execute(QStringLiteral("prog-on"));
        QCOMPARE(ask(msg(QStringLiteral("2110"))).toHex(), msg(QStringLiteral("63140103")).toHex());
        QCOMPARE(m_sim->world().programmingTrack->cv(94), quint8(255));
    }

    // A silent programming track acknowledges every operation but gives no result
    // until "prog-on" ends the silence.
    void silentProgrammingTrack()
    {
        QVERIFY(start());
        Console console(*m_sim);
        // The console's reply must mention "silent", confirming that the mode changed.
        QVERIFY(console.execute(QStringLiteral("prog-silent")).contains(QLatin1String("silent")));
        QCOMPARE(ask(msg(QStringLiteral("231C0409"))), iface::kAck);
        // While silent, the result request gets a plain acknowledgement instead of a result frame,
        // even though the write below has already reached the decoder.
        QCOMPARE(ask(msg(QStringLiteral("2110"))), iface::kAck);
        QCOMPARE(m_sim->world().programmingTrack->cv(4), quint8(9));
        console.execute(QStringLiteral("prog-on"));
        // After "prog-on" the result reports the silent write: CV 4 with value 09.
        QCOMPARE(ask(msg(QStringLiteral("2110"))).toHex(), msg(QStringLiteral("63140409")).toHex());
    }

    void consoleBroadcasts_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("broadcast");
        // Each console command causes exactly one broadcast. A takeover broadcast is E3 40 plus
        // the loco address in the same short or long form as requests: 78 = 00 4E and 1234 = C4
        // D2.
        QTest::newRow("off") << "off"
                             << "6100";
        QTest::newRow("stop") << "stop"
                              << "8100";
        QTest::newRow("resume") << "resume"
                                << "6101";
        QTest::newRow("takeover, short address") << "takeover 78"
                                                 << "E340004E";
        QTest::newRow("takeover, long address") << "takeover 1234"
                                                << "E340C4D2";
        // Upper case and extra spaces are accepted. A loco that does not exist yet is created and
        // announced.
        QTest::newRow("takeover, new locomotive") << "TAKEOVER   5"
                                                  << "E3400005";
    }
    void consoleBroadcasts()
    {
        QFETCH(QString, command);
        QFETCH(QString, broadcast);
        QVERIFY(start());
        Console console(*m_sim);
        // Any non-empty reply counts here. Only the broadcast is checked in detail.
        QVERIFY(!console.execute(command).isEmpty());
        QVERIFY(untilHost([&] { return !m_host->broadcasts.isEmpty(); }));
        QCOMPARE(m_host->broadcasts.size(), 1);
        QCOMPARE(m_host->broadcasts[0].toHex(), msg(broadcast).toHex());
    }

    // A burst: take-overs of consecutive locomotives, one broadcast each, in order.
    void burstOfTakeOvers()
    {
        QVERIFY(start());
        Console console(*m_sim);
        // "burst 3 98" covers locos 98, 99 and 100. The last one crosses into the long form: 98 =
        // 00 62, 99 = 00 63, 100 = C0 64.
        QCOMPARE(console.execute(QStringLiteral("burst 3 98")),
                 QStringLiteral("burst: 3 take-overs, locomotives 98 to 100\n"));
        QVERIFY(untilHost([&] { return m_host->broadcasts.size() >= 3; }));
        QCOMPARE(m_host->broadcasts.size(), 3);
        QCOMPARE(m_host->broadcasts[0].toHex(), msg(QStringLiteral("E3400062")).toHex());
        QCOMPARE(m_host->broadcasts[1].toHex(), msg(QStringLiteral("E3400063")).toHex());
        QCOMPARE(m_host->broadcasts[2].toHex(), msg(QStringLiteral("E340C064")).toHex());
        // The take-over also marks the loco in the simulator's world, not just on the line.
        QVERIFY(m_sim->world().locomotives.at(99).inUseElsewhere);
    }

    void burstRefusesBadArguments_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("no count") << "burst";
        // Every row must be refused before any take-over starts. "past 9999" would reach 9995 + 10
        // - 1 = 10004. "multi-unit inside" would reach 9 to 11, and 10 is the multi-unit that
        // "takeover 10" also refuses.
        QTest::newRow("zero") << "burst 0";
        QTest::newRow("too many") << "burst 1001";
        QTest::newRow("past 9999") << "burst 10 9995";
        QTest::newRow("address 0") << "burst 1 0";
        QTest::newRow("not a number") << "burst many";
        QTest::newRow("multi-unit inside") << "burst 3 9";
    }
    void burstRefusesBadArguments()
    {
        QFETCH(QString, command);
        QVERIFY(start());
        Console console(*m_sim);
        // The command runs twice. Each reply must begin with "burst: " and must not report any
        // take-overs.
        QVERIFY(console.execute(command).startsWith(QLatin1String("burst: ")));
        QVERIFY(!console.execute(command).contains(QLatin1String("take-overs")));
        // A refused burst leaves nothing queued and sends nothing to the host.
        QVERIFY(m_sim->isIdle());
        QVERIFY(m_host->broadcasts.isEmpty());
    }

    void takeOverAndTakeBack()
    {
        QVERIFY(start());
        Console console(*m_sim);
        // After the console's takeover, the second byte of the answer for loco 3 becomes 0A where
        // the default is 02.
        console.execute(QStringLiteral("takeover 3"));
        QCOMPARE(ask(msg(QStringLiteral("E3000003"))).toHex(),
                 msg(QStringLiteral("E40A801000")).toHex());
        // A function request from this host takes the loco back. The next read shows 02 again, and
        // 10 has become 11 from the F0-F4 byte just sent.
        QCOMPARE(ask(msg(QStringLiteral("E420000311"))),
                 iface::kAck); // this throttle takes it back
        QCOMPARE(ask(msg(QStringLiteral("E3000003"))).toHex(),
                 msg(QStringLiteral("E402801100")).toHex());
    }

    void consoleStopAndStatus()
    {
        QVERIFY(start());
        Console console(*m_sim);
        // Stop and power off together. The status text lists both, and the status request answers
        // with 03 = 01 | 02.
        console.execute(QStringLiteral("stop"));
        console.execute(QStringLiteral("off"));
        const QString status = console.execute(QStringLiteral("status"));
        QVERIFY2(status.contains(QLatin1String("power off, emergency stop")), qPrintable(status));
        QVERIFY2(status.contains(QLatin1String("3: 28 steps, forward, emergency stop")),
                 qPrintable(status));
        QVERIFY2(status.contains(QLatin1String("bus ID 30")), qPrintable(status));
        // The status text also names the simulator's pseudo-terminal path.
        QVERIFY2(status.contains(m_sim->slavePath()), qPrintable(status));
        QCOMPARE(ask(msg(QStringLiteral("2124"))).toHex(), msg(QStringLiteral("622203")).toHex());
        console.execute(QStringLiteral("resume"));
        QVERIFY(
            console.execute(QStringLiteral("status")).contains(QLatin1String("normal operation")));
    }

    void consoleRefusesBadInput_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("reply");
        QTest::newRow("unknown") << "fly"
                                 << "unknown command";
        QTest::newRow("takeover without address") << "takeover"
                                                  << "takeover: give";
        QTest::newRow("takeover of a multi-unit") << "takeover 10"
                                                  << "is a multi-unit";
        // An address above 9999 gets the same "give" reply as no address at all.
        QTest::newRow("takeover beyond 9999") << "takeover 10000"
                                              << "takeover: give";
        QTest::newRow("prog-on with text") << "prog-on x"
                                           << "prog-on: give";
        // start() has already plugged the simulator in, so a second plug is refused.
        QTest::newRow("plug while plugged") << "plug"
                                            << "already plugged in";
    }
    void consoleRefusesBadInput()
    {
        QFETCH(QString, command);
        QFETCH(QString, reply);
        QVERIFY(start());
        Console console(*m_sim);
        // A refused command must neither create a loco nor send a broadcast.
        const auto before = m_sim->world().locomotives.size();
        const QString out = console.execute(command);
        QVERIFY2(out.contains(reply), qPrintable(out));
        QCOMPARE(m_sim->world().locomotives.size(), before);
        QVERIFY(m_host->broadcasts.isEmpty());
    }

    void helpNamesEveryCommand()
    {
        QVERIFY(start());
        Console console(*m_sim);
        const QString help = console.execute(QStringLiteral("help"));
        // Each name must appear with two spaces before it and one after, so a name that is only
        // part of another word does not match.
        for (const char *c : {"off", "stop", "resume", "takeover", "prog-on", "prog-off",
                              "prog-silent", "unplug", "plug", "status", "quit"})
            QVERIFY2(help.contains(QLatin1String("  ") + QLatin1String(c) + QLatin1Char(' ')), c);
        // The spy is attached before "quit", and exactly one quitRequested signal must follow.
        QSignalSpy quit(&console, &Console::quitRequested);
        console.execute(QStringLiteral("quit"));
        QCOMPARE(quit.size(), 1);
    }

    // What the host sees when the cable is pulled, and when it is plugged in again.
    void unplugAndPlug()
    {
        QVERIFY(start());
        Console console(*m_sim);
        // The link path points to the pseudo-terminal while the simulator is plugged in, and it is
        // removed while unplugged.
        const QString link = m_sim->linkPath();
        QCOMPARE(QFile::symLinkTarget(link), m_sim->slavePath());
        QCOMPARE(ask(iface::kProbe), kProbeReply);

        QCOMPARE(console.execute(QStringLiteral("unplug")), QStringLiteral("unplugged\n"));
        // Unplugging is seen by the host as a lost line, not just as silence.
        QTRY_VERIFY(m_host->lost);
        QVERIFY(!m_host->isOpen());
        QVERIFY(!QFile::exists(link));
        QVERIFY(portDevicePath(1).isEmpty());
        // Nobody hears a broadcast for this command, but after replugging the status answers 01
        // (power off), so the change still took effect.
        console.execute(QStringLiteral("off")); // heard by nobody, but the station is off

        QVERIFY(console.execute(QStringLiteral("plug"))
                    .startsWith(QLatin1String("plugged in: port 1 at /dev/pts/")));
        QCOMPARE(QFile::symLinkTarget(link), m_sim->slavePath());
        // After replugging, the same HostPort object is opened again on port 1.
        QVERIFY(openHost(*m_host, 1));
        QCOMPARE(ask(iface::kProbe), kProbeReply);
        QCOMPARE(ask(msg(QStringLiteral("2124"))).toHex(), msg(QStringLiteral("622201")).toHex());
    }

    void unplugDuringAServiceOperation()
    {
        // The read takes 200 ms, long enough to unplug while it is still in progress.
        QVERIFY(start(fastOptions(200)));
        m_host->sendFrame(msg(QStringLiteral("22181D")));
        QTRY_VERIFY(!m_sim->isIdle());
        m_sim->unplug();
        QTRY_VERIFY(m_host->lost);
        QVERIFY(m_sim->plug());
        QVERIFY(openHost(*m_host, 1));
        QCOMPARE(ask(iface::kProbe), kProbeReply); // the old operation's answer is gone
        // Only the probe's reply arrives after replugging. The acknowledgement of the interrupted
        // read never reaches the host.
        QVERIFY(m_host->answers.size() == 1);
    }

    // Whatever comes before a valid frame, the valid frame is answered (within the
    // time a partly received frame is kept), and nothing breaks.
    void badInputBeforeAValidFrame_data()
    {
        QTest::addColumn<QByteArray>("junk");
        const auto hex = [](const char *h) { return QByteArray::fromHex(h); };
        // Each row is sent in front of a valid frame and must not stop that frame from being
        // answered.
        QTest::newRow("bytes without any marker") << hex("0102030405C8C8FE");
        QTest::newRow("marker without header") << hex("FFFE");
        QTest::newRow("lone FF") << hex("FF");
        QTest::newRow("length nibble longer than what follows") << hex("FFFEE300");
        QTest::newRow("length nibble of 15 data bytes") << hex("FFFEEF0102");
        // The right check byte for 21 24 is 05, so 06 makes the frame invalid.
        QTest::newRow("wrong check byte") << hex("FFFE212406");
        QTest::newRow("broadcast marker from the host") << hex("FFFD610061");
        QTest::newRow("markers in a row") << hex("FFFEFFFEFFFEFF");
        QTest::newRow("nine wake-up bytes") << QByteArray(9, '\xC8');
        // Fixed seeds make the random rows the same on every run.
        for (quint32 seed : {1u, 2u, 3u, 4u, 5u}) {
            QRandomGenerator random(seed);
            // The 4096 bytes are filled as 1024 random 32-bit words.
            QByteArray junk(4096, Qt::Uninitialized);
            // bounded(size - 2) keeps both replaced bytes inside the array, so each marker is
            // written in full, followed by random bytes.
            random.fillRange(reinterpret_cast<quint32 *>(junk.data()), junk.size() / 4);
            // Markers are rare in random bytes; sprinkle some, with random headers behind.
            for (int i = 0; i < 40; ++i)
                junk.replace(random.bounded(junk.size() - 2), 2, iface::kRequestMarker);
            QTest::newRow(qPrintable(QStringLiteral("random bytes, seed %1").arg(seed))) << junk;
        }
    }
    void badInputBeforeAValidFrame()
    {
        QFETCH(QByteArray, junk);
        QVERIFY(start());
        // The interface version answer that the valid frame must get, as in the answers_data row.
        const QByteArray version = msg(QStringLiteral("021001"));
        // In one write with the valid frame, and again with the valid frame later.
        m_host->sendRaw(junk + iface::kRequestMarker + iface::kInterfaceVersionRequest);
        QVERIFY(untilHost(
            [&] { return !m_host->answers.isEmpty() && m_host->answers.last() == version; }));
        // The junk alone, then settled(), so any effect it has is finished before the next check.
        m_host->sendRaw(junk);
        QVERIFY(settled());
        // Exactly one new answer must follow the version request. The second settled() makes sure
        // that any late extra answer is counted too.
        const qsizetype before = m_host->answers.size();
        QCOMPARE(ask(iface::kInterfaceVersionRequest), version);
        QVERIFY(settled());
        QCOMPARE(m_host->answers.size(), before + 1);
    }

    // A partly received frame is not kept for ever.
    void halfAFrameIsDroppedAfterSilence()
    {
        QVERIFY(start());
        m_host->sendRaw(QByteArray::fromHex("FFFEE3000003")); // the check byte never comes
        // The simulator counts as busy while it holds the partial frame.
        QTRY_VERIFY(!m_sim->isIdle());
        QElapsedTimer timer;
        // The timer starts only once the simulator is busy, so the measured time can be slightly
        // shorter than kFrameIdleMs. The 50 ms margin allows for that.
        timer.start();
        QTRY_VERIFY(m_sim->isIdle());
        QVERIFY(timer.elapsed() >= Simulator::kFrameIdleMs - 50);
        // The dropped partial frame must produce no answer, and the next probe is answered
        // normally.
        QVERIFY(m_host->answers.isEmpty());
        QCOMPARE(ask(iface::kProbe), kProbeReply);
    }

    // Requests that pile up behind slow programming-track operations: the queue stays
    // bounded (the rest is lost, as on an overrun device) and answers go on afterwards.
    void floodOfRequests()
    {
        // 2 ms per operation, so the 500 reads arrive much faster than they can be served.
        QVERIFY(start(fastOptions(2)));
        QByteArray flood;
        const int count = 500;
        for (int i = 0; i < count; ++i)
            flood += iface::kRequestMarker + msg(QStringLiteral("221801"));
        // All 500 requests go out in a single write.
        m_host->sendRaw(flood);
        QVERIFY(settled());
        const qint64 answered = m_sim->requestsAnswered();
        // At most the queue's capacity plus one operation already in progress can be answered. The
        // rest is dropped, and at least one must get through.
        QVERIFY2(answered > 0 && answered <= qint64(Simulator::kMaxQueuedRequests) + 1,
                 qPrintable(QString::number(answered)));
        QCOMPARE(ask(iface::kProbe), kProbeReply);
    }

    // At the line rate, 57600 baud, each byte takes about 0.17 ms.
    void pacedAtTheLineRate()
    {
        Options paced = fastOptions();
        // Without fast mode, the simulator paces its bytes at the line rate.
        paced.fast = false;
        QVERIFY(start(paced));
        QByteArray requests;
        const int count = 40;
        for (int i = 0; i < count; ++i)
            requests += iface::kRequestMarker + msg(QStringLiteral("E3000003"));
        QElapsedTimer timer;
        // The timer starts after the write, so it measures mainly how long the answers take.
        m_host->sendRaw(requests);
        timer.start();
        QVERIFY(untilHost([&] { return m_host->answers.size() >= count; }));
        QCOMPARE(m_host->answers.size(), count);
        // 40 answers at 6 bytes each plus 2 more per answer make 320 bytes. At about 0.17 ms each
        // that is roughly 54 ms, and 9/10 of it, about 49 ms, is the least time accepted.
        const qint64 bytes = count * (2 + msg(QStringLiteral("E402801000")).size());
        QVERIFY2(timer.nsecsElapsed() >= bytes * line::kByteNs * 9 / 10,
                 qPrintable(QString::number(timer.elapsed())));
        // Each of the 40 answers must be the loco 3 read.
        for (const QByteArray &a : m_host->answers)
            QCOMPARE(a.toHex(), msg(QStringLiteral("E402801000")).toHex());
    }
};

// Runs the tests without a GUI application object, since only the event loop and the serial line
// are needed.
QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_sim_station.moc"
