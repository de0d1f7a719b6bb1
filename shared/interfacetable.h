// Every message of the suite, written once: what the clients send to the server,
// what the server sends to the ZT-USB interface, the command station behind it and
// the interface's update loader, and what comes back. The clients take the text
// form, the server and the simulator the bytes, the tests both; each message
// stands here once as its hex digits and nowhere else.
#pragma once

#include <QByteArray>
#include <QLatin1StringView>

#include <array>
#include <optional>

namespace zt::iface {

// A message, or its first bytes, as upper-case hex digit pairs. The constructor
// runs at compile time and refuses a malformed literal, one longer than its
// header allows, and a whole message whose check byte is wrong.
class Hex
{
public:
    template <std::size_t N>
    consteval Hex(const char (&digits)[N]) : m_digits(digits), m_size(static_cast<int>(N - 1) / 2)
    {
        if (N < 3 || (N - 1) % 2 != 0)
            throw "a message needs whole digit pairs";
        for (std::size_t i = 0; i + 1 < N; ++i)
            if (digitValue(digits[i]) < 0)
                throw "upper-case hex digits only";
        if (m_size > length())
            throw "more bytes than the header announces";
        if (isWhole()) {
            quint8 acc = 0;
            for (int i = 0; i + 1 < m_size; ++i)
                acc ^= (*this)[i];
            if (acc != (*this)[m_size - 1])
                throw "wrong check byte";
        }
    }

    constexpr int size() const { return m_size; }
    constexpr quint8 operator[](int i) const
    {
        return static_cast<quint8>(digitValue(m_digits[2 * i]) << 4 |
                                   digitValue(m_digits[2 * i + 1]));
    }
    // The length the header announces: (header & 0x0F) + 2.
    constexpr int length() const { return ((*this)[0] & 0x0F) + 2; }
    // The whole message, check byte included; otherwise the head that a request
    // or reply begins with.
    constexpr bool isWhole() const { return m_size == length(); }

    QLatin1StringView text() const { return QLatin1StringView(m_digits); }
    QByteArray bytes() const { return QByteArray::fromHex(m_digits); }
    // Frames, replies and the simulator deal in bytes.
    operator QByteArray() const { return bytes(); }

    // True when `message` is this one: it begins with these bytes, the check byte
    // of a whole message left out (nobody in the suite verifies check bytes).
    bool matches(const QByteArray &message) const
    {
        const QByteArray key = isWhole() ? bytes().chopped(1) : bytes();
        return message.startsWith(key);
    }

private:
    static constexpr int digitValue(char c)
    {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    }

