// zt-bench: measures what zt-server costs a layout, next to the same exchanges
// made straight on a pseudo-terminal and (when installed) through ser2net.
//
// The device is played here: a thread holds the master side of three
// pseudo-terminals (one for zt-server, one for the direct path, one for ser2net)
// and answers every request frame with the same frame (so each client can tell
// its own answer by its locomotive address), at once or paced at the interface's
// line rate. For the phone bridge it answers as a command station instead, since
// zt-withrottle reads real answers, and notes when each speed request arrives.
// zt-server, ser2net, zt-withrottle, zt-sim, tramix and zt-konfig run as child
// processes in a private settings and port folder; their CPU time is read from
// /proc/<pid>/stat.
//
// --only runs some of the sections (overhead, throughput, idle, bridge,
// client-programs); the table and the JSON hold what ran.
//
// The measuring clients use blocking sockets on purpose: a benchmark wants the
// shortest path from answer to clock reading, not an event loop of its own.

#include "shared/interfacetable.h"
#include "shared/registry.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Measures what a relay server adds to request and answer exchanges with a simulated device, next
// to exchanges made straight on a pseudo-terminal and, when a ser2net program is given, through
// ser2net; it also measures idle CPU, memory and a phone bridge. Device runs a thread on the
// master sides of three pseudo-terminals and answers framed requests, optionally delayed to a line
// rate. Child spawns programs and collects their output, so Bench can wait for readiness lines.
// Bench sets up a temporary folder and environment before any child starts, runs the chosen
// sections in a fixed order, then prints a table and writes JSON.
extern char **environ;

