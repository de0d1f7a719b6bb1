/*
 * Gives the benchmark's clients blocking I/O over loopback sockets and pseudo-terminals. Exchanges
 * go out through writeAll and come back through readUntil, which polls and reads until a caller's
 * test accepts what has gathered; serverExchange speaks hex lines and frameExchange speaks FF FE
 * frames. IdleClients owns its sockets and a thread that drains them and sends keep-alives until
 * the destructor wakes it through a pipe. Any failure ends the process through fail.
 */
#include "bench/clients.h"

#include <algorithm>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace zt::bench {

int connectTcp(int port, bool mustWork)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        if (mustWork)
            fail("connect to port " + std::to_string(port));
        return -1;
    }
    const int one = 1;
    // Turns off Nagle's algorithm, so a short request leaves at once instead of waiting to be
    // coalesced.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed address: any interface and port 0, so bind lets the kernel pick a free port, which
    // getsockname then reports.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    socklen_t size = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size) != 0)
        fail("no free port");
    ::close(fd);
    return ntohs(addr.sin_port);
}

void writeAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            fail("write");
        done += static_cast<size_t>(n);
    }
}

std::string readUntil(int fd, const std::function<bool(const std::string &)> &done, int timeoutMs)
{
    std::string got;
    while (!done(got)) {
        pollfd p{fd, POLLIN, 0};
        // The time-out restarts with each wait, so it bounds the silence between reads, not the
        // whole call.
        if (::poll(&p, 1, timeoutMs) <= 0)
            fail("no answer within " + std::to_string(timeoutMs) + " ms");
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            fail("connection closed");
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string LineSocket::readLines(const std::function<bool(const std::string &)> &last)
{
    std::string taken;
    for (;;) {
        // Lines already buffered are handed out before any read, so those left by the previous
        // call come first; each line passed to last lacks its '\n' but keeps any '\r'.
        for (auto eol = buffer.find('\n'); eol != std::string::npos; eol = buffer.find('\n')) {
            const std::string line = buffer.substr(0, eol);
            taken += buffer.substr(0, eol + 1);
            buffer.erase(0, eol + 1);
            if (last(line))
                return taken;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            fail("no line within 10 s; so far: " + taken + buffer);
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            fail("connection closed");
        buffer.append(buf, static_cast<size_t>(n));
    }
}

void LineSocket::readLine(const std::string &line)
{
    readLines([&](const std::string &l) { return l == line; });
}

bool isLine(const std::string &s)
{
    return s.find('\n') != std::string::npos;
}

bool serverExchange(int fd, const Bytes &request)
{
    const std::string line = hex(request);
    writeAll(fd, line + "\r\n");
    const std::string answer = readUntil(fd, isLine);
    // The answer counts as this request's own when its line starts with the same hex digits.
    return answer.rfind(line, 0) == 0;
}

bool frameExchange(int fd, const Bytes &request)
{
    writeAll(fd, Bytes("\xFF\xFE", 2) + request);
    const std::string answer = readUntil(fd, [](const std::string &s) {
        // Byte 2 is the header after FF FE; reading goes on until the whole frame its length
        // implies has arrived.
        return s.size() >= 3 && s.size() >= size_t(frameLength(static_cast<unsigned char>(s[2])));
    });
    // Drops the FF FE; any bytes beyond the frame make the comparison fail.
    return answer.substr(2) == request;
}

int openRawPty(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fail("open " + path);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

IdleClients::IdleClients(int commandClients, int broadcastClients, int keepAliveSeconds)
{
    for (int i = 0; i < commandClients; ++i)
        m_fds.push_back(connectTcp(kCommandPort));
    for (int i = 0; i < broadcastClients; ++i)
        m_fds.push_back(connectTcp(kBroadcastPort));
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        fail("pipe");
    m_thread = std::thread([this, keepAliveSeconds] {
        // Keep-alive deadline in nowUs microseconds, advanced by a fixed step so the schedule does
        // not drift with poll's wake-ups.
        double next = nowUs() + keepAliveSeconds * 1e6;
        for (;;) {
            std::vector<pollfd> fds;
            for (int fd : m_fds)
                fds.push_back({fd, POLLIN, 0});
            fds.push_back({m_wake[0], POLLIN, 0});
            // Milliseconds left until the deadline, clamped to 0 once it has passed so that poll
            // returns at once.
            const int timeout = std::max(0, static_cast<int>((next - nowUs()) / 1000));
            ::poll(fds.data(), fds.size(), timeout);
            // The wake pipe is the last entry; any event on it ends the thread.
            if (fds.back().revents)
                return;
            for (size_t i = 0; i + 1 < fds.size(); ++i)
                if (fds[i].revents & POLLIN) {
                    char buf[512];
                    // Incoming bytes are discarded; end of stream or an error marks a connection
                    // lost.
                    if (::read(fds[i].fd, buf, sizeof buf) <= 0)
                        m_lost = true;
                }
            if (nowUs() >= next) {
                for (int fd : m_fds)
                    [[maybe_unused]] auto n = ::write(fd, " ", 1);
                next += keepAliveSeconds * 1e6;
            }
        }
    });
}

IdleClients::~IdleClients()
{
    [[maybe_unused]] auto n = ::write(m_wake[1], "x", 1);
    // Joined before the sockets are closed, so the thread never polls a closed descriptor.
    m_thread.join();
    for (int fd : m_fds)
        ::close(fd);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

} // namespace zt::bench
