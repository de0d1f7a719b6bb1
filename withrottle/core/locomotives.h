// The bridge's locomotives: what the phones drive, through one command and one
// broadcast connection to zt-server (the session's). Phones come and go through
// attach() and detach(); what a phone asks for comes in as a parsed WiThrottle
// command, and what it is shown goes out as WiThrottle lines (phonelink.h), whatever
// kind of connection the phone has.
//
// Every locomotive that a phone acquired has one model here. What the phones are
// shown is only ever what the station has: the state read from it, and a request
// of a phone once the station acknowledged it. The state lines of an acquire go out
// after the first read that succeeded; actions that come before it wait and are
// applied on top of the read, in order. A request that fails is not shown; the
// phones get the locomotive's whole true state when the station answers again.
// While zt-server or the station cannot be reached the phones see PPA2 and one HM
// line saying why.
//
// Requests for the station go out one at a time through one queue for the whole
// bridge: the phones' actions first, each locomotive in turn, then the state reads.
// A waiting speed request is never doubled, it goes out with the latest speed when
// its turn comes, so a moving slider never floods the line.
//
// The station does not tell the server's clients apart, so a `tramix` or another
// bridge on the same server changes a locomotive without a broadcast: held
// locomotives are read again, a few each second in turn. What a phone changes
// while such a read is under way wins over what the read brings back for that
// field; the read's other fields are taken.
#pragma once

#include "shared/loco/functions.h"
#include "withrottle/core/phonelink.h"
#include "withrottle/core/protocol.h"

#include <QList>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace zt {
class ClientSession;
class SecondClock;
class TCP_Client;
} // namespace zt

namespace zt::withrottle {

class Locomotives : public QObject
{
    Q_OBJECT
public:
    // Phones of every kind together.
    static constexpr int kMaxPhones = 32;
    // Locomotives one phone may hold: more than a hand drives, few enough that one
    // phone cannot keep the station busy with reads for the others.
    static constexpr int kMaxLocosPerPhone = 16;
    // Requests that may wait for one locomotive; far more than a hand produces.
    static constexpr size_t kMaxQueuedRequests = 64;
    // The station's answer to each request, in whole seconds (the throttle's).
    static constexpr int kAnswerSeconds = 1;
    // Held locomotives read again each second (in turn), to show what other
    // clients of the server did with them: two exchanges each.
    static constexpr int kRereadsPerSecond = 4;
    // Before the first connection to zt-server the phones are not told of an outage.
    static constexpr int kStartGraceSeconds = 2;

    Locomotives(ClientSession &session, SecondClock &clock, QObject *parent = nullptr);

    void setRoster(const QList<RosterEntry> &roster) { m_roster = roster; }
    const QList<RosterEntry> &roster() const { return m_roster; }
    // Function labels of the roster are sent (default) or not at all.
    void setLabels(bool on) { m_labels = on; }

    // Takes a new phone and sends it the roster, the power state and an outage
    // if there is one. With kMaxPhones attached it sends the phone why it is
    // refused and returns false; the caller then ends the connection.
    bool attach(PhoneLink &phone);
    // The phone is gone. One that `vanished` (no Q) has its locomotives stopped.
    void detach(PhoneLink &phone, bool vanished);
    // A command of an attached phone: power, acquire, steal, release and actions;
    // the others belong to the phone's connection and are ignored here.
    void handle(PhoneLink &phone, const Command &c);
    // The phone fell silent: its locomotives stop, and stay acquired.
    void stopLocosOf(PhoneLink &phone);

    int phoneCount() const { return static_cast<int>(m_phones.size()); }
    // 0 stopped or off, 1 normal operation, 2 not known or not reachable.
    int powerState() const { return m_power; }

