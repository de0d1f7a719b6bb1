/*
 * Turns the figures object filled by the sections into a printed table and a JSON file. stats
 * reduces a list of microsecond samples to p50, p99 and max, and json stores them under the keys
 * the table reads back. printTable walks the known keys in a fixed order and prints a block only
 * when its key is present, then printGoals adds one verdict row per goal, each comparing zt-server
 * with a peer from the same run or with a fixed limit. writeJson stamps the time and saves the
 * object.
 */
#include "bench/report.h"

#include "bench/frames.h"

#include <QFile>
#include <QJsonDocument>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <utility>

namespace zt::bench {

namespace {

// The format must take exactly one double; snprintf cuts anything past 63 characters.
std::string fmt(const char *f, double v)
{
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

std::string us(double v)
{
    // One decimal below 10 in magnitude, none from there on: 3.14 gives "3.1", 42.7 gives "43", -5
    // gives "-5.0".
    return std::abs(v) < 10 ? fmt("%.1f", v) : fmt("%.0f", v);
}

// One row for each goal: zt-server's figure, its peer from the same run (or the
// limit it is held to), their ratio, the goal, and whether it was met.
void printGoals(const QJsonObject &figures)
{
    // A missing key reads as an empty object or as 0, so a figure that was never measured prints
    // as 0 instead of stopping the report.
    auto obj = [](const QJsonObject &o, const char *k) { return o[QLatin1String(k)].toObject(); };
    auto num = [](const QJsonObject &o, const char *k) { return o[QLatin1String(k)].toDouble(); };
    std::printf("\n-- Goals (load average at start %s, at end %s; %u cores, shared with other "
                "work)\n",
                qPrintable(figures[QStringLiteral("load_average_start")].toString()),
                qPrintable(figures[QStringLiteral("load_average_end")].toString()),
                std::thread::hardware_concurrency());
    // The header uses the same column widths as `row`, so the two line up.
    std::printf("%-38s %-24s %-26s %-6s %-20s %s\n", "figure", "zt-server", "peer / limit", "ratio",
                "goal", "met");
    auto row = [](const std::string &name, const std::string &value, const std::string &peer,
                  const std::string &ratio, const std::string &goal, const std::string &met) {
        std::printf("%-38s %-24s %-26s %-6s %-20s %s\n", name.c_str(), value.c_str(), peer.c_str(),
                    ratio.c_str(), goal.c_str(), met.c_str());
    };
    auto yes = [](bool met) { return std::string(met ? "yes" : "no"); };
    const QJsonObject quiet = obj(figures, "overhead_quiet");
    // These goals are only judged when ser2net ran; otherwise, if the quiet run exists at all, a
    // single note row says that ser2net is missing.
    if (quiet.contains(QStringLiteral("ser2net_overhead"))) {
        const double server = num(obj(quiet, "server_overhead"), "p50_us");
        const double peer = num(obj(quiet, "ser2net_overhead"), "p50_us");
        // For example, 40 us against ser2net's 70 us gives a ratio of 0.57 and is met, since 40 is
        // at most 0.7 times 70, which is 49.
        row("relay overhead p50", us(server) + " us", "ser2net " + us(peer) + " us",
            fmt("%.2f", server / peer), "<= 0.7x ser2net", yes(server <= 0.7 * peer));
        const double cpu = num(quiet, "server_cpu_us_per_exchange");
        const double peerCpu = num(quiet, "ser2net_cpu_us_per_exchange");
        row("relay CPU per exchange", us(cpu) + " us", "ser2net " + us(peerCpu) + " us",
            fmt("%.2f", cpu / peerCpu), "<= 0.9x ser2net", yes(cpu <= 0.9 * peerCpu));
        // Wake-ups are shown side by side with their ratio, but no goal is judged.
        const double wakeups = num(obj(quiet, "server_switches_per_exchange"), "wakeups");
        const double peerWakeups = num(obj(quiet, "ser2net_switches_per_exchange"), "wakeups");
        row("wake-ups per exchange", fmt("%.2f", wakeups), "ser2net " + fmt("%.2f", peerWakeups),
            fmt("%.2f", wakeups / peerWakeups), "-", "");
    } else if (!quiet.isEmpty()) {
        row("relay overhead p50 / CPU per exchange", "", "ser2net not installed", "", "", "");
    }
    // What no relay can go below on this machine: the same paths through a bare
    // copying loop (bench/barerelay.h).
    if (quiet.contains(QStringLiteral("bare_overhead"))) {
        const double server = num(obj(quiet, "server_overhead"), "p50_us");
        const double bare = num(obj(quiet, "bare_overhead"), "p50_us");
        row("relay overhead p50 over the floor", us(server) + " us",
            "bare relay " + us(bare) + " us", fmt("%.2f", server / bare), "-", "");
        const double cpu = num(quiet, "server_cpu_us_per_exchange");
        const double bareCpu = num(quiet, "bare_cpu_us_per_exchange");
        row("relay CPU over the floor", us(cpu) + " us", "bare relay " + us(bareCpu) + " us",
            fmt("%.2f", cpu / bareCpu), "-", "");
        if (quiet.contains(QStringLiteral("ser2net_overhead"))) {
            const double peer = num(obj(quiet, "ser2net_overhead"), "p50_us");
            const double peerCpu = num(quiet, "ser2net_cpu_us_per_exchange");
            // The floor is expressed as fractions of ser2net's figures: a bare relay at 20 us
            // against ser2net's 70 us shows as 0.29x.
            row("floor against ser2net (overhead, CPU)", "",
                "bare " + fmt("%.2f", bare / peer) + "x, " + fmt("%.2f", bareCpu / peerCpu) + "x",
                "", "", "");
        }
    }
    // zt-sim with real answers, and the echoing device, whose answers tell each
    // client that it got its own.
    for (const auto &[key, label] : {std::pair{"sim_throughput", std::string("zt-sim paced, ")},
                                     std::pair{"throughput", std::string("echo device paced, ")}}) {
        // A section that did not run leaves its key absent, and its rows are skipped.
        const QJsonObject runs = obj(figures, key);
        if (runs.isEmpty())
            continue;
        const double direct = num(obj(runs, "direct"), "exchanges_per_s");
        for (const char *k : {"server_10", "server_100"}) {
            const QJsonObject s = obj(runs, k);
            const double rate = num(s, "exchanges_per_s");
            // k + 7 skips "server_", so "server_10" labels the row "10 clients". The goal needs
            // the rate and no misrouted answer: with direct at 500/s, 480/s is met, since 475 is
            // the bar.
            row(label + (k + 7) + " clients",
                fmt("%.0f exch/s", rate) +
                    fmt(" (p99 %.0f ms)", num(obj(s, "round_trip"), "p99_us") / 1000),
                fmt("direct %.0f/s", direct), fmt("%.2f", rate / direct), ">= 0.95x direct",
                yes(rate >= 0.95 * direct && num(s, "misrouted") == 0));
        }
    }
    // The editor's reads against the line's limit for their frames; the window's
    // with the command line's beside it.
    const QJsonObject dekodo = obj(figures, "dekodo_read");
    const QJsonObject window = obj(figures, "dekodo_window_read");
    // Any "failure" entry counts as a failed read, whatever its value.
    auto failed = [](const QJsonObject &read) { return read.contains(QStringLiteral("failure")); };
    auto rate = [&](const QJsonObject &read) {
        return failed(read) ? std::string("read failed")
                            : fmt("%.0f exch/s", num(read, "exchanges_per_s"));
    };
    // `peer` is taken by value so that the limit can be put in front of it: a 200/s limit and
    // "--read 190/s" become "limit 200/s, --read 190/s".
    auto readRow = [&](const std::string &name, const QJsonObject &read, std::string peer) {
        const double limit = num(read, "line_limit_per_s");
        const double share = num(read, "of_line_limit");
        if (!failed(read))
            peer = fmt("limit %.0f/s", limit) + (peer.empty() ? "" : ", " + peer);
        // A failed read gets no ratio and is always "no".
        row(name, rate(read), peer, failed(read) ? "" : fmt("%.2f", share), ">= 90% of the limit",
            yes(!failed(read) && share >= 0.9));
    };
    if (!dekodo.isEmpty())
        readRow("dekodo --read, sim answering at once", dekodo, "");
    if (!window.isEmpty())
        readRow("dekodo window \"Read all\"", window,
                dekodo.isEmpty()
                    ? ""
                    : "--read " + (failed(dekodo) ? "failed"
                                                  : fmt("%.0f/s", num(dekodo, "exchanges_per_s"))));
    const QJsonObject idle = obj(figures, "idle");
    if (!idle.isEmpty()) {
        // schedstat holds a fraction of one core, so 100 times it is a percentage: 0.0008 shows as
        // 0.080 % and meets the 0.1 % goal.
        const double share = 100 * num(obj(idle, "server_200_clients"), "schedstat");
        row("idle server, 200 clients", fmt("%.3f %%", share), "-", "", "<= 0.1 % of a core",
            yes(share <= 0.1));
    }
    const QJsonObject programs = obj(figures, "idle_client_programs");
    if (!programs.isEmpty()) {
        const double tramix = 100 * num(obj(programs, "tramix"), "schedstat");
        const double konfig = 100 * num(obj(programs, "zt_konfig"), "schedstat");
        // Both programs must stay at or below 0.2 % for the row to be met.
        row("idle tramix / zt-konfig", fmt("%.3f", tramix) + fmt(" / %.3f %%", konfig), "-", "",
            "<= 0.2 % of a core", yes(tramix <= 0.2 && konfig <= 0.2));
    }
}

} // namespace

// The samples are taken by value, so sorting leaves the caller's order alone; no samples give a
// default Stats. Each percentile is the sample at index floor(q * n): with 10 samples, p50 is the
// sixth smallest and p99 is index 9, the largest.
Stats stats(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
    };
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    s.max = v.back();
    return s;
}

QJsonObject json(const Stats &s)
{
    // These are the keys that `percentiles` and printGoals read back.
    return {{QStringLiteral("p50_us"), s.p50},
            {QStringLiteral("p99_us"), s.p99},
            {QStringLiteral("max_us"), s.max}};
}

void printTable(const QJsonObject &figures)
{
    // The lambdas read missing keys as empty objects and 0, as printGoals does.
    auto o1 = [&](const QString &key) { return figures[key].toObject(); };
    auto has = [&](const char *key) { return figures.contains(QLatin1String(key)); };
    auto num = [](const QJsonObject &o, const char *k) { return o[QLatin1String(k)].toDouble(); };
    std::printf("\n%-52s %12s %12s\n", "figure", "measured", "goal");
    auto row = [](const std::string &name, const std::string &value, const std::string &goal) {
        std::printf("%-52s %12s %12s\n", name.c_str(), value.c_str(), goal.c_str());
    };
    auto block = [](const char *title) { std::printf("-- %s\n", title); };
    // Shown as "p50/p99/max", each in us.
    auto percentiles = [&](const QJsonObject &s) {
        return us(num(s, "p50_us")) + "/" + us(num(s, "p99_us")) + "/" + us(num(s, "max_us"));
    };
    // As /proc/<pid>/stat gives it (clock ticks), then the scheduler's exact sum.
    auto pct = [&](const QJsonObject &o, const char *k) {
        const QJsonObject v = o[QLatin1String(k)].toObject();
        // Both figures are fractions of a core, times 100 to give percentages.
        return fmt("%.3f", 100 * num(v, "stat")) + fmt(" (%.3f)", 100 * num(v, "schedstat"));
    };
    if (has("overhead_quiet")) {
        block("Relay overhead");
        for (const auto &[key, label] :
             {std::pair{QStringLiteral("overhead_quiet"), std::string("quiet")},
              std::pair{QStringLiteral("overhead_199_idle"), std::string("99+100 idle clients")}}) {
            const QJsonObject r = o1(key);
            const QJsonObject ov = r[QStringLiteral("server_overhead")].toObject();
            // Only the paths measured in that run are in the object; the rest get no row.
            for (const char *path : {"direct", "server", "ser2net", "bare"}) {
                if (!r.contains(QLatin1String(path)))
                    continue;
                row("round trip " + std::string(path) + ", " + label + " (p50/p99/max us)",
                    percentiles(r[QLatin1String(path)].toObject()), "");
            }
            // The goal column is text only; printGoals does the judging.
            row("server overhead p50, " + label + " (us)", us(num(ov, "p50_us")), "<= 60");
            row("server overhead p99, " + label + " (us)", us(num(ov, "p99_us")), "<= 500");
            if (r.contains(QStringLiteral("ser2net_overhead"))) {
                const QJsonObject so = r[QStringLiteral("ser2net_overhead")].toObject();
                row("ser2net overhead p50/p99, " + label + " (us)",
                    us(num(so, "p50_us")) + "/" + us(num(so, "p99_us")), "");
                row("overhead ratio server/ser2net p50, " + label,
                    fmt("%.2f", num(ov, "p50_us") / num(so, "p50_us")), "<= 0.70");
            }
            row("server CPU per exchange (schedstat), " + label + " (us)",
                us(num(r, "server_cpu_us_per_exchange")), "");
            if (r.contains(QStringLiteral("ser2net_cpu_us_per_exchange"))) {
                row("ser2net CPU per exchange (schedstat), " + label + " (us)",
                    us(num(r, "ser2net_cpu_us_per_exchange")), "");
                row("CPU ratio server/ser2net, " + label,
                    fmt("%.2f", num(r, "server_cpu_us_per_exchange") /
                                    num(r, "ser2net_cpu_us_per_exchange")),
                    "<= 0.90");
            }
            if (r.contains(QStringLiteral("bare_overhead"))) {
                const QJsonObject bo = r[QStringLiteral("bare_overhead")].toObject();
                row("bare relay overhead p50/p99, " + label + " (us)",
                    us(num(bo, "p50_us")) + "/" + us(num(bo, "p99_us")), "");
                row("bare relay CPU per exchange (schedstat), " + label + " (us)",
                    us(num(r, "bare_cpu_us_per_exchange")), "");
            }
            for (const char *who : {"server", "ser2net", "bare"}) {
                const QJsonObject sw =
                    r[QLatin1String(who) + QLatin1String("_switches_per_exchange")].toObject();
                if (!sw.isEmpty())
                    row(std::string(who) + " wake-ups / preemptions per exchange, " + label,
                        fmt("%.2f", num(sw, "wakeups")) + fmt(" / %.2f", num(sw, "involuntary")),
                        "");
            }
            row("wrong answers, " + label, fmt("%.0f", num(r, "wrong_answers")), "0");
        }
        // A ratio of 1.10 means the server needs a tenth more CPU per exchange with 199 idle
        // clients than with none.
        const double quietCpu =
            num(o1(QStringLiteral("overhead_quiet")), "server_cpu_us_per_exchange");
        row("CPU/exchange 199 idle vs quiet",
            fmt("%.2f", num(o1(QStringLiteral("overhead_199_idle")), "server_cpu_us_per_exchange") /
                            quietCpu),
            "<= 1.10");
    }
    if (has("throughput")) {
        block("Throughput");
        const QJsonObject t = o1(QStringLiteral("throughput"));
        // The direct rate is the base for every "% of direct" below.
        const double directRate = num(t[QStringLiteral("direct")].toObject(), "exchanges_per_s");
        row("line limit (exchanges/s)", fmt("%.1f", num(t, "line_limit_per_s")), "");
        row("direct path, paced (exchanges/s, % of limit)",
            fmt("%.1f", directRate) +
                fmt(" %.1f%%", 100 * num(t[QStringLiteral("direct")].toObject(), "of_line_limit")),
            "");
        // Runs that were left out have no key and are skipped; the unpaced run gets no percentage,
        // since it is not paced like the direct path.
        for (const char *k :
             {"ser2net_1", "server_1", "server_10", "server_100", "server_100_unpaced"}) {
            if (!t.contains(QLatin1String(k)))
                continue;
            const QJsonObject s = t[QLatin1String(k)].toObject();
            const bool unpaced = std::string(k) == "server_100_unpaced";
            row(std::string(k) + (unpaced ? " (exchanges/s)" : " paced (exch/s, % of direct)"),
                fmt("%.1f", num(s, "exchanges_per_s")) +
                    (unpaced ? "" : fmt(" %.1f%%", 100 * num(s, "exchanges_per_s") / directRate)),
                std::string(k) == "server_10" || std::string(k) == "server_100" ? ">= 95%" : "");
            row(std::string(k) + " misrouted / no answer",
                fmt("%.0f", num(s, "misrouted")) + fmt(" / %.0f", num(s, "no_answer")), "0");
            row(std::string(k) + " CPU per exchange (us)", us(num(s, "cpu_us_per_exchange")), "");
        }
        // Compares paced CPU per exchange with 100 busy clients against one: 5.5 us against 5 us
        // gives 1.10, right at the limit.
        const double oneCpu = num(t[QStringLiteral("server_1")].toObject(), "cpu_us_per_exchange");
        row("CPU/exchange 100 busy vs 1 (paced)",
            fmt("%.2f",
                num(t[QStringLiteral("server_100")].toObject(), "cpu_us_per_exchange") / oneCpu),
            "<= 1.10");
    }
    // The block title is printed once if any of its three sources is present.
    if (has("idle") || has("idle_client_programs") || has("rss_start_kib"))
        block("Idle and memory");
    if (has("idle")) {
        const QJsonObject idle = o1(QStringLiteral("idle"));
        row("idle server alone (% of a core, stat (schedstat))", pct(idle, "server_alone"), "");
        row("idle server, 100+100 clients (% of a core)", pct(idle, "server_200_clients"),
            "<= 0.1");
    }
    if (has("idle_client_programs")) {
        const QJsonObject c = o1(QStringLiteral("idle_client_programs"));
        row("idle tramix, connected (% of a core)", pct(c, "tramix"), "<= 0.2");
        row("idle zt-konfig, connected (% of a core)", pct(c, "zt_konfig"), "<= 0.2");
        row("device requests per minute (idle tramix + zt-konfig)",
            fmt("%.1f", num(c, "device_requests_per_min")), "");
    }
    if (has("rss_start_kib"))
        row("server RSS at start (KiB)", fmt("%.0f", num(figures, "rss_start_kib")), "");
    if (has("idle")) {
        row("server RSS with 200 clients (KiB)",
            fmt("%.0f", num(o1(QStringLiteral("idle")), "rss_200_clients_kib")), "");
        // No figure is measured here; the row names the script that measures it.
        row("server RSS after the soak", "scripts/soak.sh", "");
    }
    if (has("phone_bridge")) {
        block("Phone bridge");
        const QJsonObject b = o1(QStringLiteral("phone_bridge"));
        const QJsonObject added = b[QStringLiteral("bridge_added")].toObject();
        // The bridge's added time is listed under its own key rather than worked out from the two
        // rows above it.
        row("phone line to device, via bridge (p50/p99/max us)",
            percentiles(b[QStringLiteral("phone_via_bridge")].toObject()), "");
        row("command line to device, plain client (p50/p99/max)",
            percentiles(b[QStringLiteral("plain_client")].toObject()), "");
        row("added by the bridge p50 (us)", us(num(added, "p50_us")), "<= 1000");
        row("added by the bridge p99 (us)", us(num(added, "p99_us")), "");
        row("wrong answers, plain client", fmt("%.0f", num(b, "wrong_answers")), "0");
        row("acquire until the state read is done (ms)", fmt("%.1f", num(b, "acquire_ms")), "");
        row("bridge CPU per phone action (us, stat (schedstat))",
            us(num(b, "bridge_cpu_us_per_action")) + " (" +
                us(num(b, "bridge_cpu_us_per_action_schedstat")) + ")",
            "");
        row("idle bridge, phone connected (% of a core)", pct(b, "bridge_idle"), "");
        row("bridge RSS, phone connected (KiB)", fmt("%.0f", num(b, "bridge_rss_kib")), "");
    }
    // The direct path is also shown against itself, as 100 %.
    if (has("sim_throughput")) {
        block("zt-sim paced at 57600 baud");
        const QJsonObject t = o1(QStringLiteral("sim_throughput"));
        const double directRate = num(t[QStringLiteral("direct")].toObject(), "exchanges_per_s");
        for (const char *k : {"direct", "server_10", "server_100"}) {
            const QJsonObject s = t[QLatin1String(k)].toObject();
            const QJsonObject rtt = s[QStringLiteral("round_trip")].toObject();
            row(std::string(k) + " (exch/s, % of direct)",
                fmt("%.1f", num(s, "exchanges_per_s")) +
                    fmt(" %.1f%%", 100 * num(s, "exchanges_per_s") / directRate),
                std::string(k) == "direct" ? "" : ">= 95%");
            // Round trips are kept in us and shown in ms.
            row(std::string(k) + " round trip p50/p99 (ms)",
                fmt("%.1f", num(rtt, "p50_us") / 1000) + fmt("/%.1f", num(rtt, "p99_us") / 1000),
                "");
            row(std::string(k) + " wrong answers / no answer",
                fmt("%.0f", num(s, "misrouted")) + fmt(" / %.0f", num(s, "no_answer")), "0");
        }
    }
    // The editor's reads: the rate against the line's limit, or what failed.
    for (const auto &[key, title] :
         {std::pair{"dekodo_read",
                    "dekodo --read, zt-sim paced, programming track answering at once"},
          std::pair{"dekodo_window_read",
                    "dekodo window \"Read all\", zt-sim paced, programming track answering at "
                    "once"}}) {
        if (!has(key))
            continue;
        block(title);
        const QJsonObject d = o1(QLatin1String(key));
        row("reads; exchanges at the device",
            fmt("%.0f", num(d, "reads")) + fmt("; %.0f", num(d, "exchanges")), "");
        // After a failed read only its counts and the failure are shown; `continue` skips the rate
        // rows.
        if (d.contains(QStringLiteral("failure"))) {
            row("read failed: " + d[QStringLiteral("failure")].toString().toStdString(), "", "");
            continue;
        }
        row("exchanges/s", fmt("%.1f", num(d, "exchanges_per_s")), "");
        row("line limit for its frames (exchanges/s)", fmt("%.1f", num(d, "line_limit_per_s")), "");
        row("share of the line limit", fmt("%.1f%%", 100 * num(d, "of_line_limit")), ">= 90%");
    }
    // The goal summary always follows the table, even when some of the figures it uses are
    // missing.
    printGoals(figures);
}

void writeJson(QJsonObject figures, const std::string &path)
{
    // The stamp is std::time's count, seconds since the epoch on POSIX, stored as a string;
    // `figures` is a copy, so the caller's object does not get it.
    figures[QStringLiteral("date")] = QString::fromStdString(std::to_string(std::time(nullptr)));
    QFile file(QString::fromStdString(path));
    // A file that cannot be opened ends the benchmark through fail(), exit status 1.
    if (!file.open(QIODevice::WriteOnly))
        fail("cannot write " + path);
    // QJsonDocument writes the indented form by default.
    file.write(QJsonDocument(figures).toJson());
    std::printf("\nfigures written to %s\n", path.c_str());
}

} // namespace zt::bench
