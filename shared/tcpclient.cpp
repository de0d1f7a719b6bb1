#include "shared/tcpclient.h"

#include "shared/codec.h"
#include "shared/registry.h"
#include "shared/serverendpoint.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

#include <limits>

Q_LOGGING_CATEGORY(lcClient, "zt.client.connection", QtWarningMsg)

namespace zt {

void appendBounded(QString &buffer, const QByteArray &received)
{
    buffer += QString::fromLatin1(received);
    if (buffer.size() > kMaxReceiveBuffer)
        buffer.remove(0, buffer.size() - kMaxReceiveBuffer);
}

TCP_Client::TCP_Client(SecondClock *clock, QObject *parent) : QObject(parent), m_clock(clock)
{
    if (!m_clock)
        m_clock = new SystemSecondClock(this);
    m_winsock1.setObjectName(QStringLiteral("Winsock1"));
    m_winsock2.setObjectName(QStringLiteral("Winsock2"));

    connect(&m_winsock1, &QTcpSocket::connected, this, &TCP_Client::Winsock1_Connect);
    connect(&m_winsock1, &QTcpSocket::disconnected, this, &TCP_Client::Winsock1_Close);
    connect(&m_winsock1, &QTcpSocket::readyRead, this, &TCP_Client::Winsock1_DataArrival);
    connect(&m_winsock2, &QTcpSocket::connected, this, &TCP_Client::Winsock2_Connect);
    connect(&m_winsock2, &QTcpSocket::disconnected, this, &TCP_Client::Winsock2_Close);
    connect(&m_winsock2, &QTcpSocket::readyRead, this, &TCP_Client::Winsock2_DataArrival);
    connect(m_clock, &SecondClock::secondChanged, this, [this] {
        // The server answers every line within 60 s even in programming mode; an
        // answer that never came must not hold the next lines back for ever.
        if (m_lineInFlight && m_clock->seconds() - m_lineSentAt > kMaxAnswerSeconds) {
            m_lineInFlight = false;
            sendWaitingLines();
        }
        m_progress.notify();
    });
}

TCP_Client::~TCP_Client()
{
    // The sockets' own teardown must not call back into a half-destroyed client.
    m_winsock1.disconnect(this);
    m_winsock2.disconnect(this);
}

void TCP_Client::setPorts(quint16 command, quint16 broadcast)
{
    m_commandPort = command;
    m_broadcastPort = broadcast;
}

void TCP_Client::Winsock1_Connect()
{
    m_lineInFlight = false;
    m_waitingLines.clear();
    // Requests are single short lines; Nagle would only hold them back.
    m_winsock1.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_cmdConnected = true;
    qCDebug(lcClient) << "command connection up";
    Q_EMIT commandStateChanged(true);
}

void TCP_Client::Winsock2_Connect()
{
    m_winsock2.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_bcConnected = true;
    qCDebug(lcClient) << "broadcast connection up";
    Q_EMIT broadcastStateChanged(true);
}

void TCP_Client::Winsock1_Close()
{
    MarkCommandClosed();
    // Lines for a connection that is gone are not sent on the next one.
    m_lineInFlight = false;
    m_waitingLines.clear();
    m_progress.notify();
    Q_EMIT commandStateChanged(false);
}

void TCP_Client::Winsock2_Close()
{
    MarkBroadcastClosed();
    Q_EMIT broadcastStateChanged(false);
}

void TCP_Client::Winsock1_DataArrival()
{
    const QByteArray received = m_winsock1.readAll();
    // Everything the server sends here is answer lines, one per line sent.
    if (received.contains('\n') && m_lineInFlight) {
        m_lineInFlight = false;
        sendWaitingLines();
    }
    appendBounded(m_commandBuffer, received);
    m_progress.notify();
}

void TCP_Client::Winsock2_DataArrival()
{
    appendBounded(m_broadcastBuffer, m_winsock2.readAll());
}

void TCP_Client::writeLine(const QString &line)
{
    m_winsock1.write(line.toLatin1() + kLineEnd);
    // Out now rather than on the socket's next turn in the event loop: a bulk read
    // keeps the line busy only when each request leaves as its answer comes in.
    // flush() never blocks; what the system does not take now follows as usual.
    m_winsock1.flush();
    m_lineInFlight = true;
    m_lineSentAt = m_clock->seconds();
}

void TCP_Client::sendWaitingLines()
{
    if (!m_lineInFlight && !m_waitingLines.isEmpty())
        writeLine(m_waitingLines.takeFirst());
    m_progress.notify();
}

void TCP_Client::send(const QString &line)
{
    if (m_winsock1.state() != QAbstractSocket::ConnectedState)
        return;
    if (m_lineInFlight) {
        if (m_waitingLines.size() < kMaxWaitingLines)
            m_waitingLines.append(line);
        return;
    }
    writeLine(line);
}

void TCP_Client::SendKeepAlive()
{
    for (QTcpSocket *socket : {&m_winsock1, &m_winsock2})
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->write(kKeepAlive);
}

void TCP_Client::dial(QTcpSocket &socket, const QString &host, quint16 port)
{
    socket.abort();
    socket.connectToHost(host, port);
}

void TCP_Client::reconnect()
{
    // A dial still under way (name lookup included) is left alone; a refused or
    // failed one has gone back to unconnected and is simply repeated.
    auto dialling = [](const QTcpSocket &s) {
        return s.state() == QAbstractSocket::HostLookupState ||
               s.state() == QAbstractSocket::ConnectingState;
    };
    if (!dialling(m_winsock2) && !m_bcConnected)
        dial(m_winsock2, m_serverHost, m_broadcastPort);
    if (!dialling(m_winsock1) && !m_cmdConnected)
        dial(m_winsock1, m_serverHost, m_commandPort);
}

void TCP_Client::closeConnections()
{
    m_winsock1.close();
    m_winsock2.close();
}

std::optional<TCP_Client::BroadcastLine> TCP_Client::takeBroadcastLine()
{
    // evalBroadcasts() leaves the status alone unless the line is a power broadcast.
    constexpr int kUnchanged = -1;
    int status = kUnchanged;
    auto line = evalBroadcasts(m_broadcastBuffer, status);
    if (!line)
        return std::nullopt;
    return BroadcastLine{std::move(*line),
                         status == kUnchanged ? std::nullopt : std::optional<int>(status)};
}

QCoro::Task<std::optional<QString>> TCP_Client::request(QString line, QString awaitedPrefix,
                                                        int seconds)
{
    // Deliberately not a coroutine: with GCC 12, a lambda converted to the
    // std::function parameter inside a co_await expression was freed while the
    // awaited coroutine still held it. Built here and moved in, it lives in that
    // coroutine's frame.
    std::function<bool(const QString &)> accept =
        [prefix = std::move(awaitedPrefix)](const QString &received) {
            return received.startsWith(prefix, Qt::CaseInsensitive);
        };
    return request(std::move(line), std::move(accept), seconds);
}

QCoro::Task<std::optional<QString>>
TCP_Client::request(QString line, std::function<bool(const QString &)> accept, int seconds)
{
    const AsyncLock::Guard exchange = co_await m_exchangeLock.lock();
    if (!m_cmdConnected)
        co_return std::nullopt;

    // Lines sent before this request go first, each after its answer. Each of them
    // has its own bound (kMaxAnswerSeconds), so this wait has none.
    co_await waitUntil(
        m_progress, m_clock,
        [this] { return !m_cmdConnected || (!m_lineInFlight && m_waitingLines.isEmpty()); },
        std::numeric_limits<int>::max());
    if (!m_cmdConnected)
        co_return std::nullopt;

    std::optional<QString> answer;
    m_commandBuffer.clear();
    writeLine(line);
    // More than `seconds` whole seconds: the (seconds + 1)-th change of the second.
    const int limit = seconds + 1;
    co_await waitUntil(
        m_progress, m_clock,
        [this, &answer, &accept] {
            // Lines already here count even when the time is up or the connection
            // closed right behind them.
            while (auto received = takeLine(m_commandBuffer)) {
                if (accept(*received)) {
                    answer = std::move(received);
                    return true;
                }
            }
            return !m_cmdConnected;
        },
        limit);
    co_return answer;
}

QString serverProgramToStart(const QString &recordedFolder, const QString &ownFolder)
{
    const QString name = QStringLiteral("zt-server");
    for (const QString &folder : {recordedFolder, ownFolder}) {
        if (folder.isEmpty())
            continue;
        const QFileInfo program(QDir(folder), name);
        if (program.isFile() && program.isExecutable())
            return program.absoluteFilePath();
    }
    return QStandardPaths::findExecutable(name);
}

bool StartServerIfMissing()
{
    return StartServerIfMissing(QCoreApplication::applicationDirPath());
}

QString startedServerLogPath()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/zt-usb/zt-server.log");
}

