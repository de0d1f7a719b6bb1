// The zt-sim program as the suite's other programs and scripts meet it: started with
// options, found through its port link, commanded on stdin, ended by a signal.
#include "shared/crc16.h"
#include "shared/interfacetable.h"
#include "sim/hostport.h"
#include "tests/support/testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>

using namespace zt;
using namespace zt::sim;

namespace {

// Drives the zt-sim binary end to end: SimProcess starts it through QProcess and collects
// everything it prints, a HostPort opens the pty that its port link points to, and the tests send
// frames and compare the answers. Frames are built by msg, which appends an XOR check byte over
// the hex bytes given. The usual order is to start the process, wait for its first output line,
// open the host port, then send requests or console commands. Each test ends by checking that the
// process exits normally and removes its link, that it refuses bad options, or that loader and
// verbose options take effect.
QByteArray msg(const char *hexWithoutCheck)
{
    // The input holds no check byte; XOR-ing every byte gives it, so "2110" gives 0x21 ^ 0x10 =
    // 0x31 and the frame 21 10 31.
    QByteArray bytes = QByteArray::fromHex(hexWithoutCheck);
    quint8 x = 0;
    for (char c : bytes)
        x ^= static_cast<quint8>(c);
    return bytes.append(static_cast<char>(x));
}

// QSerialPort locks a device by its name (LCK..pts_N). When tests run in parallel, a
// QSerialPort in another process may for a moment still hold the lock of a pty number
// that has just been handed to this simulator; the open succeeds once it lets go.
bool openHost(HostPort &host, int port, Handshake handshake = Handshake::None)
{
    // qWaitFor calls open again and again while processing events, and gives up with false after 5
    // seconds.
    return QTest::qWaitFor([&] { return host.open(port, handshake); }, 5000);
}

// A running zt-sim and what it has printed.
class SimProcess : public QObject
{
public:
    // Its stdout and stderr are drained into out and err only while an event loop runs, so callers
    // must wait through until, printed or ended rather than block.
    QProcess process;
    // Holds all stdout since start and is never cleared, so checks on it also match text printed
    // earlier.
    QByteArray out;
    QByteArray err;

    SimProcess()
    {
        connect(&process, &QProcess::readyReadStandardOutput, this,
                [this] { out += process.readAllStandardOutput(); });
        connect(&process, &QProcess::readyReadStandardError, this,
                [this] { err += process.readAllStandardError(); });
    }
    // Ends it the way a user does, so that it removes its link.
    ~SimProcess() override
    {
        // A process that has already exited, or one that failed to start, needs no signal.
        if (process.state() == QProcess::NotRunning)
            return;
        // terminate sends SIGTERM. kill follows only if that does not end it within 5 seconds, so
        // a hung simulator cannot hold up the suite.
        process.terminate();
        if (!QSignalSpy(&process, &QProcess::finished).wait(5000)) {
            process.kill();
            QSignalSpy(&process, &QProcess::finished).wait(5000);
        }
    }

    void start(const QStringList &args)
    {
        process.start(test::binDir() + QLatin1String("/zt-sim"), args);
    }

    // Runs the event loop until `done` holds or the time is up, waking on output.
    bool until(const std::function<bool()> &done, int timeoutMs = 5000)
    {
        QSignalSpy output(&process, &QProcess::readyReadStandardOutput);
        QSignalSpy errors(&process, &QProcess::readyReadStandardError);
        QSignalSpy finished(&process, &QProcess::finished);
        const QDeadlineTimer deadline(timeoutMs);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            // Each wait lasts at most 50 ms, so done is checked again even if nothing arrives on
            // stdout. Waiting also runs the event loop, which keeps err filling too.
            output.wait(std::min<int>(50, int(deadline.remainingTime())));
        }
        return true;
    }

    bool printed(const char *text)
    {
        // Because out is cumulative, printed("\n") becomes true as soon as the first whole line is
        // there.
        return until([&] { return out.contains(text); });
    }

