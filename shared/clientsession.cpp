/*
 * Runs a client's server connection on three QTimers. start() makes sure a server runs, then polls
 * the server's "Lang" setting until takeLanguage() finds it; that stops the poll, starts Timer1
 * and Timer2 and emits languageReady(). Timer1 sends keep-alives, arms and fires the one-time
 * server-missing notice, and re-dials. Timer2 takes one broadcast line, then awaits the client's
 * work under a busy flag.
 */
#include "shared/clientsession.h"

#include "shared/langtable.h"
#include "shared/registry.h"
#include "shared/serverendpoint.h"

#include <QHostAddress>
#include <QPointer>

namespace zt {

namespace {
// "Lang" reads as this while the server has not stored a language yet.
constexpr char kLanguageMissing[] = "99";
} // namespace

// A starting counter of 1 arms the server-missing notice; with 0 it never fires, because Timer1
// only counts up a nonzero value.
ClientSession::ClientSession(Notice notice, SecondClock *clock, QObject *parent)
    : QObject(parent), m_client(clock),
      m_serverMissingCounter(notice == ServerMissingNotice ? 1 : 0)
{
    m_timer1.setObjectName(QStringLiteral("Timer1"));
    m_timer2.setObjectName(QStringLiteral("Timer2"));
    setIntervals(1000, 100, 250);
    connect(&m_timer1, &QTimer::timeout, this, &ClientSession::Timer1_Timer);
    connect(&m_timer2, &QTimer::timeout, this, &ClientSession::Timer2_Timer);
    connect(&m_langPoll, &QTimer::timeout, this, &ClientSession::takeLanguage);
}

void ClientSession::setIntervals(int timer1Ms, int timer2Ms, int languagePollMs)
{
    m_timer1.setInterval(timer1Ms);
    m_timer2.setInterval(timer2Ms);
    m_langPoll.setInterval(languagePollMs);
}

void ClientSession::start(LangTable &table)
{
    m_table = &table;
    // Both timers stay off until takeLanguage() succeeds, so nothing ticks before the language is
    // known.
    m_timer1.stop();
    m_timer2.stop();
    StartServerIfMissing();
    // A server started just now may still be asking its user for the language.
    if (!takeLanguage())
        m_langPoll.start();
}

QCoro::Task<ServerMissingReason> diagnoseServerMissing(QString host, SecondClock *clock,
                                                       int secondChanges)
{
    const QString name = host.trimmed();
    // Only "localhost" or a loopback address counts as this machine; any other name gets NoAnswer
    // without asking.
    const bool local = name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
                       QHostAddress(name).isLoopback();
    if (!local)
        co_return ServerMissingReason::NoAnswer;
    const ServerQuery query = co_await queryServer(clock, secondChanges);
    if (!query.running)
        co_return ServerMissingReason::NotRunning;
    if (!query.status)
        co_return ServerMissingReason::NoAnswer;
    switch (query.status->use) {
    case ServerPortStatus::Use::Closed:
        co_return ServerMissingReason::NotStarted;
    case ServerPortStatus::Use::Searching:
        co_return ServerMissingReason::NoInterface;
    case ServerPortStatus::Use::Open:
        break;
    }
    co_return ServerMissingReason::NoAnswer;
}

QCoro::Task<ServerMissingReason> ClientSession::diagnoseServerMissing()
{
    return zt::diagnoseServerMissing(m_client.ServerHost(), m_client.clock());
}

bool readClientLanguage(LangTable &table)
{
    const QString key = QLatin1String(kServerSettingsKey);
    const QString name = QStringLiteral("Lang");
    // The marker default tells a missing value from a stored one. Only when something else is
    // stored is the value read again, with "0" as default, and applied.
    if (ReadRegValue(key, name, QLatin1String(kLanguageMissing)) == QLatin1String(kLanguageMissing))
        return false;
    table.applyClientLanguage(ReadRegValue(key, name, QStringLiteral("0")));
    return true;
}

bool ClientSession::takeLanguage()
{
    if (!readClientLanguage(*m_table))
        return false;
    m_langPoll.stop();
    m_timer1.start();
    m_timer2.start();
    installQtTranslations(m_table->langBase());
    Q_EMIT languageReady();
    return true;
}

void ClientSession::Timer1_Timer()
{
    if (++m_keepAliveCounter >= kKeepAliveTicks) {
        m_keepAliveCounter = 0;
        m_client.SendKeepAlive();
    }

    // Once armed, the counter grows by one per unconnected tick, and any connected tick sets it to
    // 0 for good. Starting from 1, the 11th unconnected tick reaches 12, which is above 11, so
    // serverMissing() fires once and the reset to 0 keeps it from coming again.
    if (!m_client.CmdConnected() && m_serverMissingCounter > 0)
        ++m_serverMissingCounter;
    if (m_client.CmdConnected() || m_serverMissingCounter == 0)
        m_serverMissingCounter = 0;
    if (m_serverMissingCounter > kServerMissingTicks) {
        m_serverMissingCounter = 0;
        Q_EMIT serverMissing();
    }

    // Dialling never waits, so this step cannot overlap itself.
    m_client.reconnect();
}

void ClientSession::EvalBroadcasts()
{
    const auto broadcast = m_client.takeBroadcastLine();
    if (!broadcast)
        return;
    if (broadcast->trackStatus)
        m_trackStatus = *broadcast->trackStatus;
    Q_EMIT broadcastReceived(broadcast->line);
}

void ClientSession::Timer2_Timer()
{
    // A tick that comes while the previous step is still suspended is dropped, not queued.
    if (!m_timer2Busy)
        timer2Step();
}

QCoro::Task<> ClientSession::timer2Step()
{
    // The guard lets the step notice that a broadcast receiver or the work has destroyed the
    // session; after that, no member may be touched.
    QPointer<ClientSession> self(this);
    m_timer2Busy = true;
    if (m_evaluatesBroadcasts)
        EvalBroadcasts();
    // A receiver of the broadcast may have ended the session.
    if (self && m_work)
        co_await m_work();
    // Cleared only once the awaited work is over, so every tick in between is skipped.
    if (self)
        m_timer2Busy = false;
}

} // namespace zt
