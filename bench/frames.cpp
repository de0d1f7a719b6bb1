/*
 * Holds the bench's shared helpers: ending the process on failure, reading the clock, and
 * building, matching and printing the interface's byte messages.
 */
#include "bench/frames.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zt::bench {

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "zt-bench: %s (%s)\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

double nowUs()
{
    return std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch()).count();
}

Bytes bytesOf(const iface::Hex &h)
{
    Bytes b;
    for (int i = 0; i < h.size(); ++i)
        b += static_cast<char>(h[i]);
    return b;
}

bool isMessage(const iface::Hex &h, const Bytes &message)
{
    // A whole pattern's last byte is its check byte and is not compared; a longer message still
    // matches on its prefix.
    const int key = h.isWhole() ? h.size() - 1 : h.size();
    if (message.size() < static_cast<size_t>(key))
        return false;
    for (int i = 0; i < key; ++i)
        if (static_cast<unsigned char>(message[static_cast<size_t>(i)]) != h[i])
            return false;
    return true;
}

Bytes message(const iface::Hex &head, std::initializer_list<int> data)
{
    Bytes m = bytesOf(head);
    for (int d : data)
        m += static_cast<char>(d);
    // The check byte is the XOR of every byte before it, so the XOR over the finished message is
    // 0.
    char x = 0;
    for (char c : m)
        x ^= c;
    m += x;
    return m;
}

Bytes requestFor(int address)
{
    // Locomotive information request: E3 00 AH AL, check byte.
    return message(iface::kLocoInfoRequest, {0xC0 | (address >> 8), address & 0xFF});
}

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

int frameLength(unsigned char header)
{
    // The low nibble counts the data bytes; 4 adds FF FE, the header and the check byte, so header
    // 0xE3 gives 3 + 4 = 7 bytes.
    return (header & 0x0F) + 4;
}

} // namespace zt::bench
