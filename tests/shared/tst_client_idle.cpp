// A client that sends nothing for longer than the server's 60-second idle limit
// stays connected, because of its keep-alive; a bare connection beside it is
// closed by the server. Real time: the server's limit cannot be shortened.
#include "shared/clientsession.h"
#include "shared/codec.h"
#include "shared/langtable.h"
#include "shared/registry.h"
#include "tests/support/suiteprocesses.h"
#include "tests/support/testsupport.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

using namespace zt;

class TestClientIdle : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;

private Q_SLOTS:
    void keepAliveOutlastsTheIdleLimit()
    {
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                      QStringLiteral("0"));
        test::SuiteProcesses suite;
        QVERIFY(suite.startSimulator());
        QVERIFY(suite.startServer());

        LangTable table;
        ClientSession session(ClientSession::NoNotice);
        session.start(table);
        TCP_Client &client = session.client();
        QTRY_VERIFY_WITH_TIMEOUT(client.CmdConnected() && client.BcConnected(), 3000);
        QSignalSpy command(&client, &TCP_Client::commandStateChanged);
        QSignalSpy broadcast(&client, &TCP_Client::broadcastStateChanged);

        QTcpSocket silent;
        QSignalSpy silentClosed(&silent, &QTcpSocket::disconnected);
        silent.connectToHost(QHostAddress::LocalHost, kCommandPort);
        QTRY_COMPARE(silent.state(), QAbstractSocket::ConnectedState);

        // The server closes what was silent for more than 60 s.
        QTRY_COMPARE_WITH_TIMEOUT(silentClosed.size(), 1, 75000);
        QVERIFY(test::staysTrueFor(2000, [&] { return command.isEmpty() && broadcast.isEmpty(); }));
        QVERIFY(client.CmdConnected());
        QVERIFY(client.BcConnected());
        QCOMPARE(command.size(), 0);
        QCOMPARE(broadcast.size(), 0);
        const auto answer =
            QCoro::waitFor(client.request(QStringLiteral("2181A0"), iface::kAck.text(), 2));
        QCOMPARE(answer, std::optional<QString>(QStringLiteral("010405")));
    }
};

QTEST_GUILESS_MAIN(TestClientIdle)
#include "tst_client_idle.moc"
