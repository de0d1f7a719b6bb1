// The real zt-server program, headless, with a fake interface on a pseudo-terminal.
#include "shared/registry.h"
#include "shared/secondclock.h"
#include "shared/serverendpoint.h"
#include "tests/support/procinfo.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace zt;

class TestServerProcess : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    // How far the server's resident size may rise while it takes a flood: its
    // read buffers and one answer line per cut. Without a bound on what it reads
    // at a time it rose by more than 1.5 MiB.
    static constexpr qint64 kMaxGrowthKiB = 512;
    // How long a step may take before the test gives up on it. Only a failing run
    // waits this long; a loaded machine may need many times the usual second.
    static constexpr int kStepMs = 30000;

    std::unique_ptr<QProcess>
    startServer(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        auto server = std::make_unique<QProcess>();
        server->setProcessEnvironment(env);
        server->setProgram(test::binDir() + QStringLiteral("/zt-server"));
        server->setArguments({QStringLiteral("--headless")});
        server->setProcessChannelMode(QProcess::SeparateChannels);
        server->start();
        if (!server->waitForStarted())
            qFatal("zt-server did not start");
        return server;
    }
    std::unique_ptr<QProcess> startSimulator()
    {
        auto sim = std::make_unique<QProcess>();
        sim->setProgram(test::binDir() + QStringLiteral("/zt-sim"));
        sim->setArguments(
            {QStringLiteral("--fast"), QStringLiteral("--port"), QStringLiteral("2")});
        sim->start();
        if (!sim->waitForStarted() || !sim->waitForReadyRead(kStepMs) ||
            !sim->readLine().startsWith("zt-sim ready"))
            qFatal("zt-sim did not come up");
        return sim;
    }
    static bool logged(QProcess &server, QByteArray &log, const char *text)
    {
        log += server.readAllStandardError();
        return log.contains(text);
    }
    // libfaketime, which lets a test step the wall clock of a program it starts.
    static QString fakeTimeLibrary()
    {
        for (const QString &arch : QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs)) {
            const QString path = QStringLiteral("/usr/lib/%1/faketime/libfaketime.so.1").arg(arch);
            if (QFileInfo::exists(path))
                return path;
        }
        return QString();
    }

    // The bytes the system holds for a TCP connection between the two local ports:
    // those received and not yet read by its owner, plus those sent and not yet
    // acknowledged. -1 when there is no such connection.
    static qint64 queuedBytes(quint16 localPort, quint16 remotePort)
    {
        qint64 queued = -1;
        for (const QList<QByteArray> &fields : test::tcpTable()) {
            if (fields.size() < 5 || test::tcpPort(fields[1]) != localPort ||
                test::tcpPort(fields[2]) != remotePort)
                continue;
            const QList<QByteArray> queues = fields[4].split(':');
            queued = std::max<qint64>(queued, 0) + queues.value(0).toLongLong(nullptr, 16) +
                     queues.value(1).toLongLong(nullptr, 16);
        }
        return queued;
    }

