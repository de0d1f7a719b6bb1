// zt-isolated PROGRAM [ARG...]: runs PROGRAM in a network namespace of its own
// with only its loopback interface up. Tests that serve on the suite's fixed TCP
// ports (5550, 5551) then run side by side instead of one after the other; all
// else they use (settings, run-time folder, ports) each test has of its own.
//
// As root a new network namespace is enough; an ordinary user gets one inside a
// new user namespace that maps the user to itself, so files keep their owner.
//
// When PROGRAM ends, whatever it started and left behind in its namespace (a
// server, a simulator of a test that crashed) is killed: it would otherwise hold
// the test's output open and keep the test runner waiting until its time-out.
#include <dirent.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
           writeText("/proc/self/uid_map",
                     std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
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

std::string networkOf(const std::string &pid)
{
    char target[128];
    const std::string link = "/proc/" + pid + "/ns/net";
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

void killLeftovers()
{
    const std::string own = networkOf("self");
    const std::string self = std::to_string(getpid());
    DIR *proc = opendir("/proc");
    if (own.empty() || !proc)
        return;
    while (const dirent *entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        if (networkOf(pid) == own)
            kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    }
    closedir(proc);
}

pid_t g_child = 0;

void passOn(int number)
{
    if (g_child > 0)
        kill(g_child, number);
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
    g_child = fork();
    if (g_child < 0) {
        std::fprintf(stderr, "zt-isolated: cannot fork: %s\n", std::strerror(errno));
        return 125;
    }
    if (g_child == 0) {
        // The program does not outlive us, should we be killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "zt-isolated: cannot run %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        std::signal(number, passOn);
    int status = 0;
    while (waitpid(g_child, &status, 0) < 0 && errno == EINTR) {
    }
    killLeftovers();
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
