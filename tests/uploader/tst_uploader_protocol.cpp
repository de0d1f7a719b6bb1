// The dialogue with the update loader: search, wake-up, header, data under
// XON/XOFF, verdict and time-outs, against a fake loader on pseudo-terminals and
// a clock that the test drives.
#include "shared/interfacetable.h"
#include "shared/langtable.h"
#include "shared/registry.h"
#include "shared/serverendpoint.h"
#include "tests/support/testsupport.h"
#include "tests/uploader/fakeloader.h"
#include "uploader/core/updateengine.h"
#include "uploader/core/updatetexts.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

using namespace zt;
using namespace zt::uploader;
using zt::test::FakeLoader;

namespace {

using Icon = Prompter::Icon;

// What the engine showed through the scripted prompter, and when on the test's clock.
struct RecordedMessages
{
    // Records each message the engine shows. seconds gets the clock's second at each show, through
    // the whenShown hook set in init.
    ScriptedPrompter prompter;
    QList<qint64> seconds;
    // Collects the message texts in the order shown, so a whole run can be checked with one
    // comparison.
    QStringList texts() const
    {
        QStringList all;
        for (const auto &s : prompter.shown)
            all.append(s.text);
        return all;
    }
};

// Three data records and the end record: 197 bytes with the signature.
const QByteArray kGoodFile = ".347A:3398:2F4D\r\n"
                             ":10000000214601360121470136007EFE09D2190140\r\n"
                             ":100010002146017E17C20001FF5F16002148011928\r\n"
                             ":10002000194E79234623965778239EDA3F01B2CAA7\r\n"
                             ":00000001FF\r\n";

} // namespace

// init builds a fresh clock, prompter hook and engine for every test function, and cleanup stops
// the ticker before tearing everything down. The fake loaders exist only while a test runs.
class TestUpdateProtocol : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    QString m_goodFile;

    // The engine's clock, which moves only when the ticker or a test calls advance().
    std::unique_ptr<ManualSecondClock> m_clock;
    RecordedMessages m_messages;
    std::unique_ptr<UpdateEngine> m_engine;
    // FakeLoader is a QObject and cannot be copied or moved, so each one is held by pointer. The
    // references device() returns stay valid as the vector grows.
    std::vector<std::unique_ptr<FakeLoader>> m_devices;
    // Every text from stateChanged, in order, including the final empty state.
    QStringList m_states;
    QList<int> m_progress;
    // Seconds pass every 100 ms unless a test stops them to hold time still.
    QTimer m_ticker;

    // Opens a pseudo-terminal as the given port number in the sandbox's port folder. A failure to
    // open stops the whole test run with qFatal.
    FakeLoader &device(int port)
    {
        m_devices.push_back(std::make_unique<FakeLoader>(m_sandbox.portDir(), port));
        return *m_devices.back();
    }
    // Blocks on the engine's coroutine until it ends, running the event loop meanwhile, so the
    // fake loader's pseudo-terminal and the ticker keep working.
    UpdateResult runUpdate(const QString &file)
    {
        return QCoro::waitFor(m_engine->StartUpdate(file));
    }
    // The last port where a loader answered, read from the updater settings, or an empty string
    // when none is stored.
    static QString storedLcp()
    {
        return ReadRegValue(QLatin1String(kUpdaterSettingsKey), QStringLiteral("LCP"), QString());
    }
    static void setLcp(const QString &value)
    {
        WriteRegValue(QLatin1String(kUpdaterSettingsKey), QStringLiteral("LCP"), value);
    }
    // The prefix ends in a blank, so the bare "... " state without a port, sent before the scan
    // starts, is not counted as a port.
    QStringList searchedPorts() const
    {
        const QString prefix = text(kTextLooking) + QLatin1String(" ... ");
        QStringList ports;
        for (const QString &s : m_states) {
            if (s.startsWith(prefix))
                ports.append(s.mid(prefix.size()));
        }
        return ports;
    }
    // After every run, success or failure, the engine must have cleared its state and progress and
    // must report that it is not running.
    void expectIdleAfterwards()
    {
        QCOMPARE(m_engine->state(), QString());
        QCOMPARE(m_engine->progress(), 0);
        QVERIFY(!m_engine->isRunning());
    }

