// What every client does with its connection around the exchanges: the wait for
// the language, the keep-alive, the server-missing notice, re-dialling and the
// client's own periodic work.
#include "shared/clientsession.h"
#include "shared/langtable.h"
#include "shared/registry.h"
#include "tests/support/fakeserver.h"
#include "tests/support/testsupport.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace zt;

namespace {

// Stores the language choice where the server keeps it; a session that is waiting for the language
// finds the value on its own, with no further call.
void setLang(const QString &value)
{
    WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"), value);
}

// A table with a title in the five languages the server offers, like every client's.
LangTable titleTable()
{
    // Keys run from 101 to 601 in steps of 100, and languageIsAwaited's rows read text(1) as key
    // 101 plus the stored value: stored 500 gives Título from 601.
    return LangTable::fromText(QStringLiteral("101=Titel\n201=Title\n301=Titre\n401=Titel\n"
                                              "501=Titolo\n601=Título\n"));
}

} // namespace

// Each slot gets a fresh settings sandbox, a listening FakeServer and a session dialling it, made
// in init and dropped in cleanup, so no connection, stored language or timer carries over from one
// row to the next.
class TestClientSession : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    // Held by pointer so cleanup can destroy it at a chosen point, after the session, and init can
    // make a new one for every row.
    std::unique_ptr<test::FakeServer> m_server;
    // Replaced by makeSession, which serverMissingNotice calls again to get a session in its row's
    // notice mode.
    std::unique_ptr<ClientSession> m_session;
    // Refilled by init; start takes it, and once the language is known text(1) on it shows the
    // chosen title.
    LangTable m_table;

    // Needs m_server already made, since the client is pointed at the fake server's command and
    // broadcast ports; assigning destroys any previous session.
    void makeSession(ClientSession::Notice notice)
    {
        m_session = std::make_unique<ClientSession>(notice);
        m_session->client().setPorts(m_server->commandPort(), m_server->broadcastPort());
    }

