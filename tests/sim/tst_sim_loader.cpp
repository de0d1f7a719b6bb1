// zt-sim's update loader, driven as the uploader drives it: wake-up bytes, header,
// the update text byte by byte under XON/XOFF, and the verdict.
#include "shared/crc16.h"
#include "shared/interfacetable.h"
#include "sim/hostport.h"
#include "sim/serialline.h"
#include "sim/simulator.h"
#include "sim/statefile.h"
#include "tests/support/testsupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace zt;
using namespace zt::sim;

namespace {

// An Intel HEX data record with its checksum.
QByteArray record(int address, const QByteArray &data)
{
    QByteArray r;
    r.append(static_cast<char>(data.size()));
    r.append(static_cast<char>(address >> 8));
    r.append(static_cast<char>(address & 0xFF));
    r.append('\0');
    r += data;
    quint8 sum = 0;
    for (char c : r)
        sum += static_cast<quint8>(c);
    r.append(static_cast<char>(-sum));
    return ':' + r.toHex().toUpper();
}

QList<QByteArray> hexFile(int records)
{
    QList<QByteArray> lines;
    for (int i = 0; i < records; ++i)
        lines << record(i * 16, QByteArray(16, static_cast<char>('A' + i)));
    lines << QByteArray(":00000001FF");
    return lines;
}

// What the uploader sends after ">": the header and the update text, whose lines end
// CR LF and whose CRC covers everything but the final LF.
struct Update
{
    QByteArray header;
    QByteArray text;
};

Update prepare(const QList<QByteArray> &lines, quint16 crcError = 0)
{
    Update u;
    for (const QByteArray &l : lines)
        u.text += l + "\r\n";
    const quint16 crc = Crc16::of(u.text.chopped(1)) ^ crcError;
    u.header = (u.text.startsWith('.') ? "1" : "0") +
               QByteArray::number(crc, 16).toUpper().rightJustified(4, '0');
    return u;
}

// Writes bytes one write at a time, the next once the last has left. When it honours
// flow control it stops at XOFF and goes on at XON, and notes how long each stop was.
class Sender : public QObject
{
public:
    Sender(HostPort &host, QByteArray bytes, bool honourXoff)
        : m_host(host), m_bytes(std::move(bytes)), m_honour(honourXoff)
    {
        connect(&m_host, &HostPort::bytesWritten, this, [this] {
            if (m_host.bytesToWrite() == 0) {
                m_writing = false;
                next();
            }
        });
        connect(&m_host, &HostPort::arrived, this, [this] {
            for (; m_seen < m_host.received.size(); ++m_seen) {
                const char c = m_host.received[m_seen];
                if (c == iface::kXoff && !m_xoff) {
                    m_xoff = true;
                    ++xoffs;
                    m_held.start();
                } else if (c == iface::kXon && m_xoff) {
                    m_xoff = false;
                    holds << m_held.elapsed();
                }
            }
            next();
        });
    }

    void start()
    {
        m_line.start();
        m_pace.setSingleShot(true);
        connect(&m_pace, &QTimer::timeout, this, [this] { next(); });
        next();
    }
    bool done() const { return m_pos == m_bytes.size() && !m_writing; }
    // One byte per byte time of 57600 baud at most, as a serial line carries them.
    bool paceAtLineRate = false;

    int xoffs = 0;
    QList<qint64> holds;
    std::function<void()> onLastByte; // called once the last byte has been written

private:
    void next()
    {
        if (m_writing || (m_honour && m_xoff))
            return;
        if (m_pos == m_bytes.size()) {
            if (onLastByte)
                std::exchange(onLastByte, nullptr)();
            return;
        }
        if (paceAtLineRate) {
            const qint64 byteNs = line::kByteNs;
            if (m_line.nsecsElapsed() < m_sent * byteNs) {
                if (!m_pace.isActive())
                    m_pace.start(1);
                return;
            }
            m_sent = std::max(m_sent, m_line.nsecsElapsed() / byteNs) + 1;
        }
        m_writing = true;
        m_host.sendRaw(m_bytes.mid(m_pos++, 1));
    }

