// zt-soak: a layout's long evening in minutes. zt-server runs headless against
// zt-sim (paced at the line rate) with a crowd of throttle-like command clients
// and broadcast clients; the simulator sends bursts of broadcasts; the interface
// is unplugged and plugged back every cycle; clients leave and come back. At the
// end it prints what it counted and exits 1 when one of the musts failed.
#include "shared/asyncevent.h"
#include "tests/soak/fleet.h"
#include "tests/support/procinfo.h"
#include "tests/support/testsupport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace zt;
using namespace std::chrono_literals;

namespace {

// Only minutes, commandClients, broadcastClients, cycleSeconds and maxGrowthKiB can be set from
// the command line; main keeps the other fields at these defaults.
struct Options
{
    double minutes = 10;
    int commandClients = 50;
    int broadcastClients = 50;
    // Counted from the end of the previous replug, and checked only after a burst and its pause. A
    // replug therefore comes at the first burst boundary after the cycle has run out.
    int cycleSeconds = 30; // plugged, then unplugged for a moment
    int unpluggedSeconds = 3;
    int burstSize = 40;
    int burstPauseMs = 2000;
    int port = 3;
    // Compared strictly: the end sample minus the baseline sample must stay below this, so 1024
    // allows at most 1023 KiB.
    qint64 maxGrowthKiB = 1024; // the server's resident growth after the first part
};

// Upper bound on the worst time, over every command client and every replug, from the plug command
// to that client's first served signal.
constexpr qint64 kMaxServedAgainMs = 3000;
// Command client i gets address 2000 + i, so the default 50 clients use 2000 to 2049.
constexpr int kFirstClientAddress = 2000;

class Soak : public QObject
{
public:
    // Every server log line and simulator print wakes m_changed, so each pending until()
    // re-evaluates its condition whenever new output arrives.
    explicit Soak(Options options) : m_options(options), m_programs(test::binDir())
    {
        connect(&m_programs, &fleet::Programs::serverLogged, this, [this] { m_changed.notify(); });
        connect(&m_programs, &fleet::Programs::simPrinted, this, [this] { m_changed.notify(); });
        // An unexpected end of the server is only noted here with the minute it happened. The
        // verdict comes from summary(), which checks the process state at the end.
        connect(&m_programs.server(), &QProcess::finished, this,
                [this](int code, QProcess::ExitStatus status) {
                    m_notes << QStringLiteral("the server ended at %1 min: %2 %3")
                                   .arg(double(elapsedMs()) / 60000, 0, 'f', 1)
                                   .arg(status == QProcess::CrashExit
                                            ? QStringLiteral("crashed, signal")
                                            : QStringLiteral("exit code"))
                                   .arg(code);
                    m_changed.notify();
                });
        // Resident size is sampled every 5 s while the main loop runs; see sample() for how the
        // baseline and peak are taken.
        m_sampler.setInterval(5000);
        connect(&m_sampler, &QTimer::timeout, this, &Soak::sample);
    }

    // The programs are stopped as the members go, after m_notes: the note on the
    // server's end must not reach a list that is already gone.
    ~Soak() override { m_programs.server().disconnect(this); }