private Q_SLOTS:
    void servesAndEndsCleanly()
    {
        m_sandbox.resetSettings();
        test::FakeDevice device(m_sandbox.portDir(), 1);
        device.answer = test::FakeDevice::interface;
        auto server = startServer();
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "running"), kStepMs);

        // It chose a language for the clients that wait for one, and left its folder.
        QCOMPARE(ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"), QString()),
                 QStringLiteral("0"));
        QCOMPARE(QDir(ReadRegValue(QLatin1String(kSuiteKey), QStringLiteral("SP"), QString())),
                 QDir(test::binDir()));
        QVERIFY(isServerRunning());

        QTcpSocket client;
        QVERIFY(test::connectClient(client, 5550));
        QCOMPARE(test::ask(client, "2181A0\r\n"), QByteArray("010405\r\n"));
        QTRY_VERIFY(logged(*server, log, "clients: 1 command"));

        // A second server ends at once and leaves the first alone.
        auto second = startServer();
        QVERIFY(second->waitForFinished(kStepMs));
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(test::ask(client, "2181A0\r\n"), QByteArray("010405\r\n"));

        ::kill(static_cast<pid_t>(server->processId()), SIGTERM);
        QVERIFY(server->waitForFinished(kStepMs));
        QCOMPARE(server->exitStatus(), QProcess::NormalExit);
        QCOMPARE(server->exitCode(), 0);
        QVERIFY(!isServerRunning());
    }

    void endsCleanlyOnASignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void endsCleanlyOnASignal()
    {
        QFETCH(int, signal);
        m_sandbox.resetSettings();
        test::FakeDevice device(m_sandbox.portDir(), 1);
        device.answer = test::FakeDevice::interface;
        auto server = startServer();
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "running"), kStepMs);
        QTcpSocket client;
        QVERIFY(test::connectClient(client, 5550));
        QTRY_VERIFY(logged(*server, log, "clients: 1 command"));

        ::kill(static_cast<pid_t>(server->processId()), signal);
        QVERIFY(server->waitForFinished(kStepMs));
        QCOMPARE(server->exitStatus(), QProcess::NormalExit);
        QCOMPARE(server->exitCode(), 0);
        QVERIFY(logged(*server, log, "stopped"));
        QVERIFY(!isServerRunning());
        QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);

        // Each line of the log: local date and time, then the program.
        static const QRegularExpression stamped(
            QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d zt-server: \S)"));
        const QList<QByteArray> lines = log.trimmed().split('\n');
        QVERIFY(lines.size() >= 4);
        for (const QByteArray &line : lines)
            QVERIFY2(stamped.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    }

    // zt-server --headless 2>&1 | tee log, and tee ends; or a server started by a
    // client that has ended inherits its standard error.
    void survivesItsLogReaderGoingAway()
    {
        m_sandbox.resetSettings();
        test::FakeDevice device(m_sandbox.portDir(), 1);
        device.answer = test::FakeDevice::interface;
        int logPipe[2];
        QVERIFY(::pipe2(logPipe, O_CLOEXEC) == 0);
        QProcess server;
        server.setProgram(test::binDir() + QStringLiteral("/zt-server"));
        server.setArguments({QStringLiteral("--headless")});
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const int logWriteEnd = logPipe[1];
        server.setChildProcessModifier([logWriteEnd] { ::dup2(logWriteEnd, STDERR_FILENO); });
        server.start();
        QVERIFY(server.waitForStarted());
        ::close(logPipe[1]);

        QByteArray log;
        QSocketNotifier reader(logPipe[0], QSocketNotifier::Read);
        connect(&reader, &QSocketNotifier::activated, this, [&] {
            char buffer[4096];
            const auto n = ::read(logPipe[0], buffer, sizeof buffer);
            if (n > 0)
                log.append(buffer, n);
            else
                reader.setEnabled(false);
        });
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("running"), kStepMs);
        reader.setEnabled(false);
        ::close(logPipe[0]); // the reader goes away

        // Every client that comes and goes makes a log line nobody can read.
        for (int round = 0; round < 3; ++round) {
            QTcpSocket client;
            QVERIFY(test::connectClient(client, 5550));
            QCOMPARE(test::ask(client, "2181A0\r\n"), QByteArray("010405\r\n"));
            client.disconnectFromHost();
            QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
        }
        QCOMPARE(server.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
        QVERIFY(server.waitForFinished(kStepMs));
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.exitCode(), 0);
    }

    // Several servers started together: exactly one serves, the others end at
    // once. Repeated, as two starts only rarely meet in the same instant.
    void exactlyOneOfSeveralSimultaneousStartsServes()
    {
        m_sandbox.resetSettings();
        test::FakeDevice device(m_sandbox.portDir(), 1);
        device.answer = test::FakeDevice::interface;
        constexpr int kServers = 6;
        constexpr int kRounds = 5;
        for (int round = 0; round < kRounds; ++round) {
            std::vector<std::unique_ptr<QProcess>> servers;
            for (int i = 0; i < kServers; ++i) {
                servers.push_back(std::make_unique<QProcess>());
                servers.back()->setProgram(test::binDir() + QStringLiteral("/zt-server"));
                servers.back()->setArguments({QStringLiteral("--headless")});
            }
            for (auto &server : servers)
                server->start();
            for (auto &server : servers)
                QVERIFY(server->waitForStarted());
            auto ended = [&servers] {
                return std::count_if(servers.begin(), servers.end(), [](const auto &server) {
                    return server->state() == QProcess::NotRunning;
                });
            };
            QTRY_COMPARE_WITH_TIMEOUT(ended(), kServers - 1, 20000);
            QProcess *survivor = nullptr;
            for (auto &server : servers) {
                if (server->state() != QProcess::NotRunning) {
                    survivor = server.get();
                    continue;
                }
                QCOMPARE(server->exitStatus(), QProcess::NormalExit);
                QCOMPARE(server->exitCode(), 0);
                QVERIFY(
                    server->readAllStandardError().contains("another server is already running"));
            }
            QVERIFY(survivor);
            QByteArray log;
            QTRY_VERIFY_WITH_TIMEOUT(logged(*survivor, log, "running"), kStepMs);
            QVERIFY(isServerRunning());
            QTcpSocket client;
            QVERIFY(test::connectClient(client, 5550));
            QCOMPARE(test::ask(client, "2181A0\r\n"), QByteArray("010405\r\n"));
            QCOMPARE(ended(), kServers - 1);
            survivor->terminate();
            QVERIFY(survivor->waitForFinished(kStepMs));
            QVERIFY(!isServerRunning());
        }
    }

    // A client that sends 4 MiB without a line end. The server reads a bounded
    // amount at a time; the rest waits in TCP, so the server does not grow.
    void aFloodIsHeldBackByTcpNotByMemory()
    {
        m_sandbox.resetSettings();
        test::FakeDevice device(m_sandbox.portDir(), 1);
        device.answer = test::FakeDevice::interface;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer holds freed memory back to catch late uses; the
        // resident size would then count every buffer the server ever freed.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) +
                       QStringLiteral(":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"));
