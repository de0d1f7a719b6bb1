// Crowds of clients for load runs against the real zt-server: command clients that
// check every answer, broadcast clients that count what they receive, the suite's
// programs started in a private sandbox, and the server's resources read from /proc.
// Used by the hostile-client test and by the soak driver; everything is driven by
// the event loop (signals and timers), so hundreds of clients run in one thread.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <vector>

namespace zt::fleet {

// Microseconds on one steady clock shared by every client of the process.
qint64 nowUs();

// What the load run knows about the interface: requests are answered from
// upSinceUs on while up is true. Answers "010100" outside that time are expected.
struct InterfaceState
{
    bool up = true;
    qint64 upSinceUs = 0;
};

// The median of the values (0 for none).
qint64 median(std::vector<qint64> values);

// A throttle-like command client. It drives its own locomotive (an address of its
// own, a speed byte of its own) and asks for its state again and again; the
// answer carries the speed byte, so an answer meant for another client, or for
// another request, is seen. It speeds up, slows down (changes direction) now and
// then, so the state it expects changes too.
class LocoClient : public QObject
{
    Q_OBJECT
public:
    struct Stats
    {
        qint64 exchanges = 0;         // correct answers
        qint64 wrong = 0;             // answers that were not this client's (misrouted, mixed up)
        qint64 lost = 0;              // "010100" although the interface was up the whole time
        qint64 noAnswerWhileDown = 0; // "010100" while the interface was away
        qint64 timedOut = 0;          // no answer line at all within kAnswerTimeoutMs
        qint64 refused = 0;           // the server's refusal text
        qint64 dropped = 0;           // the server closed the connection
        qint64 connects = 0;
    };
    static constexpr int kAnswerTimeoutMs = 10000;
    static constexpr quint16 kPort = 5550;

    // speed: 0..127, unique among the clients of one run.
    LocoClient(int address, int speed, QObject *parent = nullptr);
    ~LocoClient() override;

    void setInterfaceState(const InterfaceState *state) { m_interface = state; }
    // Pause between an answer and the next request (0: back to back).
    void setPauseMs(int ms) { m_pauseMs = ms; }
    // Leave and come back after this many exchanges (0: stay), like a throttle
    // that is closed and opened again.
    void setChurnEvery(int exchanges) { m_churnEvery = exchanges; }
    void setRecordRoundTrips(bool on) { m_record = on; }

    void start();
    void stop();

    const Stats &stats() const { return m_stats; }
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    // Round trips of correct answers, in microseconds (when recording).
    const std::vector<qint64> &roundTripsUs() const { return m_roundTrips; }
    void clearRoundTrips() { m_roundTrips.clear(); }
    // When the last correct answer came (0: none yet).
    qint64 lastServedUs() const { return m_lastServedUs; }
    // What was wrong with the last wrong answer, for the log.
    const QString &lastProblem() const { return m_lastProblem; }
    int address() const { return m_address; }

Q_SIGNALS:
    void served();

private:
    void dial();
    void sendNext();
    void onData();
    void onAnswer(const QByteArray &line);
    void onClosed();
    void scheduleNext(int ms);
    void problem(qint64 &counter, const QString &what);

    QTcpSocket m_socket;
    QTimer m_next;
    QTimer m_timeout;
    const InterfaceState *m_interface = nullptr;
    int m_address;
    QString m_addressHex;
    int m_speed;            // the speed byte the command station holds for us
    int m_pendingSpeed = 0; // the one being set
    bool m_speedSet = false;
    bool m_waiting = false;
    bool m_settingSpeed = false;
    bool m_running = false;
    bool m_leaving = false; // a churn or stop of our own, not a drop
    int m_pauseMs = 0;
    int m_churnEvery = 0;
    int m_sinceConnect = 0;
    bool m_record = false;
    qint64 m_sentUs = 0;
    qint64 m_lastServedUs = 0;
    QByteArray m_received;
    Stats m_stats;
    std::vector<qint64> m_roundTrips;
    QString m_lastProblem;
};

// A broadcast client: counts the take-over broadcasts of zt-sim's "burst" and every
// other line, sends the keep-alive, and dials again when it is dropped.
class BroadcastClient : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kPort = 5551;
    static constexpr int kKeepAliveMs = 20000;

    explicit BroadcastClient(QObject *parent = nullptr);
    ~BroadcastClient() override;

    void start();
    void stop();
    // Leave and come back at once.
    void redial();

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    qint64 takeOvers() const { return m_takeOvers; }
    qint64 otherLines() const { return m_otherLines; }
    // Take-overs whose address did not follow the one before. Load runs start each
    // burst at a multiple of 100, where the count may jump.
    qint64 outOfOrder() const { return m_outOfOrder; }
    qint64 dropped() const { return m_dropped; }
    QByteArray lastOtherLine() const { return m_lastOther; }

Q_SIGNALS:
    void received();

private:
    void dial();
    void onData();

    QTcpSocket m_socket;
    QTimer m_keepAlive;
    QTimer m_redial;
    bool m_running = false;
    bool m_leaving = false;
    QByteArray m_received;
    qint64 m_takeOvers = 0;
    qint64 m_otherLines = 0;
    qint64 m_outOfOrder = 0;
    qint64 m_dropped = 0;
    int m_lastAddress = -1;
    QByteArray m_lastOther;
};

// zt-sim on a pseudo-terminal and zt-server --headless, started from binDir with the
// caller's environment (a sandbox: settings file, port folder, runtime folder).
class Programs : public QObject
{
    Q_OBJECT
public:
    explicit Programs(QString binDir, QObject *parent = nullptr);
    ~Programs() override;

    // Starts zt-sim on the port (paced at the line rate unless fast). Emits
    // simPrinted as its console prints; simReady once it has its port.
    void startSimulator(int port, bool fast);
    void startServer();
    void stopServer();
    // A console command to zt-sim ("burst 20", "unplug", ...).
    void simCommand(const QByteArray &line);

    QProcess &server() { return m_server; }
    QProcess &simulator() { return m_sim; }
    qint64 serverPid() const { return m_server.processId(); }
    // Everything the server logged, and the simulator printed, since they started.
    const QByteArray &serverLog() const { return m_serverLog; }
    const QByteArray &simOutput() const { return m_simOutput; }

Q_SIGNALS:
    void serverLogged();
    void simPrinted();

private:
    QString m_binDir;
    QProcess m_sim;
    QProcess m_server;
    QByteArray m_serverLog;
    QByteArray m_simOutput;
};

} // namespace zt::fleet
