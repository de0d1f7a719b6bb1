// What every part of the benchmark shares: the clock its figures are read from,
// the fixed ports, how it gives up, and the interface's frames as byte strings.
#pragma once

#include "shared/interfacetable.h"

#include <chrono>
#include <initializer_list>
#include <string>

namespace zt::bench {

using Clock = std::chrono::steady_clock;
using Bytes = std::string;

constexpr double kByteSeconds = 10.0 / 57600.0; // 57600 baud, 10 bits a byte
constexpr int kCommandPort = 5550;
constexpr int kBroadcastPort = 5551;
constexpr int kSer2netPort = 5560;
constexpr int kBareRelayPort = 5561;

// Prints what failed (with errno's text) and ends the benchmark with status 1.
[[noreturn]] void fail(const std::string &what);

// The steady clock in microseconds.
double nowUs();

// The bytes of a table entry: the whole message, or the head a message begins with.
Bytes bytesOf(const iface::Hex &h);

// True when `message` is the table's message, or begins with its head (the check
// byte of a whole message left out, as the suite compares them).
bool isMessage(const iface::Hex &h, const Bytes &message);

// `head` + `data`, with its check byte.
Bytes message(const iface::Hex &head, std::initializer_list<int> data);

// A locomotive information request for `address`.
Bytes requestFor(int address);

// Upper-case hex digits, two a byte, as the server's lines carry them.
std::string hex(const Bytes &bytes);

// The length of a frame (FF FE, message, check byte) from its header byte.
int frameLength(unsigned char header);

} // namespace zt::bench
