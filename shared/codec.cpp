/*
 * Converts between bus messages and the hex text lines that carry them. The encoders add check
 * bytes, address bytes and CR LF, and parseClientLine() checks a client's digits against the
 * message's own header length and XOR. takeLine() and evalBroadcasts() consume a receive buffer
 * one line at a time.
 */
#include "shared/codec.h"

#include "shared/interfacetable.h"

#include <algorithm>

namespace zt {

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hex digit, -1 for anything else.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QString hexByte(int value)
{
    // Masking first keeps any value to two digits: -1 gives "FF", and 0x1A5 gives "A5".
    return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

QString calcXor(const QString &line)
{
    unsigned acc = 0;
    for (qsizetype i = 0; i < line.size(); i += 2) {
        bool ok = false;
        // A pair that does not parse is skipped, not treated as an error; "2181" gives 0x21 ^ 0x81
        // = 0xA0, which is "A0".
        const unsigned v = line.mid(i, 2).toUInt(&ok, 16);
        if (ok)
            acc ^= v;
    }
    return hexByte(static_cast<int>(acc));
}

QString calcAdresse(int address)
{
    if (address < 100)
        return QStringLiteral("00") + hexByte(address);
    // Address 100 gives 0xC064, so "C0" and "64"; the mask keeps the word to 16 bits.
    const unsigned word = (0xC000u + static_cast<unsigned>(address)) & 0xFFFFu;
    return hexByte(static_cast<int>(word >> 8)) + hexByte(static_cast<int>(word));
}

QString toHex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QByteArray hexLine(const QByteArray &message)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    constexpr qsizetype kEnd = sizeof kLineEnd - 1;
    // Sized exactly, with two digits per byte plus the line end without its terminating zero, so
    // every character is written below; bytes 21 81 give "2181" and CR LF.
    QByteArray line(2 * message.size() + kEnd, Qt::Uninitialized);
    char *out = line.data();
    for (const char c : message) {
        *out++ = kDigits[static_cast<quint8>(c) >> 4];
        *out++ = kDigits[static_cast<quint8>(c) & 0x0F];
    }
    std::copy_n(kLineEnd, kEnd, out);
    return line;
}

std::optional<QByteArray> fromHex(const QString &hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    // Checked first because QByteArray::fromHex skips invalid characters instead of failing; codes
    // above 127 are refused before the narrowing cast.
    for (QChar c : hex)
        if (c.unicode() > 127 || !isHexDigit(static_cast<char>(c.unicode())))
            return std::nullopt;
    return QByteArray::fromHex(hex.toLatin1());
}

QString withCheck(const QString &hexWithoutCheck)
{
    return hexWithoutCheck.toUpper() + calcXor(hexWithoutCheck);
}

QByteArray requestLine(const QString &hexWithoutCheck)
{
    return withCheck(hexWithoutCheck).toLatin1() + kLineEnd;
}

QByteArray withCheckByte(const QByteArray &body)
{
    // Goes through hex text so that calcXor makes the check byte: 21 81 becomes 21 81 A0.
    return QByteArray::fromHex(withCheck(toHex(body)).toLatin1());
}

std::optional<QByteArray> parseClientLine(const QByteArray &line)
{
    // The hex digits, whatever stands between them (a client's spaces), decoded as
    // they come: no more than kMaxLineBytes bytes are ever kept.
    char bytes[kMaxLineBytes];
    qsizetype digits = 0;
    for (const char c : line) {
        const int value = hexValue(c);
        if (value < 0)
            continue;
        // Checked before storing, so a 17th digit is refused without writing past the eight-byte
        // buffer.
        if (digits >= 2 * kMaxLineBytes)
            return std::nullopt;
        char &byte = bytes[digits / 2];
        // An even digit starts a byte, and an odd one shifts it up a nibble and adds itself: "2"
        // then "1" gives 0x21.
        byte = static_cast<char>(digits % 2 ? (byte << 4) | value : value);
        ++digits;
    }
    if (digits < 2 * kMinLineBytes || digits % 2)
        return std::nullopt;
    QByteArray message(bytes, digits / 2);
    if (!isWholeMessage(message))
        return std::nullopt;
    return message;
}

bool isWholeMessage(const QByteArray &message)
{
    // Header 0x21 announces (0x21 & 0x0F) + 2 = 3 bytes, and 21 81 A0 XORs to 0, so those three
    // bytes are whole.
    if (message.isEmpty() || message.size() != messageLength(static_cast<quint8>(message[0])))
        return false;
    quint8 acc = 0;
    for (char c : message)
        acc ^= static_cast<quint8>(c);
    return acc == 0;
}

std::optional<QString> takeLine(QString &buffer)
{
    const qsizetype end = buffer.indexOf(QLatin1String(kLineEnd));
    if (end < 0)
        return std::nullopt;
    QString line = buffer.left(end);
    // The 2 removes the CR LF together with the line.
    buffer.remove(0, end + 2);
    return line;
}

std::optional<QString> evalBroadcasts(QString &broadcastBuffer, int &trackStatus)
{
    auto line = takeLine(broadcastBuffer);
    if (!line)
        return std::nullopt;
    *line = line->toUpper();
    // Any other line leaves trackStatus as it was.
    if (*line == iface::kEmergencyStopBroadcast.text())
        trackStatus = TrackEmergencyStop;
    else if (*line == iface::kPowerOffBroadcast.text())
        trackStatus = TrackPowerOff;
    else if (*line == iface::kNormalOperationBroadcast.text())
        trackStatus = TrackNormal;
    return line;
}

bool isServiceTrackRequest(const QByteArray &message)
{
    return iface::serviceFamily(message) != nullptr;
}

bool isResumeRequest(const QByteArray &message)
{
    return message.startsWith(iface::kResume.bytes());
}

} // namespace zt
