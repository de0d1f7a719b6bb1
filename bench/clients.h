// The measuring clients: TCP connections to the server, ser2net or the bridge,
// and the raw pseudo-terminal of the direct path, with the exchanges made over
// them and the crowd of idle clients.
//
// They use blocking sockets on purpose: a benchmark wants the shortest path from
// answer to clock reading, not an event loop of its own.
#pragma once

#include "bench/frames.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zt::bench {

// A connection to a loopback port, without Nagle's delay; -1 (or the end of the
// benchmark when `mustWork`) when nothing accepts.
int connectTcp(int port, bool mustWork = true);

// A port that nothing listens on now.
int freePort();

void writeAll(int fd, const std::string &data);

// Reads until `done` holds for what arrived; fails after the time-out.
std::string readUntil(int fd, const std::function<bool(const std::string &)> &done,
                      int timeoutMs = 5000);

// A connection of text lines (a phone's): what came after the lines taken is kept
// for the next read.
struct LineSocket
{
    explicit LineSocket(int socket) : fd(socket) {}
    // Takes lines until one for which `last` holds; returns them all, each with
    // its '\n'. Fails when nothing comes for 10 s (a state read whose answers all
    // time out takes the bridge 5 to 10 s).
    std::string readLines(const std::function<bool(const std::string &)> &last);
    // Takes lines up to `line`.
    void readLine(const std::string &line);

    int fd;
    std::string buffer;
};

bool isLine(const std::string &s);

// A path to the device: one exchange, returning whether the answer was its own.
struct Path
{
    std::string name;
    std::function<bool(const Bytes &request)> exchange;
    std::vector<double> rtts;
};

// An exchange as a client of zt-server: hex line out, hex line back.
bool serverExchange(int fd, const Bytes &request);

// An exchange of raw frames, straight on the pseudo-terminal or through ser2net.
bool frameExchange(int fd, const Bytes &request);

// The pseudo-terminal at `path`, opened raw.
int openRawPty(const std::string &path);

// Idle clients: connected, sending the keep-alive every 30 s, reading what comes.
class IdleClients
{
public:
    IdleClients(int commandClients, int broadcastClients, int keepAliveSeconds = 30);
    ~IdleClients();
    IdleClients(const IdleClients &) = delete;
    IdleClients &operator=(const IdleClients &) = delete;
    bool lost() const { return m_lost; }

private:
    std::vector<int> m_fds;
    int m_wake[2]{};
    std::atomic<bool> m_lost{false};
    std::thread m_thread;
};

} // namespace zt::bench