private Q_SLOTS:
    // The good file is written once for all tests. goodUpdate compares progress against its size,
    // kGoodFile.size().
    void initTestCase()
    {
        m_goodFile = m_sandbox.path(QStringLiteral("good.hex"));
        QFile file(m_goodFile);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(kGoodFile) == kGoodFile.size());
    }

    // English (100) is set and loaded before the engine is built, so that text() in the tests and
    // the engine's messages use the same table.
    void init()
    {
        m_sandbox.resetSettings();
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                      QStringLiteral("100"));
        loadUpdaterLanguage();
        m_messages.prompter.shown.clear();
        m_states.clear();
        m_progress.clear();
        m_clock = std::make_unique<ManualSecondClock>();
        m_messages.seconds.clear();
        m_messages.prompter.whenShown = [this] { m_messages.seconds.append(m_clock->seconds()); };
        m_engine = std::make_unique<UpdateEngine>(m_clock.get(), &m_messages.prompter);
        connect(m_engine.get(), &UpdateEngine::stateChanged, this,
                [this](const QString &s) { m_states.append(s); });
        connect(m_engine.get(), &UpdateEngine::progressChanged, this,
                [this](int p) { m_progress.append(p); });
        // The ticker gives the clock a new second every 100 ms, so time-outs expire quickly. Tests
        // stop m_ticker to hold time still.
        connect(&m_ticker, &QTimer::timeout, m_clock.get(), [this] { m_clock->advance(); });
        m_ticker.start(100);
    }
    void cleanup()
    {
        m_ticker.stop();
        // The engine goes first and the clock last, since the engine was built with the clock's
        // raw pointer.
        m_engine.reset();
        m_devices.clear();
        m_clock.reset();
    }

    // Nothing is stored, so the search tries port 1 (empty) and then finds the loader on port 2.
    // Success shows a single information box, closes the port and stores "2".
    void goodUpdate()
    {
        FakeLoader &loader = device(2);
        QCOMPARE(runUpdate(m_goodFile), UpdateResult::Success);

        const PreparedUpdate prepared = prepareUpdateFile(m_goodFile, false);
        QCOMPARE(loader.header, updateHeader(prepared));
        QCOMPARE(loader.data, prepared.UpdateData);
        QVERIFY(loader.headerFitsData());
        QCOMPARE(m_messages.prompter.shown.size(), 1);
        QCOMPARE(m_messages.prompter.shown[0].icon, Icon::Information);
        QCOMPARE(m_messages.prompter.shown[0].text, text(kTextSuccess));
        // The engine's boxes carry the window's title, as the window's own do.
        QCOMPARE(m_messages.prompter.shown[0].title, QLatin1String(kWindowTitle));
        QVERIFY(!m_engine->isPortOpen());
        QCOMPARE(storedLcp(), QStringLiteral("2"));

        // The state line walks through the stages; the percentages count against
        // the file (the signature line is not sent, so the last one is below 100).
        const int last = progressPercent(prepared.UpdateData.size(), kGoodFile.size());
        const QString updating = text(kTextUpdating) + QLatin1String(" ... ");
        // The first four states are processing, the search without a port, then ports 1 and 2.
        QCOMPARE(m_states.mid(0, 4),
                 QStringList({text(kTextProcessing) + " ... ", text(kTextLooking) + " ...",
                              text(kTextLooking) + " ... 1", text(kTextLooking) + " ... 2"}));
        QVERIFY(m_states.contains(text(kTextPreparing) + " ..."));
        QVERIFY(m_states.contains(text(kTextUpdating) + " ..."));
        QVERIFY(m_states.contains(updating + "1%"));
        // The last three states are the final percentage, finished, and the empty state of the
        // idle engine.
        QCOMPARE(m_states.mid(m_states.size() - 3),
                 QStringList({updating + QString::number(last) + "%", text(kTextFinished) + " ...",
                              QString()}));
        // The final entry is the reset to 0, so only the values before it must be ascending.
        QVERIFY(std::is_sorted(m_progress.begin(), m_progress.end() - 1));
        QCOMPARE(m_progress.size(), last + 1); // 1 .. last, then back to 0
        expectIdleAfterwards();
    }

    // A stored port with a loader is used without any scan, even with a silent device on port 1,
    // which is never woken. A stored value of 45 is ignored as out of range. A silent stored port
    // is woken once as the stored port and once more in the scan.
    void search_data()
    {
        QTest::addColumn<QString>("lcp");    // stored before the search
        QTest::addColumn<int>("silentPort"); // a device that never answers ">" (0: none)
        QTest::addColumn<int>("loaderPort");
        QTest::addColumn<QStringList>("scanned"); // ports named in the state line
        QTest::addColumn<int>("wakeUpsOnSilent");

        QTest::newRow("stored port: found without scanning") << "5" << 1 << 5 << QStringList() << 0;
        QTest::newRow("nothing stored: scan from 1")
            << "" << 0 << 3 << QStringList({"1", "2", "3"}) << 0;
        QTest::newRow("stored port gone: scan finds the new one")
            << "4" << 0 << 6 << QStringList({"1", "2", "3", "4", "5", "6"}) << 0;
        QTest::newRow("stored port out of range counts as none")
            << "45" << 0 << 2 << QStringList({"1", "2"}) << 0;
        QTest::newRow("silent device before the loader is passed by")
            << "" << 1 << 2 << QStringList({"1", "2"}) << 1;
        QTest::newRow("stored port silent: probed first, then again in the scan")
            << "1" << 1 << 2 << QStringList({"1", "2"}) << 2;
    }
    // Whatever the path taken, the loader is woken exactly once and its port is stored afterwards.
    void search()
    {
        QFETCH(QString, lcp);
        QFETCH(int, silentPort);
        QFETCH(int, loaderPort);
        QFETCH(QStringList, scanned);
        QFETCH(int, wakeUpsOnSilent);

        if (!lcp.isEmpty())
            setLcp(lcp);
        FakeLoader *silent = nullptr;
        if (silentPort > 0) {
            silent = &device(silentPort);
            silent->answersWake = false;
        }
        FakeLoader &loader = device(loaderPort);

        QCOMPARE(runUpdate(m_goodFile), UpdateResult::Success);
        QCOMPARE(searchedPorts(), scanned);
        QCOMPARE(loader.wakeSequences, 1);
        if (silent)
            QCOMPARE(silent->wakeSequences, wakeUpsOnSilent);
        QCOMPARE(storedLcp(), QString::number(loaderPort));
    }

    // The silent device on stored port 7 is woken twice, first as the stored port and again in the
    // scan. The scan names 30 ports. A failed search leaves the stored "7" in place.
    void noDevice()
    {
        FakeLoader &silent = device(7);
        silent.answersWake = false;
        setLcp(QStringLiteral("7"));

        QCOMPARE(runUpdate(m_goodFile), UpdateResult::NoDevice);
        QCOMPARE(silent.wakeSequences, 2);
        QCOMPARE(searchedPorts().size(), 30);
        QCOMPARE(m_messages.texts(), QStringList({text(kTextNoDevice)}));
        QCOMPARE(m_messages.prompter.shown[0].icon, Icon::Critical);
        QCOMPARE(m_states.mid(m_states.size() - 2),
                 QStringList({text(kTextFinished) + " ...", QString()}));
        QCOMPARE(storedLcp(), QStringLiteral("7"));
        expectIdleAfterwards();
    }

    // The warning comes only when the server holds a serial port, before the search.
    void serverHoldingThePortIsWarnedBeforeTheSearch_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<int>("use");
        QTest::addColumn<bool>("warned");
        using Use = ServerPortStatus::Use;
        QTest::newRow("no server") << false << int(Use::Closed) << false;
        QTest::newRow("server stopped") << true << int(Use::Closed) << false;
        QTest::newRow("server searching") << true << int(Use::Searching) << true;
        QTest::newRow("server running on a port") << true << int(Use::Open) << true;
    }
    // No device is created, so every row ends in NoDevice. Only the messages before it differ. The
    // status is reset afterwards so that later tests do not see it.
    void serverHoldingThePortIsWarnedBeforeTheSearch()
    {
        QFETCH(bool, server);
        QFETCH(int, use);
        QFETCH(bool, warned);
        std::unique_ptr<QLocalServer> endpoint;
        if (server) {
            // The unique_ptr owns the endpoint and frees it at the end of the row, so the next row
            // starts without a server.
            endpoint.reset(claimServerEndpoint(nullptr));
            QVERIFY(endpoint);
        }
        setServerPortStatus({ServerPortStatus::Use(use), 3});
        QCOMPARE(runUpdate(m_goodFile), UpdateResult::NoDevice);
        setServerPortStatus({});
        QStringList expected({text(kTextNoDevice)});
        if (warned)
            expected.prepend(text(kTextServerHoldsPort));
        QCOMPARE(m_messages.texts(), expected);
        if (warned)
            QCOMPARE(m_messages.prompter.shown[0].icon, Icon::Warning);
        // The server is still there after the run, so the uploader only warned and did not stop
        // it.
        QCOMPARE(isServerRunning(), server); // warned, not stopped
    }

    // The server's status line, written and read back; anything else is no status.
    void statusLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("use");
        QTest::addColumn<int>("port");
        using Use = ServerPortStatus::Use;
        QTest::newRow("closed") << QByteArray("serial closed") << true << int(Use::Closed) << 0;
        QTest::newRow("open") << QByteArray("serial open 12\r") << true << int(Use::Open) << 12;
        QTest::newRow("searching")
            << QByteArray("serial searching 0") << true << int(Use::Searching) << 0;
        QTest::newRow("empty") << QByteArray() << false << 0 << 0;
        QTest::newRow("unknown word") << QByteArray("serial busy 3") << false << 0 << 0;
        QTest::newRow("port not a number") << QByteArray("serial open x") << false << 0 << 0;
        QTest::newRow("negative port") << QByteArray("serial open -1") << false << 0 << 0;
        QTest::newRow("open without port") << QByteArray("serial open") << false << 0 << 0;
    }
    // Besides parsing, the status written by serverStatusLine must parse back to an equal value.
    // Rows show that a trailing CR is accepted and that a negative or missing port is not.
    void statusLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, valid);
        QFETCH(int, use);
        QFETCH(int, port);
        const auto status = parseServerStatusLine(line);
        QCOMPARE(status.has_value(), valid);
        if (!valid)
            return;
        QCOMPARE(int(status->use), use);
        QCOMPARE(status->port, port);
        QCOMPARE(parseServerStatusLine(serverStatusLine(*status)), status);
    }

    // A process that listens on the endpoint but says nothing (not a server of this
    // suite, or a hung one) may hold the port: warned after the query's limit.
    void silentEndpointIsWarned()
    {
        QLocalServer silent;
        // The runtime folder must exist before listening, and removeServer clears a stale socket
        // from an earlier run that would make listen fail.
        QDir().mkpath(runtimeDirectory());
        QLocalServer::removeServer(serverEndpointPath());
        QVERIFY(silent.listen(serverEndpointPath()));
        // There is still no device, but the silent endpoint's warning comes first.
        QCOMPARE(runUpdate(m_goodFile), UpdateResult::NoDevice);
        QCOMPARE(m_messages.texts(),
                 QStringList({text(kTextServerHoldsPort), text(kTextNoDevice)}));
    }

    // The loader sends XOFF after 40 data bytes and freezes the clock at that moment. While
    // paused, a second StartUpdate must answer Busy without disturbing the running one.
    void xoffAndXonWithinOneSecond()
    {
        FakeLoader &loader = device(1);
        loader.xoffAfter = 40;
        // From the XOFF on, time stands still until the test moves it.
        loader.onXoff = [this] { m_ticker.stop(); };
        auto task = m_engine->StartUpdate(m_goodFile);

        QTRY_VERIFY(m_engine->XoffActive());
        const qsizetype paused = loader.data.size();
        QVERIFY(paused <= 41); // at most the byte already on its way
        QCOMPARE(QCoro::waitFor(m_engine->StartUpdate(m_goodFile)), UpdateResult::Busy);

        loader.pty.write(QByteArray(1, iface::kXon));
        QTRY_VERIFY(!m_engine->XoffActive());
        // Released, but within the same second: nothing more goes out ...
        QVERIFY(test::staysTrueFor(200, [&] { return loader.data.size() == paused; }));
        // ... until the clock's second changes.
        m_clock->advance();
        QTRY_VERIFY(loader.data.size() > paused);
        // Time runs again, so the rest of the transfer and the wait for the verdict can finish.
        m_ticker.start(100);
        QCOMPARE(QCoro::waitFor(task), UpdateResult::Success);
        QVERIFY(loader.headerFitsData());
    }

    // Here no XON ever comes and the ticker keeps running, so the engine must give up once the
    // second changes while it is paused.
    void xoffAcrossASecondChangeAborts()
    {
        FakeLoader &loader = device(1);
        loader.xoffAfter = 40;
        qint64 xoffAt = 0;
        // Notes the clock's second at the XOFF, to be compared with the second the abort message
        // was shown.
        loader.onXoff = [this, &xoffAt] { xoffAt = m_clock->seconds(); };
        QCOMPARE(runUpdate(m_goodFile), UpdateResult::Aborted);
        QVERIFY(loader.data.size() <= 41);
        // Broken off at the first change of the second (the XOFF is read a moment
        // after it was sent, so that may already be the next second).
        QVERIFY2(m_messages.seconds.value(0) - xoffAt <= 2,
                 qPrintable(QString::number(m_messages.seconds.value(0) - xoffAt)));
        QCOMPARE(m_messages.texts(), QStringList({text(kTextAborted) + "\n" + text(kTextTimeout)}));
        QCOMPARE(m_messages.prompter.shown[0].icon, Icon::Critical);
        // The port is left as it was; the next update closes and reopens it.
        QVERIFY(m_engine->isPortOpen());
        expectIdleAfterwards();

        // Puts the fake loader back to its state as constructed, so it waits for a new wake-up on
        // the port the engine left open.
        loader.awake = false;
        loader.header.clear();
        loader.data.clear();
        loader.xoffAfter = -1;
        loader.finished = false;
        QCOMPARE(runUpdate(m_goodFile), UpdateResult::Success);
    }

    // "$NO" gives Rejected with the failed and try-again texts. "$OK" still counts when other
    // bytes come before it and a CR after it. "$OX" is no verdict at all, so the run ends in a
    // time-out.
    void verdict_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        QTest::newRow("$NO") << QByteArray("$NO") << int(UpdateResult::Rejected)
                             << text(kTextFailed) + "\n" + text(kTextTryAgain);
        QTest::newRow("$OK behind other bytes") << QByteArray("\x11"
                                                              "12$OK\r")
                                                << int(UpdateResult::Success) << text(kTextSuccess);
        QTest::newRow("no verdict: time-out") << QByteArray("$OX") << int(UpdateResult::Aborted)
                                              << text(kTextAborted) + "\n" + text(kTextTimeout);
    }
    void verdict()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, result);
        QFETCH(QString, message);
        FakeLoader &loader = device(1);
        loader.verdict = answer;
        QCOMPARE(int(runUpdate(m_goodFile)), result);
        QCOMPARE(m_messages.texts(), QStringList({message}));
        // After a verdict the port is closed. Only the aborted run leaves it open.
        QCOMPARE(m_engine->isPortOpen(), result == int(UpdateResult::Aborted));
        expectIdleAfterwards();
    }

    void verdictInTwoPieces()
    {
        FakeLoader &loader = device(1);
        loader.verdict = QByteArray("$O");
        // Hold time, so that waiting for the rest cannot run into the limit.
        auto task = m_engine->StartUpdate(m_goodFile);
        QTRY_VERIFY(loader.finished);
        m_ticker.stop();
        // The engine has read "$O" and is still running: half a verdict does not decide the
        // result.
        QTRY_VERIFY(m_engine->RxText().endsWith("$O"));
        QVERIFY(m_engine->isRunning());
        // The second piece completes "$OK" across two reads.
        loader.pty.write("K");
        QCOMPARE(QCoro::waitFor(task), UpdateResult::Success);
        QCOMPARE(m_messages.texts(), QStringList({text(kTextSuccess)}));
    }

    // After 30 data bytes the loader sends XOFF and stops the clock, so no time-out can end the
    // run. The pseudo-terminal is then closed, and the hang-up must abort the run with the
    // port-lost text.
    void deviceGoneDuringTheTransfer()
    {
        FakeLoader &loader = device(1);
        loader.xoffAfter = 30;
        loader.onXoff = [this, &loader] {
            m_ticker.stop(); // from here on only the hang-up can end the wait
            // singleShot(0) defers the close until control is back in the event loop, so the
            // terminal is not closed inside the loader's own handler for received bytes.
            QTimer::singleShot(0, &loader, [&loader] { loader.pty.close(); });
        };
        QCOMPARE(runUpdate(m_goodFile), UpdateResult::Aborted);
        QCOMPARE(m_messages.texts(),
                 QStringList({text(kTextAborted) + "\n" + text(kTextPortLost)}));
    }

    // No file gives NoFile, a missing file gives UnreadableFile, and a file without a signature
    // gives InvalidFile, each with its own message.
    void fileProblems_data()
    {
        QTest::addColumn<QString>("file"); // relative to the sandbox; "" : none chosen
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("message");
        QTest::newRow("no file chosen")
            << "" << QByteArray() << int(UpdateResult::NoFile) << int(kTextNoFile);
        QTest::newRow("file gone") << "gone.hex" << QByteArray()
                                   << int(UpdateResult::UnreadableFile) << int(kTextUnreadable);
        QTest::newRow("no signature") << "plain.hex" << QByteArray(":00000001FF\r\n")
                                      << int(UpdateResult::InvalidFile) << int(kTextInvalidFile);
    }
    void fileProblems()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(int, result);
        QFETCH(int, message);
        // A working loader is present, so a run that failed only because of the device would show
        // up in wakeSequences.
        FakeLoader &loader = device(1);
        QString path;
        if (!file.isEmpty()) {
            path = m_sandbox.path(file);
            QFile::remove(path);
            if (!content.isEmpty()) {
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
            }
        }
        QCOMPARE(int(runUpdate(path)), result);
        QCOMPARE(m_messages.prompter.shown.size(), 1);
        QCOMPARE(m_messages.prompter.shown[0].icon, Icon::Critical);
        // The message must start with the text for its case, with the path in its placeholder.
        // More may follow, so only the start is compared.
        QVERIFY2(m_messages.prompter.shown[0].text.startsWith(text(message).arg(path)),
                 qPrintable(m_messages.prompter.shown[0].text));
        // No wake-up reached the loader, so the file is checked before any port is touched.
        QCOMPARE(loader.wakeSequences, 0); // nothing was sent
        QCOMPARE(m_engine->state(), QString());
    }
};

// No widgets are needed, so the test runs on a core application without a GUI.
QTEST_GUILESS_MAIN(TestUpdateProtocol)
#include "tst_uploader_protocol.moc"
