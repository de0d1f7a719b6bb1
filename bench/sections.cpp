/*
 * Runs the benchmark's sections in a private environment and gathers their figures into m_out. The
 * constructor points the programs' port, settings and runtime folders into a temporary folder
 * through environment variables, and links port 1 to the device's server pseudo-terminal. run()
 * starts zt-server, ser2net and the bare relay as the asked sections need them, and runs those
 * sections. It then stops these children before the sections that bring up their own zt-sim and
 * zt-server. Throughput figures come from clientsRun, whose slices runInTurns adds up with addRun.
 * Idle figures come from cpuShare around a timed sleep. The table and JSON are written last.
 */
#include "bench/sections.h"

#include "bench/clients.h"
#include "bench/report.h"
#include "shared/registry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include <poll.h>
#include <unistd.h>

namespace zt::bench {

namespace {

// Adds a run's counts to a total and works out the rates.
void addRun(QJsonObject &total, const QJsonObject &run, bool hasCpu)
{
    // Sums over the slices of one run; a key the run lacks reads as 0, so the first call starts
    // each total from nothing.
    for (const char *k : {"exchanges", "seconds", "cpu_us", "misrouted", "no_answer"})
        total[QLatin1String(k)] =
            total[QLatin1String(k)].toDouble() + run[QLatin1String(k)].toDouble();
    // The client count is the same in every slice of a run, so it is copied, not summed.
    total[QStringLiteral("clients")] = run[QStringLiteral("clients")];
    // Examples from a later slice replace earlier ones, but a slice without misrouting leaves the
    // last ones in place.
    if (run.contains(QStringLiteral("misrouted_examples")))
        total[QStringLiteral("misrouted_examples")] = run[QStringLiteral("misrouted_examples")];
    // Recomputed from the running totals on every call, so the last call gives the whole rate:
    // slices of 4 s with 1000 and 1200 exchanges give 2200 / 8 = 275 a second.
    const double rate =
        total[QStringLiteral("exchanges")].toDouble() / total[QStringLiteral("seconds")].toDouble();
    total[QStringLiteral("exchanges_per_s")] = rate;
    // rate divided by line_limit_per_s (1 / (14 * kByteSeconds), as runInTurns reports it), so 1.0
    // means the line's own limit.
    total[QStringLiteral("of_line_limit")] = rate * 14 * kByteSeconds;
    // Only runs with a measured process carry CPU. max(1, …) keeps a run with no exchanges from
    // dividing by zero.
    if (hasCpu)
        total[QStringLiteral("cpu_us_per_exchange")] =
            total[QStringLiteral("cpu_us")].toDouble() /
            std::max(1.0, total[QStringLiteral("exchanges")].toDouble());
}

// Share of a core over the given time: from /proc/<pid>/stat, and from schedstat.
std::pair<double, double> cpuShare(const std::vector<pid_t> &pids, double seconds,
                                   std::vector<std::pair<double, double>> *each)
{
    // Both counters for every pid are taken before the sleep, and again after it. The wall time
    // actually elapsed, not the requested one, is the divisor.
    std::vector<double> c0, r0;
    for (pid_t pid : pids) {
        c0.push_back(cpuUs(pid));
        r0.push_back(runUs(pid));
    }
    const double t0 = nowUs();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = nowUs() - t0;
    for (size_t i = 0; i < pids.size(); ++i)
        each->push_back({(cpuUs(pids[i]) - c0[i]) / wall, (runUs(pids[i]) - r0[i]) / wall});
    // The front of `each` is the first pid's pair only when `each` starts empty, as it does for
    // every caller here.
    return each->front();
}

// Names the pair from cpuShare: first from /proc/<pid>/stat, second from schedstat.
QJsonObject share(std::pair<double, double> s)
{
    return {{QStringLiteral("stat"), s.first}, {QStringLiteral("schedstat"), s.second}};
}

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
QString loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return QString::fromStdString(one + " " + five + " " + fifteen);
}

} // namespace

