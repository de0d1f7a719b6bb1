// The programs the benchmark measures, run as child processes, and what the
// kernel tells about them: CPU time, resident size, context switches.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace zt::bench {

// A program run as a child process, its standard output and error collected.
struct Child
{
    pid_t pid = 0;
    int errFd = -1;
    std::thread drain;
    std::mutex mutex;
    std::condition_variable changed;
    std::string output; // standard output and error, as they came
    // When each piece of the output came: its offset in `output` and the time (nowUs).
    std::vector<std::pair<size_t, double>> arrivals;

    // Starts program with args; its standard output and error are collected.
    void start(const std::string &program, const std::vector<std::string> &args);
    // Waits until its output holds text (new since `from`), or the time is up.
    bool waitFor(const std::string &text, double seconds, size_t from = 0);
    size_t outputSize();
    // The output from `from` on.
    std::string outputFrom(size_t from);
    // How often `text` occurs in the output from `from` on.
    size_t count(const std::string &text, size_t from);
    // The times at which the occurrences of `text` from `from` on came.
    std::vector<double> arrivalsOf(const std::string &text, size_t from);
    // Waits until it ends by itself, up to `seconds` (then it is killed); its
    // exit status, or -1 when it did not end normally.
    int finish(double seconds);
    // Ends it (SIGTERM) and waits for it; the output is forgotten.
    void stop();
    ~Child() { stop(); }
};

// CPU time of a process, all its threads, in microseconds (from /proc/<pid>/stat).
double cpuUs(pid_t pid);

// The same from the scheduler's own account (/proc/<pid>/task/*/schedstat, in
// nanoseconds): /proc/<pid>/stat counts in clock ticks, too coarse for an idle process.
double runUs(pid_t pid);

// Resident size in KiB.
long rssKiB(pid_t pid);

// Context switches of all a process's threads so far (/proc/<pid>/task/*/status):
// voluntary ones are the times a thread went to sleep waiting for something, so
// each is one wake-up later; involuntary ones are the times the scheduler took
// the core away.
struct Switches
{
    double voluntary = 0;
    double involuntary = 0;
};
Switches contextSwitches(pid_t pid);

} // namespace zt::bench
