// What every client window does with its server connection, without the window:
// the start (server started when missing, the wait for the language), `Timer1`
// (keep-alive, the one-time server-missing notice, re-dialling) and `Timer2` (one
// broadcast line, then the client's own periodic work). The window listens to the
// signals and shows the state in its own way.
//
// Typical use in a client window:
//
//     ClientSession session{ClientSession::ServerMissingNotice};
//     connect(&session.client(), &TCP_Client::commandStateChanged, ...indicator...);
//     connect(&session, &ClientSession::languageReady, ...set captions...);
//     connect(&session, &ClientSession::broadcastReceived, ...show the line...);
//     session.setTimer2Work([this] { return ownWork(); });
//     session.start(table);
#pragma once

#include "shared/tcpclient.h"

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>

namespace zt {

class LangTable;

// A client's reading of the server's "Lang" setting: false while the server has
// not stored one yet; otherwise the table's language base is set from it by the
// client rule (LangTable::applyClientLanguage).
bool readClientLanguage(LangTable &table);

// Why no command connection came up, as far as this machine can tell: the
// one-time notice names what is missing.
enum class ServerMissingReason {
    NotRunning,  // no server holds the endpoint (none started, or it failed)
    NotStarted,  // the server's window is there, but it does not serve
    NoInterface, // the server serves no interface yet: it searches for it
    NoAnswer,    // a server serves (or runs on another host) and still does not answer
};
// Asks the server endpoint of this machine when `host` is this machine; a server
// on another host cannot be asked, so that gives NoAnswer. Waits at most
// `secondChanges` changes of the clock's second for the endpoint's answer.
QCoro::Task<ServerMissingReason> diagnoseServerMissing(QString host, SecondClock *clock,
                                                       int secondChanges = 2);

class ClientSession : public QObject
{
    Q_OBJECT
public:
    // The clients with a window tell the user once when no command connection
    // came up; the phone bridge, which has none, does not.
    enum Notice { NoNotice, ServerMissingNotice };

    static constexpr int kKeepAliveTicks = 30;     // Timer1 ticks between keep-alives
    static constexpr int kServerMissingTicks = 11; // Timer1 ticks before the notice

    explicit ClientSession(Notice notice, SecondClock *clock = nullptr, QObject *parent = nullptr);

    TCP_Client &client() { return m_client; }
    // What is missing when the command connection does not come up, for the
    // server this session dials (diagnoseServerMissing()).
    QCoro::Task<ServerMissingReason> diagnoseServerMissing();

    // Starts the server when none runs, then waits for the server's "Lang"
    // setting without blocking, re-reading it a few times a second. When it
    // exists, sets the table's language base, enables both timers and emits
    // languageReady(). When the setting is already there, all of this happens
    // before start() returns.
    void start(LangTable &table);
    bool waitingForLanguage() const { return m_langPoll.isActive(); }
    bool timersRunning() const { return m_timer1.isActive(); }

    // The client's own work, run on each `Timer2` tick after EvalBroadcasts(); a
    // tick that comes while the previous one is still waiting for something skips
    // both.
    void setTimer2Work(std::function<QCoro::Task<>()> work) { m_work = std::move(work); }

    // `TrackStatus`: 0 normal, 1 emergency stop, 2 power off. The power
    // broadcasts set it, and so may a client's own status read.
    int TrackStatus() const { return m_trackStatus; }
    void setTrackStatus(int status) { m_trackStatus = status; }
    // The configuration tool leaves the broadcasts unread: its `Timer2` runs only
    // its own work.
    void setEvaluatesBroadcasts(bool on) { m_evaluatesBroadcasts = on; }

    // `EvalBroadcasts`: one broadcast line at most is taken from the connection,
    // sets `TrackStatus` when it is a power broadcast, and goes on to
    // broadcastReceived().
    void EvalBroadcasts();

    // Intervals other than 1000 ms, 100 ms and 250 ms, for tests.
    void setIntervals(int timer1Ms, int timer2Ms, int languagePollMs);

    // The tick handlers; the timers call them, tests may too.
    void Timer1_Timer();
    void Timer2_Timer();
    // One whole `Timer2` step with the busy flag held, for a caller that awaits
    // its end: EvalBroadcasts() unless switched off, then the client's work.
    QCoro::Task<> timer2Step();

Q_SIGNALS:
    void languageReady();
    // Show the one-time notice that the server does not seem to run. Receivers
    // that open a modal box should connect queued, so that the tick ends first.
    void serverMissing();
    // EvalBroadcasts() took this line (upper case) off the broadcast connection;
    // `TrackStatus` is already set from it.
    void broadcastReceived(const QString &line);

private:
    bool takeLanguage();

    TCP_Client m_client;
    LangTable *m_table = nullptr;
    QTimer m_langPoll;
    QTimer m_timer1;
    QTimer m_timer2;
    int m_keepAliveCounter = 0;
    // Starts at 1 for the clients that give the notice; 0 means "never (again)".
    int m_serverMissingCounter = 0;
    bool m_timer2Busy = false;
    std::function<QCoro::Task<>()> m_work;
    int m_trackStatus = TrackNormal;
    bool m_evaluatesBroadcasts = true;
};

} // namespace zt