    bool ended()
    {
        // If the process is still running, this waits up to 5 seconds for finished. It returns
        // false if the process does not end in that time.
        return process.state() == QProcess::NotRunning ||
               QSignalSpy(&process, &QProcess::finished).wait(5000);
    }

    // The simulator reads commands from stdin one line at a time, so each one needs the trailing
    // newline.
    void command(const char *line) { process.write(QByteArray(line) + '\n'); }
};

} // namespace

class TestSimProgram : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;

    // Wakes on each arrived signal from the host port. On timeout, or when no frame arrives before
    // the deadline, done is checked one last time, so a condition met at the last moment still
    // counts.
    bool until(HostPort &host, const std::function<bool()> &done, int timeoutMs = 3000)
    {
        QSignalSpy arrivals(&host, &HostPort::arrived);
        const QDeadlineTimer deadline(timeoutMs);
        while (!done())
            if (deadline.hasExpired() || !arrivals.wait(int(deadline.remainingTime())))
                return done();
        return true;
    }

    QByteArray ask(HostPort &host, const QByteArray &message)
    {
        // Remembering the count lets ask return the first answer to this request, even if earlier
        // answers are still in the list.
        const qsizetype before = host.answers.size();
        host.sendFrame(message);
        // An empty result on timeout makes the caller's QCOMPARE fail and show the mismatch.
        return until(host, [&] { return host.answers.size() > before; }) ? host.answers.at(before)
                                                                         : QByteArray();
    }