    QCoro::Task<int> run();

private:
    // Waits until done() holds, or the time is up (false).
    QCoro::Task<bool> until(std::function<bool()> done, int timeoutMs)
    {
        // The timer lives on this coroutine's frame, so its connection goes when the wait returns.
        // Capturing expired by reference is therefore sound.
        QTimer deadline;
        deadline.setSingleShot(true);
        bool expired = false;
        connect(&deadline, &QTimer::timeout, this, [&] {
            expired = true;
            // The notify wakes the loop below even if nothing else is printed, so the timeout is
            // seen on time.
            m_changed.notify();
        });
        deadline.start(timeoutMs);
        // done() is tested before expired, so a condition that holds when the deadline fires still
        // counts as success.
        while (!done()) {
            if (expired)
                co_return false;
            // The wait resumes on any notify from any source. The loop then simply re-tests
            // done().
            co_await m_changed.wait();
        }
        co_return true;
    }
    qint64 elapsedMs() const { return (fleet::nowUs() - m_startUs) / 1000; }
    // Compared in milliseconds, e.g. 10 minutes gives a limit of 600000 ms.
    bool timeLeft() const { return elapsedMs() < qint64(m_options.minutes * 60000); }
    int logCount(const char *text) const
    {
        // Counts occurrences over the whole log so far. The count only grows, so callers take a
        // count first and then wait for it to rise.
        return static_cast<int>(m_programs.serverLog().count(text));
    }
    // The broadcast clients the server last said it holds.
    int serverBroadcastClients() const
    {
        // The pattern is compiled once and shared across calls; the capture is the broadcast
        // count.
        static const QRegularExpression counts(
            QStringLiteral(R"(clients: \d+ command, (\d+) broadcast)"));
        // The whole log is scanned on each call, and only the last match is kept. The result is -1
        // while the server has printed no count yet.
        const QString log = QString::fromLatin1(m_programs.serverLog());
        int last = -1;
        for (auto it = counts.globalMatch(log); it.hasNext();)
            last = it.next().captured(1).toInt();
        return last;
    }
    QCoro::Task<void> burst();
    QCoro::Task<bool> replug();
    void sample();
    int summary();

