// The real zt-server program, headless, with a fake interface on a pseudo-terminal.
#include "registry.h"
#include "serverendpoint.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace zt;

class TestServerProcess : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;

    std::unique_ptr<QProcess> startServer()
    {
        auto server = std::make_unique<QProcess>();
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
        sim->setArguments({QStringLiteral("--fast"), QStringLiteral("--port"), QStringLiteral("2")});
        sim->start();
        if (!sim->waitForStarted() || !sim->waitForReadyRead(5000)
            || !sim->readLine().startsWith("zt-sim ready"))
            qFatal("zt-sim did not come up");
        return sim;
    }
    static bool logged(QProcess &server, QByteArray &log, const char *text)
    {
        log += server.readAllStandardError();
        return log.contains(text);
    }
    // Sends one line and returns the answer line, or what came with "(no answer)".
    static QByteArray ask(QTcpSocket &client, const char *line, int timeoutMs = 5000)
    {
        QByteArray answer;
        client.write(line);
        QSignalSpy arrived(&client, &QTcpSocket::readyRead);
        while (!(answer += client.readAll()).endsWith("\r\n"))
            if (!arrived.wait(timeoutMs))
                return answer + "(no answer)";
        return answer;
    }
    static bool connectClient(QTcpSocket &client, quint16 port)
    {
        client.connectToHost(QHostAddress::LocalHost, port);
        return client.waitForConnected(3000);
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

private Q_SLOTS:
    void servesAndEndsCleanly()
    {
        m_sandbox.resetSettings();
        test::FakeDevice device(m_sandbox.portDir(), 1);
        device.answer = test::FakeDevice::interface;
        auto server = startServer();
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "running"), 5000);

        // It chose a language for the clients that wait for one, and left its folder.
        QCOMPARE(ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"), QString()),
                 QStringLiteral("0"));
        QCOMPARE(QDir(ReadRegValue(QLatin1String(kSuiteKey), QStringLiteral("SP"), QString())),
                 QDir(test::binDir()));
        QVERIFY(isServerRunning());

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, 5550);
        QVERIFY(client.waitForConnected(3000));
        QByteArray answers;
        client.write("2181A0\r\n");
        QTRY_COMPARE(answers += client.readAll(), QByteArray("010405\r\n"));
        QTRY_VERIFY(logged(*server, log, "clients: 1 command"));

        // A second server ends at once and leaves the first alone.
        auto second = startServer();
        QVERIFY(second->waitForFinished(5000));
        QCOMPARE(second->exitCode(), 0);
        client.write("2181A0\r\n");
        QTRY_COMPARE(answers += client.readAll(), QByteArray("010405\r\n010405\r\n"));

        ::kill(static_cast<pid_t>(server->processId()), SIGTERM);
        QVERIFY(server->waitForFinished(5000));
        QCOMPARE(server->exitStatus(), QProcess::NormalExit);
        QCOMPARE(server->exitCode(), 0);
        QVERIFY(!isServerRunning());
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
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "running"), 5000);
        QTcpSocket a, b, listener;
        QVERIFY(connectClient(a, 5550) && connectClient(b, 5550) && connectClient(listener, 5551));
        QTRY_VERIFY(logged(*server, log, "clients: 2 command, 1 broadcast"));

        const QByteArray status = test::hex("212405");
        bool late = true;
        device.answer = [&](const QByteArray &m) {
            if (m == status)
                return std::exchange(late, false) ? QByteArray() : test::hex("FFFE62220040");
            return test::FakeDevice::interface(m);
        };
        QCOMPARE(ask(a, "212405\r\n"), QByteArray("010100\r\n"));
        // The late answer, then a broadcast: when the broadcast is out, the server
        // has read the late answer too.
        device.pty.write(test::hex("FFFE62220040FFFD610061"));
        QByteArray broadcasts;
        QTRY_COMPARE(broadcasts += listener.readAll(), QByteArray("610061\r\n"));

        QCOMPARE(ask(b, "2181A0\r\n"), QByteArray("010405\r\n"));
        QCOMPARE(ask(a, "212405\r\n"), QByteArray("62220040\r\n"));
        QCOMPARE(ask(b, "2181A0\r\n"), QByteArray("010405\r\n"));
        server->terminate();
        QVERIFY(server->waitForFinished(5000));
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
        QTRY_VERIFY_WITH_TIMEOUT(logged(server, log, "running"), 5000);
        QTcpSocket client;
        QVERIFY(connectClient(client, 5550));
        QTRY_VERIFY(logged(server, log, "clients: 1 command"));

        // Back by an hour while a request waits for its answer.
        QByteArray answer;
        client.write("212405\r\n");
        QTRY_COMPARE(device.requests.size(), 2);
        m_sandbox.writeFile(QStringLiteral("faketime"), "-3600\n");
        QTRY_COMPARE_WITH_TIMEOUT(answer += client.readAll(), QByteArray("010100\r\n"), 5000);

        // Forward by an hour: the client was not idle for 60 s. Its next request
        // times out after a change of the second, when the idle check has run too.
        m_sandbox.writeFile(QStringLiteral("faketime"), "+3600\n");
        QCOMPARE(ask(client, "212405\r\n"), QByteArray("010100\r\n"));
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
        QVERIFY(!log.contains("clients: 0 command"));
        server.terminate();
        QVERIFY(server.waitForFinished(5000));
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
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "running"), 5000);
        QTcpSocket client;
        QVERIFY(connectClient(client, 5550));
        QCOMPARE(ask(client, "22110033\r\n"), QByteArray("010405\r\n"));
        QTRY_VERIFY(logged(*server, log, "programming mode on"));

        ::kill(static_cast<pid_t>(server->processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(device.requests.contains(iface::kResume), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(
            logged(*server, log, "2181A0 sent to the interface before closing the port"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(server->state(), QProcess::NotRunning, 5000);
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
        QTRY_VERIFY_WITH_TIMEOUT(logged(server, log, "no interface ZT-USB found"), 5000);
        const QByteArray line = "port 3 (" + QFile::encodeName(denied.pty.slavePath()) +
                                ") exists but may not be opened: permission denied; add this "
                                "user to the group 'dialout'";
        QVERIFY2(log.contains(line), log.constData());
        QVERIFY(denied.requests.isEmpty());

        // The next search passes port 3 again before it finds port 5.
        test::FakeDevice device(m_sandbox.portDir(), 5);
        device.answer = test::FakeDevice::interface;
        QTRY_VERIFY_WITH_TIMEOUT(logged(server, log, "interface found on port 5"), 8000);
        QCOMPARE(log.count("permission denied"), 1);
        server.terminate();
        QVERIFY(server.waitForFinished(5000));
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
        server.start(test::binDir() + QStringLiteral("/zt-server"), {QStringLiteral("--minimized")});
        QVERIFY(server.waitForStarted());
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(logged(server, log, "running"), 5000);
        QVERIFY(log.contains("no display"));
        server.terminate();
        QVERIFY(server.waitForFinished(5000));
    }

    void searchesUntilAnInterfaceIsThere()
    {
        m_sandbox.resetSettings();
        auto server = startServer();
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "no interface ZT-USB found"), 5000);
        test::FakeDevice device(m_sandbox.portDir(), 7);
        device.answer = test::FakeDevice::interface;
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface found on port 7"), 8000);

        device.pty.close();
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface lost"), 3000);
        QVERIFY(device.pty.open(m_sandbox.portDir(), 7));
        log.clear();
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface found on port 7"), 5000);
        server->terminate();
        QVERIFY(server->waitForFinished(5000));
    }

    void unplugAndPlugTheSimulator()
    {
        m_sandbox.resetSettings();
        auto sim = startSimulator();
        auto server = startServer();
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface found on port 2"), 5000);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, 5550);
        QVERIFY(client.waitForConnected(3000));
        // One request, its answer line.
        QByteArray answers;
        auto ask = [&](const char *line) {
            answers.clear();
            client.write(line);
            // Woken by the data itself, so that the timing below measures the server.
            QSignalSpy arrived(&client, &QTcpSocket::readyRead);
            while (!(answers += client.readAll()).endsWith("\r\n"))
                if (!arrived.wait(4000))
                    return answers + "(no answer)";
            return answers;
        };
        QVERIFY(ask("212100\r\n").startsWith("6321"));

        sim->write("unplug\n");
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface lost"), 3000);
        QCOMPARE(ask("212100\r\n"), QByteArray("010100\r\n"));

        log.clear();
        sim->write("plug\n");
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface found on port 2"), 5000);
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
        QVERIFY(server->waitForFinished(5000) && sim->waitForFinished(5000));
    }
};

QTEST_GUILESS_MAIN(TestServerProcess)
#include "tst_serverprocess.moc"
