// The server connection against the real zt-server and zt-sim: the server started
// by the client from "SP", the wait for its language, re-dialling after a restart.
#include "shared/clientsession.h"
#include "shared/langtable.h"
#include "shared/registry.h"
#include "shared/serverendpoint.h"
#include "tests/support/suiteprocesses.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <memory>

using namespace zt;

class TestClientE2E : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    std::unique_ptr<test::SuiteProcesses> m_suite;
    LangTable m_table = LangTable::fromText(QStringLiteral("101=Titel\n201=Title\n"));
    qint64 m_spawnedServer = 0; // a server that the client started, not the test

    static bool bothUp(ClientSession &session)
    {
        return session.client().CmdConnected() && session.client().BcConnected();
    }
    static bool bothDown(ClientSession &session)
    {
        return !session.client().CmdConnected() && !session.client().BcConnected();
    }
    QString setting(const char *key, const char *name)
    {
        return ReadRegValue(QLatin1String(key), QLatin1String(name), QStringLiteral("<missing>"));
    }

private Q_SLOTS:
    void init()
    {
        m_sandbox.resetSettings();
        m_suite = std::make_unique<test::SuiteProcesses>();
        QVERIFY(m_suite->startSimulator());
    }
    void cleanup()
    {
        if (m_spawnedServer > 0) {
            ::kill(static_cast<pid_t>(m_spawnedServer), SIGTERM);
            QTRY_VERIFY_WITH_TIMEOUT(!isServerRunning(), 5000);
            m_spawnedServer = 0;
        }
        m_suite.reset();
    }

    void clientStartsTheServerAndWaitsForItsLanguage()
    {
        // In place of the server's folder: a stand-in that notes how it was started
        // and, a moment later, runs the real server headless (a server with its
        // window would ask a user for the language here).
        const QString folder = m_sandbox.path(QStringLiteral("serverdir/"));
        QDir().mkpath(folder);
        const QString args = m_sandbox.path(QStringLiteral("args.txt"));
        const QString pid = m_sandbox.path(QStringLiteral("pid.txt"));
        QVERIFY(test::SuiteProcesses::writeFile(
            folder + QStringLiteral("zt-server"),
            QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\necho $$ > '%2'\nsleep 0.5\n"
                           "exec '%3' --headless\n")
                .arg(args, pid, test::SuiteProcesses::program("zt-server"))
                .toLocal8Bit()));
        QFile(folder + QStringLiteral("zt-server"))
            .setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        WriteRegValue(QLatin1String(kSuiteKey), QStringLiteral("SP"), folder);
        QVERIFY(!isServerRunning());

        ClientSession session(ClientSession::NoNotice);
        QSignalSpy ready(&session, &ClientSession::languageReady);
        session.start(m_table);
        QVERIFY(session.waitingForLanguage());
        QVERIFY(!session.timersRunning());
        QCOMPARE(setting(kServerSettingsKey, "Lang"), QStringLiteral("<missing>"));

        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pid), 5000);
        QFile pidFile(pid);
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        m_spawnedServer = pidFile.readAll().trimmed().toLongLong();
        QFile argsFile(args);
        QVERIFY(argsFile.open(QIODevice::ReadOnly));
        QCOMPARE(argsFile.readAll(), QByteArray("--minimized --start\n"));

        // The headless server stores German when nobody chose; the client goes on.
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 10000);
        QCOMPARE(setting(kServerSettingsKey, "Lang"), QStringLiteral("0"));
        QCOMPARE(m_table.text(1), QStringLiteral("Titel"));
        QTRY_VERIFY_WITH_TIMEOUT(bothUp(session), 8000);
        QVERIFY(isServerRunning());
        // The server records its real folder at start.
        QCOMPARE(QDir(setting(kSuiteKey, "SP")), QDir(test::binDir()));
        // It runs: a second client does not start another.
        QVERIFY(!StartServerIfMissing());

        const auto answer = QCoro::waitFor(
            session.client().request(QStringLiteral("2181A0"), QStringLiteral("010405"), 2));
        QCOMPARE(answer, std::optional<QString>(QStringLiteral("010405")));
    }

    void clientRedialsWhenTheServerIsBack()
    {
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                      QStringLiteral("100"));
        QVERIFY(m_suite->startServer());
        ClientSession session(ClientSession::ServerMissingNotice);
        QSignalSpy missing(&session, &ClientSession::serverMissing);
        session.start(m_table);
        QTRY_VERIFY_WITH_TIMEOUT(bothUp(session), 3000);

        m_suite->stopServer();
        QTRY_VERIFY_WITH_TIMEOUT(bothDown(session), 3000);
        QVERIFY(session.client()
                    .request(QStringLiteral("2181A0"), QStringLiteral("010405"), 2)
                    .isReady());

        QVERIFY(m_suite->startServer());
        QElapsedTimer sinceBack;
        sinceBack.start();
        QTRY_VERIFY_WITH_TIMEOUT(bothUp(session), 3000);
        qInfo("connected again %lld ms after the server came back", sinceBack.elapsed());
        QVERIFY(sinceBack.elapsed() <= 2000);
        QCOMPARE(missing.size(), 0);

        const auto answer = QCoro::waitFor(
            session.client().request(QStringLiteral("2181A0"), QStringLiteral("010405"), 2));
        QCOMPARE(answer, std::optional<QString>(QStringLiteral("010405")));
    }
};

QTEST_GUILESS_MAIN(TestClientE2E)
#include "tst_client_e2e.moc"
