// zt-server --listen and the setting "Listen": both ports bound to one address.
#include "server/core/servercontroller.h"
#include "shared/commandoptions.h"
#include "shared/registry.h"
#include "tests/support/testsupport.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace zt;
using namespace zt::server;

class TestServerListen : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;

    // An IPv4 address of this machine that is not a loopback one; null when there is none.
    static QHostAddress otherAddress()
    {
        // Takes the first IPv4 address, in the order allAddresses lists them, that is not
        // loopback. IPv6 addresses are skipped.
        for (const QHostAddress &address : QNetworkInterface::allAddresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                return address;
        return {};
    }

    // Connects and reports how it went: connected, or the socket's error.
    static QAbstractSocket::SocketError dial(const QHostAddress &address, quint16 port)
    {
        QTcpSocket socket;
        QSignalSpy connected(&socket, &QTcpSocket::connected);
        QSignalSpy failed(&socket, &QTcpSocket::errorOccurred);
        socket.connectToHost(address, port);
        // qWaitFor spins the event loop for up to 5000 ms until either spy has caught a signal. If
        // neither has, the result is SocketTimeoutError.
        if (!QTest::qWaitFor([&] { return !connected.isEmpty() || !failed.isEmpty(); }, 5000))
            return QAbstractSocket::SocketTimeoutError;
        // A connection is reported as UnknownSocketError, named kConnected below. A failure gives
        // the socket's own error, such as ConnectionRefusedError when nothing listens on that
        // address and port.
        return connected.isEmpty() ? socket.error() : QAbstractSocket::UnknownSocketError;
    }
    // This name lets the comparisons read as "connected" against a real error code.
    static constexpr auto kConnected = QAbstractSocket::UnknownSocketError;

    // One request on the command port of address; the answer line.
    static QByteArray ask(const QHostAddress &address)
    {
        QTcpSocket client;
        // A text that no expected answer equals, so a failed QCOMPARE shows why.
        if (!test::connectClient(client, 5550, 3000, address))
            return "(no connection)";
        // 2181A0 is the request line. The fake device acknowledges it, and the server passes that
        // answer back as "010405".
        return test::ask(client, "2181A0\r\n", 5000);
    }

private Q_SLOTS:
    void addressText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QHostAddress>("address");
        const QHostAddress none;
        // Empty text means every interface, IPv4 and IPv6 alike.
        QTest::newRow("empty: every interface") << "" << true << QHostAddress(QHostAddress::Any);
        QTest::newRow("loopback") << "127.0.0.1" << true << QHostAddress(QHostAddress::LocalHost);
        QTest::newRow("blanks around it")
            << " 127.0.0.1 " << true << QHostAddress(QHostAddress::LocalHost);
        QTest::newRow("localhost") << "localhost" << true << QHostAddress(QHostAddress::LocalHost);
        QTest::newRow("IPv6 loopback")
            << "::1" << true << QHostAddress(QHostAddress::LocalHostIPv6);
        QTest::newRow("every IPv4 interface")
            << "0.0.0.0" << true << QHostAddress(QHostAddress::AnyIPv4);
        // Only "localhost" is accepted as a name. Other host names, a port suffix and an octet
        // above 255 all yield no value.
        QTest::newRow("a host name") << "layout.example" << false << none;
        QTest::newRow("an address with a port") << "127.0.0.1:5550" << false << none;
        QTest::newRow("a number out of range") << "127.0.0.256" << false << none;
    }
    void addressText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QHostAddress, address);
        const auto parsed = parseListenAddress(text);
        // A valid text must parse to exactly the expected address, and an invalid one to no value
        // at all.
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(*parsed, address);
    }

    void bindsBothPorts_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("setting");   // "Listen"; "" : not set
        QTest::addColumn<bool>("loopbackOnly"); // only loopback may connect
        QTest::newRow("every interface by default") << QStringList() << "" << false;
        QTest::newRow("--listen 127.0.0.1") << QStringList{"--listen", "127.0.0.1"} << "" << true;
        QTest::newRow("setting Listen=127.0.0.1") << QStringList() << "127.0.0.1" << true;
        QTest::newRow("--listen before the setting")
            << QStringList{"--listen", "127.0.0.1"} << "0.0.0.0" << true;
    }
    void bindsBothPorts()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, setting);
        QFETCH(bool, loopbackOnly);
        const QHostAddress other = otherAddress();
        // Without a second address, binding to loopback cannot be told apart from binding to every
        // interface.
        if (other.isNull())
            QSKIP("this machine has no address but loopback; nothing to keep out");

        // Fresh settings for each row, so one row's "Listen" does not carry into the next.
        m_sandbox.resetSettings();
        if (!setting.isEmpty())
            WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Listen"), setting);
        // The fake interface on port 1 gives the server a device to find, so requests get an
        // answer and do not fail.
        test::FakeDevice device(m_sandbox.portDir(), 1);
        device.answer = test::FakeDevice::interface;
        // The log outlives the process, which may still report while it is destroyed.
        QByteArray log;
        QProcess server;
        connect(&server, &QProcess::readyReadStandardError, &server,
                [&] { log += server.readAllStandardError(); });
        server.start(test::binDir() + QStringLiteral("/zt-server"),
                     QStringList{QStringLiteral("--headless")} + arguments);
        // Only once the server's stderr says "running" are both ports expected to be bound.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("running"), 30000);

        // Loopback always serves: one request on 5550 gets its answer, and port 5551 accepts a
        // connection.
        QCOMPARE(ask(QHostAddress::LocalHost), QByteArray("010405\r\n"));
        QCOMPARE(dial(QHostAddress::LocalHost, 5551), kConnected);
        const auto expected = loopbackOnly ? QAbstractSocket::ConnectionRefusedError : kConnected;
        QCOMPARE(dial(other, 5550), expected);
        QCOMPARE(dial(other, 5551), expected);
        // Over the other address, a full request also gets the device's answer, not just a
        // connection.
        if (!loopbackOnly)
            QCOMPARE(ask(other), QByteArray("010405\r\n"));

        // On Unix, terminate sends SIGTERM. Exit code 0 shows the server treats it as a normal
        // shutdown.
        server.terminate();
        QVERIFY(server.waitForFinished(5000));
        QCOMPARE(server.exitCode(), 0);
    }

    // A setting that is no address keeps the server from serving at all: on every
    // interface it would open what the user meant to close.
    void aBadSettingIsNamedAndNothingServes()
    {
        m_sandbox.resetSettings();
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Listen"),
                      QStringLiteral("localhost:5550"));
        QProcess server;
        server.start(test::binDir() + QStringLiteral("/zt-server"), {QStringLiteral("--headless")});
        // No terminate is sent: the server must stop by itself within 10 s, with exit code 1.
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitCode(), 1);
        const QByteArray log = server.readAllStandardError();
        // The message names the setting, its value and the settings file, so the user knows what
        // to correct.
        QVERIFY2(log.contains("the setting \"Listen\" (\"localhost:5550\")"), log.constData());
        QVERIFY2(log.contains(m_sandbox.settingsFile().toLocal8Bit()), log.constData());
        // Nothing answers on loopback port 5550 either.
        QCOMPARE(dial(QHostAddress::LocalHost, 5550), QAbstractSocket::ConnectionRefusedError);
    }
};

// QTEST_GUILESS_MAIN builds a QCoreApplication without GUI and runs every slot above.
QTEST_GUILESS_MAIN(TestServerListen)
#include "tst_serverlisten.moc"
