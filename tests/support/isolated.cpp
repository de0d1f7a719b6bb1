// zt-isolated PROGRAM [ARG...]: runs PROGRAM in a network namespace of its own
// with only its loopback interface up. Tests that serve on the suite's fixed TCP
// ports (5550, 5551) then run side by side instead of one after the other; all
// else they use (settings, run-time folder, ports) each test has of its own.
//
// As root a new network namespace is enough; an ordinary user gets one inside a
// new user namespace that maps the user to itself, so files keep their owner.
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool writeText(const char *path, const std::string &text)
{
    FILE *file = std::fopen(path, "w");
    if (!file)
        return false;
    const bool written = std::fputs(text.c_str(), file) >= 0;
    return std::fclose(file) == 0 && written;
}

bool enterOwnNetwork()
{
    if (unshare(CLONE_NEWNET) == 0)
        return true;
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return false;
    return writeText("/proc/self/setgroups", "deny") &&
           writeText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           writeText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

bool loopbackUp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    close(fd);
    return up;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zt-isolated PROGRAM [ARG...]\n");
        return 2;
    }
    if (!enterOwnNetwork() || !loopbackUp()) {
        std::fprintf(stderr, "zt-isolated: no network namespace of its own: %s\n",
                     std::strerror(errno));
        return 125;
    }
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "zt-isolated: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