    HostPort &m_host;
    QByteArray m_bytes;
    bool m_honour;
    qsizetype m_pos = 0;
    qsizetype m_seen = 0;
    bool m_writing = false;
    bool m_xoff = false;
    QElapsedTimer m_held;
    QElapsedTimer m_line;
    QTimer m_pace;
    qint64 m_sent = 0; // line time used, in byte times since start()
};

// QSerialPort locks a device by its name (LCK..pts_N). When tests run in parallel, a
// QSerialPort in another process may for a moment still hold the lock of a pty number
// that has just been handed to this simulator; the open succeeds once it lets go.
bool openHost(HostPort &host, int port, Handshake handshake = Handshake::None)
{
    return QTest::qWaitFor([&] { return host.open(port, handshake); }, 5000);
}

Options loaderOptions(int bufferBytes = 64, int xoffMs = 5, bool corrupt = false)
{
    Options o;
    o.fast = true;
    o.serviceMs = 5;
    o.loader = {bufferBytes, xoffMs, corrupt};
    return o;
}

const QByteArray kWakeUp(iface::kLoaderWakeCount, iface::kLoaderWakeByte);

} // namespace

class TestSimLoader : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    std::unique_ptr<Simulator> m_sim;
    std::unique_ptr<HostPort> m_host;

    bool start(const Options &options, Handshake handshake = Handshake::None)
    {
        m_host.reset();
        m_sim = std::make_unique<Simulator>(options, defaultWorld());
        m_host = std::make_unique<HostPort>();
        return m_sim->plug() && openHost(*m_host, 1, handshake);
    }

    bool until(const std::function<bool()> &done, int timeoutMs = 5000)
    {
        QSignalSpy arrivals(m_host.get(), &HostPort::arrived);
        QSignalSpy written(m_host.get(), &HostPort::bytesWritten);
        const QDeadlineTimer deadline(timeoutMs);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            // Whichever comes first; both spies see what arrives meanwhile.
            arrivals.wait(std::min<int>(20, int(deadline.remainingTime())));
        }
        return true;
    }

    // Wake-up as the uploader does it: 200 single writes, then wait for ">".
    bool wakeUp()
    {
        Sender wake(*m_host, kWakeUp, false);
        wake.start();
        return until([&] { return m_host->received.contains(iface::kLoaderReady); });
    }

    bool verdictArrived() const
    {
        return m_host->received.contains(iface::kLoaderOk) ||
               m_host->received.contains(iface::kLoaderFailed);
    }

