// The real zt-server program, headless, with a fake interface on a pseudo-terminal.
#include "registry.h"
#include "secondclock.h"
#include "serverendpoint.h"
#include "testsupport.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <memory>

using namespace zt;

// Each test resets the sandbox settings first and runs the real binaries from the test bin
// directory.
class TestServerProcess : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;

    // Standard error is kept apart because the tests read the server's log from it through
    // logged().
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
    // Waits up to 5 seconds for a first line beginning "zt-sim ready"; port 2 is the one the
    // server is expected to find.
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
    // readAllStandardError() hands out each byte once, so the log is built up here and a message
    // split across reads is still found; callers clear log to wait for a message to appear again.
    static bool logged(QProcess &server, QByteArray &log, const char *text)
    {
        log += server.readAllStandardError();
        return log.contains(text);
    }

private Q_SLOTS:
    void servesAndEndsCleanly()
    {
        m_sandbox.resetSettings();
        test::FakeDevice device(m_sandbox.portDir(), 1);
        device.answer = test::FakeDevice::interface;
        auto server = startServer();
        QByteArray log;
        // QTRY polls, letting the server's output arrive between checks.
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
        // readAll() returns only new bytes, so answers grows with each poll and the later
        // comparison expects both answer lines.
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

    void withoutADisplayItServesHeadless()
    {
        m_sandbox.resetSettings();
        test::FakeDevice device(m_sandbox.portDir(), 1);
        device.answer = test::FakeDevice::interface;
        QProcess server;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With these variables removed the server has no display even though --minimized is given,
        // and its log must say so.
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
        // The device appears only after the server reported none, so this checks that it searches
        // again on its own.
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface found on port 7"), 8000);

        device.pty.close();
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface lost"), 3000);
        QVERIFY(device.pty.open(m_sandbox.portDir(), 7));
        log.clear();
        // The log was cleared so this match is a new "found" message and not the earlier one.
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface found on port 7"), 5000);
        server->terminate();
        QVERIFY(server->waitForFinished(5000));
    }

    // The endpoint tells the uploader whether the server holds a serial port, and which.
    void endpointSaysWhichPortItHolds()
    {
        m_sandbox.resetSettings();
        auto server = startServer();
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "no interface ZT-USB found"), 5000);
        test::FakeDevice device(m_sandbox.portDir(), 4);
        device.answer = test::FakeDevice::interface;
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface found on port 4"), 8000);
        SystemSecondClock clock;
        // waitFor blocks until the query coroutine has finished.
        ServerQuery query = QCoro::waitFor(queryServer(&clock, 5));
        QVERIFY(query.running);
        QVERIFY(query.status);
        QCOMPARE(query.status->use, ServerPortStatus::Use::Open);
        QCOMPARE(query.status->port, 4);

        // Interface gone: the server searches the ports again, so it still holds them.
        device.pty.close();
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface lost"), 3000);
        query = QCoro::waitFor(queryServer(&clock, 5));
        QVERIFY(query.status);
        QCOMPARE(query.status->use, ServerPortStatus::Use::Searching);

        server->terminate();
        QVERIFY(server->waitForFinished(5000));
        // Once the server has ended, the query reports it as not running.
        QVERIFY(!QCoro::waitFor(queryServer(&clock, 5)).running);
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
        // Each call clears answers and collects bytes until CR LF; 4 seconds without data returns
        // what arrived plus "(no answer)", so the comparison fails and shows it.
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
        // While the simulator is unplugged the server still answers the request with this fixed
        // line.
        QCOMPARE(ask("212100\r\n"), QByteArray("010100\r\n"));

        log.clear();
        sim->write("plug\n");
        QTRY_VERIFY_WITH_TIMEOUT(logged(*server, log, "interface found on port 2"), 5000);
        QVERIFY(ask("F0F0\r\n").startsWith("02"));
        // The client connection survived the unplug and plug.
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);

        // What the relay adds to the serial exchange stays small.
        QElapsedTimer timer;
        timer.start();
        // Every round waits for its answer before the next, so elapsed time over 200 rounds is the
        // average round trip, which must stay under 5 ms.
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
