// The suite's real programs for end-to-end tests of the clients: zt-sim on a
// pseudo-terminal in the sandbox's port folder, and zt-server headless on the
// fixed ports 5550 / 5551.
#pragma once

#include "tests/support/testsupport.h"

#include <QFile>
#include <QProcess>
#include <QTest>

namespace zt::test {

class SuiteProcesses : public QObject
{
public:
    QProcess sim;
    QProcess server;
    QByteArray simOutput; // console answers since the last simStatus()
    QByteArray simLog;    // every request the simulator answered (it runs --verbose)
    QByteArray serverLog; // the server's state lines since it was last started

    SuiteProcesses()
    {
        connect(&sim, &QProcess::readyReadStandardOutput, this,
                [this] { simOutput += sim.readAllStandardOutput(); });
        connect(&sim, &QProcess::readyReadStandardError, this,
                [this] { simLog += sim.readAllStandardError(); });
        connect(&server, &QProcess::readyReadStandardError, this,
                [this] { serverLog += server.readAllStandardError(); });
    }
    ~SuiteProcesses() override
    {
        stopServer();
        sim.terminate();
        sim.waitForFinished(3000);
    }

    static QString program(const char *name)
    {
        return binDir() + QLatin1Char('/') + QLatin1String(name);
    }

    // With the built-in layout, or the layout in `stateFile`.
    bool startSimulator(const QString &stateFile = QString(), int port = 3)
    {
        simOutput.clear();
        QStringList args = {QStringLiteral("--fast"), QStringLiteral("--verbose"),
                            QStringLiteral("--port"), QString::number(port)};
        if (!stateFile.isEmpty())
            args << QStringLiteral("--state") << stateFile;
        sim.start(program("zt-sim"), args);
        return QTest::qWaitFor([this] { return simOutput.contains("zt-sim ready"); }, 5000);
    }

    // Starts the server and waits until it serves.
    bool startServer()
    {
        serverLog.clear();
        server.start(program("zt-server"), {QStringLiteral("--headless")});
        return QTest::qWaitFor([this] { return serverLog.contains("running"); }, 10000);
    }
    void stopServer()
    {
        if (server.state() == QProcess::NotRunning)
            return;
        server.terminate();
        server.waitForFinished(5000);
    }

    // The simulator's own account of its world ("" when it does not answer).
    QString simStatus()
    {
        simOutput.clear();
        sim.write("status\n");
        if (!QTest::qWaitFor([this] { return simOutput.contains("traffic:"); }, 3000))
            return QString();
        return QString::fromLatin1(simOutput);
    }

    // How many requests beginning with these hex digits the simulator answered.
    int simRequests(const char *hexStart) const
    {
        return static_cast<int>(simLog.count(QByteArray("request ") + hexStart));
    }

    static bool writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(content);
        return true;
    }
};

} // namespace zt::test
