// The benchmark's sections: each starts what it measures, takes its figures and
// leaves them in the figures object the report prints.
#pragma once

#include "bench/device.h"
#include "bench/process.h"

#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace zt::bench {

struct Options
{
    std::string bin;
    std::string json;
    std::string ser2net;
    std::string description; // the decoder description the editor's reads read
    int rounds = 5000;
    double throughputSeconds = 20; // per kind of run, in o.slices turns
    int slices = 5;
    double idleSeconds = 60;
    double bridgeIdleSeconds = 10;
    // The sections to run (--only); all of kSections when not given.
    std::vector<std::string> sections;
    bool wants(const std::string &section) const
    {
        return std::find(sections.begin(), sections.end(), section) != sections.end();
    }
};

// The sections, in the order they run.
inline const std::vector<std::string> kSections = {
    "overhead", "throughput", "idle",          "bridge",
    "sim",      "dekodo",     "dekodo-window", "client-programs"};

// One run of the benchmark: a private folder for settings, port links and the
// server's endpoint, the device, the programs measured, and the figures.
class Bench
{
public:
    explicit Bench(Options options);
    // Runs the sections that were asked for, prints the table and writes the JSON.
    void run();

private:
    // The path ZT_PORT_DIR/port<n>; portLink points it at `target`.
    std::string portPath(int n) const;
    void portLink(int n, const std::string &target);
    void startServer();
    void startSer2net();
    // The bare relay (bench/barerelay.h) on the device's fourth pseudo-terminal.
    void startBareRelay();
    // Ready once it accepts on port.
    static void waitAccepting(Child &relay, int port, const std::string &name);
    // zt-sim (paced at the line rate) on port 2, with port 1 leading nowhere, and
    // a zt-server that has found it.
    void startOnSim(Child &sim, Child &server, std::vector<std::string> simArgs);

    // Server path, direct path, ser2net and the bare relay, one exchange each per
    // round, in a rotating order, so that all see the same machine.
    void overhead(const QString &key, bool withIdle);

    enum class Via { Direct, Server, Ser2net };
    // Where the clients' runs go: the zt-server they go through, the direct
    // path's pseudo-terminal, and whether the device answers each request with
    // itself (then each answer must be the client's own) or as a command station
    // (then each answer must be a locomotive's state).
    struct Line
    {
        Child *server;
        std::string directPty;
        bool echo;
    };
    struct Run
    {
        QString key;
        int clients;
        Via via;
        bool paced; // the echoing device paced at the line rate
    };
    // n clients doing exchanges back to back for the given time; returns
    // exchanges a second, misrouted answers and the server's CPU per exchange,
    // and adds each exchange's round trip to `rtts`.
    QJsonObject clientsRun(int n, Via via, double runSeconds, const Line &line,
                           std::vector<double> *rtts);
    // The runs take turns, a slice at a time, so that all see the same machine;
    // each run's totals, rates and round trips under its key.
    QJsonObject runInTurns(const std::vector<Run> &runs, const Line &line);
    // 1, 10 and 100 clients against the paced device, in turns with the direct
    // path and ser2net.
    void throughput();
    // 10 and 100 clients through the server on zt-sim paced at the line rate,
    // in turns with one client straight on a second zt-sim.
    void simThroughput();
    // `dekodo --read` of a whole description through the server on zt-sim whose
    // programming track answers at once: the exchanges a second against the
    // line's limit for the frames it sent and received.
    void dekodoRead();
    // The same read by the editor's window (`Form1`, in this process on the
    // offscreen platform): its "Read all" button clicked, as the user does.
    void dekodoWindowRead();
    static constexpr int kDekodoReads = 3;
    // zt-sim --verbose paced at the line rate, its programming track answering at
    // once (what is left between the exchanges is the editor's and the server's),
    // and zt-server on it.
    void startEditorLine(Child &sim, Child &server);
    // One whole read of the description: "" when every CV was read, else what
    // went wrong.
    using EditorRead = std::function<std::string()>;
    // Runs `read` kDekodoReads times (or until one fails) and counts the
    // exchanges each read made at the simulator: their rate against the line's
    // limit for the frames sent and received, or the failure instead.
    static QJsonObject editorReads(Child &sim, const EditorRead &read);

    // The server alone, then with 100 + 100 clients, left idle.
    void idleServer();

    // zt-withrottle on the server: a phone's speed line against a plain client's
    // speed request, each timed from its write to the moment its request frame
    // reaches the device, taken in turn in one loop; then the bridge's CPU per
    // phone action, its idle cost with the phone connected, and its size.
    void phoneBridge();
    // The phone's locomotive (short address, as the key S3 says) and the plain
    // client's.
    static constexpr int kPhoneLoco = 3;
    static constexpr int kPlainLoco = 4;

    // tramix and zt-konfig, connected to a server on zt-sim and left alone.
    void idleClients();

    Options o;
    QTemporaryDir m_dir;
    Device m_device;
    Child m_server;
    Child m_ser2net;
    Child m_bare;
    Child m_bridge;
    QJsonObject m_out;
};

} // namespace zt::bench