// Every setenv runs before any child is started, so each program the sections start inherits these
// folders.
Bench::Bench(Options options) : o(std::move(options))
{
    if (!m_dir.isValid())
        fail("temporary folder");
    const QString root = m_dir.path();
    // Port links, the runtime folder and the settings file all live under the temporary folder,
    // which goes away with m_dir.
    QDir().mkpath(root + QStringLiteral("/ports"));
    QDir().mkpath(root + QStringLiteral("/run"));
    // A runtime folder is the user's alone; Qt warns about any other.
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("ZT_PORT_DIR", qPrintable(root + QStringLiteral("/ports")), 1);
    setenv("ZT_PORT_DEFAULTS", "0", 1);
    setenv("ZT_SETTINGS", qPrintable(root + QStringLiteral("/settings.ini")), 1);
    setenv("ZT_RUNTIME_DIR", qPrintable(root + QStringLiteral("/run")), 1);
    setenv("XDG_RUNTIME_DIR", qPrintable(root + QStringLiteral("/run")), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Written after ZT_SETTINGS is set in this process's environment.
    zt::WriteRegValue(QLatin1String(zt::kServerSettingsKey), QStringLiteral("Lang"),
                      QStringLiteral("0"));
    zt::WriteRegValue(QLatin1String(zt::kServerSettingsKey), QStringLiteral("LCP"),
                      QStringLiteral("1"));
    // Port 1 leads to the device's server pseudo-terminal, for the zt-server that startServer
    // starts.
    portLink(1, m_device.path(Device::Server));
}

void Bench::run()
{
    QJsonArray sections;
    for (const std::string &section : o.sections)
        sections.append(QString::fromStdString(section));
    m_out[QStringLiteral("sections")] = sections;
    m_out[QStringLiteral("load_average_start")] = loadAverage();
    // The relay sections also need ser2net and the bare relay; idle and bridge need only
    // zt-server.
    const bool relay = o.wants("overhead") || o.wants("throughput");
    if (relay || o.wants("idle") || o.wants("bridge")) {
        startServer();
        m_out[QStringLiteral("rss_start_kib")] = static_cast<qint64>(rssKiB(m_server.pid));
        // The last part reports ser2net only when a relay section runs.
        std::printf("zt-bench: device ptys %s (server), %s (direct)%s\n",
                    m_device.path(Device::Server).c_str(), m_device.path(Device::Direct).c_str(),
                    !relay              ? ""
                    : o.ser2net.empty() ? ", ser2net not installed"
                                        : ", ser2net peer");
    }
    if (relay) {
        startSer2net();
        // Records whether ser2net took part, since without it the ser2net figures are absent, not
        // zero.
        m_out[QStringLiteral("ser2net")] = !o.ser2net.empty();
        startBareRelay();
    }

    if (o.wants("overhead")) {
        overhead(QStringLiteral("overhead_quiet"), false);
        overhead(QStringLiteral("overhead_199_idle"), true);
    }
    if (o.wants("throughput"))
        throughput();
    if (o.wants("idle"))
        idleServer();
    if (o.wants("bridge"))
        phoneBridge();
    // These are stopped before the sim sections, which start their own zt-server and relink port 1
    // through startOnSim.
    m_ser2net.stop();
    m_bare.stop();
    m_server.stop();
    if (o.wants("sim"))
        simThroughput();
    // The dekodo sections read a description, so they are skipped without one.
    if (o.wants("dekodo") && !o.description.empty())
        dekodoRead();
    if (o.wants("dekodo-window") && !o.description.empty())
        dekodoWindowRead();
    if (o.wants("client-programs"))
        idleClients();
    m_out[QStringLiteral("load_average_end")] = loadAverage();
    printTable(m_out);
    writeJson(m_out, o.json);
}

std::string Bench::portPath(int n) const
{
    return (m_dir.path() + QStringLiteral("/ports/port%1").arg(n)).toStdString();
}

void Bench::portLink(int n, const std::string &target)
{
    const QString link = QString::fromStdString(portPath(n));
    // An existing link would make symlink fail, so it is removed first.
    QFile::remove(link);
    if (::symlink(target.c_str(), qPrintable(link)) != 0)
        fail("symlink");
}

void Bench::startServer()
{
    // Ready only once "running" appears in its output, within the limit given to waitFor.
    m_server.start(o.bin + "/zt-server", {"--headless"});
    if (!m_server.waitFor("running", 20))
        fail("zt-server did not come up:\n" + m_server.output);
}

void Bench::startSer2net()
{
    // Without a ser2net program the section runs on without it, and overhead and throughput leave
    // its paths out.
    if (o.ser2net.empty())
        return;
    const QString config = m_dir.path() + QStringLiteral("/ser2net.yaml");
    QFile file(config);
    file.open(QIODevice::WriteOnly);
    // ser2net accepts TCP on the loopback port and drives the device's ser2net pseudo-terminal at
    // 57600 8N1. kickolduser lets a new connection replace the old one.
    file.write(QStringLiteral("%YAML 1.1\n---\n"
                              "connection: &bench\n"
                              "  accepter: tcp,127.0.0.1,%1\n"
                              "  connector: serialdev,%2,57600n81,local\n"
                              "  options:\n"
                              "    chardelay: false\n"
                              "    kickolduser: true\n")
                   .arg(kSer2netPort)
                   .arg(QString::fromStdString(m_device.path(Device::Ser2net)))
                   .toUtf8());
    file.close();
    m_ser2net.start(o.ser2net, {"-n", "-u", "-c", config.toStdString(), "-P",
                                (m_dir.path() + QStringLiteral("/ser2net.pid")).toStdString()});
    waitAccepting(m_ser2net, kSer2netPort, "ser2net");
}

void Bench::startBareRelay()
{
    // The bare relay is this same program, started again in its --bare-relay mode.
    m_bare.start("/proc/self/exe",
                 {"--bare-relay", std::to_string(kBareRelayPort), m_device.path(Device::Bare)});
    waitAccepting(m_bare, kBareRelayPort, "the bare relay");
}

void Bench::waitAccepting(Child &relay, int port, const std::string &name)
{
    // Up to 100 tries 50 ms apart, about 5 s, before the relay's output is shown in the failure.
    for (int i = 0; i < 100; ++i) {
        const int fd = connectTcp(port, false);
        if (fd >= 0) {
            ::close(fd);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fail(name + " did not come up:\n" + relay.output);
}

void Bench::startOnSim(Child &sim, Child &server, std::vector<std::string> simArgs)
{
    // Port 1 leads nowhere and the simulator is on port 2, so the server finds the simulator, not
    // the device's pseudo-terminal.
    portLink(1, "/nonexistent");
    simArgs.insert(simArgs.end(), {"--port", "2"});
    sim.start(o.bin + "/zt-sim", simArgs);
    if (!sim.waitFor("zt-sim ready", 20))
        fail("zt-sim did not come up:\n" + sim.output);
    server.start(o.bin + "/zt-server", {"--headless"});
    if (!server.waitFor("running", 60))
        fail("zt-server on zt-sim did not come up:\n" + server.output);
}

// With withIdle, 99 idle command clients plus the measured connection make 100 command clients,
// and 100 broadcast ones.
void Bench::overhead(const QString &key, bool withIdle)
{
    std::unique_ptr<IdleClients> idle;
    if (withIdle) {
        // The output offset from before the clients connect, so waitFor matches only the count
        // they cause.
        const size_t from = m_server.outputSize();
        idle = std::make_unique<IdleClients>(99, 100);
        if (!m_server.waitFor("clients: 99 command, 100 broadcast", 20, from))
            fail("the idle clients did not all get a slot");
    }
    // The relays measured, each with the process whose CPU and wake-ups count.
    struct Relay
    {
        std::string name;
        int fd;
        pid_t pid;
        bool lines; // zt-server's hex lines; the others carry the frames as they are
    };
    // Order matters: paths[0] is direct, so relays[k] is measured on paths[k + 1].
    std::vector<Relay> relays{{"server", connectTcp(kCommandPort), m_server.pid, true}};
    if (!o.ser2net.empty())
        relays.push_back({"ser2net", connectTcp(kSer2netPort), m_ser2net.pid, false});
    relays.push_back({"bare", connectTcp(kBareRelayPort), m_bare.pid, false});
    const int directFd = openRawPty(m_device.path(Device::Direct));
    std::vector<Path> paths;
    paths.push_back({"direct", [&](const Bytes &r) { return frameExchange(directFd, r); }, {}});
    for (const Relay &relay : relays) {
        const int fd = relay.fd;
        // zt-server is spoken to in hex lines through serverExchange; ser2net and the bare relay
        // get raw frames through frameExchange.
        paths.push_back({relay.name,
                         relay.lines
                             ? std::function([fd](const Bytes &r) { return serverExchange(fd, r); })
                             : std::function([fd](const Bytes &r) { return frameExchange(fd, r); }),
                         {}});
    }
    // Every path sends the same request in every round, so the round trips differ only by the
    // path.
    const Bytes request = requestFor(3);
    // Warm-up rounds are not timed. The CPU and switch counters are read only after them.
    for (int i = 0; i < 200; ++i) // warm up
        for (auto &p : paths)
            p.exchange(request);
    // CPU from the scheduler's exact sum: clock ticks of 10 ms are too coarse for
    // a few thousand exchanges of some 50 us.
    std::vector<double> cpu0;
    std::vector<Switches> switches0;
    for (const Relay &relay : relays) {
        cpu0.push_back(runUs(relay.pid));
        switches0.push_back(contextSwitches(relay.pid));
    }
    long wrong = 0;
    // Each round starts one path later: with 4 paths, round 1 goes 1, 2, 3, 0, so every path takes
    // every position equally often.
    for (int i = 0; i < o.rounds; ++i) {
        for (size_t k = 0; k < paths.size(); ++k) {
            Path &p = paths[(i + k) % paths.size()];
            const double t0 = nowUs();
            // A failed exchange still has its round trip recorded; it is only counted in
            // wrong_answers.
            wrong += p.exchange(request) ? 0 : 1;
            p.rtts.push_back(nowUs() - t0);
        }
    }
    QJsonObject r;
    const Stats direct = stats(paths[0].rtts);
    for (auto &p : paths)
        r[QString::fromStdString(p.name)] = json(stats(p.rtts));
    // Neither process has anything to do while the other paths are measured.
    for (size_t k = 0; k < relays.size(); ++k) {
        const Relay &relay = relays[k];
        const Stats s = stats(paths[k + 1].rtts);
        const QString name = QString::fromStdString(relay.name);
        const Switches after = contextSwitches(relay.pid);
        // Each figure is a relay's percentile minus the direct path's. For max, that is the
        // difference of the two maxima.
        r[name + QStringLiteral("_overhead")] =
            json({s.p50 - direct.p50, s.p99 - direct.p99, s.max - direct.max});
        // The scheduler time used since cpu0, shared out over the measured rounds only.
        r[name + QStringLiteral("_cpu_us_per_exchange")] = (runUs(relay.pid) - cpu0[k]) / o.rounds;
        // Each voluntary switch is one sleep and, later, one wake-up.
        r[name + QStringLiteral("_switches_per_exchange")] = QJsonObject{
            {QStringLiteral("wakeups"), (after.voluntary - switches0[k].voluntary) / o.rounds},
            {QStringLiteral("involuntary"),
             (after.involuntary - switches0[k].involuntary) / o.rounds}};
    }
    r[QStringLiteral("rounds")] = o.rounds;
    r[QStringLiteral("wrong_answers")] = static_cast<qint64>(wrong);
    if (withIdle) {
        // Taken while the 199 idle clients are still connected; `idle` is released when this
        // method returns.
        r[QStringLiteral("rss_200_clients_kib")] = static_cast<qint64>(rssKiB(m_server.pid));
        r[QStringLiteral("idle_clients_lost")] = idle->lost();
    }
    m_out[key] = r;
    for (const Relay &relay : relays)
        ::close(relay.fd);
    ::close(directFd);
}

QJsonObject Bench::clientsRun(int n, Via via, double runSeconds, const Line &line,
                              std::vector<double> *rtts)
{
    // ser2net carries raw frames like the direct path, so both are read as frames; only
    // Via::Server speaks lines.
    const bool direct = via != Via::Server; // raw frames, not lines
    // A pid of 0 means no process to measure (the direct path), and cpu_us stays 0.
    const pid_t pid = via == Via::Server    ? line.server->pid
                      : via == Via::Ser2net ? m_ser2net.pid
                                            : 0;
    std::vector<int> fds;
    std::vector<Bytes> requests;
    // What each client's answer begins with, in hex: its own request from an
    // echoing device, a locomotive's state from a command station.
    std::vector<std::string> expected;
    std::vector<std::string> got(n);
    std::vector<double> sentAt(n);
    // The server's output offset from before any client connects, for the wait below.
    const size_t from = line.server->outputSize();
    for (int i = 0; i < n; ++i) {
        fds.push_back(via == Via::Direct    ? openRawPty(line.directPty)
                      : via == Via::Ser2net ? connectTcp(kSer2netPort)
                                            : connectTcp(kCommandPort));
        requests.push_back(requestFor(100 + i));
        // With echo, an answer must begin with the client's own request. Otherwise it must begin
        // with the locomotive-info reply.
        expected.push_back(line.echo ? hex(requests.back()) : hex(bytesOf(iface::kLocoInfoReply)));
    }
    // Only the server reports its clients, so only that path waits until all n have a slot.
    if (via == Via::Server &&
        !line.server->waitFor("clients: " + std::to_string(n) + " command", 20, from))
        fail("the clients did not all get a slot");
    std::vector<bool> waiting(n);
    // Raw paths send the frame after the two bytes shown; the server path sends it as a hex line
    // ending in CRLF. waiting marks an answer still due.
    auto send = [&](int i) {
        waiting[i] = true;
        sentAt[i] = nowUs();
        writeAll(fds[i], direct ? Bytes("\xFF\xFE", 2) + requests[i] : hex(requests[i]) + "\r\n");
    };
    long done = 0, misrouted = 0, noAnswer = 0;
    QJsonArray examples;
    auto wrong = [&](int i, const std::string &answer) {
        ++misrouted;
        if (examples.size() < 5)
            examples.append(QString::fromStdString(hex(requests[i]) + " got " + answer));
    };
    const double c0 = pid ? cpuUs(pid) : 0;
    const double t0 = nowUs();
    const double end = t0 + runSeconds * 1e6;
    // Each client keeps exactly one request outstanding: a new one is sent only when its answer
    // has been read.
    for (int i = 0; i < n; ++i)
        send(i);
    std::vector<pollfd> p(n);
    while (nowUs() < end) {
        for (int i = 0; i < n; ++i)
            p[i] = {fds[i], POLLIN, 0};
        // Any 5 s with no answer on any client fails the run. The output offset is clamped so a
        // log shorter than 2000 characters is shown from 0.
        if (::poll(p.data(), p.size(), 5000) <= 0)
            fail("throughput: no answer within 5 s, " + std::to_string(n) +
                 (via == Via::Server ? " clients through the server" : " client on its own path") +
                 "; the server's last words:\n" +
                 line.server->outputFrom(std::max<size_t>(line.server->outputSize(), 2000) - 2000));
        for (int i = 0; i < n; ++i) {
            if (!(p[i].revents & POLLIN))
                continue;
            char buf[256];
            // A read of 0 or less means the peer closed or failed, and ends the benchmark.
            const ssize_t k = ::read(fds[i], buf, sizeof buf);
            if (k <= 0)
                fail("throughput: connection closed");
            got[i].append(buf, static_cast<size_t>(k));
            // Consumes every complete answer in the buffer, since one read can hold several, or a
            // part.
            for (;;) {
                if (direct) {
                    // The length sits in the third byte, so fewer than 3 bytes cannot be judged
                    // yet.
                    if (got[i].size() < 3 ||
                        got[i].size() < size_t(frameLength(static_cast<unsigned char>(got[i][2]))))
                        break;
                    // The length counts the two leading bytes: for a length of 7, bytes 2 to 6 are
                    // compared and 7 are dropped.
                    const size_t length = frameLength(static_cast<unsigned char>(got[i][2]));
                    const std::string answer = hex(got[i].substr(2, length - 2));
                    got[i].erase(0, length);
                    // rfind(…, 0) == 0 tests for a prefix.
                    if (answer.rfind(expected[i], 0) != 0)
                        wrong(i, answer);
                } else {
                    const auto eol = got[i].find('\n');
                    if (eol == std::string::npos)
                        break;
                    const std::string answer = got[i].substr(0, eol);
                    got[i].erase(0, eol + 1);
                    // Answers beginning with 010100 go to no_answer instead of being checked
                    // against the client's own.
                    if (answer.rfind("010100", 0) == 0)
                        ++noAnswer; // the server's own "no answer", not someone else's
                    else if (answer.rfind(expected[i], 0) != 0)
                        wrong(i, answer);
                }
                // Every answer, right or wrong, ends the exchange and is timed.
                waiting[i] = false;
                ++done;
                if (rtts)
                    rtts->push_back(nowUs() - sentAt[i]);
                // After the end time no new request goes out, so the loop ends with at most one
                // answer outstanding per client.
                if (nowUs() < end)
                    send(i);
            }
        }
    }
    // The time until the loop ends, not runSeconds, is the divisor of the rate.
    const double seconds = (nowUs() - t0) / 1e6;
    const double cpu = pid ? cpuUs(pid) - c0 : 0;
    // A raw path has no server to take the answers still on their way: they are
    // read here, so that the next run does not take them for its own.
    for (int i = 0; direct && i < n; ++i)
        if (waiting[i])
            readUntil(fds[i], [&](const std::string &more) {
                const std::string all = got[i] + more;
                return all.size() >= 3 &&
                       all.size() >= size_t(frameLength(static_cast<unsigned char>(all[2])));
            });
    // Offset taken before the close, so the wait below matches only the count that follows it.
    const size_t closing = line.server->outputSize();
    for (int fd : fds)
        ::close(fd);
    // The next run starts on a server without clients, and with nothing left
    // in its queue: the requests of clients that have gone are still relayed.
    if (via == Via::Server) {
        if (!line.server->waitFor("clients: 0 command", 20, closing))
            fail("the clients did not leave");
        // One exchange of its own on a fresh connection. requestFor(99) lies below the 100 + i
        // that the clients use.
        const int drain = connectTcp(kCommandPort);
        serverExchange(drain, requestFor(99));
        ::close(drain);
    }
    QJsonObject r{{QStringLiteral("clients"), n},
                  {QStringLiteral("exchanges"), static_cast<qint64>(done)},
                  {QStringLiteral("seconds"), seconds},
                  {QStringLiteral("cpu_us"), cpu},
                  {QStringLiteral("misrouted"), static_cast<qint64>(misrouted)},
                  {QStringLiteral("no_answer"), static_cast<qint64>(noAnswer)}};
    if (!examples.isEmpty())
        r[QStringLiteral("misrouted_examples")] = examples;
    return r;
}

QJsonObject Bench::runInTurns(const std::vector<Run> &runs, const Line &line)
{
    // Keyed by run key; `totals[run.key]` creates an empty total on a run's first slice.
    std::map<QString, QJsonObject> totals;
    std::map<QString, std::vector<double>> rtts;
    // Each slice gives every run throughputSeconds / slices: 20 s in 5 slices is 4 s each time, so
    // 5 runs take 100 s in all.
    for (int slice = 0; slice < o.slices; ++slice)
        for (const Run &run : runs) {
            // Pacing is set per run, as the unpaced server run needs.
            m_device.setPaced(run.paced);
            addRun(totals[run.key],
                   clientsRun(run.clients, run.via, o.throughputSeconds / o.slices, line,
                              &rtts[run.key]),
                   run.via != Via::Direct);
        }
    // Left unpaced for the sections that follow.
    m_device.setPaced(false);
    QJsonObject r;
    for (auto &[key, total] : totals) {
        // Percentiles over the round trips of all slices of a run.
        total[QStringLiteral("round_trip")] = json(stats(rtts[key]));
        r[key] = total;
    }
    r[QStringLiteral("line_limit_per_s")] = 1.0 / (14 * kByteSeconds);
    r[QStringLiteral("slices")] = o.slices;
    return r;
}

void Bench::throughput()
{
    // Only the unpaced 100-client run turns pacing off.
    std::vector<Run> runs = {{QStringLiteral("direct"), 1, Via::Direct, true}};
    if (!o.ser2net.empty())
        runs.push_back({QStringLiteral("ser2net_1"), 1, Via::Ser2net, true});
    for (int n : {1, 10, 100})
        runs.push_back({QStringLiteral("server_%1").arg(n), n, Via::Server, true});
    // 100 clients without pacing: the server's own cost per exchange under load.
    runs.push_back({QStringLiteral("server_100_unpaced"), 100, Via::Server, false});
    m_out[QStringLiteral("throughput")] =
        runInTurns(runs, {&m_server, m_device.path(Device::Direct), true});
}

void Bench::simThroughput()
{
    // Two simulators, each paced at the line rate: one behind the server (port 2,
    // port 1 leading nowhere), and one for the direct path (port 3), started once
    // the server has taken port 2, so that its search never opens the other.
    Child relaySim, directSim, server;
    // The server behind the relay simulator is started before the direct simulator exists.
    startOnSim(relaySim, server, {});
    directSim.start(o.bin + "/zt-sim", {"--port", "3"});
    if (!directSim.waitFor("zt-sim ready", 20))
        fail("zt-sim did not come up:\n" + directSim.output);
    // Held open (never read), so that the simulator sees no hang-up when the
    // direct path's client closes between its turns.
    const int keep = openRawPty(portPath(3));
    const std::vector<Run> runs = {{QStringLiteral("direct"), 1, Via::Direct, true},
                                   {QStringLiteral("server_10"), 10, Via::Server, true},
                                   {QStringLiteral("server_100"), 100, Via::Server, true}};
    // echo is false: the simulator answers as a command station, so every answer must be a
    // locomotive's state.
    m_out[QStringLiteral("sim_throughput")] = runInTurns(runs, {&server, portPath(3), false});
    ::close(keep);
    // The server goes first, before the simulators it is connected to.
    server.stop();
    relaySim.stop();
    directSim.stop();
}

void Bench::idleServer()
{
    QJsonObject r;
    std::vector<std::pair<double, double>> alone, busy;
    // Half the idle time alone, then the full idle time with clients.
    r[QStringLiteral("server_alone")] = share(cpuShare({m_server.pid}, o.idleSeconds / 2, &alone));
    {
        const size_t from = m_server.outputSize();
        // The clients stay connected to the end of this block, so the size and CPU below are taken
        // with all 200 in place.
        IdleClients idle(100, 100);
        if (!m_server.waitFor("clients: 100 command, 100 broadcast", 20, from))
            fail("the idle clients did not all get a slot");
        r[QStringLiteral("rss_200_clients_kib")] = static_cast<qint64>(rssKiB(m_server.pid));
        r[QStringLiteral("server_200_clients")] =
            share(cpuShare({m_server.pid}, o.idleSeconds, &busy));
        r[QStringLiteral("idle_clients_lost")] = idle.lost();
    }
    r[QStringLiteral("seconds")] = o.idleSeconds;
    m_out[QStringLiteral("idle")] = r;
}

void Bench::phoneBridge()
{
    // The bridge reads each locomotive's state and waits for every answer, up
    // to a second each: the device answers as a command station.
    m_device.setStation(true);
    // The bridge gets a free port of its own for the phone.
    const int port = freePort();
    const size_t from = m_server.outputSize();
    m_bridge.start(o.bin + "/zt-withrottle", {"--port", std::to_string(port), "--no-mdns"});
    if (!m_bridge.waitFor("connected to zt-server", 20))
        fail("zt-withrottle did not come up:\n" + m_bridge.output);
    // The bridge counts as one command and one broadcast client.
    if (!m_server.waitFor("clients: 1 command, 1 broadcast", 20, from))
        fail("zt-withrottle did not connect both connections:\n" + m_server.output);

    LineSocket phone(connectTcp(port));
    // Its greeting ends with the heartbeat period ("*10").
    const std::string greeting =
        phone.readLines([](const std::string &line) { return line.rfind('*', 0) == 0; });
    // The greeting read must begin with VN, or the bridge did not answer as expected.
    if (greeting.rfind("VN", 0) != 0)
        fail("zt-withrottle's greeting is not one: " + greeting);
    // Acquired, then the state read ends with the step mode: s2 is 28 steps.
    const double a0 = nowUs();
    // Acquire and state read go in one write, and are timed until the line ending in s2 arrives.
    writeAll(phone.fd, std::string("MT+S") + std::to_string(kPhoneLoco) + "<;>S" +
                           std::to_string(kPhoneLoco) + "\n");
    const std::string key = "MTAS" + std::to_string(kPhoneLoco) + "<;>";
    phone.readLine(key + "s2");
    const double acquireMs = (nowUs() - a0) / 1000;

    const int plain = connectTcp(kCommandPort);
    // The phone's speed 1..126 and the plain client's step 1..28, each a change
    // from the one before.
    int value = 0, step = 0;
    long wrong = 0;
    auto phoneAction = [&] {
        // Cycles 1 to 126: 126 becomes 1. Two actions in a row never send the same speed.
        value = value % 126 + 1;
        // The count from before the write, so waitSpeedRequest waits for the request this action
        // causes.
        const long seen = m_device.speedRequests(kPhoneLoco);
        const double t0 = nowUs();
        writeAll(phone.fd, key + "V" + std::to_string(value) + "\n");
        // The end time is the moment the device sees the request, so the bridge's echo back to the
        // phone is not timed.
        const double t1 = m_device.waitSpeedRequest(kPhoneLoco, seen);
        // The bridge tells the phone the new speed once the request is out.
        phone.readLine(key + "V" + std::to_string(value));
        return t1 - t0;
    };
    auto plainRequest = [&] {
        // Cycles 1 to maxStep(28), changing on every call, like value above.
        step = step % iface::maxStep(28) + 1;
        const Bytes request = message(iface::kSpeedRequests[2],
                                      {0x00, kPlainLoco, 0x80 | iface::speedCode(28, step)});
        const long seen = m_device.speedRequests(kPlainLoco);
        const double t0 = nowUs();
        writeAll(plain, hex(request) + "\r\n");
        const double t1 = m_device.waitSpeedRequest(kPlainLoco, seen);
        const std::string answer = readUntil(plain, isLine);
        // An answer not beginning with the acknowledgement counts as wrong; its time is still
        // recorded.
        wrong += answer.rfind(hex(bytesOf(iface::kAck)), 0) == 0 ? 0 : 1;
        return t1 - t0;
    };
    for (int i = 0; i < 200; ++i) { // warm up
        phoneAction();
        plainRequest();
    }
    std::vector<double> viaBridge, viaPlain;
    // Bridge counters taken after the warm-up.
    const double cpu0 = cpuUs(m_bridge.pid);
    const double run0 = runUs(m_bridge.pid);
    for (int i = 0; i < o.rounds; ++i) {
        // Turns about which goes first.
        if (i % 2) {
            viaBridge.push_back(phoneAction());
            viaPlain.push_back(plainRequest());
        } else {
            viaPlain.push_back(plainRequest());
            viaBridge.push_back(phoneAction());
        }
    }
    const double cpu = cpuUs(m_bridge.pid) - cpu0;
    const double run = runUs(m_bridge.pid) - run0;
    ::close(plain);

    // Idle with the phone connected (it asked for no heartbeat).
    std::vector<std::pair<double, double>> each;
    // Measured with the phone still connected and the plain client gone.
    const auto idle = cpuShare({m_bridge.pid}, o.bridgeIdleSeconds, &each);
    // Size taken while the bridge is still running.
    const long rss = rssKiB(m_bridge.pid);
    // The phone says Q before its socket closes.
    writeAll(phone.fd, "Q\n");
    ::close(phone.fd);
    m_bridge.stop();
    m_device.setStation(false);

    const Stats b = stats(viaBridge);
    const Stats p = stats(viaPlain);
    QJsonObject r;
    r[QStringLiteral("phone_via_bridge")] = json(b);
    r[QStringLiteral("plain_client")] = json(p);
    // Bridge percentiles minus the plain client's; max is the difference of the two maxima.
    r[QStringLiteral("bridge_added")] = json({b.p50 - p.p50, b.p99 - p.p99, b.max - p.max});
    r[QStringLiteral("rounds")] = o.rounds;
    r[QStringLiteral("wrong_answers")] = static_cast<qint64>(wrong);
    r[QStringLiteral("acquire_ms")] = acquireMs;
    // CPU over all timed rounds divided by their count, with each round also holding one plain
    // request.
    r[QStringLiteral("bridge_cpu_us_per_action")] = cpu / o.rounds;
    r[QStringLiteral("bridge_cpu_us_per_action_schedstat")] = run / o.rounds;
    r[QStringLiteral("bridge_idle")] = share(idle);
    r[QStringLiteral("idle_seconds")] = o.bridgeIdleSeconds;
    r[QStringLiteral("bridge_rss_kib")] = static_cast<qint64>(rss);
    m_out[QStringLiteral("phone_bridge")] = r;
}

void Bench::idleClients()
{
    Child sim, server, tramix, konfig;
    // --verbose makes the simulator print its requests; they are counted below.
    startOnSim(sim, server, {"--verbose"});
    tramix.start(o.bin + "/tramix", {});
    konfig.start(o.bin + "/zt-konfig", {});
    // tramix and zt-konfig each take one command and one broadcast connection.
    if (!server.waitFor("clients: 2 command, 2 broadcast", 20))
        fail("tramix and zt-konfig did not connect:\n" + server.output);
    // Their first reads are over well within this.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // Offset taken after the settling sleep, so the first reads are not counted.
    const size_t from = sim.outputSize();
    const double t0 = nowUs();
    std::vector<std::pair<double, double>> each;
    // `each` follows the pid order: tramix, zt-konfig, server.
    cpuShare({tramix.pid, konfig.pid, server.pid}, o.idleSeconds, &each);
    const double wall = nowUs() - t0;
    QJsonObject r;
    r[QStringLiteral("tramix")] = share(each[0]);
    r[QStringLiteral("zt_konfig")] = share(each[1]);
    r[QStringLiteral("server_with_both")] = share(each[2]);
    r[QStringLiteral("device_requests_per_min")] =
        static_cast<double>(sim.count("request ", from)) * 60e6 / wall;
    r[QStringLiteral("seconds")] = o.idleSeconds;
    m_out[QStringLiteral("idle_client_programs")] = r;
    // The clients go first, then the server, then the simulator.
    tramix.stop();
    konfig.stop();
    server.stop();
    sim.stop();
}

} // namespace zt::bench