private Q_SLOTS:
    void init()
    {
        // Clears any Lang value left by an earlier row, which languageIsAwaited needs: its first
        // half checks what happens while nothing is stored.
        m_sandbox.resetSettings();
        m_server = std::make_unique<test::FakeServer>();
        QVERIFY(m_server->listen());
        m_table = titleTable();
        makeSession(ClientSession::ServerMissingNotice);
    }
    void cleanup()
    {
        // The session is destroyed before the server it is connected to.
        m_session.reset();
        m_server.reset();
    }

    // The stored value picks the table: 0, 100 and 500 read their own titles, while 600, 700 and a
    // value that is not a number all fall back to the German title at key 101.
    void languageIsAwaited_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("title");
        QTest::newRow("German") << "0"
                                << "Titel";
        QTest::newRow("English") << "100"
                                 << "Title";
        QTest::newRow("Spanish") << "500"
                                 << "Título";
        QTest::newRow("600 has no table") << "600"
                                          << "Titel";
        QTest::newRow("700 is unknown") << "700"
                                        << "Titel";
        QTest::newRow("not a number") << "en"
                                      << "Titel";
    }
    void languageIsAwaited()
    {
        QFETCH(QString, stored);
        QFETCH(QString, title);
        // Short intervals let the session notice the stored value and connect within QTRY's
        // default wait.
        m_session->setIntervals(20, 20, 20);
        QSignalSpy ready(m_session.get(), &ClientSession::languageReady);

        // A newly started server has not stored the user's choice yet.
        m_session->start(m_table);
        // With no Lang value stored, start only waits: throughout the check window nothing is
        // emitted, no command connection is made and no timer runs.
        QVERIFY(m_session->waitingForLanguage());
        QVERIFY(test::staysTrueFor(150, [&] {
            return ready.isEmpty() && m_server->commandConnections == 0;
        }));
        QCOMPARE(ready.size(), 0);
        QVERIFY(!m_session->timersRunning());
        QCOMPARE(m_server->commandConnections, 0);

        // Only the stored value changes here; the waiting session emits languageReady once, starts
        // its timers, loads the table and connects both channels.
        setLang(stored);
        QTRY_COMPARE(ready.size(), 1);
        QVERIFY(!m_session->waitingForLanguage());
        QVERIFY(m_session->timersRunning());
        QCOMPARE(m_table.text(1), title);
        QTRY_VERIFY(m_session->client().CmdConnected() && m_session->client().BcConnected());
    }

    void storedLanguageNeedsNoWait()
    {
        // With Lang already stored, start emits languageReady before it returns, so the count is
        // checked without QTRY, and langBase takes the stored 100.
        setLang(QStringLiteral("100"));
        QSignalSpy ready(m_session.get(), &ClientSession::languageReady);
        m_session->start(m_table);
        QCOMPARE(ready.size(), 1);
        QVERIFY(m_session->timersRunning());
        QCOMPARE(m_table.langBase(), 100);
    }

    void keepAliveEveryThirtyTicks()
    {
        TCP_Client &client = m_session->client();
        // reconnect dials without start, so no timer runs and every Timer1_Timer tick below is
        // made by hand.
        client.reconnect();
        QTRY_VERIFY(client.CmdConnected() && client.BcConnected());

        // One keep-alive every 30 ticks of the 1-second timer.
        for (int tick = 1; tick < 30; ++tick)
            m_session->Timer1_Timer();
        // After 29 ticks nothing may have reached either channel; the 30th tick then sends one
        // space on each.
        QVERIFY(test::staysTrueFor(50, [&] {
            return m_server->commandBytes.isEmpty() && m_server->broadcastBytes.isEmpty();
        }));
        QCOMPARE(m_server->commandBytes, QByteArray());
        QCOMPARE(m_server->broadcastBytes, QByteArray());
        m_session->Timer1_Timer();
        QTRY_COMPARE(m_server->commandBytes, QByteArray(" "));
        QTRY_COMPARE(m_server->broadcastBytes, QByteArray(" "));

        // Thirty more ticks send the second space, and commandConnections still at 1 shows that
        // the keep-alive uses the open connection and does not redial.
        for (int tick = 0; tick < 30; ++tick)
            m_session->Timer1_Timer();
        QTRY_COMPARE(m_server->broadcastBytes, QByteArray("  "));
        QCOMPARE(m_server->commandConnections, 1);
    }

    // Only a session made with ServerMissingNotice and facing no server emits serverMissing, and
    // then only once, on the eleventh Timer1 tick.
    void serverMissingNotice_data()
    {
        QTest::addColumn<bool>("notice");
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<int>("expected");
        QTest::newRow("no server: once") << true << false << 1;
        QTest::newRow("server up: never") << true << true << 0;
        QTest::newRow("client without notice") << false << false << 0;
    }
    void serverMissingNotice()
    {
        QFETCH(bool, notice);
        QFETCH(bool, serverUp);
        QFETCH(int, expected);
        // The listener stops before the session is made, so no dial from the new session can
        // succeed.
        if (!serverUp)
            m_server->stopListening();
        // Replaces init's session with one in the row's notice mode.
        makeSession(notice ? ClientSession::ServerMissingNotice : ClientSession::NoNotice);
        QSignalSpy shown(m_session.get(), &ClientSession::serverMissing);

        // The first tick dials; when the server is up the test waits for the connection, so the
        // later ticks find it open.
        m_session->Timer1_Timer();
        if (serverUp)
            QTRY_VERIFY(m_session->client().CmdConnected());
        // Ticks two to ten: ten ticks in all pass without a notice.
        for (int tick = 2; tick < 11; ++tick)
            m_session->Timer1_Timer();
        QCOMPARE(shown.size(), 0);
        // The eleventh tick after the start.
        m_session->Timer1_Timer();
        QCOMPARE(shown.size(), expected);
        // Forty more ticks must not show it again.
        for (int tick = 0; tick < 40; ++tick)
            m_session->Timer1_Timer();
        QCOMPARE(shown.size(), expected);
    }

    void redialsAfterTheServerCameBack()
    {
        setLang(QStringLiteral("0"));
        // Short intervals make the refused redials come fast enough for QTRY.
        m_session->setIntervals(20, 100, 20);
        TCP_Client &client = m_session->client();
        QSignalSpy command(&client, &TCP_Client::commandStateChanged);
        m_session->start(m_table);
        QTRY_VERIFY(client.CmdConnected() && client.BcConnected());

        // Counts errorOccurred on the client's child socket named Winsock1, once for each refused
        // dial.
        QSignalSpy refused(test::child<QTcpSocket>(client, QStringLiteral("Winsock1")),
                           &QAbstractSocket::errorOccurred);
        // Stopping the listener and dropping the open clients closes both channels, and every
        // redial is refused until listen runs again.
        m_server->stopListening();
        m_server->dropClients();
        QTRY_VERIFY(!client.CmdConnected() && !client.BcConnected());
        // The signal's first argument is the channel's new state.
        QCOMPARE(command.last()[0].toBool(), false);
        // Several refused dials later the server is back.
        QTRY_VERIFY(refused.size() >= 3);
        QVERIFY(m_server->listen());
        QTRY_VERIFY(client.CmdConnected() && client.BcConnected());
        QCOMPARE(command.last()[0].toBool(), true);
        // One command connection came from the first dial and one from the redial.
        QCOMPARE(m_server->commandConnections, 2);
    }

    // Each `Timer2` step takes one broadcast line at most, sets `TrackStatus` from
    // the power broadcasts, hands the line on and then runs the client's work; a
    // line without its CR LF waits for the rest. A session that leaves the
    // broadcasts unread runs only its work.
    void timer2TakesOneBroadcastLinePerStep_data()
    {
        QTest::addColumn<bool>("evaluates");
        QTest::newRow("broadcasts evaluated") << true;
        QTest::newRow("broadcasts left unread") << false;
    }
    void timer2TakesOneBroadcastLinePerStep()
    {
        QFETCH(bool, evaluates);
        m_session->setEvaluatesBroadcasts(evaluates);
        QStringList handed;
        connect(m_session.get(), &ClientSession::broadcastReceived, this,
                [&](const QString &line) { handed << line; });
        QList<int> statusAtWork;
        m_session->setTimer2Work([&]() -> QCoro::Task<> {
            statusAtWork << m_session->TrackStatus();
            co_return;
        });
        m_session->client().reconnect();
        QTRY_VERIFY(m_session->client().BcConnected());
        // Waits until the server holds the broadcast peer, so that sendBroadcast reaches this
        // client.
        QTRY_COMPARE(m_server->openBroadcastPeers(), 1);
        // In the lists below the status is a number: 2 is this TrackPowerOff, and the two power
        // broadcasts move it to 0 and then to 1.
        m_session->setTrackStatus(TrackPowerOff);

        const QString sent = QStringLiteral("610160\r\n810081\r\ne3400003a0\r\n6100");
        m_server->sendBroadcast(sent.toLatin1());
        // All the bytes must be buffered before stepping, or a step could find a line only half
        // arrived.
        QTRY_COMPARE(m_session->client().BroadcastBuffer(), sent);
        // Four steps for three whole lines: the fourth finds only 6100 with no CR LF, takes
        // nothing and still runs the work.
        for (int step = 0; step < 4; ++step)
            test::await(m_session->timer2Step());

        // Unread broadcasts stay in the buffer, nothing is handed on and the work sees the status
        // as it was set, 2, every time.
        if (!evaluates) {
            QVERIFY(handed.isEmpty());
            QCOMPARE(statusAtWork, QList<int>({2, 2, 2, 2}));
            QCOMPARE(m_session->client().BroadcastBuffer(), sent);
            return;
        }
        // Lines are handed on upper-cased, as e3400003a0 shows, and that third line leaves the
        // status at 1.
        QCOMPARE(handed, QStringList({"610160", "810081", "E3400003A0"}));
        QCOMPARE(statusAtWork, QList<int>({0, 1, 1, 1}));
        QCOMPARE(m_session->client().BroadcastBuffer(), QStringLiteral("6100"));
        // The rest arrives and joins the kept 6100 into 610061, which the next step hands on and
        // reads as power off.
        m_server->sendBroadcast("61\r\n");
        QTRY_COMPARE(m_session->client().BroadcastBuffer(), QStringLiteral("610061\r\n"));
        test::await(m_session->timer2Step());
        QCOMPARE(handed.last(), QStringLiteral("610061"));
        QCOMPARE(m_session->TrackStatus(), int(TrackPowerOff));
    }

    // The work blocks until it is released; if a Timer2 step started new work while the last run
    // was still pending, runs would pass 1 during the wait.
    void timer2WorkNeverOverlaps()
    {
        setLang(QStringLiteral("0"));
        m_session->setIntervals(1000, 10, 20);
        int runs = 0;
        AsyncEvent release;
        bool released = false;
        m_session->setTimer2Work([&]() -> QCoro::Task<> {
            // The loop waits again on any wake before released is set, so only the notify that
            // follows the flag ends the run.
            ++runs;
            while (!released)
                co_await release.wait();
        });
        m_session->start(m_table);
        QTRY_COMPARE(runs, 1);
        QVERIFY(test::staysTrueFor(100, [&] { return runs == 1; }));

        // The flag is set before notify, so the woken run sees it and returns, and later timer
        // steps start new runs.
        released = true;
        release.notify();
        QTRY_VERIFY(runs > 2);
    }
};

QTEST_GUILESS_MAIN(TestClientSession)
#include "tst_client_session.moc"
