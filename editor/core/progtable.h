// Every message the editor sends to program a decoder and every answer it looks
// for, in one place: the service-track (direct mode) and main-track families,
// the result request, the leave-programming-mode line and the result lines.
#pragma once

#include <QtGlobal>

namespace zt::dekodo::prog {

// Service track, direct mode. The instruction byte carries the upper two bits of
// a 10-bit CV number: 22 18+hi lo (read), 23 1C+hi lo value (write).
inline constexpr quint8 kServiceReadHead = 0x22;
inline constexpr quint8 kServiceReadInstruction = 0x18;
inline constexpr quint8 kServiceWriteHead = 0x23;
inline constexpr quint8 kServiceWriteInstruction = 0x1C;

// Asks the station for the result of the last service-track operation (check
// byte included).
inline constexpr char kResultRequestLine[] = "211031";
// Leaves programming mode: normal operation again (check byte included).
inline constexpr char kResumeLine[] = "2181A0";

// Main track: E6 30 AH AL instruction(2) value, E5 30 AH AL instruction(2). The
// two instruction bytes are the base + (CV - 1).
inline constexpr char kPomWriteHead[] = "E630";
inline constexpr char kPomVerifyHead[] = "E530";
inline constexpr int kPomWriteByte = 0xEC00;
inline constexpr int kPomWriteBit = 0xE800;
inline constexpr int kPomVerify = 0xE400;
// Bit byte of a bit write: F0 + 8 x value + bit number.
inline constexpr int kPomBitBase = 0xF0;

// Answers. The acknowledgement ends every request's first wait.
inline constexpr char kAck[] = "010405";
// Service-mode results: the fourth byte (characters 7 and 8) is the value.
inline constexpr const char *kResultHeads[] = {"6310", "6314", "6315", "6316", "6317"};
// Service-mode errors, reported by ReadCV as 1000 and 1001.
inline constexpr char kErrorShort[] = "6112";
inline constexpr char kErrorNoAnswer[] = "6113";

// Time-outs in seconds of the clock.
inline constexpr int kServiceAckSeconds = 60; // after a service-track request and 2181A0
inline constexpr int kResultSeconds = 1;      // after 211031
inline constexpr int kMainAckSeconds = 2;     // after any main-track message

} // namespace zt::dekodo::prog