bool StartServerIfMissing(const QString &ownFolder)
{
    if (isServerRunning())
        return false;
    const QString recorded =
        ReadRegValue(QLatin1String(kSuiteKey), QStringLiteral("SP"), QString());
    const QString program = serverProgramToStart(recorded, ownFolder);
    if (program.isEmpty())
        return false;

    // The server outlives the client that started it, so it gets an output of its
    // own: what it says would otherwise land on the client's standard error (the
    // terminal it was started from) long after that client ended. Each start
    // begins the file anew, which keeps it to the length of one run.
    QProcess server;
    server.setProgram(program);
    server.setArguments({QStringLiteral("--minimized"), QStringLiteral("--start")});
    server.setStandardInputFile(QProcess::nullDevice());
    // Not the client's folder, which the server would hold on to for its whole run.
    server.setWorkingDirectory(QDir::rootPath());
    const QString log = startedServerLogPath();
    QFile logFile(log);
    if (QDir().mkpath(QFileInfo(log).absolutePath()) &&
        logFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logFile.close();
        // Both appending, so that neither writes over the other's lines.
        server.setStandardOutputFile(log, QIODevice::Append);
        server.setStandardErrorFile(log, QIODevice::Append);
    } else {
        server.setStandardOutputFile(QProcess::nullDevice());
        server.setStandardErrorFile(QProcess::nullDevice());
    }
    const bool started = server.startDetached();
    qCDebug(lcClient) << "starting the server" << program << (started ? "done" : "failed");
    return started;
}

} // namespace zt