#endif
        auto server = startServer(env);
        const qint64 pid = server->processId();
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "running"), kStepMs);

        QTcpSocket client;
        qint64 answered = 0; // its "6180E1" lines are read as they come
        connect(&client, &QTcpSocket::readyRead, this,
                [&] { answered += client.readAll().count('\n'); });
        QVERIFY(test::connectClient(client, 5550));
        auto flood = [&](qint64 bytes) {
            client.write(QByteArray(bytes, '1'));
            // Sent, and taken from the system by the server: nothing queued either way.
            return QTest::qWaitFor(
                [&] {
                    return client.bytesToWrite() == 0 &&
                           queuedBytes(client.localPort(), client.peerPort()) == 0 &&
                           queuedBytes(client.peerPort(), client.localPort()) == 0;
                },
                60000);
        };
        // Once, for whatever the server allocates on first use.
        QVERIFY(flood(256 * 1024));
        QVERIFY(answered > 0);

        const qint64 before = test::statusKiB(pid, "VmRSS");
        QVERIFY(before > 0);
        QVERIFY(test::resetPeakResident(pid));
        QVERIFY(flood(4 * 1024 * 1024));
        const qint64 peak = test::statusKiB(pid, "VmHWM");
        qInfo("resident %lld KiB before the flood, at most %lld KiB during it", before, peak);
        QVERIFY2(peak - before < kMaxGrowthKiB, qPrintable(QString::number(peak - before)));

        // The server still serves, the flooding client included.
        QTcpSocket other;
        QVERIFY(test::connectClient(other, 5550));
        QCOMPARE(test::ask(other, "2181A0\r\n"), QByteArray("010405\r\n"));
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
        server->terminate();
        QVERIFY(server->waitForFinished(kStepMs));
    }

    // Another program holds the command port when the server starts: the log says
    // so, and the server listens there as soon as the port is free.
    void aTakenCommandPortIsTriedAgain()
    {
        m_sandbox.resetSettings();
        test::FakeDevice device(m_sandbox.portDir(), 1);
        device.answer = test::FakeDevice::interface;
        auto holder = std::make_unique<QTcpServer>();
        QVERIFY(holder->listen(QHostAddress::Any, 5550));
        auto server = startServer();
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "running"), kStepMs);
        QVERIFY2(log.contains("cannot listen on command port 5550: "), log.constData());
        QVERIFY2(log.contains("broadcast port 5551)"), log.constData());
        QVERIFY2(!log.contains("command port 0"), log.constData());

        holder.reset();
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "listening on command port 5550"), kStepMs);
        QTcpSocket client;
        QVERIFY(test::connectClient(client, 5550));
        QCOMPARE(test::ask(client, "2181A0\r\n"), QByteArray("010405\r\n"));
        server->terminate();
        QVERIFY(server->waitForFinished(kStepMs));
    }

    // The device answers a request only after its 010100, then the next ones at
    // once: every client still gets the answer to its own request.
    void aLateAnswerReachesNobody()
    {
        m_sandbox.resetSettings();
        test::FakeDevice device(m_sandbox.portDir(), 1);
        device.answer = test::FakeDevice::interface;
        auto server = startServer();
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "running"), kStepMs);
        QTcpSocket a, b, listener;
        QVERIFY(test::connectClient(a, 5550) && test::connectClient(b, 5550) && test::connectClient(listener, 5551));
        QTRY_VERIFY(logged(*server, log, "clients: 2 command, 1 broadcast"));

        const QByteArray status = test::hex("212405");
        bool late = true;
        device.answer = [&](const QByteArray &m) {
            if (m == status)
                return std::exchange(late, false) ? QByteArray() : test::hex("FFFE62220040");
            return test::FakeDevice::interface(m);
        };
        QCOMPARE(test::ask(a, "212405\r\n"), QByteArray("010100\r\n"));
        // The late answer, then a broadcast: when the broadcast is out, the server
        // has read the late answer too.
        device.pty.write(test::hex("FFFE62220040FFFD610061"));
        QByteArray broadcasts;
        QTRY_COMPARE(broadcasts += listener.readAll(), QByteArray("610061\r\n"));

        QCOMPARE(test::ask(b, "2181A0\r\n"), QByteArray("010405\r\n"));
        QCOMPARE(test::ask(a, "212405\r\n"), QByteArray("62220040\r\n"));
        QCOMPARE(test::ask(b, "2181A0\r\n"), QByteArray("010405\r\n"));
        server->terminate();
        QVERIFY(server->waitForFinished(kStepMs));
    }

    // A wall clock stepped back or forward by an hour (NTP on a machine without a
    // real-time clock) neither stalls a time-out nor ends an idle limit.
    void wallClockStepsChangeNoTimeOut()
    {
        const QString library = fakeTimeLibrary();
        if (library.isEmpty())
            QSKIP("libfaketime is missing (scripts/install-deps.sh installs it)");
        m_sandbox.resetSettings();
        const QString offset = m_sandbox.writeFile(QStringLiteral("faketime"), "+0\n");
        test::FakeDevice device(m_sandbox.portDir(), 1);
        device.answer = [](const QByteArray &m) {
            return m == iface::kProbe ? test::FakeDevice::interface(m) : QByteArray();
        };
        QProcess server;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), library);
        env.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), offset);
        env.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
        env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        server.setProcessEnvironment(env);
        server.start(test::binDir() + QStringLiteral("/zt-server"), {QStringLiteral("--headless")});
        QVERIFY(server.waitForStarted());
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(logged(server, log, "running"), kStepMs);
        QTcpSocket client;
        QVERIFY(test::connectClient(client, 5550));
        QTRY_VERIFY(logged(server, log, "clients: 1 command"));

        // Back by an hour while a request waits for its answer.
        QByteArray answer;
        client.write("212405\r\n");
        QTRY_COMPARE(device.requests.size(), 2);
        m_sandbox.writeFile(QStringLiteral("faketime"), "-3600\n");
        QTRY_COMPARE_WITH_TIMEOUT(answer += client.readAll(), QByteArray("010100\r\n"), kStepMs);

        // Forward by an hour: the client was not idle for 60 s. Its next request
        // times out after a change of the second, when the idle check has run too.
        m_sandbox.writeFile(QStringLiteral("faketime"), "+3600\n");
        QCOMPARE(test::ask(client, "212405\r\n"), QByteArray("010100\r\n"));
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
        QVERIFY(!log.contains("clients: 0 command"));
        server.terminate();
        QVERIFY(server.waitForFinished(kStepMs));
    }

    // Ending the server while a client programs on the service track: the
    // "2181A0" that ends programming mode reaches the interface first.
    void endingInProgrammingModeSendsTheResume()
    {
        m_sandbox.resetSettings();
        test::FakeDevice device(m_sandbox.portDir(), 1);
        device.answer = test::FakeDevice::interface;
        auto server = startServer();
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "running"), kStepMs);
        QTcpSocket client;
        QVERIFY(test::connectClient(client, 5550));
        QCOMPARE(test::ask(client, "22110033\r\n"), QByteArray("010405\r\n"));
        QTRY_VERIFY(logged(*server, log, "programming mode on"));

        ::kill(static_cast<pid_t>(server->processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(device.requests.contains(iface::kResume), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            logged(*server, log, "2181A0 sent to the interface before closing the port"), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(server->state(), QProcess::NotRunning, kStepMs);
        QCOMPARE(server->exitCode(), 0);
        QVERIFY(log.indexOf("programming mode off") < log.indexOf("2181A0 sent"));
    }

    // A serial port that exists but may not be opened is named once, with the
    // way out; it does not look like a missing port.
    void aPortWithoutPermissionIsExplainedOnce()
    {
        m_sandbox.resetSettings();
        test::FakeDevice denied(m_sandbox.portDir(), 3);
        denied.answer = test::FakeDevice::interface;
        QVERIFY(::chmod(QFile::encodeName(denied.pty.slavePath()).constData(), 0) == 0);
        QProcess server;
        QStringList args = {test::binDir() + QStringLiteral("/zt-server"),
                            QStringLiteral("--headless")};
        if (::geteuid() == 0) // root opens anything: meet the permissions as a user does
            args = QStringList{QStringLiteral("--bounding-set=-dac_override,-dac_read_search"),
                               QStringLiteral("--inh-caps=-dac_override,-dac_read_search"),
                               QStringLiteral("--")} +
                   args;
        server.start(::geteuid() == 0 ? QStringLiteral("setpriv") : args.takeFirst(), args);
        QVERIFY(server.waitForStarted());
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(logged(server, log, "no interface ZT-USB found"), kStepMs);
        const QByteArray line = "port 3 (" + QFile::encodeName(denied.pty.slavePath()) +
                                ") exists but may not be opened: permission denied; add this "
                                "user to the group 'dialout'";
        QVERIFY2(log.contains(line), log.constData());
        QVERIFY(denied.requests.isEmpty());

        // The next search passes port 3 again before it finds port 5.
        test::FakeDevice device(m_sandbox.portDir(), 5);
        device.answer = test::FakeDevice::interface;
        QTRY_VERIFY_WITH_TIMEOUT(logged(server, log, "interface found on port 5"), kStepMs);
        QCOMPARE(log.count("permission denied"), 1);
        server.terminate();
        QVERIFY(server.waitForFinished(kStepMs));
    }

    void withoutADisplayItServesHeadless()
    {
        m_sandbox.resetSettings();
        test::FakeDevice device(m_sandbox.portDir(), 1);
        device.answer = test::FakeDevice::interface;
        QProcess server;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        server.setProcessEnvironment(env);
        server.start(test::binDir() + QStringLiteral("/zt-server"),
                     {QStringLiteral("--minimized")});
        QVERIFY(server.waitForStarted());
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(logged(server, log, "running"), kStepMs);
        QVERIFY(log.contains("no display"));
        server.terminate();
        QVERIFY(server.waitForFinished(kStepMs));
    }

    void searchesUntilAnInterfaceIsThere()
    {
        m_sandbox.resetSettings();
        auto server = startServer();
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "no interface ZT-USB found"), kStepMs);
        test::FakeDevice device(m_sandbox.portDir(), 7);
        device.answer = test::FakeDevice::interface;
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface found on port 7"), kStepMs);

        device.pty.close();
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface lost"), kStepMs);
        QVERIFY(device.pty.open(m_sandbox.portDir(), 7));
        log.clear();
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface found on port 7"), kStepMs);
        server->terminate();
        QVERIFY(server->waitForFinished(kStepMs));
    }

    // The endpoint tells the uploader whether the server holds a serial port, and which.
    void endpointSaysWhichPortItHolds()
    {
        m_sandbox.resetSettings();
        auto server = startServer();
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "no interface ZT-USB found"), kStepMs);
        test::FakeDevice device(m_sandbox.portDir(), 4);
        device.answer = test::FakeDevice::interface;
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface found on port 4"), kStepMs);
        SystemSecondClock clock;
        ServerQuery query = QCoro::waitFor(queryServer(&clock, 5));
        QVERIFY(query.running);
        QVERIFY(query.status);
        QCOMPARE(query.status->use, ServerPortStatus::Use::Open);
        QCOMPARE(query.status->port, 4);

        // Interface gone: the server searches the ports again, so it still holds them.
        device.pty.close();
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface lost"), kStepMs);
        query = QCoro::waitFor(queryServer(&clock, 5));
        QVERIFY(query.status);
        QCOMPARE(query.status->use, ServerPortStatus::Use::Searching);

        server->terminate();
        QVERIFY(server->waitForFinished(kStepMs));
        QVERIFY(!QCoro::waitFor(queryServer(&clock, 5)).running);
    }

    void unplugAndPlugTheSimulator()
    {
        m_sandbox.resetSettings();
        auto sim = startSimulator();
        auto server = startServer();
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface found on port 2"), kStepMs);
        QTcpSocket client;
        QVERIFY(test::connectClient(client, 5550));
        // One request, its answer line; woken by the data itself, so that the timing
        // below measures the server.
        auto ask = [&](const char *line) { return test::ask(client, line, 4000); };
        QVERIFY(ask("212100\r\n").startsWith("6321"));

        sim->write("unplug\n");
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface lost"), kStepMs);
        QCOMPARE(ask("212100\r\n"), QByteArray("010100\r\n"));

        log.clear();
        sim->write("plug\n");
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface found on port 2"), kStepMs);
        QVERIFY(ask("F0F0\r\n").startsWith("02"));
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);

        // What the relay adds to the serial exchange stays small.
        QElapsedTimer timer;
        timer.start();
        constexpr int kRounds = 200;
        for (int i = 0; i < kRounds; ++i)
            QCOMPARE(ask("E412000310E5\r\n"), QByteArray("010405\r\n"));
        const double perRequest = double(timer.elapsed()) / kRounds;
        qInfo("%.2f ms per request through server and simulator", perRequest);
        QVERIFY2(perRequest < 5.0, qPrintable(QString::number(perRequest)));

        server->terminate();
        sim->terminate();
        QVERIFY(server->waitForFinished(kStepMs) && sim->waitForFinished(kStepMs));
    }
};

QTEST_GUILESS_MAIN(TestServerProcess)
#include "tst_serverprocess.moc"
