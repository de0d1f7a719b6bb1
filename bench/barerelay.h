// The least a relay between a TCP client and a serial device can do: one epoll
// loop that copies each client's bytes to the device and the device's bytes to
// the client, with nothing else (no lines, no frames, no rules, no buffers kept).
// What it costs is the floor any relay of this kind stands on on this machine:
// the system calls, the wake-ups and the loopback and pseudo-terminal work that
// no relay can leave out. zt-bench runs it as a child process of its own
// (zt-bench --bare-relay PORT DEVICE), measured the same way as the other relays.
#pragma once

#include <string>

namespace zt::bench {

[[noreturn]] void runBareRelay(int port, const std::string &device);

} // namespace zt::bench
