#include "shared/codec.h"

#include "shared/interfacetable.h"

namespace zt {

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

QString hexByte(int value)
{
    return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

QString calcXor(const QString &line)
{
    unsigned acc = 0;
    for (qsizetype i = 0; i < line.size(); i += 2) {
        bool ok = false;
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
    const unsigned word = (0xC000u + static_cast<unsigned>(address)) & 0xFFFFu;
    return hexByte(static_cast<int>(word >> 8)) + hexByte(static_cast<int>(word));
}

QString toHex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

std::optional<QByteArray> fromHex(const QString &hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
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
    return QByteArray::fromHex(withCheck(toHex(body)).toLatin1());
}

std::optional<QByteArray> parseClientLine(const QByteArray &line)
{
    QByteArray digits;
    for (char c : line)
        if (isHexDigit(c))
            digits.append(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
    if (digits.size() < 2 * kMinLineBytes || digits.size() > 2 * kMaxLineBytes || digits.size() % 2)
        return std::nullopt;
    QByteArray message = QByteArray::fromHex(digits);
    if (!isWholeMessage(message))
        return std::nullopt;
    return message;
}

bool isWholeMessage(const QByteArray &message)
{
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
    buffer.remove(0, end + 2);
    return line;
}

std::optional<QString> evalBroadcasts(QString &broadcastBuffer, int &trackStatus)
{
    auto line = takeLine(broadcastBuffer);
    if (!line)
        return std::nullopt;
    *line = line->toUpper();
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
