/*
 * Builds the request messages for a locomotive's state and decodes the station's replies. Each
 * request is a hex head plus calcAdresse's address bytes, sealed by withCheck. Replies are read as
 * two-character hex fields numbered from 1. decodeLocoInfo reads identification and speed for
 * every reply kind and stops there for an E2 multi-unit reply; otherwise it takes the function
 * bytes and the tail that E5 and E6 replies add.
 */
#include "status.h"

#include "codec.h"
#include "speed.h"

namespace zt::tramix {

namespace {

QString request(const char *head, int address)
{
    return withCheck(QLatin1String(head) + calcAdresse(address));
}

} // namespace

QString locoInfoLine(int address) { return request("E300", address); }
QString functionStatesLine(int address) { return request("E309", address); }
QString tipsLowLine(int address) { return request("E307", address); }
QString tipsHighLine(int address) { return request("E308", address); }

QString multiUnitInfoLine(int multiUnit)
{
    // The multi-unit number takes the place of the address bytes, as 00 and one hex byte.
    return withCheck(QStringLiteral("E30000%1").arg(multiUnit & 0xFF, 2, 16, QLatin1Char('0')).toUpper());
}

std::optional<int> hexField(const QString &line, int from)
{
    // Field 3 is characters 3 and 4; a line too short to hold both characters of the field gives
    // no value.
    if (from < 1 || line.size() < from + 1)
        return std::nullopt;
    bool ok = false;
    const int value = line.mid(from - 1, 2).toInt(&ok, 16);
    return ok ? std::optional<int>(value) : std::nullopt;
}

bool isLocoInfoReply(const QString &line)
{
    const QString head = line.left(2).toUpper();
    return head == QLatin1String("E4") || head == QLatin1String("E5") || head == QLatin1String("E6")
           || head == QLatin1String("E2");
}

bool isFunctionStatesReply(const QString &line) { return line.mid(2, 2) == QLatin1String("52"); }

std::optional<LocoInfo> decodeLocoInfo(const QString &line)
{
    if (!isLocoInfoReply(line))
        return std::nullopt;
    const QString head = line.left(2).toUpper();
    const auto identification = hexField(line, 3);
    const auto speed = hexField(line, 5);
    if (!identification || !speed)
        return std::nullopt;

    LocoInfo info;
    info.steps = stepsFromIdentification(*identification);
    info.speedByte = *speed;
    // For E2 the function fields are not read.
    if (head == QLatin1String("E2")) {
        info.kind = LocoInfo::MultiUnit;
        return info;
    }
    const auto f0f4 = hexField(line, 7);
    const auto f5f12 = hexField(line, 9);
    if (!f0f4 || !f5f12)
        return std::nullopt;
    info.funcF0F4 = *f0f4;
    info.funcF5F12 = *f5f12;
    if (head == QLatin1String("E5")) {
        const auto unit = hexField(line, 11);
        if (!unit)
            return std::nullopt;
        info.kind = LocoInfo::MultiUnitMember;
        info.multiUnit = *unit;
    } else if (head == QLatin1String("E6")) {
        const auto high = hexField(line, 11);
        const auto low = hexField(line, 13);
        if (!high || !low)
            return std::nullopt;
        info.kind = LocoInfo::DoubleHeader;
        info.partner = busAddress(*high, *low);
    }
    return info;
}

QString unitLabel(const LocoInfo &info)
{
    switch (info.kind) {
    case LocoInfo::MultiUnitMember:
        return QStringLiteral("MTR %1").arg(info.multiUnit);
    case LocoInfo::DoubleHeader:
        // Partner 3 gives "DTR + 0003".
        return QLatin1String("DTR + ") + (QLatin1String("0000") + QString::number(info.partner)).right(4);
    case LocoInfo::MultiUnit:
        return QStringLiteral("MTR Main");
    case LocoInfo::Locomotive:
        break;
    }
    return {};
}

// High 0 means low alone is the address; otherwise high is offset by 0xC0: 0xC4 and 0x57 give 4 *
// 256 + 87 = 1111.
int busAddress(int high, int low) { return high == 0 ? low : (high - 0xC0) * 256 + low; }

std::optional<int> takenOverAddress(const QString &line)
{
    // The prefix is matched ignoring case, and the address bytes follow in fields 5 and 7.
    if (!line.startsWith(QLatin1String(kTakenOverPrefix), Qt::CaseInsensitive))
        return std::nullopt;
    const auto high = hexField(line, 5);
    const auto low = hexField(line, 7);
    if (!high || !low)
        return std::nullopt;
    return busAddress(*high, *low);
}

} // namespace zt::tramix
