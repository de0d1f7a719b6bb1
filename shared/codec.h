// Bus messages and the hexadecimal text lines that carry them between the
// clients and the server.
#pragma once

#include "shared/interfacetable.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace zt {

// Track state as the power broadcasts report it.
enum TrackStatus : int { TrackNormal = 0, TrackEmergencyStop = 1, TrackPowerOff = 2 };

// The server's TCP ports: request lines and their answers, and broadcasts.
inline constexpr quint16 kCommandPort = 5550;
inline constexpr quint16 kBroadcastPort = 5551;

// Ends every message line. The messages themselves are in interfacetable.h.
inline constexpr char kLineEnd[] = "\r\n";
// Not a message: the keep-alive each client sends on both connections.
inline constexpr char kKeepAlive[] = " ";
// Sent instead of a connection when the server cannot take a client (no line end).
inline constexpr char kRefusalText[] = "Sorry, I could not accept your connection request";

// Smallest and largest message the server accepts from a client, in bytes.
inline constexpr int kMinLineBytes = 2;
inline constexpr int kMaxLineBytes = 8;

// Check byte of a line without one: XOR of its digit pairs, two upper-case hex digits.
// An odd trailing digit is read as a one-digit number.
QString calcXor(const QString &line);

// Locomotive address as the two address bytes of a bus message: "00" + short
// address below 100, else 0xC000 + address (defined up to 16383).
QString calcAdresse(int address);

// One byte (the low eight bits of `value`) as two upper-case hex digits.
QString hexByte(int value);

// Bytes as upper-case hex digit pairs, no separators.
QString toHex(const QByteArray &bytes);
// The same as one line of text, ending with kLineEnd: what the server sends a
// client for a message. Made in one piece, as the server does it for every answer.
QByteArray hexLine(const QByteArray &message);
// Hex digit pairs back to bytes; nullopt when the text is not an even number of hex digits.
std::optional<QByteArray> fromHex(const QString &hex);

// A request line ready to send: the given hex text, its check byte, CR LF.
QString withCheck(const QString &hexWithoutCheck);
QByteArray requestLine(const QString &hexWithoutCheck);
// Header and data bytes followed by their check byte.
QByteArray withCheckByte(const QByteArray &body);

// The server's reading of a client line: keep the hex digits (upper-cased),
// accept 4..16 digits of even count that make exactly one whole message
// (isWholeMessage). nullopt means "answer 6180E1".
std::optional<QByteArray> parseClientLine(const QByteArray &line);

// True when the bytes are exactly one bus message: as many bytes as the header
// announces ((header & 0x0F) + 2) and all of them XOR to 0. The interface takes a
// frame's length from its header alone, so anything else would end inside the
// message or run on into the next client's request.
bool isWholeMessage(const QByteArray &message);

// Takes the first complete line (up to CR LF) out of a receive buffer.
// A line without its CR LF stays in the buffer.
std::optional<QString> takeLine(QString &buffer);

// Consumes at most one line of the broadcast buffer and updates the track status
// from the three power broadcasts. Returns the line it consumed (upper case).
std::optional<QString> evalBroadcasts(QString &broadcastBuffer, int &trackStatus);

// True for the service-track reads and writes that switch the server into
// programming mode (22 11/14/15/18..1B, 23 12/16/17/1C..1F).
bool isServiceTrackRequest(const QByteArray &message);
// True when the message starts with 21 81 A0 (resume normal operation).
bool isResumeRequest(const QByteArray &message);

// Length of a bus message from its header: (header & 0x0F) + 2.
inline int messageLength(quint8 header)
{
    return (header & 0x0F) + 2;
}

} // namespace zt
