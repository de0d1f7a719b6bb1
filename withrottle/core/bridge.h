// zt-withrottle without its command line: the WiThrottle server that phones talk
// to, and the locomotives they drive through one command and one broadcast
// connection to zt-server (the session's).
//
// Every locomotive that a phone acquired has one model here, filled from the
// station's state read (the throttle's reads and replies) and kept up to date by
// the phones' actions, the station's broadcasts and take-overs. Whatever changes
// in it is sent to every phone that holds it. Requests for one locomotive go out
// one after the other through a small queue of its own; a waiting speed request is
// never doubled, it goes out with the latest speed when its turn comes, so a
// moving slider never floods the line.
//
// The station does not tell the server's clients apart, so a `tramix` or another
// bridge on the same server changes a locomotive without a broadcast: held
// locomotives are read again, a few each second in turn, while their own queue
// is idle. A phone's change that waits while such a read is under way wins over
// what the read brings back.
#pragma once

#include "functions.h"
#include "protocol.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <qcoro/qcorotask.h>

#include <deque>
#include <map>
#include <memory>

class QTcpSocket;

namespace zt {
class ClientSession;
class SecondClock;
class TCP_Client;
} // namespace zt

namespace zt::withrottle {

class Bridge : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxPhones = 32;
    // A phone that reads nothing while this much waits for it is cut off.
    static constexpr qint64 kMaxPendingOutput = 256 * 1024;
    // Requests that may wait for one locomotive; far more than a hand produces.
    static constexpr size_t kMaxQueuedRequests = 64;
    // The station's answer to each request, in whole seconds (the throttle's).
    static constexpr int kAnswerSeconds = 1;
    // Held locomotives read again each second (in turn), to show what other
    // clients of the server did with them: two exchanges each.
    static constexpr int kRereadsPerSecond = 4;

    // The clock counts the heartbeat; nullptr uses the system clock.
    explicit Bridge(ClientSession &session, SecondClock *clock = nullptr,
                    QObject *parent = nullptr);
    ~Bridge() override;

    bool listen(const QHostAddress &address, quint16 port);
    quint16 serverPort() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }

    void setRoster(const QList<RosterEntry> &roster) { m_roster = roster; }

    int phoneCount() const { return static_cast<int>(m_phones.size()); }
    // 0 stopped or off, 1 normal operation, 2 not known yet.
    int powerState() const { return m_power; }

    // Speed requests sent for a locomotive so far (tests and the benchmark).
    int speedRequestsSent(int address) const;

Q_SIGNALS:
    void phoneCountChanged(int count);

private:
    struct Phone;
    struct Holder
    {
        Phone *phone;
        QString throttle;
        QString key; // as the phone wrote it
        bool announced = false;
    };
    struct Snapshot
    {
        int value = 0;
        bool forward = true;
        int steps = 0;
        tramix::FunctionBytes functions{};
        bool operator==(const Snapshot &) const = default;
    };
    struct Job
    {
        // ReadState: the whole state, with the momentary marks, announced to new
        // holders; Reread: speed, direction and functions again.
        enum Kind { Speed, Line, ReadState, Reread };
        Kind kind;
        QString line;
    };
    struct Loco
    {
        int address = 0;
        int steps = 0; // 0 until the station told it
        int speedByte = 0x80;
        int value = 0; // the phones' speed 0..126
        int multiUnit = -1;
        tramix::FunctionBytes functions{};
        tramix::FunctionBytes momentary{};
        bool takenOver = false;
        QList<Holder> holders;
        Snapshot reported;
        std::deque<Job> queue;
        bool speedQueued = false;
        bool running = false;
        int speedRequests = 0;
        // Counts the phones' changes, so that a read can tell one came meanwhile.
        quint64 changes = 0;
        Snapshot now() const;
    };

    void onNewConnection();
    void onReadyRead(Phone *phone);
    void dropPhone(Phone *phone, bool vanished);
    void handleLine(Phone &phone, const QString &line);
    void sendTo(Phone &phone, const QString &line);
    void sendGreeting(Phone &phone);

    void acquire(Phone &phone, const Command &c);
    void steal(Phone &phone, const Command &c);
    void release(Phone &phone, const Command &c);
    void action(Phone &phone, const Command &c);
    void actOn(Phone &phone, Loco &loco, const Holder &holder, const Action &a);
    void releaseHolder(Loco &loco, Phone *phone, const QString &throttle, bool tellPhone);
    void stopLoco(Loco &loco);
    Loco &loco(int address);

    // Sends the changed values to every phone that holds the locomotive, the whole
    // state to those that have not seen it yet.
    void publish(Loco &loco);
    void sendState(const Holder &holder, const Loco &loco);
    QStringList stateLines(const Holder &holder, const Loco &loco, const Snapshot *since) const;

    void enqueue(Loco &loco, Job job);
    QCoro::Task<> drive(int address);
    QCoro::Task<> readState(int address, bool full);
    void rereadSome();

    void onCommandState(bool connected);
    QCoro::Task<> readPower();
    void onBroadcast(const QString &line);
    void setPower(int state);
    void onSecond();

    ClientSession &m_session;
    TCP_Client &m_client;
    SecondClock *m_clock;
    std::unique_ptr<SecondClock> m_ownClock;
    QTcpServer m_server;
    std::map<QTcpSocket *, std::unique_ptr<Phone>> m_phones;
    std::map<int, Loco> m_locos;
    QList<RosterEntry> m_roster;
    int m_power = 2;
    int m_nextReread = 0; // the address after the last one read again
};

} // namespace zt::withrottle