    const char *m_digits;
    int m_size;
};

// Serial frame markers: FF FE + message (request and answer), FF FD + message (broadcast).
inline const QByteArray kRequestMarker = QByteArray::fromHex("FFFE");
inline const QByteArray kBroadcastMarker = QByteArray::fromHex("FFFD");
// Frame length, markers included: (header & 0x0F) + 4.
inline int frameLength(quint8 header)
{
    return (header & 0x0F) + 4;
}
// The longest frame there can be: 15 data bytes.
inline constexpr int kMaxFrameLength = 19;

// --- Made by the interface and the server ---------------------------------------
inline constexpr Hex kProbe{"F20203F3"};    // interface search
inline constexpr Hex kProbeReply{"6182E3"}; // the interface's answer; also "not understood"
inline constexpr Hex kAck{"010405"};        // command accepted
// Made by the server when the interface gave no answer in time or the port is closed.
inline constexpr Hex kNoAnswer{"010100"};
// The server's answer to a line that is not 2 to 8 bytes of hex digits.
inline constexpr Hex kReject{"6180E1"};
// Broadcast twice by the server when it forwards a service-track request.
inline constexpr Hex kProgModeOn{"610263"};

// --- Track state ------------------------------------------------------------------
inline constexpr Hex kResume{"2181A0"};   // resume normal operation, ends programming mode
inline constexpr Hex kPowerOff{"2180A1"}; // switch the track power off
inline constexpr Hex kStopAll{"8080"};    // stop every locomotive
inline constexpr Hex kEmergencyStopBroadcast{"810081"};
inline constexpr Hex kPowerOffBroadcast{"610061"};
inline constexpr Hex kNormalOperationBroadcast{"610160"};
// + address bytes + check: another device has taken the locomotive over.
inline constexpr Hex kTakenOverBroadcast{"E340"};

// --- Command station status ---------------------------------------------------------
inline constexpr Hex kStatusRequest{"212405"};
inline constexpr Hex kStatusReply{"6222"}; // + status byte
// Bits of the status byte.
inline constexpr quint8 kStatusPowerOff = 0x01;
inline constexpr quint8 kStatusEmergencyStop = 0x02;
inline constexpr quint8 kStatusProgrammingMode = 0x08;

// --- Versions and the interface's bus ID --------------------------------------------
inline constexpr Hex kStationVersionRequest{"212100"};
inline constexpr Hex kStationVersionReply{"6321"}; // + version + type
// The command-station models by their type code 00, 01, ...
inline constexpr std::array<const char *, 5> kStationModels = {"Stellar", "Orbit", "Pilot",
                                                               "Nimbus", "Quill"};
inline constexpr Hex kInterfaceVersionRequest{"F0F0"};
inline constexpr Hex kInterfaceVersionReply{"02"}; // + version + code number
// + ID: FF reads the ID (the reply is F2 01 ID), 1..31 sets it (acknowledged).
inline constexpr Hex kBusId{"F201"};
inline constexpr Hex kBusIdRead{"F201FF"};

// --- Locomotives: state ----------------------------------------------------------------
// + address bytes. The reply's header tells what the address is.
inline constexpr Hex kLocoInfoRequest{"E300"};
inline constexpr Hex kLocoInfoReply{"E4"};           // a locomotive of its own
inline constexpr Hex kMultiUnitMemberReply{"E5"};    // + ... + multi-unit address
inline constexpr Hex kDoubleHeaderReply{"E6"};       // + ... + partner's address bytes
inline constexpr Hex kMultiUnitReply{"E2"};          // the address is a multi-unit
inline constexpr Hex kFunctionStatesRequest{"E309"}; // F13..F28
inline constexpr Hex kFunctionStatesReply{"E352"};
inline constexpr Hex kTipsLowRequest{"E307"}; // momentary marks F0..F12
inline constexpr Hex kTipsLowReply{"E350"};
inline constexpr Hex kTipsHighRequest{"E308"}; // momentary marks F13..F28
inline constexpr Hex kTipsHighReply{"E451"};

// --- Locomotives: speed and functions (+ address bytes + data byte) ------------------------
inline constexpr std::array kSpeedRequests = {Hex{"E410"}, Hex{"E411"}, Hex{"E412"}, Hex{"E413"}};
inline constexpr std::array kSpeedSteps = {14, 27, 28, 128}; // the mode of each speed request
// F0-F4 (F0 in bit 4), F5-F8, F9-F12 (in bits 0..3), F13-F20, F21-F28.
inline constexpr std::array kFunctionGroups = {Hex{"E420"}, Hex{"E421"}, Hex{"E422"}, Hex{"E423"},
                                               Hex{"E428"}};

// The speed-step modes and the speed code of step n (bits 0..6 of the speed byte,
// bit 7 is the direction): 0 is stop; 14 and 128 steps send n + 1; 27 and 28
// steps send v = n + 3 with bits 1..4 of v in bits 0..3 and bit 0 of v in bit 4.
constexpr bool isSpeedStepMode(int steps)
{
    return steps == 14 || steps == 27 || steps == 28 || steps == 128;
}
// The highest step of a mode: 14, 27, 28 or 126 (any other mode counts as 28).
constexpr int maxStep(int steps)
{
    return steps == 14 ? 14 : steps == 27 ? 27 : steps == 128 ? 126 : 28;
}
// Steps outside 0..maxStep are brought into it.
constexpr quint8 speedCode(int steps, int step)
{
    step = step < 0 ? 0 : step > maxStep(steps) ? maxStep(steps) : step;
    if (step == 0)
        return 0;
    if (steps == 14 || steps == 128)
        return static_cast<quint8>(step + 1);
    const int v = step + 3;
    return static_cast<quint8>((v >> 1) | ((v & 1) << 4));
}
// The reverse: the step that a speed code (bits 0..6) stands for. Stop and the
// emergency-stop code give 0; a code above the mode's top step gives the top step.
constexpr int stepOfSpeedCode(int steps, int code)
{
    if (steps == 14 || steps == 128) {
        const int c = code & (steps == 14 ? 0x0F : 0x7F);
        return c <= 1 ? 0 : c - 1;
    }
    const int v = ((code & 0x0F) << 1) | ((code >> 4) & 1);
    return v < 4 ? 0 : v - 3 > maxStep(steps) ? maxStep(steps) : v - 3;
}
// The decoder's emergency stop: code 1 in every mode (in 27 and 28 steps v = 2),
// as the station reports it back.
inline constexpr quint8 kEmergencyStopCode = 0x01;

// Where function F<k> (0..28) sits in the four function bytes that the group
// messages and the locomotive replies carry: F0 in bit 4 and F1..F4 in bits 0..3
// of the first, F5..F12, F13..F20 and F21..F28 in bits 0..7 of the others.
inline constexpr int kFunctionCount = 29;
struct FunctionBit
{
    int byte;
    quint8 mask;
};
constexpr std::optional<FunctionBit> functionBit(int k)
{
    if (k < 0 || k >= kFunctionCount)
        return std::nullopt;
    if (k == 0)
        return FunctionBit{0, 0x10};
    if (k <= 4)
        return FunctionBit{0, static_cast<quint8>(1 << (k - 1))};
    if (k <= 12)
        return FunctionBit{1, static_cast<quint8>(1 << (k - 5))};
    if (k <= 20)
        return FunctionBit{2, static_cast<quint8>(1 << (k - 13))};
    return FunctionBit{3, static_cast<quint8>(1 << (k - 21))};
}

// --- Service track -----------------------------------------------------------------------
// Reads (22 ..) and writes (23 ..) by mode; forwarding one switches the server into
// programming mode. Register mode carries a register 1..8; the one-byte CV forms
// reach CV 256 (sent as 0); direct mode adds the upper two bits of a 10-bit CV
// number to its second byte (22 18..1B, 23 1C..1F; CV 1024 travels as 0).
inline constexpr Hex kServiceReadRegister{"2211"};  // + register
inline constexpr Hex kServiceReadPaged{"2214"};     // + CV byte
inline constexpr Hex kServiceReadCvByte{"2215"};    // + CV byte
inline constexpr Hex kServiceReadDirect{"2218"};    // 22 18+hi, CV byte
inline constexpr Hex kServiceWriteRegister{"2312"}; // + register + value
inline constexpr Hex kServiceWriteCvByte{"2316"};   // + CV byte + value
inline constexpr Hex kServiceWritePaged{"2317"};    // + CV byte + value
inline constexpr Hex kServiceWriteDirect{"231C"};   // 23 1C+hi, CV byte, value
inline constexpr int kDirectModeVariants = 4;       // hi = 0..3

// A service-track request family: `head`, and for direct mode the heads whose
// second byte counts up from it.
struct ServiceFamily
{
    Hex head;
    int variants = 1;
    bool write = false;
    bool registerMode = false;
};
inline constexpr std::array kServiceTrackRequests = {
    ServiceFamily{kServiceReadRegister, 1, false, true},
    ServiceFamily{kServiceReadPaged},
    ServiceFamily{kServiceReadCvByte},
    ServiceFamily{kServiceReadDirect, kDirectModeVariants},
    ServiceFamily{kServiceWriteRegister, 1, true, true},
    ServiceFamily{kServiceWriteCvByte, 1, true},
    ServiceFamily{kServiceWritePaged, 1, true},
    ServiceFamily{kServiceWriteDirect, kDirectModeVariants, true},
};

// The family that `message` belongs to; nullptr for any other message.
inline const ServiceFamily *serviceFamily(const QByteArray &message)
{
    if (message.size() < 2)
        return nullptr;
    for (const ServiceFamily &family : kServiceTrackRequests) {
        const int offset = static_cast<quint8>(message[1]) - family.head[1];
        if (static_cast<quint8>(message[0]) == family.head[0] && offset >= 0 &&
            offset < family.variants)
            return &family;
    }
    return nullptr;
}

// The result of the last service-track operation: 63 10 (register mode) or
// 63 14..17 (CV, 14 + upper two bits of the CV number), + CV byte + value;
// 61 12 or 61 13 when it failed.
inline constexpr Hex kResultRequest{"211031"};
inline constexpr Hex kResultRegister{"6310"};
inline constexpr Hex kResultCv{"6314"};        // 63 14+hi
inline constexpr Hex kResultFailed{"6112"};    // the station could not carry it out
inline constexpr Hex kResultNoDecoder{"6113"}; // no decoder answered

// --- Programming on the main (+ address bytes + instruction bytes) --------------------------
// Instruction: the upper two bits of the index CV - 1 added to the first byte, then
// its lower eight bits.
inline constexpr Hex kPomWrite{"E630"};  // + instruction + value (or bit byte)
inline constexpr Hex kPomVerify{"E530"}; // + instruction
inline constexpr quint8 kPomWriteByte = 0xEC;
inline constexpr quint8 kPomWriteBit = 0xE8; // value: kPomBit + 8 x bit value + bit number
inline constexpr quint8 kPomVerifyByte = 0xE4;
inline constexpr quint8 kPomBit = 0xF0; // 1111 D BBB: write bit BBB as D

// --- The contract as one table ------------------------------------------------------------
// Each request with the reply that its callers rely on (no reply: nothing is awaited).
struct Row
{
    Hex request;
    const Hex *reply;
    const char *meaning;
};

inline constexpr std::array kTable = {
    Row{kProbe, &kProbeReply, "interface search"},
    Row{kResume, &kAck, "resume normal operation"},
    Row{kStatusRequest, &kStatusReply, "command-station status"},
    Row{kResultRequest, &kResultCv, "service-track result (after a direct read of CV 1)"},
    Row{kServiceReadRegister, &kAck, "service-track read, register mode"},
    Row{kServiceReadPaged, &kAck, "service-track read, one-byte CV form"},
    Row{kServiceReadCvByte, &kAck, "service-track read, one-byte CV form"},
    Row{kServiceReadDirect, &kAck, "service-track read, direct mode"},
    Row{kServiceWriteRegister, &kAck, "service-track write, register mode"},
    Row{kServiceWriteCvByte, &kAck, "service-track write, one-byte CV form"},
    Row{kServiceWritePaged, &kAck, "service-track write, one-byte CV form"},
    Row{kServiceWriteDirect, &kAck, "service-track write, direct mode"},
    Row{kLocoInfoRequest, &kLocoInfoReply, "locomotive information"},
    Row{kFunctionStatesRequest, &kFunctionStatesReply, "functions F13-F28"},
    Row{kTipsLowRequest, &kTipsLowReply, "momentary marks F0-F12"},
    Row{kTipsHighRequest, &kTipsHighReply, "momentary marks F13-F28"},
    Row{kSpeedRequests[0], &kAck, "speed, 14 steps"},
    Row{kSpeedRequests[1], &kAck, "speed, 27 steps"},
    Row{kSpeedRequests[2], &kAck, "speed, 28 steps"},
    Row{kSpeedRequests[3], &kAck, "speed, 128 steps"},
    Row{kPomWrite, &kAck, "programming on the main, write"},
    Row{kPomVerify, &kAck, "programming on the main, verify"},
    Row{kFunctionGroups[0], nullptr, "functions F0-F4"},
    Row{kFunctionGroups[1], nullptr, "functions F5-F8"},
    Row{kFunctionGroups[2], nullptr, "functions F9-F12"},
    Row{kFunctionGroups[3], nullptr, "functions F13-F20"},
    Row{kFunctionGroups[4], nullptr, "functions F21-F28"},
    Row{kStopAll, nullptr, "stop all"},
    Row{kStationVersionRequest, &kStationVersionReply, "command-station version and type"},
    Row{kInterfaceVersionRequest, &kInterfaceVersionReply, "interface version and code number"},
    Row{kBusIdRead, &kBusId, "read the interface's bus ID"},
};

// The interface's update loader.
inline constexpr char kLoaderWakeByte = static_cast<char>(0xC8);
inline constexpr int kLoaderWakeCount = 200;
inline constexpr char kLoaderReady = '>';
inline constexpr char kXon = 0x11;
inline constexpr char kXoff = 0x13;
inline constexpr char kLoaderOk[] = "$OK";
inline constexpr char kLoaderFailed[] = "$NO";

} // namespace zt::iface
