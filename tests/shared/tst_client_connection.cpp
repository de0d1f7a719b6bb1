// The server connection of every client: the request exchange, the two
// connections and their re-dialling, the keep-alive and the start of the server.
#include "shared/registry.h"
#include "shared/serverendpoint.h"
#include "shared/tcpclient.h"
#include "tests/support/fakeserver.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace zt;

namespace {

// The answer chunks a row scripts, as one string: chunks separated by '|', "\n"
// standing for CR LF.
QList<QByteArray> chunks(const QString &script)
{
    // The result list is empty when the script is "". Example: "63|213601\n" gives {"63",
    // "213601\r\n"}.
    QList<QByteArray> out;
    // The loop takes each chunk by value, so replace() edits a copy and leaves `script` untouched.
    for (QString chunk : script.split(QLatin1Char('|'), Qt::SkipEmptyParts))
        out.append(chunk.replace(QLatin1String("\n"), QLatin1String("\r\n")).toLatin1());
    return out;
}

} // namespace

// The fake server, the clock and the client are rebuilt for each test. The client dials the fake
// server's ports and counts time only from the manual clock.
class TestClientConnection : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    // The fake server records the lines and bytes it receives, counts connections and sends
    // scripted answers.
    std::unique_ptr<test::FakeServer> m_server;
    // Request limits and answer waits count changes of this clock's second, which pass only when a
    // test calls advance().
    std::unique_ptr<ManualSecondClock> m_clock;
    // Built with a pointer to the clock, so cleanup() destroys it before the clock.
    std::unique_ptr<TCP_Client> m_client;

    // The client's sockets, by their names.
    QTcpSocket &winsock(const char *name)
    {
        // Winsock1 is the socket on the command port and Winsock2 the one on the broadcast port,
        // as dialsTheServerHost checks by their peer ports.
        return *test::child<QTcpSocket>(*m_client, QLatin1String(name));
    }

    // Connected on both sides means the client reports both sockets up and the server sees exactly
    // one open peer on each port, so no stale connection lingers.
    void connectBoth()
    {
        m_client->reconnect();
        QTRY_VERIFY(m_client->CmdConnected() && m_client->BcConnected());
        QTRY_COMPARE(m_server->openCommandPeers(), 1);
        QTRY_COMPARE(m_server->openBroadcastPeers(), 1);
    }

