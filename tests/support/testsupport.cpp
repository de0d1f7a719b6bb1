/*
 * Implements the shared test fixtures: a sandbox that points settings, port folder, run-time
 * folder and state folder into one temporary directory; helpers that run a program or ask a socket
 * one line, each with a time limit; and a wrapper that starts zt-server headless. HeadlessServer
 * adds the process's standard error to m_log in log() and in stop(), so the text stays after the
 * process is dropped.
 */
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace zt::test {

Sandbox::Sandbox()
{
    qputenv("ZT_SETTINGS", settingsFile().toLocal8Bit());
    qputenv("ZT_PORT_DIR", portDir().toLocal8Bit());
    qputenv("ZT_PORT_DEFAULTS", "0");
    qputenv("ZT_RUNTIME_DIR", m_dir.path().toLocal8Bit());
    // What a server started by a client writes goes here, not to the user's home.
    qputenv("XDG_STATE_HOME", m_dir.filePath(QStringLiteral("state")).toLocal8Bit());
    QDir().mkpath(portDir());
}

QString Sandbox::writeFile(const QString &name, const QByteArray &content) const
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void Sandbox::resetSettings()
{
    QFile::remove(settingsFile());
}

QString binDir()
{
    const QString fromEnv = qEnvironmentVariable("ZT_BIN_DIR");
    return fromEnv.isEmpty() ? QCoreApplication::applicationDirPath() + QLatin1String("/../bin")
                             : fromEnv;
}

bool staysTrueFor(int ms, const std::function<bool()> &condition)
{
    // qWaitFor stops as soon as the condition fails, so a false from it (its negation never held)
    // means the condition held the whole time.
    return !QTest::qWaitFor([&] { return !condition(); }, ms);
}

ProgramRun runProgram(QProcess &process, int ms)
{
    QSignalSpy finished(&process, &QProcess::finished);
    process.start();
    if (!finished.wait(ms)) {
        process.kill();
        finished.wait(ms);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

bool connectClient(QTcpSocket &client, quint16 port, int ms, const QHostAddress &host)
{
    client.connectToHost(host, port);
    return client.waitForConnected(ms);
}

QByteArray ask(QTcpSocket &client, const QByteArray &line, int ms)
{
    QByteArray answer;
    client.write(line);
    QSignalSpy arrived(&client, &QTcpSocket::readyRead);
    // Reads are appended until the buffer ends with CR LF, and a wait that runs out returns what
    // came so far.
    while (!(answer += client.readAll()).endsWith("\r\n"))
        if (!arrived.wait(ms))
            return answer + "(no answer)";
    return answer;
}

namespace {

bool suitePortsFree()
{
    QTcpServer command;
    QTcpServer broadcast;
    // Both listeners close when they go out of scope, so the probe leaves the ports free for
    // zt-server.
    return command.listen(QHostAddress::Any, 5550) && broadcast.listen(QHostAddress::Any, 5551);
}

} // namespace

HeadlessServer::HeadlessServer() = default;

HeadlessServer::~HeadlessServer()
{
    stop();
}

bool HeadlessServer::start()
{
    QDeadlineTimer deadline(60000);
    for (;;) {
        if (!QTest::qWaitFor(suitePortsFree, int(deadline.remainingTime())))
            break;
        stop();
        m_log.clear();
        m_process = std::make_unique<QProcess>();
        m_process->start(binDir() + QStringLiteral("/zt-server"), {QStringLiteral("--headless")});
        if (!QTest::qWaitFor([this] { return logged("running"); }, 10000))
            break;
        // A server that logged "running" but not "command port 5550" is stopped at the top of the
        // next round and started again, until the minute is spent.
        if (logged("command port 5550"))
            return true;
        if (deadline.hasExpired())
            break;
    }
    qWarning("zt-server did not come up on 5550/5551: %s", log().constData());
    return false;
}

bool HeadlessServer::stop()
{
    if (!m_process)
        return true;
    m_log += m_process->readAllStandardError();
    m_process->terminate();
    const bool ended =
        m_process->state() == QProcess::NotRunning || m_process->waitForFinished(10000);
    m_process.reset();
    return ended;
}

bool HeadlessServer::running() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

QByteArray HeadlessServer::log()
{
    if (m_process)
        m_log += m_process->readAllStandardError();
    return m_log;
}

} // namespace zt::test
