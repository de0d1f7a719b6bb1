/*
 * Runs the measured programs as child processes and reads what the kernel reports about them under
 * /proc. Each child's standard output and error go through one pipe to a reader thread, which
 * appends each chunk to `output` and records when that chunk arrived. The query methods read the
 * same buffer under the child's mutex and wait on its condition variable. Every started pid is
 * kept in a set until finish() or stop() reaps it, and an exit handler registered on the first
 * start ends whatever is still in that set.
 */
#include "bench/process.h"

#include "bench/frames.h"

#include <QDir>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn is handed the benchmark's own environment, so every child inherits it unchanged.
extern char **environ;

namespace zt::bench {

namespace {

// The children running now: when the benchmark gives up (fail() ends it with
// exit(), which runs no destructors), they are ended too, instead of living on
// with their ports and pseudo-terminals.
std::mutex runningMutex;
std::set<pid_t> running;

// Every child gets SIGTERM before any is waited for, so they shut down side by side rather than
// one after another; the lock keeps start() and stop() on other threads from changing the set
// meanwhile.
void endRunning()
{
    std::lock_guard lock(runningMutex);
    for (pid_t pid : running)
        ::kill(pid, SIGTERM);
    for (pid_t pid : running)
        ::waitpid(pid, nullptr, 0);
    running.clear();
}

void track(pid_t pid)
{
    // A function-local static is initialised once, and thread-safely, so endRunning is registered
    // with atexit on the first start only, however many children follow.
    static const bool once = [] { return std::atexit(endRunning) == 0; }();
    (void)once;
    std::lock_guard lock(runningMutex);
    running.insert(pid);
}

void untrack(pid_t pid)
{
    std::lock_guard lock(runningMutex);
    running.erase(pid);
}

} // namespace

// The pipe is made close-on-exec so that no child, including one started at the same time from
// another thread, inherits a stray end; the dup2 copies on 1 and 2 do not carry the flag, so the
// program keeps only those.
void Child::start(const std::string &program, const std::vector<std::string> &args)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams go into the same pipe, so `output` holds them interleaved in the order the
    // program wrote them.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // posix_spawn does not search PATH, so `program` must be a path to the executable.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        fail("cannot start " + program);
    track(pid);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    errFd = fds[0];
    // The thread captures `this`, so the Child must stay where it is until stop() has joined the
    // thread.
    drain = std::thread([this] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(errFd, buf, sizeof buf);
            if (n <= 0)
                break;
            std::lock_guard lock(mutex);
            // The offset is taken before the append, so it marks where this chunk begins in
            // `output`.
            arrivals.emplace_back(output.size(), nowUs());
            output.append(buf, static_cast<size_t>(n));
            changed.notify_all();
        }
    });
}

// The predicate is checked again on every notification; a match must begin at or after `from`,
// which is clamped so that a `from` past the end only waits for new output.
bool Child::waitFor(const std::string &text, double seconds, size_t from)
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        return output.find(text, std::min(from, output.size())) != std::string::npos;
    });
}

size_t Child::outputSize()
{
    std::lock_guard lock(mutex);
    return output.size();
}

std::string Child::outputFrom(size_t from)
{
    std::lock_guard lock(mutex);
    return output.substr(std::min(from, output.size()));
}

size_t Child::count(const std::string &text, size_t from)
{
    std::lock_guard lock(mutex);
    size_t n = 0;
    // The next search starts one byte after the last match, so overlapping matches count: "aa" in
    // "aaa" gives 2.
    for (size_t at = output.find(text, from); at != std::string::npos;
         at = output.find(text, at + 1))
        ++n;
    return n;
}

// Matches come in rising order, so the chunk cursor only moves forward; each match gets the time
// of the last chunk starting at or before its first byte. With chunks at offset 0 (100 us) and 50
// (180 us), a match at 60 gets 180 and one at 10 gets 100.
std::vector<double> Child::arrivalsOf(const std::string &text, size_t from)
{
    std::lock_guard lock(mutex);
    std::vector<double> times;
    auto piece = arrivals.begin();
    for (size_t at = output.find(text, from); at != std::string::npos;
         at = output.find(text, at + 1)) {
        while (piece + 1 != arrivals.end() && (piece + 1)->first <= at)
            ++piece;
        times.push_back(piece->second);
    }
    return times;
}

int Child::finish(double seconds)
{
    // A watchdog ends a program that hangs, so that the benchmark does not.
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    // The watchdog waits on its own condition variable; if `done` is not set within `seconds` it
    // sends SIGKILL, which ends the waitpid below.
    std::thread watchdog([&] {
        std::unique_lock lock(doneMutex);
        if (!doneChanged.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [&] { return done; }))
            ::kill(pid, SIGKILL);
    });
    int status = 0;
    ::waitpid(pid, &status, 0);
    untrack(pid);
    {
        std::lock_guard lock(doneMutex);
        // `done` is set under the lock before the notification, so the watchdog's predicate cannot
        // miss it.
        done = true;
    }
    doneChanged.notify_all();
    watchdog.join();
    // With pid at 0, the later stop() from the destructor signals nothing and only joins the
    // reader and closes the pipe.
    pid = 0;
    // A child ended by a signal, the watchdog's SIGKILL among them, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Child::stop()
{
    // The child is reaped before the reader is joined: its end of the pipe has to close for read()
    // to return 0.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        untrack(pid);
        pid = 0;
    }
    if (drain.joinable())
        drain.join();
    if (errFd >= 0)
        ::close(errFd);
    errFd = -1;
    output.clear();
    arrivals.clear();
}

// CPU time of a process, all its threads, in microseconds (from /proc/<pid>/stat).
double cpuUs(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may itself hold spaces or ')', so fields are read
    // after the last ')'; the +2 skips ") ". An unreadable file, such as one for a pid already
    // gone, gives 0.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14)
            utime = std::stod(f);
        if (i == 15)
            stime = std::stod(f);
    }
    // utime and stime are counted in clock ticks: 250 ticks at 100 ticks a second is 2.5 s, or
    // 2,500,000 us.
    return (utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The same from the scheduler's own account (/proc/<pid>/task/*/schedstat, in
// nanoseconds): /proc/<pid>/stat counts in clock ticks, too coarse for an idle process.
double runUs(pid_t pid)
{
    double ns = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream in(tasks.filePath(task + QStringLiteral("/schedstat")).toStdString());
        double onCpu = 0;
        // The first field of each thread's schedstat is its time on a CPU in nanoseconds; a thread
        // whose file cannot be read adds nothing.
        if (in >> onCpu)
            ns += onCpu;
    }
    return ns / 1000;
}

// Resident size in KiB.
long rssKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The line reads "VmRSS:" followed by spaces, the number and " kB"; stol skips the spaces and
    // stops at the unit. Without such a line the result is 0.
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}
Switches contextSwitches(pid_t pid)
{
    Switches s;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream in(tasks.filePath(task + QStringLiteral("/status")).toStdString());
        std::string line;
        while (std::getline(in, line)) {
            // The offsets are the prefix lengths, 24 and 27; a "nonvoluntary" line does not begin
            // with "voluntary", so the two tests never both match.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                s.voluntary += std::stod(line.substr(24));
            else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                s.involuntary += std::stod(line.substr(27));
        }
    }
    return s;
}

} // namespace zt::bench
