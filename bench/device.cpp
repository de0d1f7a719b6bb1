#include "bench/device.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace zt::bench {

Device::Device()
{
    for (int i = 0; i < PtyCount; ++i) {
        m_master[i] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master[i] < 0 || grantpt(m_master[i]) != 0 || unlockpt(m_master[i]) != 0)
            fail("pseudo-terminal");
        m_path[i] = ptsname(m_master[i]);
        termios t{};
        tcgetattr(m_master[i], &t);
        cfmakeraw(&t);
        tcsetattr(m_master[i], TCSANOW, &t);
        // Held open, so that the master never sees a hang-up between users.
        m_keep[i] = ::open(m_path[i].c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        fail("pipe");
    m_thread = std::thread([this] { run(); });
}

Device::~Device()
{
    m_stop = true;
    [[maybe_unused]] auto n = ::write(m_wake[1], "x", 1);
    m_thread.join();
}

long Device::speedRequests(int address)
{
    std::lock_guard lock(m_arrivalMutex);
    return m_speedArrivals[address].count;
}

double Device::waitSpeedRequest(int address, long seen)
{
    std::unique_lock lock(m_arrivalMutex);
    if (!m_arrival.wait_for(lock, std::chrono::seconds(5),
                            [&] { return m_speedArrivals[address].count > seen; }))
        fail("no speed request for locomotive " + std::to_string(address) + " within 5 s");
    return m_speedArrivals[address].at;
}

void Device::run()
{
    std::string input[PtyCount];
    while (!m_stop) {
        pollfd fds[PtyCount + 1];
        for (int i = 0; i < PtyCount; ++i)
            fds[i] = {m_master[i], POLLIN, 0};
        fds[PtyCount] = {m_wake[0], POLLIN, 0};
        if (::poll(fds, PtyCount + 1, -1) < 0)
            continue;
        for (int i = 0; i < PtyCount; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            char buf[4096];
            const ssize_t n = ::read(m_master[i], buf, sizeof buf);
            if (n <= 0)
                continue;
            const double arrived = nowUs();
            input[i].append(buf, static_cast<size_t>(n));
            answerAll(i, input[i], arrived);
        }
    }
}

void Device::answerAll(int pty, std::string &in, double arrived)
{
    for (;;) {
        const auto at = in.find("\xFF\xFE");
        if (at == std::string::npos) {
            in.clear();
            return;
        }
        if (at + 2 >= in.size()) {
            in.erase(0, at);
            return;
        }
        const size_t length = frameLength(static_cast<unsigned char>(in[at + 2]));
        if (in.size() - at < length) {
            in.erase(0, at);
            return;
        }
        Bytes message = in.substr(at + 2, length - 2);
        in.erase(0, at + length);
        Bytes reply;
        if (message == bytesOf(iface::kProbe)) {
            reply = bytesOf(iface::kProbeReply);
        } else {
            ++m_requests[pty];
            const auto answer = m_station ? stationAnswer(message, arrived) : std::nullopt;
            reply = answer ? *answer : message;
        }
        const Bytes frame = Bytes("\xFF\xFE", 2) + reply;
        if (m_paced) {
            // The request took its bytes' time on the line, then the answer
            // takes its own: the answer is complete that long after the request.
            const double due = arrived + (length + frame.size()) * kByteSeconds * 1e6;
            const double wait = due - nowUs();
            if (wait > 0) {
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                const long long ns = ts.tv_nsec + static_cast<long long>(wait * 1000);
                ts.tv_sec += ns / 1000000000;
                ts.tv_nsec = ns % 1000000000;
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
                }
            }
        }
        [[maybe_unused]] auto n = ::write(m_master[pty], frame.data(), frame.size());
    }
}

// The answer a command station gives, as far as its senders read it: what the
// table lists as the reply, its data bytes 0 (track on, no function on or
// momentary) except a locomotive's state, which is 28 steps, stopped, forward;
// the acknowledgement to the requests that the table lists without a reply
// (function groups, stop all), as the station gives it. Speed requests are
// timed. nullopt for a message the table does not have.
std::optional<Bytes> Device::stationAnswer(const Bytes &message, double arrived)
{
    for (const iface::Hex &speed : iface::kSpeedRequests)
        if (isMessage(speed, message) && message.size() >= 4) {
            const int high = static_cast<unsigned char>(message[2]);
            const int low = static_cast<unsigned char>(message[3]);
            const int address = high == 0 ? low : (high - 0xC0) * 256 + low;
            {
                std::lock_guard lock(m_arrivalMutex);
                Arrival &a = m_speedArrivals[address];
                ++a.count;
                a.at = arrived;
            }
            m_arrival.notify_all();
        }
    for (const iface::Row &row : iface::kTable) {
        if (!isMessage(row.request, message))
            continue;
        if (!row.reply)
            return bytesOf(iface::kAck);
        Bytes reply = bytesOf(*row.reply);
        if (row.reply->isWhole())
            return reply;
        reply.resize(static_cast<size_t>(row.reply->length() - 1), '\0');
        if (row.reply == &iface::kLocoInfoReply) {
            reply[1] = kIdentification28Steps;
            reply[2] = static_cast<char>(kForward);
        }
        char x = 0;
        for (char c : reply)
            x ^= c;
        return reply + x;
    }
    return std::nullopt;
}

} // namespace zt::bench
