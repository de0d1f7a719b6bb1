/*
 * Builds the request lines for station status, locomotive info, function states and momentary
 * marks, and decodes the replies from hex text. Fields are read by hexField at 1-based character
 * positions, two hex digits each. decodeLocoInfo picks the reply kind from the first two
 * characters and reads only the further fields that kind carries. Addresses travel as a high and a
 * low byte, which busAddress turns back into a number.
 */
#include "shared/loco/status.h"

#include "shared/codec.h"
#include "shared/interfacetable.h"
#include "shared/loco/speed.h"
#include "shared/tcpclient.h"

namespace zt::loco {

namespace {

QString request(const iface::Hex &head, int address)
{
    return withCheck(head.text() + calcAdresse(address));
}

} // namespace

QCoro::Task<std::optional<int>> readStationStatus(TCP_Client &client, int answerSeconds)
{
    // The status byte is read at characters 5..6 of the reply; a missing reply or a non-hex field
    // gives nullopt.
    const auto reply = co_await client.request(iface::kStatusRequest.text(),
                                               iface::kStatusReply.text(), answerSeconds);
    co_return reply ? hexField(*reply, 5) : std::nullopt;
}

QString locoInfoLine(int address)
{
    return request(iface::kLocoInfoRequest, address);
}
QString functionStatesLine(int address)
{
    return request(iface::kFunctionStatesRequest, address);
}
QString tipsLowLine(int address)
{
    return request(iface::kTipsLowRequest, address);
}
QString tipsHighLine(int address)
{
    return request(iface::kTipsHighRequest, address);
}

QString multiUnitInfoLine(int multiUnit)
{
    // A multi-unit is requested with high byte 00 and its number as the low byte.
    return withCheck(iface::kLocoInfoRequest.text() + hexByte(0) + hexByte(multiUnit));
}

std::optional<int> hexField(const QString &line, int from)
{
    // Two characters must exist from the 1-based position: from 3 reads characters 3..4. Non-hex
    // digits fail toInt and give nullopt.
    if (from < 1 || line.size() < from + 1)
        return std::nullopt;
    bool ok = false;
    const int value = line.mid(from - 1, 2).toInt(&ok, 16);
    return ok ? std::optional<int>(value) : std::nullopt;
}

bool isLocoInfoReply(const QString &line)
{
    const QString head = line.left(2).toUpper();
    return head == iface::kLocoInfoReply.text() || head == iface::kMultiUnitMemberReply.text() ||
           head == iface::kDoubleHeaderReply.text() || head == iface::kMultiUnitReply.text();
}

// Only the second byte counts: the reply's header is not compared.
bool isFunctionStatesReply(const QString &line)
{
    return line.mid(2, 2) == iface::kFunctionStatesReply.text().mid(2);
}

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
    // A multi-unit reply carries no function bytes, so it returns right after the speed.
    if (head == iface::kMultiUnitReply.text()) {
        info.kind = LocoInfo::MultiUnit;
        return info;
    }
    const auto f0f4 = hexField(line, 7);
    const auto f5f12 = hexField(line, 9);
    if (!f0f4 || !f5f12)
        return std::nullopt;
    info.funcF0F4 = *f0f4;
    info.funcF5F12 = *f5f12;
    if (head == iface::kMultiUnitMemberReply.text()) {
        // A member reply names its multi-unit at characters 11..12.
        const auto unit = hexField(line, 11);
        if (!unit)
            return std::nullopt;
        info.kind = LocoInfo::MultiUnitMember;
        info.multiUnit = *unit;
    } else if (head == iface::kDoubleHeaderReply.text()) {
        // A double-header reply carries the partner's address bytes at 11 and 13.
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
        // Pads to four digits, so partner 12 shows "DTR + 0012".
        return QLatin1String("DTR + ") +
               (QLatin1String("0000") + QString::number(info.partner)).right(4);
    case LocoInfo::MultiUnit:
        return QStringLiteral("MTR Main");
    case LocoInfo::Locomotive:
        break;
    }
    return {};
}

int busAddress(int high, int low)
{
    // High byte 0 is a short address; otherwise 0xC4, 0x57 gives 4 * 256 + 87 = 1111.
    return high == 0 ? low : (high - 0xC0) * 256 + low;
}

std::optional<int> takenOverAddress(const QString &line)
{
    // The prefix is compared case-insensitively; the address bytes follow at characters 5 and 7.
    if (!line.startsWith(iface::kTakenOverBroadcast.text(), Qt::CaseInsensitive))
        return std::nullopt;
    const auto high = hexField(line, 5);
    const auto low = hexField(line, 7);
    if (!high || !low)
        return std::nullopt;
    return busAddress(*high, *low);
}

} // namespace zt::loco
