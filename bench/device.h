// The device: a thread holding the master side of pseudo-terminals (one for
// zt-server, one for the direct path, one for ser2net, one for the bare relay) that answers every
// request frame with the same frame (so each client can tell its own answer by
// its locomotive address), at once or paced at the interface's line rate; or,
// for the phone bridge, as a command station, noting when each speed request
// arrives.
#pragma once

#include "bench/frames.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zt::bench {

class Device
{
public:
    enum Pty { Server, Direct, Ser2net, Bare, PtyCount };

    Device();
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    const std::string &path(Pty p) const { return m_path[p]; }
    void setPaced(bool on) { m_paced = on; }
    // Off: every request is answered with itself. On: the messages of the table
    // get the answer that their senders wait for (see stationAnswer), the others
    // still themselves.
    void setStation(bool on) { m_station = on; }
    // Requests (probes excluded) seen on a pseudo-terminal.
    long requests(Pty p) const { return m_requests[p]; }

    // Speed requests for `address` seen so far (as a station only).
    long speedRequests(int address);
    // Waits until the speed request for `address` after the first `seen` has come,
    // and gives the time (nowUs) at which its bytes were read; fails after 5 s.
    double waitSpeedRequest(int address, long seen);

private:
    void run();
    void answerAll(int pty, std::string &in, double arrived);
    std::optional<Bytes> stationAnswer(const Bytes &message, double arrived);

    // Bits 0..2 of a locomotive reply's identification byte: 2 is 28 speed steps.
    static constexpr char kIdentification28Steps = 0x02;
    // Bit 7 of a speed byte: forward.
    static constexpr unsigned char kForward = 0x80;

    struct Arrival
    {
        long count = 0;
        double at = 0;
    };

    int m_master[PtyCount]{};
    int m_keep[PtyCount]{};
    std::string m_path[PtyCount];
    int m_wake[2]{};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paced{false};
    std::atomic<bool> m_station{false};
    std::atomic<long> m_requests[PtyCount]{};
    std::mutex m_arrivalMutex;
    std::condition_variable m_arrival;
    std::map<int, Arrival> m_speedArrivals;
    std::thread m_thread;
};

} // namespace zt::bench
