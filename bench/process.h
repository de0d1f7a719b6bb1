// The programs the benchmark measures, run as child processes, and what the
// kernel tells about them: CPU time, resident size, context switches.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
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

    // Starts program with args; its standard output and error are collected.
    void start(const std::string &program, const std::vector<std::string> &args);
    // Waits until its output holds text (new since `from`), or the time is up.
    bool waitFor(const std::string &text, double seconds, size_t from = 0);
    size_t outputSize();
    // How often `text` occurs in the output from `from` on.
    size_t count(const std::string &text, size_t from);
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

} // namespace zt::bench