private Q_SLOTS:
    // The server listens first, because the ports handed to the client come from it.
    void init()
    {
        m_sandbox.resetSettings();
        m_server = std::make_unique<test::FakeServer>();
        // Listening can fail if no port is free, and then every later step would be meaningless,
        // hence the check.
        QVERIFY(m_server->listen());
        m_clock = std::make_unique<ManualSecondClock>();
        m_client = std::make_unique<TCP_Client>(m_clock.get());
        // The client only learns the ports here and dials nothing until reconnect() is called.
        m_client->setPorts(m_server->commandPort(), m_server->broadcastPort());
    }
    void cleanup()
    {
        // Order matters: the client holds the clock pointer and sockets to the server, so it goes
        // first and the server last.
        m_client.reset();
        m_clock.reset();
        m_server.reset();
    }

    // Each row gives the awaited prefix, the scripted answer and the line the request must return
    // without CR LF. An empty expected value means a time-out.
    void requestTakesTheAwaitedLine_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected"); // "" : time-out
        QTest::newRow("acknowledgement") << "010405"
                                         << "010405\n"
                                         << "010405";
        QTest::newRow("other lines dropped") << "F201"
                                             << "6180E1\n010100\nF2011EEF\n"
                                             << "F2011EEF";
        QTest::newRow("first matching line wins") << "02"
                                                  << "0213A5B4\n0299999B\n"
                                                  << "0213A5B4";
        QTest::newRow("line in two pieces") << "6321"
                                            << "63|213601\n"
                                            << "63213601";
        QTest::newRow("lower-case answer") << "F201"
                                           << "f2011eef\n"
                                           << "f2011eef";
        // Without CR LF the text never ends a line, so even a matching prefix is no answer.
        QTest::newRow("unfinished line is no answer") << "010405"
                                                      << "010405"
                                                      << "";
        QTest::newRow("only other lines") << "010405"
                                          << "010100\n6180E1\n"
                                          << "";
    }
    void requestTakesTheAwaitedLine()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        // The callback answers each received line. The first chunk comes with the reply; chunk i
        // comes 20*i ms later as a packet of its own. For "63|213601\n", "63" arrives at once and
        // "213601\r\n" 20 ms later.
        m_server->answer = [&](const QString &) {
            QList<QByteArray> parts = chunks(answer);
            // Later pieces come in a packet of their own, a little later.
            for (qsizetype i = 1; i < parts.size(); ++i)
                QTimer::singleShot(20 * i, m_server.get(),
                                   [this, part = parts[i]] { m_server->sendCommand(part); });
            // mid(0, 1) returns only the first chunk, or an empty list when the script is empty.
            return parts.mid(0, 1);
        };
        connectBoth();

        // The limit is 1 second. As timeOutCountsWholeSeconds shows, it takes two changes of the
        // second to end the wait.
        auto task = m_client->request(QStringLiteral("F201FF0C"), prefix, 1);
        // For the time-out rows, the test first waits until the server has the line or the client
        // has received something, so the verdict is not reached before the answer could arrive.
        if (expected.isEmpty()) {
            // Let everything arrive before the time passes: the wait must still end.
            QTRY_VERIFY(!m_client->CommandBuffer().isEmpty() || m_server->lines.size() == 1);
            QVERIFY(test::staysTrueFor(50, [&] { return !task.isReady(); }));
            m_clock->advance(2);
        }
        QTRY_VERIFY(task.isReady());
        // A time-out gives nullopt, which value_or maps to "" to match the row.
        QCOMPARE(QCoro::waitFor(task).value_or(QString()), expected);
        // The request went out exactly once, with CR LF appended.
        QCOMPARE(m_server->commandBytes, QByteArray("F201FF0C\r\n"));
    }

    // The request empties the receive buffer before it sends, so a line left over from earlier
    // cannot answer it.
    void requestClearsTheBufferFirst()
    {
        connectBoth();
        // An acknowledgement left over from before must not answer the new request.
        m_server->sendCommand("010405\r\n");
        // The leftover line must be in the buffer before the request starts, or the test would
        // prove nothing.
        QTRY_COMPARE(m_client->CommandBuffer(), QStringLiteral("010405\r\n"));
        auto task = m_client->request(QStringLiteral("E420000008C4"), QLatin1String("010405"), 1);
        QTRY_COMPARE(m_server->lines.size(), 1);
        // The line has reached the server, yet the request stays pending, because the old
        // acknowledgement was discarded.
        QVERIFY(test::staysTrueFor(50, [&] { return !task.isReady(); }));
        m_server->sendCommand("010405\r\n");
        QTRY_VERIFY(task.isReady());
        QCOMPARE(QCoro::waitFor(task), std::optional<QString>(QStringLiteral("010405")));
    }

    void timeOutCountsWholeSeconds_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("1 s") << 1;
        QTest::newRow("60 s") << 60;
    }
    // A limit of N seconds ends only on change N+1. With 60, sixty advances leave the request
    // pending and the sixty-first ends it with nullopt.
    void timeOutCountsWholeSeconds()
    {
        QFETCH(int, limit);
        connectBoth();
        auto task = m_client->request(QStringLiteral("212100"), QStringLiteral("6321"), limit);
        QTRY_COMPARE(m_server->lines.size(), 1);
        // N changes of the second are not yet more than N seconds.
        m_clock->advance(limit);
        QVERIFY(test::staysTrueFor(30, [&] { return !task.isReady(); }));
        m_clock->advance();
        QTRY_VERIFY(task.isReady());
        QCOMPARE(QCoro::waitFor(task), std::nullopt);
    }

    // Two requests issued back to back. The second must wait until the first one's answer has
    // arrived.
    void requestsNeverInterleave()
    {
        connectBoth();
        auto first = m_client->request(QStringLiteral("212100"), QStringLiteral("6321"), 1);
        auto second = m_client->request(QStringLiteral("F0F0"), QStringLiteral("02"), 1);
        QTRY_COMPARE(m_server->lines, QStringList{QStringLiteral("212100")});
        // The second line goes out only once the first exchange is over.
        QVERIFY(test::staysTrueFor(50, [&] { return m_server->lines.size() == 1; }));
        // requestRunning() stays true while any exchange is open, and is false only once both have
        // ended.
        QVERIFY(m_client->requestRunning());

        // The first answer completes the first request and releases the second line to the server.
        m_server->sendCommand("6321360175\r\n");
        QTRY_COMPARE(m_server->lines,
                     (QStringList{QStringLiteral("212100"), QStringLiteral("F0F0")}));
        QVERIFY(first.isReady());
        QVERIFY(!second.isReady());
        m_server->sendCommand("0213A5B4\r\n");
        QTRY_VERIFY(second.isReady());
        QCOMPARE(QCoro::waitFor(first), std::optional<QString>(QStringLiteral("6321360175")));
        QCOMPARE(QCoro::waitFor(second), std::optional<QString>(QStringLiteral("0213A5B4")));
        QVERIFY(!m_client->requestRunning());
    }

    // The server sends four lines in one packet. The predicate sees them one at a time without CR
    // LF and stops at the first match; lines before the match are consumed.
    void requestWithAPredicate()
    {
        m_server->answer = [](const QString &) {
            return QList<QByteArray>{"6180E1\r\n6310007F\r\n631400051B\r\n010405\r\n"};
        };
        connectBoth();
        QStringList seen;
        auto task = m_client->request(
            QStringLiteral("211031"),
            [&seen](const QString &line) {
                seen.append(line);
                return line.startsWith(QLatin1String("6314"));
            },
            1);
        QTRY_VERIFY(task.isReady());
        QCOMPARE(QCoro::waitFor(task), std::optional<QString>(QStringLiteral("631400051B")));
        QCOMPARE(seen, (QStringList{QStringLiteral("6180E1"), QStringLiteral("6310007F"),
                                    QStringLiteral("631400051B")}));
        // The line after the match stays in the buffer with its CR LF, ready for whatever reads
        // next.
        QCOMPARE(m_client->CommandBuffer(), QStringLiteral("010405\r\n"));
    }

    // A send() waits for the answer to the line before it. Here the request goes first, the first
    // send follows its answer, and the second send follows the next answer. The request issued
    // afterwards queues behind both sends.
    void sendWaitsForTheAnswerToTheLineBefore()
    {
        connectBoth();
        auto task = m_client->request(QStringLiteral("212100"), QStringLiteral("6321"), 1);
        QTRY_COMPARE(m_server->lines.size(), 1);
        // The server would drop a line that comes before the answer: it waits.
        m_client->send(QStringLiteral("E4200000C4"));
        m_client->send(QStringLiteral("E4200010D4"));
        QVERIFY(test::staysTrueFor(50, [&] { return m_server->lines.size() == 1; }));
        m_server->sendCommand("6321360175\r\n");
        QTRY_VERIFY(task.isReady());
        QCOMPARE(QCoro::waitFor(task), std::optional<QString>(QStringLiteral("6321360175")));
        QTRY_COMPARE(m_server->lines.size(), 2);
        QCOMPARE(m_server->lines.last(), QStringLiteral("E4200000C4"));
        QVERIFY(test::staysTrueFor(50, [&] { return m_server->lines.size() == 2; }));

        // A request waits behind the unanswered sends, in order; their answers stay
        // out of its way.
        auto next = m_client->request(QStringLiteral("F0F0"), QStringLiteral("02"), 1);
        // This answer frees the second send. The next one frees F0F0, and 0213A5B4 then completes
        // the queued request.
        m_server->sendCommand("010405\r\n");
        QTRY_COMPARE(m_server->lines.size(), 3);
        QCOMPARE(m_server->lines.last(), QStringLiteral("E4200010D4"));
        m_server->sendCommand("010405\r\n");
        QTRY_COMPARE(m_server->lines.size(), 4);
        QCOMPARE(m_server->lines.last(), QStringLiteral("F0F0"));
        m_server->sendCommand("0213A5B4\r\n");
        QTRY_VERIFY(next.isReady());
        QCOMPARE(QCoro::waitFor(next), std::optional<QString>(QStringLiteral("0213A5B4")));
    }

    // Both sends are unanswered, so only the first goes out. Once kMaxAnswerSeconds changes have
    // passed, the second is still held; one more change releases it.
    void anAnswerThatNeverComesHoldsNothingForEver()
    {
        connectBoth();
        m_client->send(QStringLiteral("E4200000C4"));
        m_client->send(QStringLiteral("E4200010D4"));
        QTRY_COMPARE(m_server->lines.size(), 1);
        m_clock->advance(kMaxAnswerSeconds);
        QVERIFY(test::staysTrueFor(50, [&] { return m_server->lines.size() == 1; }));
        m_clock->advance();
        QTRY_COMPARE(m_server->lines.size(), 2);
    }

    // Without a connection the request is ready at once with nullopt; it does not wait out its 60
    // seconds.
    void requestWithoutConnectionEndsAtOnce()
    {
        auto task = m_client->request(QStringLiteral("212100"), QStringLiteral("6321"), 60);
        QVERIFY(task.isReady());
        QCOMPARE(QCoro::waitFor(task), std::nullopt);
    }

    // Closing the connection ends the request with nullopt without any clock advance, and marks
    // the command side as down.
    void requestEndsWhenTheConnectionCloses()
    {
        connectBoth();
        auto task = m_client->request(QStringLiteral("212100"), QStringLiteral("6321"), 60);
        QTRY_COMPARE(m_server->lines.size(), 1);
        m_server->dropClients();
        QTRY_VERIFY(task.isReady());
        QCOMPARE(QCoro::waitFor(task), std::nullopt);
        QVERIFY(!m_client->CmdConnected());
    }

    // Each side signals its state once per change: one true on connect, a last false after the
    // drop.
    void connectionsGoUpAndDown()
    {
        QSignalSpy command(m_client.get(), &TCP_Client::commandStateChanged);
        QSignalSpy broadcast(m_client.get(), &TCP_Client::broadcastStateChanged);
        connectBoth();
        QCOMPARE(command.size(), 1);
        QCOMPARE(command[0][0].toBool(), true);
        QCOMPARE(broadcast.size(), 1);

        m_server->dropClients();
        QTRY_VERIFY(!m_client->CmdConnected() && !m_client->BcConnected());
        QCOMPARE(command.last()[0].toBool(), false);
        QCOMPARE(broadcast.last()[0].toBool(), false);

        // A stopped server refuses; the next dial just fails and is repeated later.
        m_server->stopListening();
        // With nothing listening the dial fails, and both sockets fall back to unconnected without
        // being reported as connected.
        m_client->reconnect();
        QTRY_COMPARE(winsock("Winsock1").state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(winsock("Winsock2").state(), QAbstractSocket::UnconnectedState);
        QVERIFY(!m_client->CmdConnected());

        // Listening again, the next connect succeeds; the server has now counted two connections
        // on each port over the test.
        QVERIFY(m_server->listen());
        connectBoth();
        QCOMPARE(m_server->commandConnections, 2);
        QCOMPARE(m_server->broadcastConnections, 2);
    }

    // reconnect() while a dial is under way must not restart it. The socket never passes through
    // the unconnected state, and the server sees one connection per port.
    void noSecondDialWhileConnecting()
    {
        m_client->reconnect();
        // Nothing has run the event loop yet: both dials are still under way.
        QVERIFY(winsock("Winsock1").state() != QAbstractSocket::UnconnectedState);
        QSignalSpy states(&winsock("Winsock1"), &QTcpSocket::stateChanged);
        m_client->reconnect();
        QVERIFY(
            !states.contains(QVariantList{QVariant::fromValue(QAbstractSocket::UnconnectedState)}));
        QTRY_VERIFY(m_client->CmdConnected() && m_client->BcConnected());
        QVERIFY(test::staysTrueFor(50, [&] {
            return m_server->commandConnections == 1 && m_server->broadcastConnections == 1;
        }));
        QCOMPARE(m_server->commandConnections, 1);
        QCOMPARE(m_server->broadcastConnections, 1);
    }

    // Repeated reconnect() calls on connected sockets leave the connection count at 1.
    void connectedSocketsAreNotRedialled()
    {
        connectBoth();
        m_client->reconnect();
        m_client->reconnect();
        QVERIFY(test::staysTrueFor(50, [&] { return m_server->commandConnections == 1; }));
        QCOMPARE(m_server->openCommandPeers(), 1);
    }

    // The close handlers mark both sides down at once (checked without waiting) and emit a single
    // false on the command side.
    void closeHandlersForceARedial()
    {
        connectBoth();
        QSignalSpy command(m_client.get(), &TCP_Client::commandStateChanged);
        m_client->Winsock1_Close();
        m_client->Winsock2_Close();
        QVERIFY(!m_client->CmdConnected());
        QVERIFY(!m_client->BcConnected());
        QCOMPARE(command.size(), 1);
        QCOMPARE(command[0][0].toBool(), false);

        // These sockets count as closed, so reconnect() dials again and the server counts two
        // connections per port.
        m_client->reconnect();
        QTRY_VERIFY(m_client->CmdConnected() && m_client->BcConnected());
        QCOMPARE(m_server->commandConnections, 2);
        QCOMPARE(m_server->broadcastConnections, 2);
        // The old connections were closed by the dial, not left open beside the new ones.
        QTRY_COMPARE(m_server->openCommandPeers(), 1);
        QTRY_COMPARE(m_server->openBroadcastPeers(), 1);
    }

    // A host name is resolved and dialled. The command socket also gets the low-delay (no-Nagle)
    // option.
    void dialsTheServerHost()
    {
        m_client->setServerHost(QStringLiteral("localhost"));
        connectBoth();
        QCOMPARE(winsock("Winsock1").peerPort(), m_server->commandPort());
        QCOMPARE(winsock("Winsock2").peerPort(), m_server->broadcastPort());
        QVERIFY(winsock("Winsock1").socketOption(QAbstractSocket::LowDelayOption).toInt() != 0);
    }

    // The keep-alive is one space written on each connected socket.
    void keepAliveOnBothConnections()
    {
        connectBoth();
        m_client->SendKeepAlive();
        QTRY_COMPARE(m_server->commandBytes, QByteArray(" "));
        QTRY_COMPARE(m_server->broadcastBytes, QByteArray(" "));

        // With one connection down the other still gets its keep-alive.
        winsock("Winsock1").abort();
        QTRY_VERIFY(!m_client->CmdConnected());
        // With the command socket aborted, only the broadcast side receives the second space,
        // making "  " in total.
        m_client->SendKeepAlive();
        QTRY_COMPARE(m_server->broadcastBytes, QByteArray("  "));
    }

    // Broadcast lines collect in their own buffer and never appear in the command buffer.
    void broadcastsCollectInTheirBuffer()
    {
        connectBoth();
        m_server->sendBroadcast("610160\r\n810081\r\n");
        QTRY_COMPARE(m_client->BroadcastBuffer(), QStringLiteral("610160\r\n810081\r\n"));
        QVERIFY(m_client->CommandBuffer().isEmpty());
    }

    // Each row gives the buffer before, the received bytes and the buffer after. The buffer never
    // holds more than kMaxReceiveBuffer characters, and the oldest go first.
    void receiveBufferIsBounded_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<QString>("after");
        QTest::newRow("small text appended") << "0104" << QByteArray("05\r\n") << "010405\r\n";
        const QString full(kMaxReceiveBuffer, QLatin1Char('A'));
        // A full buffer plus 8 new characters loses its first 8, so its size stays at the bound.
        QTest::newRow("oldest text goes")
            << full << QByteArray("010405\r\n") << full.mid(8) + QStringLiteral("010405\r\n");
        const QByteArray huge(2 * kMaxReceiveBuffer, 'B');
        // A single chunk twice the bound keeps only its last kMaxReceiveBuffer characters, and the
        // old "0104" is dropped too.
        QTest::newRow("one huge chunk")
            << "0104" << huge << QString::fromLatin1(huge.right(kMaxReceiveBuffer));
    }
    void receiveBufferIsBounded()
    {
        QFETCH(QString, before);
        QFETCH(QByteArray, received);
        QFETCH(QString, after);
        // appendBounded() changes `before` in place, and that result is compared.
        appendBounded(before, received);
        QCOMPARE(before.size(), after.size());
        QCOMPARE(before, after);
    }

    // Ten 16 KiB chunks without a line end, then CR LF. The buffer must end with the CR LF yet
    // hold exactly the bound.
    void flood()
    {
        connectBoth();
        // A peer that never ends a line cannot make the client hold more than the bound.
        const QByteArray junk(16 * 1024, 'x');
        for (int i = 0; i < 10; ++i)
            m_server->sendCommand(junk);
        m_server->sendCommand("\r\n");
        // Waiting for the trailing CR LF ensures all the junk has been received before the size is
        // checked.
        QTRY_VERIFY(m_client->CommandBuffer().endsWith(QLatin1String("\r\n")));
        QCOMPARE(m_client->CommandBuffer().size(), kMaxReceiveBuffer);
    }

    // Where the client finds the server to start: the folder the server recorded
    // as "SP", else the client's own folder, else PATH.
    void startServerIfMissing_data()
    {
        // Each row says whether SP is recorded, which of the three folders holds a server, whether
        // a server already runs, and which folder's server must start ("" for none).
        QTest::addColumn<bool>("recordFolder");
        QTest::addColumn<bool>("inRecordedFolder");
        QTest::addColumn<bool>("inOwnFolder");
        QTest::addColumn<bool>("onPath");
        QTest::addColumn<bool>("serverRunning");
        QTest::addColumn<QByteArray>("startedFrom");
        QTest::newRow("started from SP")
            << true << true << true << true << false << QByteArray("sp");
        QTest::newRow("server already running")
            << true << true << true << true << true << QByteArray();
        QTest::newRow("no SP yet: own folder")
            << false << false << true << true << false << QByteArray("own");
        QTest::newRow("no server in SP: own folder")
            << true << false << true << true << false << QByteArray("own");
        QTest::newRow("no SP, not in own folder: PATH")
            << false << false << false << true << false << QByteArray("path");
        QTest::newRow("no server in SP, nowhere else")
            << true << false << false << false << false << QByteArray();
        QTest::newRow("no SP, no server anywhere")
            << false << false << false << false << false << QByteArray();
    }
    void startServerIfMissing()
    {
        QFETCH(bool, recordFolder);
        QFETCH(bool, inRecordedFolder);
        QFETCH(bool, inOwnFolder);
        QFETCH(bool, onPath);
        QFETCH(bool, serverRunning);
        QFETCH(QByteArray, startedFrom);

        // Stand-ins for the server that note where they were and how they were started.
        const QString marker = m_sandbox.path(QStringLiteral("started.txt"));
        QFile::remove(marker);
        // Recreates the folder empty and, if asked, writes an executable shell script named
        // zt-server into it. It returns the folder with a trailing slash, or "" if the script
        // cannot be written.
        auto folderWith = [&](const char *name, bool withServer) {
            const QString folder = m_sandbox.path(QLatin1String(name) + QLatin1Char('/'));
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
            if (withServer) {
                QFile program(folder + QStringLiteral("zt-server"));
                if (!program.open(QIODevice::WriteOnly))
                    return QString();
                program.write("#!/bin/sh\necho " + QByteArray(name) + " \"$@\" > '" +
                              marker.toLocal8Bit() + "'\n");
                program.close();
                // The script needs the user-execute bit, or it could not be started.
                program.setPermissions(program.permissions() | QFileDevice::ExeUser);
            }
            return folder;
        };
        const QString recorded = folderWith("sp", inRecordedFolder);
        const QString own = folderWith("own", inOwnFolder);
        const QString path = folderWith("path", onPath);
        // Settings are reset after the folders are made, so SP exists only in the rows that record
        // it.
        m_sandbox.resetSettings();
        if (recordFolder)
            WriteRegValue(QLatin1String(kSuiteKey), QStringLiteral("SP"), recorded);
        const QByteArray oldPath = qgetenv("PATH");
        // PATH holds only the sandbox folder, so no server installed elsewhere can be found. The
        // scope guard restores it even when a check returns early.
        qputenv("PATH", QFile::encodeName(path));
        const auto restorePath = qScopeGuard([&] { qputenv("PATH", oldPath); });
        std::unique_ptr<QLocalServer> endpoint;
        if (serverRunning) {
            // Claiming the endpoint makes it look as if a server is already running; it is
            // released when `endpoint` goes at the end of the test.
            endpoint.reset(claimServerEndpoint(nullptr));
            QVERIFY(endpoint);
        }

        // The client's own folder is passed in. The call returns true exactly when a start is
        // expected.
        QCOMPARE(StartServerIfMissing(own), !startedFrom.isEmpty());
        if (!startedFrom.isEmpty()) {
            auto written = [&marker] {
                QFile file(marker);
                return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            };
            // For the SP row the marker must read "sp --minimized --start\n", proving both the
            // folder used and the arguments passed.
            QTRY_COMPARE(written(), startedFrom + " --minimized --start\n");
        } else {
            // When nothing should start, the marker must stay absent for 100 ms.
            QVERIFY(test::staysTrueFor(100, [&] { return !QFile::exists(marker); }));
        }
    }

    // A started server writes to its own log in the state folder, begun anew at
    // each start, never to the standard error of the client that started it.
    void startedServerWritesToItsOwnLog_data()
    {
        // Each row gives the state folder, relative to the sandbox ("" leaves XDG_STATE_HOME
        // unset), and the log file expected inside it ("" for none).
        QTest::addColumn<QString>("stateHome"); // relative to the sandbox; "" unset
        QTest::addColumn<QString>("log");       // where the lines land; "" nowhere
        QTest::newRow("XDG_STATE_HOME") << "state"
                                        << "state/zt-usb/zt-server.log";
        QTest::newRow("no XDG_STATE_HOME: ~/.local/state")
            << ""
            << "home/.local/state/zt-usb/zt-server.log";
        QTest::newRow("state folder cannot be made") << "blocked/state"
                                                     << "";
    }
    void startedServerWritesToItsOwnLog()
    {
        QFETCH(QString, stateHome);
        QFETCH(QString, log);
        const QString folder = m_sandbox.path(QStringLiteral("logged/"));
        QDir().mkpath(folder);
        const QString done = m_sandbox.path(QStringLiteral("done.txt"));
        QFile::remove(done);
        QFile program(folder + QStringLiteral("zt-server"));
        QVERIFY(program.open(QIODevice::WriteOnly | QIODevice::Truncate));
        program.write("#!/bin/sh\necho \"out: $@\"\necho \"err: started\" >&2\ntouch '" +
                      done.toLocal8Bit() + "'\n");
        program.close();
        program.setPermissions(program.permissions() | QFileDevice::ExeUser);
        m_sandbox.resetSettings();
        WriteRegValue(QLatin1String(kSuiteKey), QStringLiteral("SP"), folder);

        // A file where the state folder would be: no log can be made there.
        QDir(m_sandbox.path(QStringLiteral("blocked"))).removeRecursively();
        QFile::remove(m_sandbox.path(QStringLiteral("blocked")));
        QVERIFY(QFile(m_sandbox.path(QStringLiteral("blocked"))).open(QIODevice::WriteOnly));
        // The sandbox home is removed, so ~/.local/state has to be created anew.
        QDir(m_sandbox.path(QStringLiteral("home"))).removeRecursively();
        const QByteArray oldState = qgetenv("XDG_STATE_HOME");
        const QByteArray oldHome = qgetenv("HOME");
        // HOME is moved into the sandbox, so the ~/.local/state row stays inside it.
        qputenv("HOME", QFile::encodeName(m_sandbox.path(QStringLiteral("home"))));
        if (stateHome.isEmpty())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", QFile::encodeName(m_sandbox.path(stateHome)));
        // Both variables are restored at scope exit, whichever check ends the test.
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_STATE_HOME", oldState);
            qputenv("HOME", oldHome);
        });
        auto logText = [&] {
            QFile file(m_sandbox.path(log));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // The computed log path is checked only where a log can exist.
        if (!log.isEmpty())
            QCOMPARE(startedServerLogPath(), m_sandbox.path(log));

        // Two starts. After each, the log holds exactly one run's lines, so it is begun anew at
        // each start rather than appended. Standard output and standard error land in it in the
        // order written.
        for (int start = 0; start < 2; ++start) {
            QFile::remove(done);
            // The own folder holds no server, so the start comes from SP. It still succeeds when
            // no log can be made.
            QVERIFY(StartServerIfMissing(m_sandbox.path(QStringLiteral("nowhere"))));
            QTRY_VERIFY(QFile::exists(done));
            if (!log.isEmpty())
                QCOMPARE(logText(), QByteArray("out: --minimized --start\nerr: started\n"));
        }
    }
};

// The suite needs no widgets, so QTEST_GUILESS_MAIN builds only a core application.
QTEST_GUILESS_MAIN(TestClientConnection)
#include "tst_client_connection.moc"