private Q_SLOTS:
    void cleanup()
    {
        m_host.reset();
        m_sim.reset();
    }

    // The uploader clears what it has received after its last wake-up byte, so ">"
    // must not come before then; it comes once.
    void readyOnlyAfterTheWakeUpRun()
    {
        QVERIFY(start(loaderOptions()));
        QSignalSpy started(m_sim.get(), &Simulator::loaderStarted);
        Sender wake(*m_host, kWakeUp, false);
        QByteArray receivedAtLastByte = "(last byte not written)";
        wake.onLastByte = [&] { receivedAtLastByte = m_host->received; };
        wake.start();
        QVERIFY(until([&] { return m_host->received.contains(iface::kLoaderReady); }));
        QCOMPARE(receivedAtLastByte, QByteArray());
        QCOMPARE(started.size(), 1);
        QVERIFY(m_sim->inLoaderMode());
        QVERIFY(m_host->answers.isEmpty()); // the wake-up bytes are no requests
        QVERIFY(
            until(
                [&] { return m_sim->isIdle() || m_host->received.count(iface::kLoaderReady) > 1; },
                300) == false);
        QCOMPARE(m_host->received, QByteArray(1, iface::kLoaderReady));
    }

    void verdict_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<int>("crcError");
        QTest::addColumn<bool>("corrupt");
        QTest::addColumn<bool>("ok");
        QTest::newRow("correct CRC") << hexFile(12) << 0 << false << true;
        QTest::newRow("one line only") << hexFile(0) << 0 << false << true;
        QTest::newRow("wrong CRC in the header") << hexFile(12) << 0x0100 << false << false;
        QTest::newRow("a byte corrupted on the way") << hexFile(12) << 0 << true << false;
        QTest::newRow("text beginning with a dot, mode 1")
            << (QList<QByteArray>{".347A"} + hexFile(3)) << 0 << false << true;
        QTest::newRow("no end-of-file record: ends after a pause")
            << hexFile(3).mid(0, 3) << 0 << false << true;
    }
    void verdict()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(int, crcError);
        QFETCH(bool, corrupt);
        QFETCH(bool, ok);
        QVERIFY(start(loaderOptions(64, 5, corrupt)));
        QSignalSpy finished(m_sim.get(), &Simulator::loaderFinished);
        QVERIFY(wakeUp());
        const Update update = prepare(lines, static_cast<quint16>(crcError));
        if (lines.first().startsWith('.'))
            QCOMPARE(update.header.left(1), QByteArray("1"));
        m_host->clearReceived();
        Sender sender(*m_host, update.header + update.text, true);
        sender.start();
        QVERIFY(until([&] { return verdictArrived(); }, 5000));
        QVERIFY(sender.done());
        const QByteArray verdict = ok ? iface::kLoaderOk : iface::kLoaderFailed;
        QVERIFY2(m_host->received.endsWith(verdict), m_host->received.constData());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toBool(), ok);

        // Back in normal operation.
        QVERIFY(!m_sim->inLoaderMode());
        m_host->sendFrame(iface::kProbe);
        QVERIFY(until([&] { return !m_host->answers.isEmpty(); }));
        QCOMPARE(m_host->answers, QList<QByteArray>{iface::kProbeReply});
    }

    // The loader holds the sender with XOFF while it processes a full buffer, for as
    // long as it was told.
    void holdsTheSenderWhileTheBufferIsFull()
    {
        const int buffer = 32;
        const int xoffMs = 120;
        QVERIFY(start(loaderOptions(buffer, xoffMs)));
        QVERIFY(wakeUp());
        const Update update = prepare(hexFile(3));
        Sender sender(*m_host, update.header + update.text, true);
        sender.start();
        QVERIFY(until([&] { return verdictArrived(); }, 5000));
        QVERIFY2(m_host->received.endsWith(iface::kLoaderOk), m_host->received.constData());
        QVERIFY2(sender.xoffs >= update.text.size() / buffer - 1,
                 qPrintable(QString::number(sender.xoffs)));
        QCOMPARE(sender.xoffs, m_sim->loaderFlowStops());
        // A byte may be on its way when XOFF goes out, not more.
        QVERIFY2(m_sim->loaderOverrun() <= sender.xoffs,
                 qPrintable(QString::number(m_sim->loaderOverrun())));
        QCOMPARE(sender.holds.size(), sender.xoffs);
        for (qint64 held : sender.holds)
            QVERIFY2(held >= xoffMs - 20, qPrintable(QString::number(held)));
    }

    // A sender that does not stop at XOFF, on the paced line: what comes while the
    // buffer is full is lost, and the CRC no longer fits.
    void senderThatIgnoresXoff()
    {
        Options paced = loaderOptions(16, 20);
        paced.fast = false;
        QVERIFY(start(paced));
        QVERIFY(wakeUp());
        const Update update = prepare(hexFile(40));
        m_host->sendRaw(update.header + update.text);
        QVERIFY(until([&] { return verdictArrived(); }, 15000));
        QVERIFY2(m_host->received.endsWith(iface::kLoaderFailed), m_host->received.constData());
        QVERIFY(m_sim->loaderFlowStops() > 0);
        QVERIFY(m_sim->loaderOverrun() > 0);
        QVERIFY2(m_sim->loaderLost() > 0, qPrintable(QString::number(m_sim->loaderLost())));
    }

    // The same text from a sender that keeps to the line rate and stops at XOFF:
    // nothing is lost.
    void pacedSenderLosesNothing()
    {
        Options paced = loaderOptions(16, 20);
        paced.fast = false;
        QVERIFY(start(paced));
        QVERIFY(wakeUp());
        const Update update = prepare(hexFile(40));
        Sender sender(*m_host, update.header + update.text, true);
        sender.paceAtLineRate = true;
        sender.start();
        QVERIFY(until([&] { return verdictArrived(); }, 10000));
        QVERIFY2(m_host->received.endsWith(iface::kLoaderOk), m_host->received.constData());
        QVERIFY(m_sim->loaderFlowStops() > 0);
        QCOMPARE(m_sim->loaderLost(), 0);
    }

    // With XON/XOFF in the host's terminal the flow-control bytes never reach the
    // program, and its writes do not fail while it is held: its serial driver keeps
    // them until XON, and the loader sees none of them meanwhile.
    void kernelFlowControlOnTheHost()
    {
        const int xoffMs = 150;
        QVERIFY(start(loaderOptions(64, xoffMs), Handshake::XonXoff));
        QVERIFY(wakeUp());
        const Update update = prepare(hexFile(4));
        Sender sender(*m_host, update.header + update.text, false);
        QElapsedTimer timer;
        timer.start();
        sender.start();

        QVERIFY(until([&] { return verdictArrived(); }, 5000));
        QVERIFY2(m_host->received.endsWith(iface::kLoaderOk), m_host->received.constData());
        QCOMPARE(m_host->lastError, QSerialPort::NoError);
        QVERIFY(sender.done());
        QVERIFY(m_sim->loaderFlowStops() >= 2);
        // Each hold kept back what came behind it.
        QVERIFY2(timer.elapsed() >= m_sim->loaderFlowStops() * xoffMs - 20,
                 qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(m_sim->loaderOverrun(), 0);
        QVERIFY(!m_host->received.contains(iface::kXoff));
        QVERIFY(!m_host->received.contains(iface::kXon));
    }

    // After the wake-up bytes, something that is no header: the interface goes back
    // to answering requests.
    void requestInsteadOfAHeader()
    {
        QVERIFY(start(loaderOptions()));
        QVERIFY(wakeUp());
        m_host->sendFrame(iface::kProbe);
        QVERIFY(until([&] { return !m_host->answers.isEmpty(); }));
        QCOMPARE(m_host->answers, QList<QByteArray>{iface::kProbeReply});
        QVERIFY(!m_sim->inLoaderMode());
    }

    // An uploader that gave up half-way and starts again.
    void wokenAgainInTheMiddleOfTheText()
    {
        QVERIFY(start(loaderOptions()));
        QVERIFY(wakeUp());
        const Update update = prepare(hexFile(6));
        m_host->sendRaw(update.header + update.text.left(100));
        m_host->clearReceived();
        QVERIFY(wakeUp());
        Sender sender(*m_host, update.header + update.text, true);
        sender.start();
        QVERIFY(until([&] { return verdictArrived(); }, 5000));
        QVERIFY2(m_host->received.endsWith(iface::kLoaderOk), m_host->received.constData());
    }

    void unplugInTheMiddleOfTheText()
    {
        QVERIFY(start(loaderOptions()));
        QVERIFY(wakeUp());
        const Update update = prepare(hexFile(6));
        m_host->sendRaw(update.header + update.text.left(100));
        QVERIFY(until([&] { return m_sim->bytesReceived() >= kWakeUp.size() + 105; }));
        m_sim->unplug();
        QVERIFY(!m_sim->inLoaderMode());
        QVERIFY(m_sim->plug());
        QVERIFY(openHost(*m_host, 1));
        m_host->sendFrame(iface::kProbe);
        QVERIFY(until([&] { return !m_host->answers.isEmpty(); }));
        QCOMPARE(m_host->answers, QList<QByteArray>{iface::kProbeReply});
    }
};

QTEST_GUILESS_MAIN(TestSimLoader)
#include "tst_sim_loader.moc"