    Options m_options;
    fleet::Programs m_programs;
    AsyncEvent m_changed;
    QTimer m_sampler;
    fleet::InterfaceState m_interface;
    std::vector<std::unique_ptr<fleet::LocoClient>> m_commands;
    std::vector<std::unique_ptr<fleet::BroadcastClient>> m_broadcasts;
    qint64 m_startUs = 0;
    qint64 m_pid = 0;
    int m_burstNo = 0;
    qint64 m_broadcastsSent = 0;
    qint64 m_broadcastsLost = 0;
    qint64 m_broadcastsExtra = 0;
    int m_replugs = 0;
    int m_replugFailures = 0;
    qint64 m_plugUs = 0;
    // Holds one entry per command client per replug, e.g. 50 clients and 20 replugs give 1000
    // entries; summary takes the median of these.
    std::vector<qint64> m_servedAgainMs; // per client per replug
    std::vector<qint64> m_firstServedUs;
    qint64 m_worstServedAgainMs = 0;
    qint64 m_baselineKiB = -1;
    qint64 m_peakKiB = -1;
    qint64 m_endKiB = -1;
    int m_startFiles = -1;
    int m_endFiles = -1;
    QStringList m_notes;
};

void Soak::sample()
{
    const qint64 rss = test::statusKiB(m_pid, "VmRSS");
    // The first minute lets every buffer and table reach its working size.
    const qint64 baselineAtMs = std::min<qint64>(60000, qint64(m_options.minutes * 60000 / 3));
    // Samples before the baseline point are ignored. The first sample at or after it sets both
    // baseline and peak; later samples only raise the peak.
    if (m_baselineKiB < 0) {
        if (elapsedMs() >= baselineAtMs)
            m_baselineKiB = m_peakKiB = rss;
        return;
    }
    m_peakKiB = std::max(m_peakKiB, rss);
}

QCoro::Task<void> Soak::burst()
{
    // Everyone must be there, and known to the server, or a broadcast may rightly miss someone.
    const int n = m_options.broadcastClients;
    // Waits up to 5 s. All local clients must report connected, and the server's last printed
    // broadcast count must equal the configured number.
    const bool ready = co_await until(
        [&] {
            for (const auto &c : m_broadcasts)
                if (!c->isConnected())
                    return false;
            return serverBroadcastClients() == n;
        },
        5000);
    // A skipped burst neither advances m_burstNo nor adds to m_broadcastsSent, so it cannot count
    // as lost.
    if (!ready) {
        m_notes << QStringLiteral("burst %1 skipped: broadcast clients not all connected")
                       .arg(m_burstNo);
        co_return;
    }
    std::vector<qint64> before;
    // Snapshot of each client's running total, so the receipts from this burst can be told apart
    // from earlier ones.
    for (const auto &c : m_broadcasts)
        before.push_back(c->takeOvers());
    // The start value cycles through ten values: burst 0 starts at 5000, burst 3 at 5300, and
    // burst 10 at 5000 again.
    const int first = 5000 + (m_burstNo % 10) * 100;
    ++m_burstNo;
    m_programs.simCommand(
        QStringLiteral("burst %1 %2").arg(m_options.burstSize).arg(first).toLatin1());
    // The expected receipts are set before any arrive, e.g. 40 broadcasts to 50 clients adds 2000.
    m_broadcastsSent += qint64(m_options.burstSize) * n;
    auto allIn = [&] {
        for (size_t i = 0; i < m_broadcasts.size(); ++i)
            if (m_broadcasts[i]->takeOvers() < before[i] + m_options.burstSize)
                return false;
        return true;
    };
    // The result is ignored: after 10 s the shortfall simply shows up as losses below.
    co_await until(allIn, 10000);
    for (size_t i = 0; i < m_broadcasts.size(); ++i) {
        // Each client is settled on its own, so one client's extra receipts never offset another's
        // losses. Extras are counted but do not fail the run.
        const qint64 got = m_broadcasts[i]->takeOvers() - before[i];
        if (got < m_options.burstSize)
            m_broadcastsLost += m_options.burstSize - got;
        else
            m_broadcastsExtra += got - m_options.burstSize;
    }
}

QCoro::Task<bool> Soak::replug()
{
    // The state is shared with every command client through setInterfaceState. It is marked down
    // before the unplug command is sent.
    m_interface.up = false;
    const int lost = logCount("interface lost");
    m_programs.simCommand("unplug");
    // A loss that is never logged only yields a note; the replug goes on.
    if (!co_await until([&] { return logCount("interface lost") > lost; }, 5000))
        m_notes << QStringLiteral("replug %1: the server did not log the loss").arg(m_replugs + 1);
    co_await QCoro::sleepFor(std::chrono::seconds(m_options.unpluggedSeconds));

    const int found = logCount("interface found");
    // Plug time is taken before the command is sent. The first-served times are cleared so that
    // only service after this plug counts.
    m_plugUs = fleet::nowUs();
    std::fill(m_firstServedUs.begin(), m_firstServedUs.end(), 0);
    m_programs.simCommand("plug");
    // Counted before the wait, so the note below numbers replugs from 1.
    ++m_replugs;
    const bool back = co_await until([&] { return logCount("interface found") > found; }, 15000);
    // The interface is marked up again even when the server did not find it in time. That failure
    // is recorded in m_replugFailures instead.
    m_interface.upSinceUs = fleet::nowUs();
    m_interface.up = true;
    if (!back) {
        m_notes << QStringLiteral("replug %1: the server did not find the interface within 15 s")
                       .arg(m_replugs);
        ++m_replugFailures;
    }
    // Every command client is served again; the time counts from the plug.
    co_await until(
        [&] {
            return std::all_of(m_firstServedUs.begin(), m_firstServedUs.end(),
                               [](qint64 t) { return t > 0; });
        },
        10000);
    for (size_t i = 0; i < m_firstServedUs.size(); ++i) {
        // A client never served in the window is charged the time until now, at least the 10 s
        // waited. That is beyond kMaxServedAgainMs, so servedOk fails.
        const qint64 ms = m_firstServedUs[i] > 0 ? (m_firstServedUs[i] - m_plugUs) / 1000
                                                 : (fleet::nowUs() - m_plugUs) / 1000;
        m_servedAgainMs.push_back(ms);
        if (ms > m_worstServedAgainMs)
            m_worstServedAgainMs = ms;
    }
    co_return back;
}

QCoro::Task<int> Soak::run()
{
    m_startUs = fleet::nowUs();
    m_programs.startSimulator(m_options.port, false);
    // Setup failures return 2, which keeps them apart from the 1 that summary() returns for a
    // failed must.
    if (!co_await until([&] { return m_programs.simOutput().contains("zt-sim ready"); }, 10000)) {
        std::fprintf(stderr, "zt-soak: zt-sim did not come up\n");
        co_return 2;
    }
    m_programs.startServer();
    if (!co_await until([&] { return logCount("running") > 0; }, 60000)) {
        std::fprintf(stderr, "zt-soak: zt-server did not come up:\n%s\n",
                     m_programs.serverLog().constData());
        co_return 2;
    }
    // The open-file count is taken before any client connects, and the end count must come back to
    // exactly this.
    m_pid = m_programs.serverPid();
    m_startFiles = test::openFiles(m_pid);

    // A fixed seed makes churn intervals and redial picks the same on every run.
    QRandomGenerator random(15);
    for (int i = 0; i < m_options.broadcastClients; ++i) {
        m_broadcasts.push_back(std::make_unique<fleet::BroadcastClient>());
        connect(m_broadcasts.back().get(), &fleet::BroadcastClient::received, this,
                [this] { m_changed.notify(); });
        m_broadcasts.back()->start();
    }
    // Sized before the clients start, so every served lambda's index i is valid.
    m_firstServedUs.assign(size_t(m_options.commandClients), 0);
    for (int i = 0; i < m_options.commandClients; ++i) {
        // Speed bytes 2 up: each client's own, so that an answer shows whose it is.
        auto client = std::make_unique<fleet::LocoClient>(kFirstClientAddress + i, 2 + i);
        client->setInterfaceState(&m_interface);
        // bounded(1200) yields 0 to 1199, so each client's churn value lies in 300 to 1499.
        client->setChurnEvery(300 + int(random.bounded(1200)));
        connect(client.get(), &fleet::LocoClient::served, this, [this, i] {
            if (m_firstServedUs[size_t(i)] == 0)
                m_firstServedUs[size_t(i)] = fleet::nowUs();
            m_changed.notify();
        });
        client->start();
        m_commands.push_back(std::move(client));
    }
    // The interface is only marked up once every client has started.
    m_interface.up = true;
    m_interface.upSinceUs = fleet::nowUs();
    m_sampler.start();

    qint64 cycleStartMs = elapsedMs();
    while (timeLeft()) {
        co_await burst();
        co_await QCoro::sleepFor(std::chrono::milliseconds(m_options.burstPauseMs));
        if (!timeLeft())
            break;
        // Replug timing is checked only here, between bursts; see cycleSeconds.
        if (elapsedMs() - cycleStartMs >= m_options.cycleSeconds * 1000) {
            co_await replug();
            cycleStartMs = elapsedMs();
            // Some broadcast clients leave and come back, as throttles are closed and opened.
            for (int i = 0; i < 5 && i < m_options.broadcastClients; ++i)
                m_broadcasts[size_t(random.bounded(m_options.broadcastClients))]->redial();
        }
        // A carriage return keeps the progress on one stderr line; the newline after the loop ends
        // it.
        std::fprintf(stderr, "\r%6.1f min", double(elapsedMs()) / 60000);
    }
    std::fprintf(stderr, "\n");
    // The sampler stops and one last sample may raise the peak. The end size is read on its own
    // and used for the growth check.
    m_sampler.stop();
    sample();
    m_endKiB = test::statusKiB(m_pid, "VmRSS");

    for (auto &c : m_commands)
        c->stop();
    for (auto &c : m_broadcasts)
        c->stop();
    // The server lets go of every connection: its files are back to where they began.
    co_await until(
        [&] {
            return logCount("clients: 0 command, 0 broadcast") > 0 &&
                   test::openFiles(m_pid) <= m_startFiles;
        },
        10000);
    m_endFiles = test::openFiles(m_pid);
    // Not running at the end gives a note here, and upOk fails in summary().
    if (m_programs.server().state() != QProcess::Running)
        m_notes << QStringLiteral("the server is not running any more");
    co_return summary();
}

int Soak::summary()
{
    fleet::LocoClient::Stats total;
    for (const auto &c : m_commands) {
        const auto &s = c->stats();
        total.exchanges += s.exchanges;
        total.wrong += s.wrong;
        total.lost += s.lost;
        total.noAnswerWhileDown += s.noAnswerWhileDown;
        total.timedOut += s.timedOut;
        total.refused += s.refused;
        total.dropped += s.dropped;
        total.connects += s.connects;
        // Each client's last problem becomes a note. The duplicates are removed before printing.
        if (!c->lastProblem().isEmpty())
            m_notes << c->lastProblem();
    }
    qint64 broadcastDrops = 0, otherLines = 0, outOfOrder = 0;
    for (const auto &c : m_broadcasts) {
        broadcastDrops += c->dropped();
        otherLines += c->otherLines();
        outOfOrder += c->outOfOrder();
        if (c->otherLines() > 0)
            m_notes << QStringLiteral("unexpected broadcast line: %1")
                           .arg(QLatin1String(c->lastOtherLine()));
    }
    // Both values stay -1 when no baseline was taken, i.e. the run ended before the baseline
    // point.
    const qint64 growth = m_baselineKiB >= 0 ? m_endKiB - m_baselineKiB : -1;
    const qint64 peakGrowth = m_baselineKiB >= 0 ? m_peakKiB - m_baselineKiB : -1;

    const bool misroutedOk = total.wrong == 0;
    // Requiring sent > 0 fails a run in which every burst was skipped.
    const bool broadcastsOk = m_broadcastsLost == 0 && m_broadcastsSent > 0;
    // Both sizes must have been read; a server that shrank has not grown.
    const bool memoryOk = m_baselineKiB >= 0 && m_endKiB >= 0 && growth < m_options.maxGrowthKiB;
    // A start count of 0 or less means it could not be read, and that fails too.
    const bool filesOk = m_startFiles > 0 && m_endFiles == m_startFiles;
    const bool servedOk = m_replugFailures == 0 && m_worstServedAgainMs <= kMaxServedAgainMs;
    const bool lostOk = total.lost == 0 && total.timedOut == 0;
    const bool upOk = m_programs.server().state() == QProcess::Running;
    const bool ok =
        misroutedOk && broadcastsOk && memoryOk && filesOk && servedOk && lostOk && upOk;
    // Returns string literals, so the pointers stay valid for printf.
    auto verdict = [](bool good) { return good ? "ok" : "FAILED"; };

    std::printf("soak: %.1f min, %d command clients, %d broadcast clients, %d replugs, "
                "%d bursts of %d\n",
                double(elapsedMs()) / 60000, m_options.commandClients, m_options.broadcastClients,
                m_replugs, m_burstNo, m_options.burstSize);
    std::printf("exchanges done:                    %lld (%lld connects, %lld refused)\n",
                total.exchanges, total.connects, total.refused);
    std::printf("answers misrouted:                 %lld (must be 0: %s)\n", total.wrong,
                verdict(misroutedOk));
    std::printf("answers lost while plugged:        %lld, %lld timed out (must be 0: %s)\n",
                total.lost, total.timedOut, verdict(lostOk));
    std::printf("010100 while unplugged:            %lld (expected)\n", total.noAnswerWhileDown);
    std::printf("broadcasts lost while plugged:     %lld of %lld, %lld extra, %lld out of order, "
                "%lld other lines (must be 0: %s)\n",
                m_broadcastsLost, m_broadcastsSent, m_broadcastsExtra, outOfOrder, otherLines,
                verdict(broadcastsOk));
    std::printf(
        "resident size after the 1st part:  %lld KiB, at the end %lld KiB, highest %lld KiB\n",
        m_baselineKiB, m_endKiB, m_peakKiB);
    std::printf(
        "resident growth:                   %lld KiB, highest %lld KiB (must be < %lld: %s)\n",
        growth, peakGrowth, m_options.maxGrowthKiB, verdict(memoryOk));
    std::printf(
        "open files:                        %d at start, %d at the end (must be equal: %s)\n",
        m_startFiles, m_endFiles, verdict(filesOk));
    std::printf("served again after a replug:       worst %lld ms, median %lld ms "
                "(must be <= %lld: %s)\n",
                m_worstServedAgainMs, fleet::median(m_servedAgainMs), kMaxServedAgainMs,
                verdict(servedOk));
    std::printf("dropped by the server:             %lld command, %lld broadcast\n", total.dropped,
                broadcastDrops);
    std::printf("server still running:              %s\n", verdict(upOk));
    // At most the first 20 distinct notes are printed.
    m_notes.removeDuplicates();
    for (const QString &note : std::as_const(m_notes).mid(0, 20))
        std::printf("note: %s\n", qPrintable(note));
    // Logs are printed on failure, or whenever ZT_SOAK_LOGS is set. The simulator output is cut to
    // its last 2000 bytes.
    if (!ok || qEnvironmentVariableIsSet("ZT_SOAK_LOGS"))
        std::printf("--- server log ---\n%s--- simulator ---\n%s",
                    m_programs.serverLog().constData(),
                    m_programs.simOutput().right(2000).constData());
    std::printf("result: %s\n", ok ? "PASS" : "FAIL");
    std::fflush(stdout);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs zt-server against zt-sim with many clients, bursts of broadcasts and replugs."));
    parser.addHelpOption();
    const QCommandLineOption minutes(QStringLiteral("minutes"), QStringLiteral("Run time."),
                                     QStringLiteral("M"), QStringLiteral("10"));
    const QCommandLineOption commands(QStringLiteral("commands"),
                                      QStringLiteral("Command clients."), QStringLiteral("N"),
                                      QStringLiteral("50"));
    const QCommandLineOption broadcasts(QStringLiteral("broadcasts"),
                                        QStringLiteral("Broadcast clients."), QStringLiteral("N"),
                                        QStringLiteral("50"));
    const QCommandLineOption cycle(QStringLiteral("cycle"),
                                   QStringLiteral("Seconds between replugs."), QStringLiteral("S"),
                                   QStringLiteral("30"));
    const QCommandLineOption maxGrowth(
        QStringLiteral("max-growth-kib"),
        QStringLiteral("How far the server's resident size may grow after the first part."),
        QStringLiteral("KIB"), QStringLiteral("1024"));
    parser.addOptions({minutes, commands, broadcasts, cycle, maxGrowth});
    parser.process(app);

    Options options;
    bool ok = true;
    // Only minutes is checked for a parse error. A bad count parses as 0 and is raised by the
    // clamps and max calls below, e.g. 0 command clients becomes 1 and a 2 s cycle becomes 5 s.
    options.minutes = parser.value(minutes).toDouble(&ok);
    options.commandClients = std::clamp(parser.value(commands).toInt(), 1, 100);
    options.broadcastClients = std::clamp(parser.value(broadcasts).toInt(), 1, 100);
    options.cycleSeconds = std::max(5, parser.value(cycle).toInt());
    options.maxGrowthKiB = std::max(1, parser.value(maxGrowth).toInt());
    if (!ok || options.minutes <= 0) {
        std::fprintf(stderr, "zt-soak: --minutes wants a positive number\n");
        return 2;
    }

    // A sandbox of our own: settings, port folder and runtime folder, inherited by
    // the programs we start.
    test::Sandbox sandbox;
    // Declared after the sandbox, so soak and the programs it runs are destroyed first, while the
    // sandbox still exists.
    Soak soak(options);
    // Started on the first turn of the event loop, since the coroutine needs the loop running for
    // its timers and process signals.
    QTimer::singleShot(0, &soak, [&] {
        // The task is not kept. It runs on by itself and ends the loop with run()'s status, which
        // app.exec() then returns as the exit code.
        [](Soak &s, QCoreApplication &a) -> QCoro::Task<void> {
            const int status = co_await s.run();
            a.exit(status);
        }(soak, app);
    });
    return app.exec();
}