    // Speed requests sent for a locomotive so far (tests and the benchmark).
    int speedRequestsSent(int address) const;

Q_SIGNALS:
    void phoneCountChanged(int count);

private:
    struct Holder
    {
        PhoneLink *phone;
        QString throttle;
        QString key; // as the phone wrote it
        bool announced = false;
    };
    struct Snapshot
    {
        int value = 0;
        bool forward = true;
        int steps = 0;
        loco::FunctionBytes functions{};
        bool operator==(const Snapshot &) const = default;
    };
    // The fields a phone changed while a read of the locomotive was under way.
    struct Touched
    {
        bool value = false;
        bool direction = false;
        bool steps = false;
        loco::FunctionBytes functions{}; // bit masks
    };
    struct Job
    {
        enum Kind { Speed, Function };
        Kind kind;
        QString line;               // Function: the group message
        int function = -1;          // Function: the key whose group it carries
        loco::FunctionBytes sent{}; // Function: the states it carries
    };
    // An action that came before the locomotive's state was known.
    struct Deferred
    {
        PhoneLink *phone;
        QString throttle;
        Action action;
    };
    struct Loco
    {
        int address = 0;
        // What the phones asked for; requests are built from it.
        int steps = 0; // 0 until the station told it
        int speedByte = 0x80;
        int value = 0;          // the phones' speed 0..126
        bool emergency = false; // the speed goes out as the emergency-stop code
        int multiUnit = -1;
        loco::FunctionBytes functions{};
        loco::FunctionBytes momentary{};
        bool takenOver = false;
        // A read of the station succeeded (with the momentary marks: marksKnown).
        bool known = false;
        bool marksKnown = false;
        bool readQueued = false;
        bool readFull = false; // the queued read takes the momentary marks too
        bool reading = false;
        Touched touched;
        // A request failed: the next read shows every holder the whole state.
        bool resend = false;
        QList<Holder> holders;
        // What the station holds as far as the bridge knows: what the phones see.
        Snapshot station;
        Snapshot shown; // what the announced holders were told last
        std::deque<Job> jobs;
        bool speedQueued = false;
        std::deque<Deferred> deferred;
        int speedRequests = 0;
    };
    enum class Outage { None, Server, Station };

    void acquire(PhoneLink &phone, const Command &c);
    void steal(PhoneLink &phone, const Command &c);
    void release(PhoneLink &phone, const Command &c);
    void action(PhoneLink &phone, const Command &c);
    void actOn(PhoneLink &phone, Loco &loco, const Holder &holder, const Action &a);
    void releaseHolder(Loco &loco, PhoneLink *phone, const QString &throttle, bool tellPhone);
    void stopLoco(Loco &loco);
    Loco &loco(int address);
    int locosHeldBy(const PhoneLink *phone) const;

    // Sends what changed in the station's state to every announced holder, or
    // the whole state when `whole`.
    void publish(Loco &loco, bool whole = false);
    void sendState(const Holder &holder, const Loco &loco);
    QStringList stateLines(const Holder &holder, const Snapshot &now, const Snapshot *since) const;

    void enqueue(Loco &loco, Job job);
    void requestRead(Loco &loco, bool full);
    void schedule();
    QCoro::Task<> pump();
    QCoro::Task<> runJob(int address);
    QCoro::Task<> readState(int address);
    void applyDeferred(Loco &loco);
    void rereadSome();
    // One request to the station; nullopt when it is not answered as `accept`
    // wants (no connection, "no answer" from the server, time-out), which also
    // tells the phones that the station cannot be reached.
    QCoro::Task<std::optional<QString>> exchange(QString line,
                                                 std::function<bool(const QString &)> accept);
    QCoro::Task<std::optional<QString>> exchangeAck(QString line);

    void onCommandState(bool connected);
    QCoro::Task<> probe();
    void declareOutage(Outage outage);
    void onBroadcast(const QString &line);
    void setPower(int state);
    void onSecond();
    void sendAll(const QString &line);

    ClientSession &m_session;
    TCP_Client &m_client;
    SecondClock &m_clock;
    std::vector<PhoneLink *> m_phones; // attached, in order
    std::map<int, Loco> m_locos;
    QList<RosterEntry> m_roster;
    bool m_labels = true;
    int m_power = 2;
    Outage m_outage = Outage::None;
    bool m_probing = false;
    qint64 m_startedAt = 0;
    std::deque<int> m_reads; // addresses whose state read waits
    bool m_pumping = false;
    int m_nextJob = 0;    // the address after the last one whose job went out
    int m_nextReread = 0; // the address after the last one read again
};

} // namespace zt::withrottle