private Q_SLOTS:
    // The ready line, the port link, requests, console commands, a pulled cable and a
    // plugged one, and the end by SIGTERM.
    void aSessionWithTheProgram()
    {
        SimProcess sim;
        sim.start({QStringLiteral("--fast"), QStringLiteral("--port"), QStringLiteral("5"),
                   QStringLiteral("--service-ms"), QStringLiteral("5")});
        // Waiting for the first newline means the ready line is complete. The regex is anchored at
        // both ends, so that line must also be the only output so far.
        QVERIFY(sim.printed("\n"));
        const auto ready =
            QRegularExpression(QStringLiteral("^zt-sim ready: port 5 at (/dev/pts/\\d+)\\n$"))
                .match(QString::fromLocal8Bit(sim.out));
        QVERIFY2(ready.hasMatch(), sim.out.constData());
        const QString link = QDir(m_sandbox.portDir()).filePath(QStringLiteral("port5"));
        // The link named port5 in the sandbox's port directory must point at exactly the pty named
        // in the ready line.
        QCOMPARE(QFile::symLinkTarget(link), ready.captured(1));

        HostPort host;
        QVERIFY(openHost(host, 5));
        // Each ask sends one request and takes the next answer. These pairs show that the
        // simulator answers on the pty after the link has been followed.
        QCOMPARE(ask(host, iface::kProbe), iface::kProbeReply);
        QCOMPARE(ask(host, msg("E3000003")).toHex(), msg("E402801000").toHex());
        QCOMPARE(ask(host, msg("22181D")), iface::kAck);
        QCOMPARE(ask(host, msg("2110")).toHex(), msg("63141D36").toHex());

        // Switching the power off from the console must reach both ends: a broadcast to the host
        // and a line on stdout.
        sim.command("off");
        QVERIFY(until(host, [&] { return !host.broadcasts.isEmpty(); }));
        QCOMPARE(host.broadcasts.first(), iface::kPowerOffBroadcast);
        QVERIFY(sim.printed("track power off\n"));

        sim.command("status");
        QVERIFY(sim.printed("traffic:"));
        // These lines are checked only after "traffic:" has arrived, so they must be printed no
        // later than it.
        QVERIFY2(sim.out.contains("status 09 (power off), programming mode on"),
                 sim.out.constData());
        QVERIFY(sim.out.contains("1234: 28 steps, forward, step 0/28"));

        sim.command("unplug");
        // Unplugging must drop the host's connection and remove the link. Plugging in again puts
        // the link back, and the same HostPort can reopen it.
        QVERIFY(until(host, [&] { return host.lost; }));
        QVERIFY(!QFile::exists(link));
        sim.command("plug");
        QVERIFY(sim.printed("plugged in: port 5 at /dev/pts/"));
        QVERIFY(QFile::exists(link));
        QVERIFY(openHost(host, 5));
        QCOMPARE(ask(host, iface::kProbe), iface::kProbeReply);

        // SIGTERM is the normal way to end the simulator: it must exit with code 0 and remove its
        // link.
        sim.process.terminate();
        QVERIFY(sim.ended());
        QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.process.exitCode(), 0);
        QVERIFY(!QFile::exists(link));
    }

    void ending_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("quit on stdin") << "quit";
        QTest::newRow("SIGINT") << "SIGINT";
        QTest::newRow("SIGTERM after stdin has closed") << "stdin closed";
    }
    void ending()
    {
        QFETCH(QString, how);
        // A directory other than the sandbox's port directory, passed with --port-dir, so the link
        // must appear there and nowhere else.
        const QString dir = m_sandbox.path(QStringLiteral("elsewhere"));
        SimProcess sim;
        sim.start(
            {QStringLiteral("--port-dir"), dir, QStringLiteral("--port"), QStringLiteral("2")});
        QVERIFY(sim.printed("zt-sim ready: port 2 at /dev/pts/"));
        const QString link = dir + QLatin1String("/port2");
        QVERIFY(QFile::exists(link));
        QVERIFY(!QFile::exists(m_sandbox.portDir() + QLatin1String("/port2")));

        if (how == QLatin1String("quit")) {
            sim.command("quit");
        } else if (how == QLatin1String("SIGINT")) {
            ::kill(static_cast<pid_t>(sim.process.processId()), SIGINT);
        } else {
            // Run in the background: stdin ends, the simulator goes on serving.
            sim.process.closeWriteChannel();
            HostPort host;
            // HostPort finds ports through $ZT_PORT_DIR, so it cannot see this link until the
            // variable is pointed at dir.
            QVERIFY(!host.open(2)); // not in $ZT_PORT_DIR, but in its own directory
            qputenv("ZT_PORT_DIR", dir.toLocal8Bit());
            const bool opened = openHost(host, 2);
            // The variable is restored before QVERIFY can return from the test, so a failed open
            // cannot leave later tests looking in the wrong directory.
            qputenv("ZT_PORT_DIR", m_sandbox.portDir().toLocal8Bit());
            QVERIFY(opened);
            QCOMPARE(ask(host, iface::kProbe), iface::kProbeReply);
            sim.process.terminate();
        }
        // Each of the three endings must give a normal exit with code 0 and remove the link from
        // --port-dir.
        QVERIFY(sim.ended());
        QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.process.exitCode(), 0);
        QVERIFY(!QFile::exists(link));
    }

    void layoutFile()
    {
        const QString path = m_sandbox.path(QStringLiteral("layout.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"locomotives": [{"address": 42, "steps": 128, "speed": 9, "functions": [1]}],
                       "interface": {"busId": 12}})");
        file.close();
        SimProcess sim;
        // No --port is given, so the host below opens port 1.
        sim.start({QStringLiteral("--fast"), QStringLiteral("--state"), path});
        QVERIFY(sim.printed("\n"));
        HostPort host;
        QVERIFY(openHost(host, 1));
        // These answers must reflect the locomotive and bus ID written in the file above.
        QCOMPARE(ask(host, msg("E300002A")).toHex(), msg("E4048A0100").toHex());
        QCOMPARE(ask(host, msg("F201FF")).toHex(), msg("F2010C").toHex());
        QCOMPARE(ask(host, msg("E300004E")).toHex(),
                 msg("E402800000").toHex()); // not the built-in layout
    }

    void refusesToStart_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("bad layout file")
            << QStringList{"--state", "BAD"} << "state file BAD: line 1";
        QTest::newRow("missing layout file")
            << QStringList{"--state", "MISSING"} << "state file MISSING";
        QTest::newRow("port 0") << QStringList{"--port", "0"}
                                << "--port must be a number from 1 to 30";
        QTest::newRow("port 31") << QStringList{"--port", "31"} << "--port";
        QTest::newRow("service time as text")
            << QStringList{"--service-ms", "soon"} << "--service-ms";
        QTest::newRow("empty loader buffer")
            << QStringList{"--loader-buffer", "0"} << "--loader-buffer";
        QTest::newRow("stray argument") << QStringList{"now"} << "unexpected argument";
    }
    void refusesToStart()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        // The bad file holds broken JSON. The missing file is never created.
        const QString bad = m_sandbox.path(QStringLiteral("bad.json"));
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{ nonsense");
        file.close();
        const QString missing = m_sandbox.path(QStringLiteral("missing.json"));
        args.replaceInStrings(QStringLiteral("BAD"), bad);
        args.replaceInStrings(QStringLiteral("MISSING"), missing);
        message.replace(QStringLiteral("BAD"), bad).replace(QStringLiteral("MISSING"), missing);

        // Links of other runs may dangle there; none must come from this one.
        const auto links = [this] {
            return QDir(m_sandbox.portDir())
                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        };
        // The listing includes broken symlinks (QDir::System), so the comparison afterwards
        // catches any link this run creates, even one that already dangles.
        const QStringList before = links();
        SimProcess sim;
        sim.start(args);
        QVERIFY(sim.ended());
        QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
        // A refusal is a normal exit with a nonzero code. The reason goes to stderr, and stdout
        // stays empty because no ready line is printed.
        QVERIFY(sim.process.exitCode() != 0);
        QVERIFY2(QString::fromLocal8Bit(sim.err).contains(message), sim.err.constData());
        QVERIFY(sim.out.isEmpty());
        QCOMPARE(links(), before);
    }

    // The loader options reach the loader: a small buffer gives XOFF, and a
    // corrupted byte gives "$NO".
    void loaderOptions()
    {
        SimProcess sim;
        sim.start({QStringLiteral("--fast"), QStringLiteral("--loader-buffer"),
                   QStringLiteral("16"), QStringLiteral("--loader-xoff-ms"), QStringLiteral("30"),
                   QStringLiteral("--loader-corrupt")});
        QVERIFY(sim.printed("\n"));
        HostPort host;
        QVERIFY(openHost(host, 1));
        // The wake bytes must come before the loader announces it is ready. Data sent earlier
        // would not be taken as a loader transfer.
        host.sendRaw(QByteArray(iface::kLoaderWakeCount, iface::kLoaderWakeByte));
        QVERIFY(until(host, [&] { return host.received.contains(iface::kLoaderReady); }));
        const QByteArray text = ":0400000001020304F2\r\n:00000001FF\r\n";
        const QByteArray header =
            "0" +
            QByteArray::number(Crc16::of(text.chopped(1)), 16).toUpper().rightJustified(4, '0');
        host.sendRaw(header + text);
        // Five seconds are allowed because the 16-byte buffer forces XOFF pauses of 30 ms while
        // the text arrives.
        QVERIFY(until(
            host, [&] { return host.received.contains(iface::kLoaderFailed); }, 5000));
        // XOFF shows that the small buffer took effect. The "$NO" without any OK shows that
        // --loader-corrupt did.
        QVERIFY(host.received.contains(iface::kXoff));
        QVERIFY(!host.received.contains(iface::kLoaderOk));
    }

    void verboseTraffic()
    {
        SimProcess sim;
        sim.start({QStringLiteral("--fast"), QStringLiteral("--verbose")});
        QVERIFY(sim.printed("\n"));
        HostPort host;
        QVERIFY(openHost(host, 1));
        QCOMPARE(ask(host, iface::kProbe), iface::kProbeReply);
        // With --verbose, each request and its answer appear on stderr as hex.
        QVERIFY(sim.until([&] { return sim.err.contains("request F20203F3 answer 6182E3"); }));
        QCOMPARE(sim.out.count('\n'), 1); // traffic goes to stderr only
    }
};

QTEST_GUILESS_MAIN(TestSimProgram)
#include "tst_sim_program.moc"
