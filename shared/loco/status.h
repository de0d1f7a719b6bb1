// What a client asks the command station about a locomotive, how it reads the
// replies, and the broadcast that tells it another device took its locomotive.
// Replies are text lines without CR LF; character positions below count from 1.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace zt {
class TCP_Client;
}

namespace zt::loco {

// Asks the command station for its status: the status byte of the reply (its
// emergency-stop and power-off bits), nullopt without a readable answer.
QCoro::Task<std::optional<int>> readStationStatus(TCP_Client &client, int answerSeconds);

// The requests below and their replies are those of interfacetable.h.
QString locoInfoLine(int address);       // E3 00 address
QString functionStatesLine(int address); // E3 09 address: F13..F28
QString tipsLowLine(int address);        // E3 07 address
QString tipsHighLine(int address);       // E3 08 address
// E3 00 00 M: a multi-unit's speed, its address always in the short form.
QString multiUnitInfoLine(int multiUnit);

// The two-digit hex field at characters `from`, `from` + 1; nullopt when the line
// is too short or the digits are not hex.
std::optional<int> hexField(const QString &line, int from);

// The reply to E3 00: its first two characters are E4 (a locomotive), E5 (one in
// a multi-unit), E6 (one of a double header) or E2 (the address is a multi-unit).
bool isLocoInfoReply(const QString &line);
// The reply to E3 09: characters 3-4 are "52".
bool isFunctionStatesReply(const QString &line);

struct LocoInfo
{
    enum Kind { Locomotive, MultiUnitMember, DoubleHeader, MultiUnit };
    Kind kind = Locomotive;
    int steps = 28;
    int speedByte = 0;
    // F0..F4 and F5..F12 states; only E4, E5 and E6 carry them.
    int funcF0F4 = 0;
    int funcF5F12 = 0;
    int multiUnit = -1; // E5: the multi-unit's address
    int partner = -1;   // E6: the other locomotive of the double header
};
// nullopt for a line that is not such a reply or lacks one of its fields.
std::optional<LocoInfo> decodeLocoInfo(const QString &line);

// What the unit label shows for a reply: "MTR 5", "DTR + 1234", "MTR Main", or
// nothing for a locomotive of its own.
QString unitLabel(const LocoInfo &info);

// A locomotive address from its two bus bytes: the low byte when the high one is
// 00, else (high - C0) * 256 + low.
int busAddress(int high, int low);

// The address of an E3 40 broadcast (locomotive taken over), nullopt for any
// other line.
std::optional<int> takenOverAddress(const QString &line);

} // namespace zt::loco
