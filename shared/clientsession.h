// What every client window does with its server connection, without the window:
// the start (server started when missing, the wait for the language), `Timer1`
// (keep-alive, the one-time server-missing notice, re-dialling) and `Timer2` (the
// client's own periodic work). The window listens to the signals and shows the
// state in its own way.
//
// Typical use in a client window:
//
//     ClientSession session{ClientSession::ServerMissingNotice};
//     connect(&session.client(), &TCP_Client::commandStateChanged, ...indicator...);
//     connect(&session, &ClientSession::languageReady, ...set captions...);
//     session.setTimer2Work([this] { return ownWork(); });
//     session.start();
#pragma once

#include "tcpclient.h"

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>

namespace zt {

class LangTable;

class ClientSession : public QObject
{
    Q_OBJECT
public:
    // The editor and the configuration tool tell the user once when no command
    // connection came up; the throttle does not.
    enum Notice { NoNotice, ServerMissingNotice };

    static constexpr int kKeepAliveTicks = 30;     // Timer1 ticks between keep-alives
    static constexpr int kServerMissingTicks = 11; // Timer1 ticks before the notice

    explicit ClientSession(Notice notice, SecondClock *clock = nullptr, QObject *parent = nullptr);

    TCP_Client &client() { return m_client; }

    // Starts the server when none runs, then waits for the server's "Lang"
    // setting without blocking, re-reading it a few times a second. When it
    // exists, sets the table's language base, enables both timers and emits
    // languageReady(). When the setting is already there, all of this happens
    // before start() returns.
    void start(LangTable &table);
    bool waitingForLanguage() const { return m_langPoll.isActive(); }
    bool timersRunning() const { return m_timer1.isActive(); }

    // The client's own work, run on each `Timer2` tick; a tick that comes while
    // the previous run is still waiting for something skips it.
    void setTimer2Work(std::function<QCoro::Task<>()> work) { m_work = std::move(work); }

    // Intervals other than 1000 ms, 100 ms and 250 ms, for tests.
    void setIntervals(int timer1Ms, int timer2Ms, int languagePollMs);

    // The tick handlers; the timers call them, tests may too.
    void Timer1_Timer();
    void Timer2_Timer();

Q_SIGNALS:
    void languageReady();
    // Show the one-time notice that the server does not seem to run. Receivers
    // that open a modal box should connect queued, so that the tick ends first.
    void serverMissing();

private:
    bool takeLanguage();
    QCoro::Task<> runTimer2Work();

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
};

} // namespace zt