namespace {

namespace iface = zt::iface;
using Clock = std::chrono::steady_clock;
using Bytes = std::string;

// Time one byte takes on the line: 10 / 57600 s, about 173.6 us. A 14-byte exchange (a 7-byte
// request frame and its 7-byte echo) therefore takes about 2431 us, which caps a single line near
// 411 exchanges a second.
constexpr double kByteSeconds = 10.0 / 57600.0; // 57600 baud, 10 bits a byte
// Clients of the command port send hex lines; the server's "clients: N command, M broadcast"
// output lines count connections on this port and the next. The ser2net port is the one written
// into its configuration, and it is polled for readiness.
constexpr int kCommandPort = 5550;
constexpr int kBroadcastPort = 5551;
constexpr int kSer2netPort = 5560;

// Appends the text of whatever errno holds at the moment of the call, then leaves with status 1
// through std::exit, which does not unwind the stack, so local objects are not destroyed on this
// path.
[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "zt-bench: %s (%s)\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// Steady-clock microseconds as a double. Only differences mean anything, because the epoch is
// unspecified. The device thread stamps arrivals with the same function, so times taken in the two
// threads can be subtracted from each other.
double nowUs()
{
    return std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// Frames and lines

// The bytes of a table entry: the whole message, or the head a message begins with.
Bytes bytesOf(const iface::Hex &h)
{
    // Each entry value is narrowed to a char, so values above 127 become negative chars but keep
    // their bit pattern when written.
    Bytes b;
    for (int i = 0; i < h.size(); ++i)
        b += static_cast<char>(h[i]);
    return b;
}

// True when `message` is the table's message, or begins with its head (the check
// byte of a whole message left out, as the suite compares them).
bool isMessage(const iface::Hex &h, const Bytes &message)
{
    // For a whole message the last byte, its check byte, is not compared. For example, a whole
    // entry of 5 bytes compares the first 4, and a head of 2 bytes compares 2. A longer message
    // still matches when its first bytes agree, and a message shorter than the key never matches.
    const int key = h.isWhole() ? h.size() - 1 : h.size();
    if (message.size() < static_cast<size_t>(key))
        return false;
    for (int i = 0; i < key; ++i)
        if (static_cast<unsigned char>(message[static_cast<size_t>(i)]) != h[i])
            return false;
    return true;
}

// `head` + `data`, with its check byte.
Bytes message(const iface::Hex &head, std::initializer_list<int> data)
{
    // The check byte is the XOR of every byte before it, head included. With the head E3 00 that
    // requestFor's comment gives and the data C0 03, it is E3^00^C0^03 = 20, so the message
    // becomes E3 00 C0 03 20.
    Bytes m = bytesOf(head);
    for (int d : data)
        m += static_cast<char>(d);
    char x = 0;
    for (char c : m)
        x ^= c;
    m += x;
    return m;
}

// The high address byte is ORed with C0, so address 3 gives C0 03 and address 1000 (0x3E8) gives
// C3 E8. The station decoder reverses this. Each throughput client uses its own address (100 and
// up), so an echo tells which client sent it.
Bytes requestFor(int address)
{
    // Locomotive information request: E3 00 AH AL, check byte.
    return message(iface::kLocoInfoRequest, {0xC0 | (address >> 8), address & 0xFF});
}

// Two uppercase digits per byte, with no separators: the bytes E3 00 give "E300". The server path
// sends this text and recognises its answer by the same prefix.
std::string hex(const Bytes &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Counts the whole frame: the two lead bytes FF FE, the header, as many data bytes as its low
// nibble says, and the check byte, which is 2 + 1 + n + 1 = n + 4. For the header E3 that is 3 + 4
// = 7 bytes.
int frameLength(unsigned char header)
{
    return (header & 0x0F) + 4;
}

// ---------------------------------------------------------------------------
// Processes

struct Child
{
    // Zero means no running process; stop relies on it to kill and reap only once.
    pid_t pid = 0;
    // Read end of the single pipe that the child's standard output and error both go to.
    int errFd = -1;
    std::thread drain;
    // Guards output. The condition variable is notified after each append, so waitFor re-checks
    // its text whenever new output arrives.
    std::mutex mutex;
    std::condition_variable changed;
    std::string output; // standard output and error, as they came

    // Starts program with args; its standard output and error are collected.
    void start(const std::string &program, const std::vector<std::string> &args)
    {
        // The pipe is created close-on-exec, so the child does not keep a stray read end. The dup2
        // actions give it fds 1 and 2 without that flag. The program is started by path, without a
        // PATH search, and the path is also its argv[0].
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            fail("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            fail("cannot start " + program);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        errFd = fds[0];
        // The thread captures this, so the Child must stay where it is until stop joins the
        // thread. The mutex member already makes the type unmovable.
        drain = std::thread([this] {
            char buf[4096];
            for (;;) {
                const ssize_t n = ::read(errFd, buf, sizeof buf);
                if (n <= 0)
                    break;
                std::lock_guard lock(mutex);
                output.append(buf, static_cast<size_t>(n));
                changed.notify_all();
            }
        });
    }
    // Waits until its output holds text (new since `from`), or the time is up.
    bool waitFor(const std::string &text, double seconds, size_t from = 0)
    {
        // The predicate is tested before any wait, so text already present counts. Callers take
        // outputSize() before they cause the event, so an older identical line is not matched.
        // `from` is clamped to the current size, and the result is false on time-out.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return output.find(text, std::min(from, output.size())) != std::string::npos;
        });
    }
    // The offset that a later waitFor or count should search from.
    size_t outputSize()
    {
        std::lock_guard lock(mutex);
        return output.size();
    }
    // Matches may overlap, because the search resumes one character after each match. For example,
    // "aa" counts twice in "aaa".
    size_t count(const std::string &text, size_t from)
    {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (size_t at = output.find(text, from); at != std::string::npos;
             at = output.find(text, at + 1))
            ++n;
        return n;
    }
    // Sends SIGTERM and then waits for the exit with no time limit. Joining the drain thread waits
    // for the pipe to reach end of file. Output is cleared, so failure messages must read it
    // before stop. A second call does nothing: pid is 0, the thread is not joinable and errFd is
    // -1.
    void stop()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
            pid = 0;
        }
        if (drain.joinable())
            drain.join();
        if (errFd >= 0)
            ::close(errFd);
        errFd = -1;
        output.clear();
    }
    // Children that are still running when their owner goes out of scope are terminated and reaped
    // here.
    ~Child() { stop(); }
};

// CPU time of a process, all its threads, in microseconds (from /proc/<pid>/stat).
double cpuUs(pid_t pid)
{
    // The command name inside the parentheses may itself contain spaces or ')', so the last ')' is
    // located and the fields start two characters after it (") "). If the file cannot be read, for
    // example because the process has gone, the result is 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    // Ticks are turned into microseconds: with 100 ticks a second, utime 200 plus stime 50 gives
    // 250 ticks, which is 2,500,000 us.
    return (utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The same from the scheduler's own account (/proc/<pid>/task/*/schedstat, in
// nanoseconds): /proc/<pid>/stat counts in clock ticks, too coarse for an idle process.
double runUs(pid_t pid)
{
    // The first field of each schedstat is nanoseconds spent on a CPU. Only threads that exist at
    // the moment of the read are summed, so the time of a thread that has already ended drops out
    // of a later reading.
    double ns = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream in(tasks.filePath(task + QStringLiteral("/schedstat")).toStdString());
        double onCpu = 0;
        if (in >> onCpu)
            ns += onCpu;
    }
    return ns / 1000;
}

// Resident size in KiB.
long rssKiB(pid_t pid)
{
    // A line reads like "VmRSS:   1234 kB". stol skips the spaces and stops at " kB", giving 1234.
    // The result is 0 when the line or the file is missing.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// ---------------------------------------------------------------------------
// The device: pseudo-terminals answering every frame with itself, or as a
// command station

class Device
{
public:
    // The order of these names indexes every per-pseudo-terminal array, and PtyCount sizes those
    // arrays.
    enum Pty { Server, Direct, Ser2net, PtyCount };

    // Each master is opened, granted and unlocked before ptsname gives the slave path. Raw mode
    // stops the line discipline from echoing or translating frame bytes.
    Device()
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
        // The wake pipe lets the destructor interrupt the poll in run, which otherwise waits with
        // no time-out.
        if (::pipe2(m_wake, O_CLOEXEC) != 0)
            fail("pipe");
        // The thread is started last, after every descriptor it polls exists.
        m_thread = std::thread([this] { run(); });
    }
    // m_stop is set before the wake byte is written, so when poll returns the loop test already
    // sees it and ends. The byte is never read.
    ~Device()
    {
        m_stop = true;
        [[maybe_unused]] auto n = ::write(m_wake[1], "x", 1);
        m_thread.join();
    }
    // These slave paths go to the port link, the ser2net configuration and the direct clients.
    const std::string &path(Pty p) const { return m_path[p]; }
    // Read by the device thread for each frame, so a change takes effect on the next answer. The
    // throughput section switches it between runs.
    void setPaced(bool on) { m_paced = on; }
    // Off: every request is answered with itself. On: the messages of the table
    // get the answer that their senders wait for (see stationAnswer), the others
    // still themselves.
    void setStation(bool on) { m_station = on; }
    // Requests (probes excluded) seen on a pseudo-terminal.
    long requests(Pty p) const { return m_requests[p]; }

    // Speed requests for `address` seen so far (as a station only).
    long speedRequests(int address)
    {
        // operator[] creates an entry with count 0 for an address not seen yet, so the count read
        // before a write starts at 0.
        std::lock_guard lock(m_arrivalMutex);
        return m_speedArrivals[address].count;
    }
    // Waits until the speed request for `address` after the first `seen` has come,
    // and gives the time (nowUs) at which its bytes were read; fails after 5 s.
    double waitSpeedRequest(int address, long seen)
    {
        // `seen` is the count the caller read just before its write, so the wait ends on the first
        // request after it. The time returned is that of the latest arrival for the address, which
        // is this request's while callers keep only one request in flight per address.
        std::unique_lock lock(m_arrivalMutex);
        if (!m_arrival.wait_for(lock, std::chrono::seconds(5),
                                [&] { return m_speedArrivals[address].count > seen; }))
            fail("no speed request for locomotive " + std::to_string(address) + " within 5 s");
        return m_speedArrivals[address].at;
    }

private:
    void run()
    {
        // Each buffer persists across reads, so a frame split over two reads is completed on the
        // next one.
        std::string input[PtyCount];
        while (!m_stop) {
            pollfd fds[PtyCount + 1];
            for (int i = 0; i < PtyCount; ++i)
                fds[i] = {m_master[i], POLLIN, 0};
            fds[PtyCount] = {m_wake[0], POLLIN, 0};
            // A failed poll, for example one interrupted by a signal, simply starts the loop
            // again.
            if (::poll(fds, PtyCount + 1, -1) < 0)
                continue;
            for (int i = 0; i < PtyCount; ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                char buf[4096];
                const ssize_t n = ::read(m_master[i], buf, sizeof buf);
                if (n <= 0)
                    continue;
                // Stamped right after the read and before parsing, so every frame taken from one
                // read shares this arrival time.
                const double arrived = nowUs();
                input[i].append(buf, static_cast<size_t>(n));
                answerAll(i, input[i], arrived);
            }
        }
    }
    void answerAll(int pty, std::string &in, double arrived)
    {
        for (;;) {
            // Without a lead everything buffered is discarded. Bytes before a lead are dropped as
            // well by the erase calls further down.
            const auto at = in.find("\xFF\xFE");
            if (at == std::string::npos) {
                in.clear();
                return;
            }
            // A lead is present but its header has not arrived yet, so the buffer is kept from the
            // lead onwards.
            if (at + 2 >= in.size()) {
                in.erase(0, at);
                return;
            }
            const size_t length = frameLength(static_cast<unsigned char>(in[at + 2]));
            // The frame is not complete yet, so the buffer is kept from the lead and parsing waits
            // for more bytes.
            if (in.size() - at < length) {
                in.erase(0, at);
                return;
            }
            // The message runs from the header through the check byte. For FF FE E3 00 C0 03 20
            // the length is 7, and the message is the 5 bytes after the lead.
            Bytes message = in.substr(at + 2, length - 2);
            in.erase(0, at + length);
            Bytes reply;
            // Probes get the probe reply and are not counted as requests, so requests() counts
            // only the frames being measured.
            if (message == bytesOf(iface::kProbe)) {
                reply = bytesOf(iface::kProbeReply);
            } else {
                ++m_requests[pty];
                // Off station mode, and for messages the table lacks, the answer is the message
                // itself, which lets each client recognise its own echo.
                const auto answer = m_station ? stationAnswer(message, arrived) : std::nullopt;
                reply = answer ? *answer : message;
            }
            const Bytes frame = Bytes("\xFF\xFE", 2) + reply;
            // The due time is the arrival plus the line time of both frames. An echoed 7-byte
            // frame is due 14 x 173.6, about 2431 us, after the read. The thread sleeps here, so
            // no other pseudo-terminal is served meanwhile, and a frame read later gets a later
            // stamp.
            if (m_paced) {
                // The request took its bytes' time on the line, then the answer
                // takes its own: the answer is complete that long after the request.
                const double due = arrived + (length + frame.size()) * kByteSeconds * 1e6;
                const double wait = due - nowUs();
                if (wait > 0) {
                    timespec ts{};
                    clock_gettime(CLOCK_MONOTONIC, &ts);
                    // An absolute monotonic deadline lets the sleep restart after EINTR without
                    // lengthening the total wait.
                    const long long ns = ts.tv_nsec + static_cast<long long>(wait * 1000);
                    ts.tv_sec += ns / 1000000000;
                    ts.tv_nsec = ns % 1000000000;
                    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
                    }
                }
            }
            // The answer goes back on the same master the request came from.
            [[maybe_unused]] auto n = ::write(m_master[pty], frame.data(), frame.size());
        }
    }

    // The answer a command station gives, as far as its senders read it: what the
    // table lists as the reply, its data bytes 0 (track on, no function on or
    // momentary) except a locomotive's state, which is 28 steps, stopped, forward;
    // the acknowledgement to the requests that the table lists without a reply
    // (function groups, stop all), as the station gives it. Speed requests are
    // timed. nullopt for a message the table does not have.
    std::optional<Bytes> stationAnswer(const Bytes &message, double arrived)
    {
        // Every speed head in the table is tried. A match needs at least 4 bytes, because bytes 2
        // and 3 carry the address.
        for (const iface::Hex &speed : iface::kSpeedRequests)
            if (isMessage(speed, message) && message.size() >= 4) {
                const int high = static_cast<unsigned char>(message[2]);
                const int low = static_cast<unsigned char>(message[3]);
                // A high byte of 0 means a short address. Otherwise C0 is taken off the high byte:
                // 00 04 gives 4, C0 64 gives 100, and C3 E8 gives 1000.
                const int address = high == 0 ? low : (high - 0xC0) * 256 + low;
                {
                    std::lock_guard lock(m_arrivalMutex);
                    Arrival &a = m_speedArrivals[address];
                    ++a.count;
                    a.at = arrived;
                }
                m_arrival.notify_all();
            }
        // The first table row whose request matches decides the answer, so the order of the rows
        // matters.
        for (const iface::Row &row : iface::kTable) {
            if (!isMessage(row.request, message))
                continue;
            // A row with no reply is answered with the acknowledgement bytes.
            if (!row.reply)
                return bytesOf(iface::kAck);
            Bytes reply = bytesOf(*row.reply);
            // A whole reply is sent as listed. A head is padded with zero bytes up to its length
            // minus one, and then its XOR check byte is added. For a length of 5 that gives the
            // head, then zeros up to 4 bytes, then the check byte.
            if (row.reply->isWhole())
                return reply;
            reply.resize(static_cast<size_t>(row.reply->length() - 1), '\0');
            // Only the locomotive information reply changes bytes 1 and 2 of the padded reply: 28
            // steps, and speed 0 with the forward bit set.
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
    // Bits 0..2 of a locomotive reply's identification byte: 2 is 28 speed steps.
    static constexpr char kIdentification28Steps = 0x02;
    // Bit 7 of a speed byte: forward.
    static constexpr unsigned char kForward = 0x80;

    // The number of speed requests seen for one address, and the nowUs time at which the latest of
    // them was read.
    struct Arrival
    {
        long count = 0;
        double at = 0;
    };

    // Master descriptors, read and written only by the device thread once it runs.
    int m_master[PtyCount]{};
    // Slave descriptors held open by this process for its lifetime.
    int m_keep[PtyCount]{};
    std::string m_path[PtyCount];
    int m_wake[2]{};
    // Atomic because the measuring thread sets these flags while the device thread reads them.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paced{false};
    std::atomic<bool> m_station{false};
    // Counted in the device thread and read from the measuring thread.
    std::atomic<long> m_requests[PtyCount]{};
    std::mutex m_arrivalMutex;
    std::condition_variable m_arrival;
    // Guarded by m_arrivalMutex, and m_arrival is notified after each change.
    std::map<int, Arrival> m_speedArrivals;
    std::thread m_thread;
};

// ---------------------------------------------------------------------------
// Connections

int connectTcp(int port, bool mustWork = true)
{
    // The connection is made to the loopback address only.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With mustWork false a refused connection returns -1, which lets startSer2net poll until the
    // port accepts.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        if (mustWork)
            fail("connect to port " + std::to_string(port));
        return -1;
    }
    // TCP_NODELAY sends each small write at once. Without it, a write made while an earlier one is
    // still unacknowledged can be held back, which would add delay to the timed round trips.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A port that nothing listens on now.
int freePort()
{
    // Binding to port 0 on a zeroed address lets the kernel choose a port, which getsockname then
    // reads. The socket is closed before the port is used, so the port is free only at the moment
    // of the check.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    // Loops over partial writes. A result of 0 or an error ends the program, and a closed peer
    // reports an error here rather than a signal, because main ignores SIGPIPE.
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            fail("write");
        done += static_cast<size_t>(n);
    }
}

// Reads until `done` holds for what arrived; fails after the time-out.
std::string readUntil(int fd, const std::function<bool(const std::string &)> &done,
                      int timeoutMs = 5000)
{
    // `done` is tested before any read, so a predicate that already holds reads nothing. The
    // time-out applies to each poll, not to the whole answer. Any bytes read past the answer are
    // returned with it, which is why callers keep one exchange in flight per descriptor.
    std::string got;
    while (!done(got)) {
        pollfd p{fd, POLLIN, 0};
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

// A connection of text lines (a phone's): what came after the lines taken is kept
// for the next read.
struct LineSocket
{
    // Owns no descriptor: fd is closed by its user.
    explicit LineSocket(int socket) : fd(socket) {}
    // Takes lines until one for which `last` holds; returns them all, each with
    // its '\n'. Fails when nothing comes for 10 s (a state read whose answers all
    // time out takes the bridge 5 to 10 s).
    std::string readLines(const std::function<bool(const std::string &)> &last)
    {
        // `last` is given the line without its '\n', while the returned text keeps each line's
        // '\n'. Lines already buffered are checked before any read.
        std::string taken;
        for (;;) {
            // Bytes after the deciding line stay in buffer for the next call.
            for (auto eol = buffer.find('\n'); eol != std::string::npos; eol = buffer.find('\n')) {
                const std::string line = buffer.substr(0, eol);
                taken += buffer.substr(0, eol + 1);
                buffer.erase(0, eol + 1);
                if (last(line))
                    return taken;
            }
            // On a time-out the failure message includes both the lines taken and the partial text
            // still buffered.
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
    // Takes lines up to `line`.
    void readLine(const std::string &line)
    {
        readLines([&](const std::string &l) { return l == line; });
    }

    int fd;
    std::string buffer;
};

// Serves as readUntil's predicate: a server answer is complete at its first '\n'.
bool isLine(const std::string &s)
{
    return s.find('\n') != std::string::npos;
}

// A path to the device: one exchange, returning whether the answer was its own.
struct Path
{
    // Used as a label in the JSON. overhead relies on the push order: server at 0, direct at 1,
    // ser2net at 2.
    std::string name;
    // Returns true when the answer matched the request. The caller times each call.
    std::function<bool(const Bytes &request)> exchange;
    // Round-trip times in microseconds, one for each measured exchange.
    std::vector<double> rtts;
};

// An exchange as a client of zt-server: hex line out, hex line back.
bool serverExchange(int fd, const Bytes &request)
{
    // The request goes out as hex text ending in CR LF. Because the device echoes, the answer is
    // the caller's own when it starts with the same hex.
    const std::string line = hex(request);
    writeAll(fd, line + "\r\n");
    const std::string answer = readUntil(fd, isLine);
    return answer.rfind(line, 0) == 0;
}

// An exchange of raw frames, straight on the pseudo-terminal or through ser2net.
bool frameExchange(int fd, const Bytes &request)
{
    // The request is written with the FF FE lead in front.
    writeAll(fd, Bytes("\xFF\xFE", 2) + request);
    // The frame is complete when its lead and header are in and its size reaches the length the
    // header gives. For example, header E3 needs 7 bytes.
    const std::string answer = readUntil(fd, [](const std::string &s) {
        return s.size() >= 3 && s.size() >= size_t(frameLength(static_cast<unsigned char>(s[2])));
    });
    // Everything after the lead must equal the request. Any extra bytes read would make the
    // comparison fail.
    return answer.substr(2) == request;
}

int openRawPty(const std::string &path)
{
    // Raw mode matters on this side too: otherwise the terminal could translate bytes such as CR,
    // or echo the frames back to the sender.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fail("open " + path);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Idle clients: connected, sending the keep-alive every 30 s, reading what comes.
class IdleClients
{
public:
    // All sockets connect here and the program ends if any connection is refused. The thread then
    // only reads and discards what arrives, and sends one space on every socket each period.
    IdleClients(int commandClients, int broadcastClients, int keepAliveSeconds = 30)
    {
        for (int i = 0; i < commandClients; ++i)
            m_fds.push_back(connectTcp(kCommandPort));
        for (int i = 0; i < broadcastClients; ++i)
            m_fds.push_back(connectTcp(kBroadcastPort));
        if (::pipe2(m_wake, O_CLOEXEC) != 0)
            fail("pipe");
        // The first keep-alive is due one period after start. Adding the period to `next` keeps a
        // fixed schedule, even when a poll wakes up late.
        m_thread = std::thread([this, keepAliveSeconds] {
            double next = nowUs() + keepAliveSeconds * 1e6;
            for (;;) {
                std::vector<pollfd> fds;
                for (int fd : m_fds)
                    fds.push_back({fd, POLLIN, 0});
                fds.push_back({m_wake[0], POLLIN, 0});
                // The poll time-out is the time left to the next keep-alive in milliseconds, never
                // negative. poll's own result is not looked at.
                const int timeout = std::max(0, static_cast<int>((next - nowUs()) / 1000));
                ::poll(fds.data(), fds.size(), timeout);
                // Any event on the wake pipe ends the thread, even before the sockets are served.
                if (fds.back().revents)
                    return;
                // The last entry is the wake pipe, so only the sockets before it are read.
                for (size_t i = 0; i + 1 < fds.size(); ++i)
                    if (fds[i].revents & POLLIN) {
                        char buf[512];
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
    // Closing the sockets is what makes the server count these clients as gone.
    ~IdleClients()
    {
        [[maybe_unused]] auto n = ::write(m_wake[1], "x", 1);
        m_thread.join();
        for (int fd : m_fds)
            ::close(fd);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }
    // True once any socket has read end of file or an error.
    bool lost() const { return m_lost; }

private:
    std::vector<int> m_fds;
    int m_wake[2]{};
    std::atomic<bool> m_lost{false};
    std::thread m_thread;
};

// ---------------------------------------------------------------------------
// Figures

struct Stats
{
    // Microseconds, or differences of microseconds when two Stats are subtracted.
    double p50 = 0, p99 = 0, max = 0;
};

// Takes its own copy, because sorting must not reorder the caller's samples. An empty input gives
// zeros.
Stats stats(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    // Index floor(q x n), capped at n - 1. With 5000 samples p50 is index 2500 and p99 is index
    // 4950; with a single sample both are index 0.
    auto at = [&](double q) {
        return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
    };
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    s.max = v.back();
    return s;
}

// Field names used throughout the JSON and in printTable.
QJsonObject json(const Stats &s)
{
    return {{QStringLiteral("p50_us"), s.p50},
            {QStringLiteral("p99_us"), s.p99},
            {QStringLiteral("max_us"), s.max}};
}

struct Options
{
    // Folder holding the programs that are started.
    std::string bin;
    std::string json;
    std::string ser2net;
    // Measured rounds in overhead and in phoneBridge, each after 200 warm-up rounds.
    int rounds = 5000;
    double throughputSeconds = 20; // per kind of run, in o.slices turns
    // Kept at 1 or more by main, because throughput divides by it.
    int slices = 5;
    // idleServer measures half of this alone and all of it with clients, and idleClients measures
    // all of it.
    double idleSeconds = 60;
    double bridgeIdleSeconds = 10;
    // The sections to run (--only); all of kSections when not given.
    std::vector<std::string> sections;
    // Exact string match against the names in the list.
    bool wants(const std::string &section) const
    {
        return std::find(sections.begin(), sections.end(), section) != sections.end();
    }
};

// The sections, in the order they run.
const std::vector<std::string> kSections = {"overhead", "throughput", "idle", "bridge",
                                            "client-programs"};

// Member order matters: the children are destroyed before the device, and the device before the
// temporary folder is removed.
class Bench
{
public:
    // By the time this body runs, the device and its pseudo-terminals already exist.
    explicit Bench(Options options) : o(std::move(options))
    {
        if (!m_dir.isValid())
            fail("temporary folder");
        const QString root = m_dir.path();
        QDir().mkpath(root + QStringLiteral("/ports"));
        QDir().mkpath(root + QStringLiteral("/run"));
        // These variables go into this process's environment, and posix_spawn passes environ to
        // every child, so all programs started later see them.
        setenv("ZT_PORT_DIR", qPrintable(root + QStringLiteral("/ports")), 1);
        setenv("ZT_PORT_DEFAULTS", "0", 1);
        setenv("ZT_SETTINGS", qPrintable(root + QStringLiteral("/settings.ini")), 1);
        setenv("ZT_RUNTIME_DIR", qPrintable(root + QStringLiteral("/run")), 1);
        setenv("XDG_RUNTIME_DIR", qPrintable(root + QStringLiteral("/run")), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        zt::WriteRegValue(QLatin1String(zt::kServerSettingsKey), QStringLiteral("Lang"),
                          QStringLiteral("0"));
        zt::WriteRegValue(QLatin1String(zt::kServerSettingsKey), QStringLiteral("LCP"),
                          QStringLiteral("1"));
        // Link port1 in the ports folder points at the Server pseudo-terminal. idleClients points
        // it somewhere else later.
        portLink(1, m_device.path(Device::Server));
    }

    // The server is started once for overhead, throughput, idle and bridge, and ser2net only for
    // overhead and throughput.
    void run()
    {
        QJsonArray sections;
        for (const std::string &section : o.sections)
            sections.append(QString::fromStdString(section));
        m_out[QStringLiteral("sections")] = sections;
        // True when a section needs relayed exchanges, which also needs ser2net.
        const bool relay = o.wants("overhead") || o.wants("throughput");
        if (relay || o.wants("idle") || o.wants("bridge")) {
            startServer();
            // Recorded right after startup, before any measuring client connects.
            m_out[QStringLiteral("rss_start_kib")] = static_cast<qint64>(rssKiB(m_server.pid));
            std::printf("zt-bench: device ptys %s (server), %s (direct)%s\n",
                        m_device.path(Device::Server).c_str(),
                        m_device.path(Device::Direct).c_str(),
                        !relay              ? ""
                        : o.ser2net.empty() ? ", ser2net not installed"
                                            : ", ser2net peer");
        }
        if (relay) {
            startSer2net();
            m_out[QStringLiteral("ser2net")] = !o.ser2net.empty();
        }

        if (o.wants("overhead")) {
            overhead(QStringLiteral("overhead_quiet"), false);
            overhead(QStringLiteral("overhead_199_idle"), true);
        }
        if (o.wants("throughput"))
            throughput();
        if (o.wants("idle"))
            idleServer();
        if (o.wants("bridge"))
            phoneBridge();
        // Stopped before the client-programs section, so that the only zt-server running during it
        // is the one that section starts itself.
        m_ser2net.stop();
        m_server.stop();
        if (o.wants("client-programs"))
            idleClients();
        printTable();
        writeJson();
    }

private:
    // An existing link is removed first, because symlink fails on a path that already exists.
    void portLink(int n, const std::string &target)
    {
        const QString link = m_dir.path() + QStringLiteral("/ports/port%1").arg(n);
        QFile::remove(link);
        if (::symlink(target.c_str(), qPrintable(link)) != 0)
            fail("symlink");
    }

    void startServer()
    {
        // The readiness text must appear within 20 s, otherwise everything the server printed goes
        // into the failure message.
        m_server.start(o.bin + "/zt-server", {"--headless"});
        if (!m_server.waitFor("running", 20))
            fail("zt-server did not come up:\n" + m_server.output);
    }

    void startSer2net()
    {
        // Without a program the ser2net paths are simply left out of every section.
        if (o.ser2net.empty())
            return;
        // The configuration listens on loopback at kSer2netPort and opens the Ser2net
        // pseudo-terminal at 57600 baud, 8N1.
        const QString config = m_dir.path() + QStringLiteral("/ser2net.yaml");
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("%YAML 1.1\n---\n"
                                  "connection: &bench\n"
                                  "  accepter: tcp,127.0.0.1,%1\n"
                                  "  connector: serialdev,%2,57600n81,local\n"
                                  "  options:\n"
                                  "    chardelay: false\n"
                                  "    kickolduser: true\n")
                       .arg(kSer2netPort)
                       .arg(QString::fromStdString(m_device.path(Device::Ser2net)))
                       .toUtf8());
        file.close();
        m_ser2net.start(o.ser2net, {"-n", "-u", "-c", config.toStdString(), "-P",
                                    (m_dir.path() + QStringLiteral("/ser2net.pid")).toStdString()});
        // Ready once it accepts.
        for (int i = 0; i < 100; ++i) {
            // Up to 100 tries, 50 ms apart, so ser2net has about 5 s to accept a connection.
            const int fd = connectTcp(kSer2netPort, false);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        fail("ser2net did not come up:\n" + m_ser2net.output);
    }

    // Server path, direct path and ser2net, one exchange each per round, in a
    // rotating order, so that all see the same machine.
    void overhead(const QString &key, bool withIdle)
    {
        // With idle clients there are 99 command and 100 broadcast connections; the measuring
        // connection makes the command count 100.
        std::unique_ptr<IdleClients> idle;
        if (withIdle) {
            const size_t from = m_server.outputSize();
            idle = std::make_unique<IdleClients>(99, 100);
            if (!m_server.waitFor("clients: 99 command, 100 broadcast", 20, from))
                fail("the idle clients did not all get a slot");
        }
        // Opened after the idle clients, so the server's count line that was waited for covers
        // only them.
        const int serverFd = connectTcp(kCommandPort);
        const int directFd = openRawPty(m_device.path(Device::Direct));
        const int ser2netFd = o.ser2net.empty() ? -1 : connectTcp(kSer2netPort);
        std::vector<Path> paths;
        // The lambdas capture the descriptors by reference, and the descriptors stay open until
        // the end of this method.
        paths.push_back(
            {"server", [&](const Bytes &r) { return serverExchange(serverFd, r); }, {}});
        paths.push_back({"direct", [&](const Bytes &r) { return frameExchange(directFd, r); }, {}});
        if (ser2netFd >= 0)
            paths.push_back(
                {"ser2net", [&](const Bytes &r) { return frameExchange(ser2netFd, r); }, {}});
        // All paths send the same request for address 3. The device is not paced in this section,
        // so round trips are pure relay time.
        const Bytes request = requestFor(3);
        // Warm-up rounds are exchanged but not timed or counted as wrong.
        for (int i = 0; i < 200; ++i) // warm up
            for (auto &p : paths)
                p.exchange(request);
        // Read before and after the timed rounds. Each round holds one server exchange, so the
        // difference divided by rounds gives CPU per exchange.
        const double serverCpu0 = cpuUs(m_server.pid);
        const double ser2netCpu0 = m_ser2net.pid ? cpuUs(m_ser2net.pid) : 0;
        long wrong = 0;
        for (int i = 0; i < o.rounds; ++i) {
            for (size_t k = 0; k < paths.size(); ++k) {
                // Round i starts at path i mod count. With three paths, round 0 runs server,
                // direct, ser2net and round 1 runs direct, ser2net, server.
                Path &p = paths[(i + k) % paths.size()];
                const double t0 = nowUs();
                wrong += p.exchange(request) ? 0 : 1;
                p.rtts.push_back(nowUs() - t0);
            }
        }
        // Neither process has anything to do while the other paths are measured.
        const double serverCpu = cpuUs(m_server.pid) - serverCpu0;
        const double ser2netCpu = m_ser2net.pid ? cpuUs(m_ser2net.pid) - ser2netCpu0 : 0;
        QJsonObject r;
        // paths[1] is always the direct path, since it is pushed second.
        const Stats direct = stats(paths[1].rtts);
        for (auto &p : paths)
            r[QString::fromStdString(p.name)] = json(stats(p.rtts));
        const Stats server = stats(paths[0].rtts);
        // These are differences of percentiles, not percentiles of differences. For example, a
        // server p50 of 80 us and a direct p50 of 30 us give 50.
        r[QStringLiteral("server_overhead")] =
            json({server.p50 - direct.p50, server.p99 - direct.p99, server.max - direct.max});
        r[QStringLiteral("server_cpu_us_per_exchange")] = serverCpu / o.rounds;
        if (paths.size() > 2) {
            const Stats s2n = stats(paths[2].rtts);
            r[QStringLiteral("ser2net_overhead")] =
                json({s2n.p50 - direct.p50, s2n.p99 - direct.p99, s2n.max - direct.max});
            r[QStringLiteral("ser2net_cpu_us_per_exchange")] = ser2netCpu / o.rounds;
        }
        r[QStringLiteral("rounds")] = o.rounds;
        r[QStringLiteral("wrong_answers")] = static_cast<qint64>(wrong);
        if (withIdle) {
            r[QStringLiteral("rss_200_clients_kib")] = static_cast<qint64>(rssKiB(m_server.pid));
            r[QStringLiteral("idle_clients_lost")] = idle->lost();
        }
        m_out[key] = r;
        ::close(serverFd);
        ::close(directFd);
        if (ser2netFd >= 0)
            ::close(ser2netFd);
    }

    // n clients doing exchanges back to back for the given time; returns
    // exchanges a second, misrouted answers and the server's CPU per exchange.
    enum class Via { Direct, Server, Ser2net };
    QJsonObject clientsRun(int n, Via via, double runSeconds)
    {
        // Both the direct and the ser2net clients speak raw frames; only server clients speak hex
        // lines.
        const bool direct = via != Via::Server; // raw frames, not lines
        // A pid of 0 stands for the direct path, which has no process whose CPU could be read, so
        // cpu_us stays 0 for it.
        const pid_t pid = via == Via::Server    ? m_server.pid
                          : via == Via::Ser2net ? m_ser2net.pid
                                                : 0;
        std::vector<int> fds;
        std::vector<Bytes> requests;
        std::vector<std::string> got(n);
        // Taken before connecting, so the count line that follows shows exactly these n clients.
        const size_t from = m_server.outputSize();
        for (int i = 0; i < n; ++i) {
            fds.push_back(via == Via::Direct    ? openRawPty(m_device.path(Device::Direct))
                          : via == Via::Ser2net ? connectTcp(kSer2netPort)
                                                : connectTcp(kCommandPort));
            // Addresses start at 100, which keeps them apart from the overhead and bridge
            // addresses and makes each client's echo distinct.
            requests.push_back(requestFor(100 + i));
        }
        if (via == Via::Server &&
            !m_server.waitFor("clients: " + std::to_string(n) + " command", 20, from))
            fail("the clients did not all get a slot");
        // Each client keeps one request in flight: one is sent up front, and another after each
        // answer while time remains.
        auto send = [&](int i) {
            writeAll(fds[i],
                     direct ? Bytes("\xFF\xFE", 2) + requests[i] : hex(requests[i]) + "\r\n");
        };
        long done = 0, misrouted = 0, noAnswer = 0;
        QJsonArray examples;
        const double c0 = pid ? cpuUs(pid) : 0;
        const double t0 = nowUs();
        const double end = t0 + runSeconds * 1e6;
        for (int i = 0; i < n; ++i)
            send(i);
        std::vector<pollfd> p(n);
        while (nowUs() < end) {
            for (int i = 0; i < n; ++i)
                p[i] = {fds[i], POLLIN, 0};
            // A 5 s silence on every client ends the program, since with requests in flight the
            // device should have answered well before then.
            if (::poll(p.data(), p.size(), 5000) <= 0)
                fail("throughput: no answer within 5 s");
            for (int i = 0; i < n; ++i) {
                if (!(p[i].revents & POLLIN))
                    continue;
                char buf[256];
                const ssize_t k = ::read(fds[i], buf, sizeof buf);
                if (k <= 0)
                    fail("throughput: connection closed");
                got[i].append(buf, static_cast<size_t>(k));
                for (;;) {
                    std::string answer;
                    if (direct) {
                        // Fixed 7-byte frames: the lead plus the 5-byte echo of requestFor. A
                        // partial frame waits for the next read.
                        if (got[i].size() < 7)
                            break;
                        answer = got[i].substr(2, 5);
                        got[i].erase(0, 7);
                        misrouted += answer == requests[i] ? 0 : 1;
                    } else {
                        const auto eol = got[i].find('\n');
                        if (eol == std::string::npos)
                            break;
                        answer = got[i].substr(0, eol);
                        got[i].erase(0, eol + 1);
                        // In the server's answer line, this prefix is its own "no answer" and is
                        // counted apart from misrouted answers.
                        if (answer.rfind("010100", 0) == 0) {
                            ++noAnswer; // the server's own "no answer", not someone else's
                        } else if (answer.rfind(hex(requests[i]), 0) != 0) {
                            ++misrouted;
                            if (examples.size() < 5)
                                examples.append(
                                    QString::fromStdString(hex(requests[i]) + " got " + answer));
                        }
                    }
                    // Both misrouted and no-answer replies count as completed exchanges.
                    ++done;
                    // After the end time no new request is sent. Answers still in flight are not
                    // read, and their connections are closed.
                    if (nowUs() < end)
                        send(i);
                }
            }
        }
        // Measured to the end of the loop, which can run past `end` by one poll.
        const double seconds = (nowUs() - t0) / 1e6;
        const double cpu = pid ? cpuUs(pid) - c0 : 0;
        const size_t closing = m_server.outputSize();
        for (int fd : fds)
            ::close(fd);
        // The next run starts on a server without clients, and with nothing left
        // in its queue: the requests of clients that have gone are still relayed.
        if (via == Via::Server) {
            if (!m_server.waitFor("clients: 0 command", 20, closing))
                fail("the clients did not leave");
            // Address 99 is outside the client range 100 and up. Its answer arrives only after the
            // requests still queued from the departed clients have been relayed.
            const int drain = connectTcp(kCommandPort);
            serverExchange(drain, requestFor(99));
            ::close(drain);
        }
        QJsonObject r{{QStringLiteral("clients"), n},
                      {QStringLiteral("exchanges"), static_cast<qint64>(done)},
                      {QStringLiteral("seconds"), seconds},
                      {QStringLiteral("cpu_us"), cpu},
                      {QStringLiteral("misrouted"), static_cast<qint64>(misrouted)},
                      {QStringLiteral("no_answer"), static_cast<qint64>(noAnswer)}};
        if (!examples.isEmpty())
            r[QStringLiteral("misrouted_examples")] = examples;
        return r;
    }

    // Adds a run's counts to a total and works out the rates.
    static void addRun(QJsonObject &total, const QJsonObject &run, bool hasCpu)
    {
        // Sums across slices; the rates are then taken from the sums, not averaged per slice.
        for (const char *k : {"exchanges", "seconds", "cpu_us", "misrouted", "no_answer"})
            total[QLatin1String(k)] =
                total[QLatin1String(k)].toDouble() + run[QLatin1String(k)].toDouble();
        // The client count is the same in every slice, so the latest value is kept. Examples are
        // replaced by those of the latest run that had any.
        total[QStringLiteral("clients")] = run[QStringLiteral("clients")];
        if (run.contains(QStringLiteral("misrouted_examples")))
            total[QStringLiteral("misrouted_examples")] = run[QStringLiteral("misrouted_examples")];
        // Exchanges over seconds; of_line_limit divides by the 411.4-a-second limit, so 400
        // exchanges a second give 0.972.
        const double rate = total[QStringLiteral("exchanges")].toDouble() /
                            total[QStringLiteral("seconds")].toDouble();
        total[QStringLiteral("exchanges_per_s")] = rate;
        total[QStringLiteral("of_line_limit")] = rate * 14 * kByteSeconds;
        // max(1, ...) keeps a run with no exchanges from dividing by zero. The direct path has no
        // CPU figure, so it gets none.
        if (hasCpu)
            total[QStringLiteral("cpu_us_per_exchange")] =
                total[QStringLiteral("cpu_us")].toDouble() /
                std::max(1.0, total[QStringLiteral("exchanges")].toDouble());
    }

    void throughput()
    {
        // Each run sets pacing for itself, and pacing is turned off again at the end for the
        // sections that follow.
        m_device.setPaced(true);
        QJsonObject r;
        r[QStringLiteral("line_limit_per_s")] = 1.0 / (14 * kByteSeconds);
        // The runs take turns, a slice at a time, so that all see the same machine.
        struct Run
        {
            QString key;
            int clients;
            Via via;
            bool paced;
        };
        // Runs use these keys in the JSON, and printTable reads them back by the same names.
        std::vector<Run> runs = {{QStringLiteral("direct"), 1, Via::Direct, true}};
        if (!o.ser2net.empty())
            runs.push_back({QStringLiteral("ser2net_1"), 1, Via::Ser2net, true});
        for (int n : {1, 10, 100})
            runs.push_back({QStringLiteral("server_%1").arg(n), n, Via::Server, true});
        // 100 clients without pacing: the server's own cost per exchange under load.
        runs.push_back({QStringLiteral("server_100_unpaced"), 100, Via::Server, false});
        // Totals stay keyed by run, so each slice's result for a run adds to the same object.
        std::map<QString, QJsonObject> totals;
        // By default each of the 6 runs gets 20 / 5 = 4 s per slice, five times over, which is 120
        // s of measuring in all.
        for (int slice = 0; slice < o.slices; ++slice)
            for (const Run &run : runs) {
                m_device.setPaced(run.paced);
                addRun(totals[run.key],
                       clientsRun(run.clients, run.via, o.throughputSeconds / o.slices),
                       run.via != Via::Direct);
            }
        m_device.setPaced(false);
        for (const auto &[key, total] : totals)
            r[key] = total;
        r[QStringLiteral("slices")] = o.slices;
        m_out[QStringLiteral("throughput")] = r;
    }

    // Share of a core over the given time: from /proc/<pid>/stat, and from schedstat.
    static std::pair<double, double> cpuShare(const std::vector<pid_t> &pids, double seconds,
                                              std::vector<std::pair<double, double>> *each)
    {
        // For each pid, stat and schedstat readings are taken before and after sleeping for the
        // given time.
        std::vector<double> c0, r0;
        for (pid_t pid : pids) {
            c0.push_back(cpuUs(pid));
            r0.push_back(runUs(pid));
        }
        const double t0 = nowUs();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double wall = nowUs() - t0;
        // Each share is CPU microseconds over wall microseconds, so 0.001 means 0.1% of one core.
        // Results are appended in pid order.
        for (size_t i = 0; i < pids.size(); ++i)
            each->push_back({(cpuUs(pids[i]) - c0[i]) / wall, (runUs(pids[i]) - r0[i]) / wall});
        // Returns the pair for the first pid. Callers pass an empty vector, so that pair belongs
        // to this call.
        return each->front();
    }
    // The field names that printTable's percentage rows read back.
    static QJsonObject share(std::pair<double, double> s)
    {
        return {{QStringLiteral("stat"), s.first}, {QStringLiteral("schedstat"), s.second}};
    }

    void idleServer()
    {
        QJsonObject r;
        std::vector<std::pair<double, double>> alone, busy;
        // Measured for half the idle time, before any client connects.
        r[QStringLiteral("server_alone")] =
            share(cpuShare({m_server.pid}, o.idleSeconds / 2, &alone));
        {
            const size_t from = m_server.outputSize();
            // 100 command and 100 broadcast clients. Leaving this scope disconnects them before
            // the bridge section starts.
            IdleClients idle(100, 100);
            if (!m_server.waitFor("clients: 100 command, 100 broadcast", 20, from))
                fail("the idle clients did not all get a slot");
            r[QStringLiteral("rss_200_clients_kib")] = static_cast<qint64>(rssKiB(m_server.pid));
            r[QStringLiteral("server_200_clients")] =
                share(cpuShare({m_server.pid}, o.idleSeconds, &busy));
            r[QStringLiteral("idle_clients_lost")] = idle.lost();
        }
        // Records the full idle time; the first measurement used half of it.
        r[QStringLiteral("seconds")] = o.idleSeconds;
        m_out[QStringLiteral("idle")] = r;
    }

    // zt-withrottle on the server: a phone's speed line against a plain client's
    // speed request, each timed from its write to the moment its request frame
    // reaches the device, taken in turn in one loop; then the bridge's CPU per
    // phone action, its idle cost with the phone connected, and its size.
    void phoneBridge()
    {
        // The bridge reads each locomotive's state and waits for every answer, up
        // to a second each: the device answers as a command station.
        m_device.setStation(true);
        // The bridge listens on a port chosen free just now, so it does not depend on any fixed
        // port.
        const int port = freePort();
        // Taken before the bridge starts, so the count line that is waited for shows the bridge's
        // own two connections.
        const size_t from = m_server.outputSize();
        m_bridge.start(o.bin + "/zt-withrottle", {"--port", std::to_string(port), "--no-mdns"});
        if (!m_bridge.waitFor("connected to zt-server", 20))
            fail("zt-withrottle did not come up:\n" + m_bridge.output);
        // The bridge opens one command and one broadcast connection, and both must be counted
        // before the phone connects.
        if (!m_server.waitFor("clients: 1 command, 1 broadcast", 20, from))
            fail("zt-withrottle did not connect both connections:\n" + m_server.output);

        // The greeting is read up to the first line starting with '*'; the whole text must start
        // with "VN".
        LineSocket phone(connectTcp(port));
        // Its greeting ends with the heartbeat period ("*10").
        const std::string greeting =
            phone.readLines([](const std::string &line) { return line.rfind('*', 0) == 0; });
        if (greeting.rfind("VN", 0) != 0)
            fail("zt-withrottle's greeting is not one: " + greeting);
        // Acquired, then the state read ends with the step mode: s2 is 28 steps.
        const double a0 = nowUs();
        // Acquires locomotive 3 and asks for its state. The wait ends at the step-mode line, which
        // the station answer makes 28 steps (s2).
        writeAll(phone.fd, std::string("MT+S") + std::to_string(kPhoneLoco) + "<;>S" +
                               std::to_string(kPhoneLoco) + "\n");
        const std::string key = "MTAS" + std::to_string(kPhoneLoco) + "<;>";
        phone.readLine(key + "s2");
        const double acquireMs = (nowUs() - a0) / 1000;

        // The plain client is a second command connection, timed against the phone's path.
        const int plain = connectTcp(kCommandPort);
        // The phone's speed 1..126 and the plain client's step 1..28, each a change
        // from the one before.
        int value = 0, step = 0;
        long wrong = 0;
        // value cycles through 1 to 126, with 126 followed by 1, so every write is a change.
        auto phoneAction = [&] {
            value = value % 126 + 1;
            // The count is read before the write, so the wait below cannot return an earlier
            // request for the same locomotive.
            const long seen = m_device.speedRequests(kPhoneLoco);
            const double t0 = nowUs();
            writeAll(phone.fd, key + "V" + std::to_string(value) + "\n");
            // t1 is the device thread's read time, so the figure runs from the phone's write to
            // the device's read.
            const double t1 = m_device.waitSpeedRequest(kPhoneLoco, seen);
            // The bridge tells the phone the new speed once the request is out.
            phone.readLine(key + "V" + std::to_string(value));
            return t1 - t0;
        };
        auto plainRequest = [&] {
            // step cycles from 1 to the highest 28-step value, so every request changes speed.
            step = step % iface::maxStep(28) + 1;
            // The speed request uses a 0 high byte (a short address) and the forward bit 0x80 in
            // the speed byte.
            const Bytes request = message(iface::kSpeedRequests[2],
                                          {0x00, kPlainLoco, 0x80 | iface::speedCode(28, step)});
            const long seen = m_device.speedRequests(kPlainLoco);
            const double t0 = nowUs();
            writeAll(plain, hex(request) + "\r\n");
            const double t1 = m_device.waitSpeedRequest(kPlainLoco, seen);
            const std::string answer = readUntil(plain, isLine);
            // The plain client's answer line must begin with the hex of the acknowledgement; any
            // other answer counts as wrong.
            wrong += answer.rfind(hex(bytesOf(iface::kAck)), 0) == 0 ? 0 : 1;
            return t1 - t0;
        };
        // 200 warm-up pairs go to the bridge and the server before timing starts.
        for (int i = 0; i < 200; ++i) { // warm up
            phoneAction();
            plainRequest();
        }
        std::vector<double> viaBridge, viaPlain;
        // The bridge's CPU is read around the timed rounds only, and divided by rounds to give a
        // figure per phone action.
        const double cpu0 = cpuUs(m_bridge.pid);
        const double run0 = runUs(m_bridge.pid);
        // Odd rounds run the phone first and even rounds the plain client first, so neither path
        // always goes second.
        for (int i = 0; i < o.rounds; ++i) {
            // Turns about which goes first.
            if (i % 2) {
                viaBridge.push_back(phoneAction());
                viaPlain.push_back(plainRequest());
            } else {
                viaPlain.push_back(plainRequest());
                viaBridge.push_back(phoneAction());
            }
        }
        const double cpu = cpuUs(m_bridge.pid) - cpu0;
        const double run = runUs(m_bridge.pid) - run0;
        ::close(plain);

        // Idle with the phone connected (it asked for no heartbeat).
        std::vector<std::pair<double, double>> each;
        // Measured after the plain client has closed, with only the phone connected.
        const auto idle = cpuShare({m_bridge.pid}, o.bridgeIdleSeconds, &each);
        const long rss = rssKiB(m_bridge.pid);
        // The phone says "Q" before its socket closes, and the bridge is then stopped.
        writeAll(phone.fd, "Q\n");
        ::close(phone.fd);
        m_bridge.stop();
        // Station answers are turned off again, so the sections that follow get plain echoes.
        m_device.setStation(false);

        const Stats b = stats(viaBridge);
        const Stats p = stats(viaPlain);
        QJsonObject r;
        r[QStringLiteral("phone_via_bridge")] = json(b);
        r[QStringLiteral("plain_client")] = json(p);
        // Percentile differences between the phone and plain paths, as in overhead.
        r[QStringLiteral("bridge_added")] = json({b.p50 - p.p50, b.p99 - p.p99, b.max - p.max});
        r[QStringLiteral("rounds")] = o.rounds;
        r[QStringLiteral("wrong_answers")] = static_cast<qint64>(wrong);
        r[QStringLiteral("acquire_ms")] = acquireMs;
        r[QStringLiteral("bridge_cpu_us_per_action")] = cpu / o.rounds;
        r[QStringLiteral("bridge_cpu_us_per_action_schedstat")] = run / o.rounds;
        r[QStringLiteral("bridge_idle")] = share(idle);
        r[QStringLiteral("idle_seconds")] = o.bridgeIdleSeconds;
        r[QStringLiteral("bridge_rss_kib")] = static_cast<qint64>(rss);
        m_out[QStringLiteral("phone_bridge")] = r;
    }
    // The phone's locomotive (short address, as the key S3 says) and the plain
    // client's.
    static constexpr int kPhoneLoco = 3;
    // Different addresses keep the two paths' arrivals apart in the device's count map.
    static constexpr int kPlainLoco = 4;

    // tramix and zt-konfig, connected to a server on zt-sim and left alone.
    void idleClients()
    {
        // These Child objects are local, so their destructors stop any that are still running when
        // this method leaves, even early.
        Child sim, server, tramix, konfig;
        // port1 no longer points at the Server pseudo-terminal, so the server started here does
        // not use it.
        portLink(1, "/nonexistent");
        sim.start(o.bin + "/zt-sim", {"--verbose", "--port", "2"});
        if (!sim.waitFor("zt-sim ready", 20))
            fail("zt-sim did not come up:\n" + sim.output);
        // Up to 60 s for readiness here, against 20 s in startServer.
        server.start(o.bin + "/zt-server", {"--headless"});
        if (!server.waitFor("running", 60))
            fail("zt-server on zt-sim did not come up:\n" + server.output);
        tramix.start(o.bin + "/tramix", {});
        konfig.start(o.bin + "/zt-konfig", {});
        // Both programs together must appear as two command and two broadcast clients.
        if (!server.waitFor("clients: 2 command, 2 broadcast", 20))
            fail("tramix and zt-konfig did not connect:\n" + server.output);
        // Their first reads are over well within this.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        // Only zt-sim output printed after this offset counts.
        const size_t from = sim.outputSize();
        const double t0 = nowUs();
        std::vector<std::pair<double, double>> each;
        // The order tramix, zt-konfig, server sets the indexes 0, 1 and 2 used below.
        cpuShare({tramix.pid, konfig.pid, server.pid}, o.idleSeconds, &each);
        const double wall = nowUs() - t0;
        QJsonObject r;
        r[QStringLiteral("tramix")] = share(each[0]);
        r[QStringLiteral("zt_konfig")] = share(each[1]);
        r[QStringLiteral("server_with_both")] = share(each[2]);
        // Lines are scaled to a minute: 30 "request " lines over 60,000,000 us give 30 a minute.
        r[QStringLiteral("device_requests_per_min")] =
            static_cast<double>(sim.count("request ", from)) * 60e6 / wall;
        r[QStringLiteral("seconds")] = o.idleSeconds;
        m_out[QStringLiteral("idle_client_programs")] = r;
        // Stopped in the reverse order of starting, so the server goes before the simulator it
        // relies on.
        tramix.stop();
        konfig.stop();
        server.stop();
        sim.stop();
    }

    // One decimal below 10 in magnitude, otherwise none: 4.26 prints as "4.3" and -12.7 as "-13".
    static std::string us(double v) { return std::abs(v) < 10 ? fmt("%.1f", v) : fmt("%.0f", v); }
    // Truncated to the 64-byte buffer by snprintf.
    static std::string fmt(const char *f, double v)
    {
        char b[64];
        std::snprintf(b, sizeof b, f, v);
        return b;
    }

    // Rows come only from sections present in m_out. The goal column is printed for reference and
    // is not checked.
    void printTable()
    {
        // A missing key gives an empty object, and num then reads 0 for every field.
        auto o1 = [&](const QString &key) { return m_out[key].toObject(); };
        auto has = [&](const char *key) { return m_out.contains(QLatin1String(key)); };
        auto num = [](const QJsonObject &o, const char *k) {
            return o[QLatin1String(k)].toDouble();
        };
        // Name, measured value and goal columns, 52, 12 and 12 wide.
        std::printf("\n%-52s %12s %12s\n", "figure", "measured", "goal");
        auto row = [](const std::string &name, const std::string &value, const std::string &goal) {
            std::printf("%-52s %12s %12s\n", name.c_str(), value.c_str(), goal.c_str());
        };
        auto block = [](const char *title) { std::printf("-- %s\n", title); };
        // Prints p50/p99/max, each in us's format.
        auto percentiles = [&](const QJsonObject &s) {
            return us(num(s, "p50_us")) + "/" + us(num(s, "p99_us")) + "/" + us(num(s, "max_us"));
        };
        // As /proc/<pid>/stat gives it (clock ticks), then the scheduler's exact sum.
        auto pct = [&](const QJsonObject &o, const char *k) {
            // Shares are printed as percent with three decimals, the schedstat figure in
            // parentheses.
            const QJsonObject v = o[QLatin1String(k)].toObject();
            return fmt("%.3f", 100 * num(v, "stat")) + fmt(" (%.3f)", 100 * num(v, "schedstat"));
        };
        // Both overhead keys are written whenever the overhead section runs.
        if (has("overhead_quiet")) {
            block("Relay overhead");
            for (const auto &[key, label] :
                 {std::pair{QStringLiteral("overhead_quiet"), std::string("quiet")},
                  std::pair{QStringLiteral("overhead_199_idle"),
                            std::string("99+100 idle clients")}}) {
                const QJsonObject r = o1(key);
                const QJsonObject ov = r[QStringLiteral("server_overhead")].toObject();
                // The ser2net rows appear only when that path was measured.
                for (const char *path : {"direct", "server", "ser2net"}) {
                    if (!r.contains(QLatin1String(path)))
                        continue;
                    row("round trip " + std::string(path) + ", " + label + " (p50/p99/max us)",
                        percentiles(r[QLatin1String(path)].toObject()), "");
                }
                row("server overhead p50, " + label + " (us)", us(num(ov, "p50_us")), "<= 60");
                row("server overhead p99, " + label + " (us)", us(num(ov, "p99_us")), "<= 500");
                if (r.contains(QStringLiteral("ser2net_overhead"))) {
                    const QJsonObject so = r[QStringLiteral("ser2net_overhead")].toObject();
                    row("ser2net overhead p50/p99, " + label + " (us)",
                        us(num(so, "p50_us")) + "/" + us(num(so, "p99_us")), "");
                    row("overhead ratio server/ser2net p50, " + label,
                        fmt("%.2f", num(ov, "p50_us") / num(so, "p50_us")), "");
                }
                row("server CPU per exchange, " + label + " (us)",
                    us(num(r, "server_cpu_us_per_exchange")), "");
                if (r.contains(QStringLiteral("ser2net_cpu_us_per_exchange"))) {
                    row("ser2net CPU per exchange, " + label + " (us)",
                        us(num(r, "ser2net_cpu_us_per_exchange")), "");
                    row("CPU ratio server/ser2net, " + label,
                        fmt("%.2f", num(r, "server_cpu_us_per_exchange") /
                                        num(r, "ser2net_cpu_us_per_exchange")),
                        "<= 1");
                }
                row("wrong answers, " + label, fmt("%.0f", num(r, "wrong_answers")), "0");
            }
            // The ratio of CPU per exchange with 199 idle clients to the quiet one: 1.05 means 5%
            // more.
            const double quietCpu =
                num(o1(QStringLiteral("overhead_quiet")), "server_cpu_us_per_exchange");
            row("CPU/exchange 199 idle vs quiet",
                fmt("%.2f",
                    num(o1(QStringLiteral("overhead_199_idle")), "server_cpu_us_per_exchange") /
                        quietCpu),
                "<= 1.10");
        }
        if (has("throughput")) {
            block("Throughput");
            const QJsonObject t = o1(QStringLiteral("throughput"));
            // The paced direct rate is the base that each paced server run is compared with.
            const double directRate =
                num(t[QStringLiteral("direct")].toObject(), "exchanges_per_s");
            row("line limit (exchanges/s)", fmt("%.1f", num(t, "line_limit_per_s")), "");
            row("direct path, paced (exchanges/s, % of limit)",
                fmt("%.1f", directRate) +
                    fmt(" %.1f%%",
                        100 * num(t[QStringLiteral("direct")].toObject(), "of_line_limit")),
                "");
            for (const char *k :
                 {"ser2net_1", "server_1", "server_10", "server_100", "server_100_unpaced"}) {
                if (!t.contains(QLatin1String(k)))
                    continue;
                const QJsonObject s = t[QLatin1String(k)].toObject();
                // The unpaced run has no line-rate comparison, so it prints its rate alone.
                const bool unpaced = std::string(k) == "server_100_unpaced";
                row(std::string(k) + (unpaced ? " (exchanges/s)" : " paced (exch/s, % of direct)"),
                    fmt("%.1f", num(s, "exchanges_per_s")) +
                        (unpaced ? ""
                                 : fmt(" %.1f%%", 100 * num(s, "exchanges_per_s") / directRate)),
                    std::string(k) == "server_10" || std::string(k) == "server_100" ? ">= 98%"
                                                                                    : "");
                row(std::string(k) + " misrouted / no answer",
                    fmt("%.0f", num(s, "misrouted")) + fmt(" / %.0f", num(s, "no_answer")), "0");
                row(std::string(k) + " CPU per exchange (us)", us(num(s, "cpu_us_per_exchange")),
                    "");
            }
            // CPU per exchange of 100 paced clients against a single one.
            const double oneCpu =
                num(t[QStringLiteral("server_1")].toObject(), "cpu_us_per_exchange");
            row("CPU/exchange 100 busy vs 1 (paced)",
                fmt("%.2f", num(t[QStringLiteral("server_100")].toObject(), "cpu_us_per_exchange") /
                                oneCpu),
                "<= 1.10");
        }
        // The heading is printed once, for whichever of these figures exist.
        if (has("idle") || has("idle_client_programs") || has("rss_start_kib"))
            block("Idle and memory");
        if (has("idle")) {
            const QJsonObject idle = o1(QStringLiteral("idle"));
            row("idle server alone (% of a core, stat (schedstat))", pct(idle, "server_alone"), "");
            row("idle server, 100+100 clients (% of a core)", pct(idle, "server_200_clients"),
                "<= 0.1");
        }
        if (has("idle_client_programs")) {
            const QJsonObject c = o1(QStringLiteral("idle_client_programs"));
            row("idle tramix, connected (% of a core)", pct(c, "tramix"), "<= 0.2");
            row("idle zt-konfig, connected (% of a core)", pct(c, "zt_konfig"), "<= 0.2");
            row("device requests per minute (idle tramix + zt-konfig)",
                fmt("%.1f", num(c, "device_requests_per_min")), "");
        }
        if (has("rss_start_kib"))
            row("server RSS at start (KiB)", fmt("%.0f", num(m_out, "rss_start_kib")), "");
        if (has("idle")) {
            row("server RSS with 200 clients (KiB)",
                fmt("%.0f", num(o1(QStringLiteral("idle")), "rss_200_clients_kib")), "");
            // This figure is not measured here; the row points elsewhere for it.
            row("server RSS after the soak", "scripts/soak.sh", "");
        }
        if (has("phone_bridge")) {
            block("Phone bridge");
            const QJsonObject b = o1(QStringLiteral("phone_bridge"));
            const QJsonObject added = b[QStringLiteral("bridge_added")].toObject();
            row("phone line to device, via bridge (p50/p99/max us)",
                percentiles(b[QStringLiteral("phone_via_bridge")].toObject()), "");
            row("command line to device, plain client (p50/p99/max)",
                percentiles(b[QStringLiteral("plain_client")].toObject()), "");
            // The goal is the added p50 delay of the bridge, up to 1000 us.
            row("added by the bridge p50 (us)", us(num(added, "p50_us")), "<= 1000");
            row("added by the bridge p99 (us)", us(num(added, "p99_us")), "");
            row("wrong answers, plain client", fmt("%.0f", num(b, "wrong_answers")), "0");
            row("acquire until the state read is done (ms)", fmt("%.1f", num(b, "acquire_ms")), "");
            row("bridge CPU per phone action (us, stat (schedstat))",
                us(num(b, "bridge_cpu_us_per_action")) + " (" +
                    us(num(b, "bridge_cpu_us_per_action_schedstat")) + ")",
                "");
            row("idle bridge, phone connected (% of a core)", pct(b, "bridge_idle"), "");
            row("bridge RSS, phone connected (KiB)", fmt("%.0f", num(b, "bridge_rss_kib")), "");
        }
    }

    // Called last, after the table, so the file holds the figures of every section that ran.
    void writeJson()
    {
        // The date is seconds since the epoch, stored as a string.
        m_out[QStringLiteral("date")] = QString::fromStdString(std::to_string(std::time(nullptr)));
        QFile file(QString::fromStdString(o.json));
        if (!file.open(QIODevice::WriteOnly))
            fail("cannot write " + o.json);
        // Indented JSON, written whole at once.
        file.write(QJsonDocument(m_out).toJson());
        std::printf("\nfigures written to %s\n", o.json.c_str());
    }

    // The sections list here is already filtered and put in run order by main.
    Options o;
    // Removed with all its links and files when the Bench is destroyed.
    QTemporaryDir m_dir;
    // Built before the constructor body runs, so its paths exist for the port link and for every
    // section.
    Device m_device;
    Child m_server;
    Child m_ser2net;
    Child m_bridge;
    QJsonObject m_out;
};

} // namespace

int main(int argc, char **argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    // Defaults are taken from Options and changed only by the flags given.
    Options o;
    // Applied after parsing, so it removes client-programs even when --only named it.
    bool noClientPrograms = false;
    auto usage = [] {
        std::fprintf(stderr,
                     "usage: zt-bench --bin DIR --json FILE [--ser2net PROGRAM] [--rounds N]\n"
                     "                [--throughput-seconds S] [--slices N] [--idle-seconds S]\n"
                     "                [--bridge-idle-seconds S] [--no-client-programs]\n"
                     "                [--only SECTION[,SECTION...]]\n"
                     "sections: overhead, throughput, idle, bridge, client-programs\n");
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument that follows and moves past it, failing when the flag is the last
        // argument.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                fail("missing value for " + a);
            return argv[++i];
        };
        // Each flag is matched exactly. Anything unknown prints the usage and exits with 2.
        if (a == "--bin")
            o.bin = next();
        else if (a == "--json")
            o.json = next();
        else if (a == "--ser2net")
            o.ser2net = next();
        else if (a == "--rounds")
            o.rounds = std::stoi(next());
        else if (a == "--throughput-seconds")
            o.throughputSeconds = std::stod(next());
        else if (a == "--slices")
            o.slices = std::max(1, std::stoi(next()));
        else if (a == "--idle-seconds")
            o.idleSeconds = std::stod(next());
        else if (a == "--bridge-idle-seconds")
            o.bridgeIdleSeconds = std::stod(next());
        else if (a == "--no-client-programs")
            noClientPrograms = true;
        else if (a == "--only") {
            // A comma-separated list; each name must be one of kSections, and any other name
            // prints the usage.
            std::stringstream list(next());
            for (std::string section; std::getline(list, section, ',');) {
                if (std::find(kSections.begin(), kSections.end(), section) == kSections.end())
                    return usage();
                o.sections.push_back(section);
            }
        } else
            return usage();
    }
    // Both are needed: the programs folder and the JSON file's path.
    if (o.bin.empty() || o.json.empty())
        fail("--bin and --json are needed");
    // In the order they run, whatever the order given.
    std::vector<std::string> sections;
    // Rebuilt in kSections order, so "--only bridge,overhead" still runs overhead first.
    for (const std::string &section : kSections)
        if ((o.sections.empty() || o.wants(section)) &&
            !(noClientPrograms && section == "client-programs"))
            sections.push_back(section);
    o.sections = sections;
    // The list can be empty, for example "--only client-programs" together with
    // "--no-client-programs".
    if (o.sections.empty())
        return usage();
    // A temporary Bench: its destructor stops its children, then closes the device, then removes
    // the folder.
    Bench(o).run();
    return 0;
}
