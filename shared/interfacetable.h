// What the suite sends to the ZT-USB interface, the command station behind it and
// the interface's update loader, and what it relies on getting back. The server,
// the clients, the simulator and the tests all take their bytes from here.
#pragma once

#include <QByteArray>

#include <array>

namespace zt::iface {

inline QByteArray bytes(const char *hex) { return QByteArray::fromHex(hex); }

// Serial frame markers: FF FE + message (request and answer), FF FD + message (broadcast).
inline const QByteArray kRequestMarker = bytes("FFFE");
inline const QByteArray kBroadcastMarker = bytes("FFFD");
// Frame length, markers included: (header & 0x0F) + 4.
inline int frameLength(quint8 header) { return (header & 0x0F) + 4; }
// The longest frame there can be: 15 data bytes.
inline constexpr int kMaxFrameLength = 19;

inline const QByteArray kProbe = bytes("F20203F3");
inline const QByteArray kProbeReply = bytes("6182E3");
inline const QByteArray kAck = bytes("010405");
inline const QByteArray kNoAnswer = bytes("010100");

inline const QByteArray kResume = bytes("2181A0");
inline const QByteArray kStatusRequest = bytes("212405");     // -> 62 22 status
inline const QByteArray kResultRequest = bytes("211031");     // -> 63 10 / 63 14..17, 61 12 / 61 13
inline const QByteArray kStationVersionRequest = bytes("212100"); // -> 63 21 version type
inline const QByteArray kInterfaceVersionRequest = bytes("F0F0");  // -> 02 version code
inline const QByteArray kBusIdRead = bytes("F201FF");         // -> F2 01 ID
inline const QByteArray kStopAll = bytes("8080");

// Status bits in the 62 22 reply.
inline constexpr quint8 kStatusPowerOff = 0x01;
inline constexpr quint8 kStatusEmergencyStop = 0x02;

// Broadcasts the suite relies on.
inline const QByteArray kEmergencyStopBroadcast = bytes("810081");
inline const QByteArray kPowerOffBroadcast = bytes("610061");
inline const QByteArray kNormalOperationBroadcast = bytes("610160");
inline const QByteArray kTakenOverPrefix = bytes("E340"); // + address bytes + check

// The interface's update loader.
inline constexpr char kLoaderWakeByte = static_cast<char>(0xC8);
inline constexpr int kLoaderWakeCount = 200;
inline constexpr char kLoaderReady = '>';
inline constexpr char kXon = 0x11;
inline constexpr char kXoff = 0x13;
inline constexpr char kLoaderOk[] = "$OK";
inline constexpr char kLoaderFailed[] = "$NO";

// The contract as one table: request (prefix, hex) -> reply relied on (prefix, hex;
// empty: nothing awaited).
struct Row
{
    const char *request;
    const char *reply;
    const char *meaning;
};

inline constexpr std::array kTable = {
    Row{"F20203F3", "6182E3", "probe"},
    Row{"2181A0", "010405", "resume normal operation"},
    Row{"212405", "6222", "command-station status"},
    Row{"211031", "63", "service-track result (63 10, 63 14..17; 61 12 / 61 13 on failure)"},
    Row{"2218", "010405", "service-track direct read, then programming mode"},
    Row{"231C", "010405", "service-track direct write, then programming mode"},
    Row{"E300", "E", "locomotive information (E4/E5/E6/E2)"},
    Row{"E309", "E352", "functions F13-F28"},
    Row{"E307", "E350", "momentary marks F0-F12"},
    Row{"E308", "E451", "momentary marks F13-F28"},
    Row{"E410", "010405", "speed, 14 steps"},
    Row{"E411", "010405", "speed, 27 steps"},
    Row{"E412", "010405", "speed, 28 steps"},
    Row{"E413", "010405", "speed, 128 steps"},
    Row{"E630", "010405", "programming on the main"},
    Row{"E530", "010405", "programming on the main, verify"},
    Row{"E420", "", "functions F0-F4"},
    Row{"8080", "", "stop all"},
    Row{"212100", "6321", "command-station version and type"},
    Row{"F0F0", "02", "interface version and code number"},
    Row{"F201FF", "F201", "read the interface's bus ID"},
};

} // namespace zt::iface
