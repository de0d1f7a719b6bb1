#include "codec.h"

namespace zt {

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

QString hex2(unsigned value) { return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper(); }

} // namespace

QString calcXor(const QString &line)
{
    unsigned acc = 0;
    for (qsizetype i = 0; i < line.size(); i += 2) {
        bool ok = false;
        const unsigned v = line.mid(i, 2).toUInt(&ok, 16);
        if (ok)
            acc ^= v;
    }
    return hex2(acc);
}

QString calcAdresse(int address)
{
    if (address < 100)
        return QStringLiteral("00") + hex2(static_cast<unsigned>(address));
    const unsigned word = (0xC000u + static_cast<unsigned>(address)) & 0xFFFFu;
    return QStringLiteral("%1").arg(word, 4, 16, QLatin1Char('0')).toUpper();
}

QString toHex(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex().toUpper()); }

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

std::optional<QByteArray> parseClientLine(const QByteArray &line)
{
    QByteArray digits;
    for (char c : line)
        if (isHexDigit(c))
            digits.append(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
    if (digits.size() < 2 * kMinLineBytes || digits.size() > 2 * kMaxLineBytes || digits.size() % 2)
        return std::nullopt;
    return QByteArray::fromHex(digits);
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
    if (*line == QLatin1String(kEmergencyStopLine))
        trackStatus = TrackEmergencyStop;
    else if (*line == QLatin1String(kPowerOffLine))
        trackStatus = TrackPowerOff;
    else if (*line == QLatin1String(kNormalOperationLine))
        trackStatus = TrackNormal;
    return line;
}

bool isServiceTrackRequest(const QByteArray &message)
{
    if (message.size() < 2)
        return false;
    const auto first = static_cast<quint8>(message[0]);
    const auto second = static_cast<quint8>(message[1]);
    if (first == 0x22)
        return second == 0x11 || second == 0x14 || second == 0x15 || (second >= 0x18 && second <= 0x1B);
    if (first == 0x23)
        return second == 0x12 || second == 0x16 || second == 0x17 || (second >= 0x1C && second <= 0x1F);
    return false;
}

bool isResumeRequest(const QByteArray &message)
{
    return message.startsWith(QByteArray::fromHex(kResumeLine));
}

} // namespace zt
