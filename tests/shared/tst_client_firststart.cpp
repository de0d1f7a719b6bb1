// The first start as a newcomer meets it: no server runs, the language has been
// chosen and "AutoStart" is "0". Each client program, started on its own, starts
// the server, which serves at once, and connects to it without any button.
#include "shared/registry.h"
#include "shared/secondclock.h"
#include "shared/serverendpoint.h"
#include "shared/tcpclient.h"
#include "tests/support/procinfo.h"
#include "tests/support/suiteprocesses.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <memory>

using namespace zt;

namespace {

// The longest a newcomer may wait, on a loaded machine, until the client drives.
constexpr int kConnectedWithinMs = 25000;

// The inodes of the sockets a process holds.
QSet<quint64> socketInodes(qint64 pid)
{
    QSet<quint64> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::Files | QDir::System)) {
        const QString target = fd.symLinkTarget().section(QLatin1Char('/'), -1);
        if (target.startsWith(QLatin1String("socket:[")))
            inodes.insert(target.mid(8).chopped(1).toULongLong());
    }
    return inodes;
}

// Whether the process holds an established TCP connection to `port` on this machine.
bool connectedTo(qint64 pid, quint16 port)
{
    const QSet<quint64> inodes = socketInodes(pid);
    for (const QList<QByteArray> &fields : test::tcpTable()) {
        if (fields.size() < 10)
            continue;
        const bool toPort = test::tcpPort(fields[2]) == port;
        const bool established = fields[3] == "01";
        if (toPort && established && inodes.contains(fields[9].toULongLong()))
            return true;
    }
    return false;
}

} // namespace

class TestClientFirstStart : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    std::unique_ptr<test::SuiteProcesses> m_suite;
    std::unique_ptr<QProcess> m_client;
    qint64 m_server = 0; // the server the client started
    SystemSecondClock m_clock;

    bool serving()
    {
        const ServerQuery query = QCoro::waitFor(queryServer(&m_clock, 2));
        return query.status && query.status->use == ServerPortStatus::Use::Open;
    }
    static quint16 freePort()
    {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
    }

private Q_SLOTS:
    void init()
    {
        m_sandbox.resetSettings();
        QVERIFY(!isServerRunning());
        m_suite = std::make_unique<test::SuiteProcesses>();
        QVERIFY(m_suite->startSimulator());
    }
    void cleanup()
    {
        if (m_client) {
            m_client->terminate();
            if (!m_client->waitForFinished(10000))
                m_client->kill();
            m_client.reset();
        }
        if (m_server > 0) {
            ::kill(static_cast<pid_t>(m_server), SIGTERM);
            QTRY_VERIFY_WITH_TIMEOUT(!isServerRunning(), 10000);
            m_server = 0;
        }
        m_suite.reset();
    }

    void connectedToAServingServer_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("language");
        QTest::newRow("tramix") << "tramix" << QStringList() << "100";
        QTest::newRow("zt-konfig") << "zt-konfig" << QStringList() << "0";
        QTest::newRow("dekodo") << "dekodo" << QStringList() << "200";
        QTest::newRow("zt-withrottle") << "zt-withrottle"
                                       << QStringList{"--no-mdns", "--listen", "127.0.0.1",
                                                      "--port", QString::number(freePort())}
                                       << "500";
    }
    void connectedToAServingServer()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, language);
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"), language);
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("AutoStart"),
                      QStringLiteral("0"));
        // In place of the server's folder: a stand-in that notes its process id
        // and becomes the real server with the arguments the client gave.
        const QString folder = m_sandbox.path(QStringLiteral("serverdir/"));
        QDir().mkpath(folder);
        const QString pid = m_sandbox.path(QStringLiteral("server.pid"));
        QFile::remove(pid);
        QVERIFY(test::SuiteProcesses::writeFile(
            folder + QStringLiteral("zt-server"),
            QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec '%2' \"$@\"\n")
                .arg(pid, test::SuiteProcesses::program("zt-server"))
                .toLocal8Bit()));
        QFile(folder + QStringLiteral("zt-server"))
            .setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        WriteRegValue(QLatin1String(kSuiteKey), QStringLiteral("SP"), folder);

        m_client = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_client->setProcessEnvironment(env);
        m_client->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer sinceStart;
        sinceStart.start();
        m_client->start(test::SuiteProcesses::program(qPrintable(program)), arguments);
        QVERIFY(m_client->waitForStarted(10000));

        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pid) && QFileInfo(pid).size() > 0, 10000);
        QFile pidFile(pid);
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        m_server = pidFile.readAll().trimmed().toLongLong();
        QVERIFY(m_server > 0);

        QTRY_VERIFY_WITH_TIMEOUT(connectedTo(m_client->processId(), kCommandPort) && serving(),
                                 kConnectedWithinMs);
        qInfo("%s connected to a serving server %lld ms after its start", qPrintable(program),
              sinceStart.elapsed());
        QCOMPARE(m_client->state(), QProcess::Running);
        // The server was asked to serve; what the user stored stays as it was.
        QCOMPARE(
            ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("AutoStart"), QString()),
            QStringLiteral("0"));
        // Its output goes to a log of its own, not to the client's.
        QVERIFY(QFileInfo(startedServerLogPath()).isFile());
    }
};

QTEST_GUILESS_MAIN(TestClientFirstStart)
#include "tst_client_firststart.moc"
