/*
 * Relays bytes between one loopback TCP client and a serial device in a single epoll loop that
 * never returns. The device is set raw at 57600 baud, and the listener, the device and the current
 * client are watched for input. Whatever one side yields is handed straight to the other. Device
 * bytes read while no client is connected are dropped.
 */
#include "bench/barerelay.h"

#include "bench/frames.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace zt::bench {

namespace {
// Prints the failing call with errno's text, then ends at once through _Exit, which runs no exit
// handlers or destructors.
[[noreturn]] void die(const char *what)
{
    std::perror(what);
    std::_Exit(1);
}

void watch(int epoll, int fd)
{
    epoll_event ev{};
    // Level-triggered input only; the fd is stored so the loop can tell which descriptor woke it.
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0)
        die("bare relay: epoll_ctl");
}
} // namespace

void runBareRelay(int port, const std::string &device)
{
    const int serial = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (serial < 0)
        die("bare relay: open");
    termios t{};
    tcgetattr(serial, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B57600);
    tcsetattr(serial, TCSANOW, &t);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Loopback only: connections come from this machine alone.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0)
        die("bare relay: listen");

    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    watch(epoll, listener);
    watch(epoll, serial);
    int client = -1;
    char buffer[4096];
    for (;;) {
        // At most three descriptors are registered at once (listener, device and one client), so
        // four slots hold any batch.
        epoll_event events[4];
        const int ready = epoll_wait(epoll, events, 4, -1);
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener) {
                const int next =
                    ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (next < 0)
                    continue;
                // The new socket is accepted before the old one is closed, so its number differs
                // and any later event of the closed one in this batch no longer matches client.
                if (client >= 0)
                    ::close(client); // the newest client takes over (the bench sets ser2net up the
                                     // same way)
                client = next;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                watch(epoll, client);
            } else if (fd == serial) {
                const ssize_t n = ::read(serial, buffer, sizeof buffer);
                if (n > 0 && client >= 0) [[maybe_unused]]
                    const ssize_t sent = ::send(client, buffer, size_t(n), MSG_NOSIGNAL);
            } else if (fd == client) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                // A return of 0 means the client closed; a failed read other than EAGAIN or EINTR
                // also drops it, while those two leave it connected.
                if (n > 0) {
                    [[maybe_unused]] const ssize_t written = ::write(serial, buffer, size_t(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    ::close(client);
                    client = -1;
                }
            }
        }
    }
}

} // namespace zt::bench
