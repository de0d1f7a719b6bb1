/*
 * Holds the simulator's model of the layout: decoders with factory CVs, locomotives and
 * multi-units kept in maps keyed by address, speed-byte decoding per step mode, and a text dump of
 * the whole state. World::locomotive() creates an entry on first use, so read-only lookups go
 * through findLocomotive() instead. Decoders are held by shared pointer, so when a locomotive is
 * put on the programming track both refer to one decoder object and CV changes through either are
 * seen by both. Function flags live in four bytes whose bit positions come from
 * iface::functionBit.
 */
#include "sim/world.h"

#include "shared/codec.h"

#include <QStringList>

#include <algorithm>

namespace zt::sim {

Decoder Decoder::forAddress(int address)
{
    Decoder d;
    // Addresses from 100 up are long; for those, and for addresses below 1, CV1 falls back to 3.
    // Example: forAddress(2500) gives CV1 3, CV17 0xC0|9 = 0xC9 and CV18 0xC4, since 2500 is
    // 0x9C4.
    const bool isLong = address >= 100;
    d.setCv(1, isLong || address < 1 ? 3 : static_cast<quint8>(address));
    d.setCv(2, 3);   // start voltage
    d.setCv(3, 6);   // acceleration
    d.setCv(4, 4);   // braking
    d.setCv(5, 255); // top speed
    d.setCv(6, 96);  // middle speed
    d.setCv(7, 32);  // software version
    d.setCv(8, 13);  // manufacturer 13: do-it-yourself decoders
    // A short address still gets a long address in CV17/18, fixed at 100 (0xC0, 0x64), with CV29
    // bit 5 clear so it stays unused.
    const int longAddress = isLong ? address : 100;
    d.setCv(17, static_cast<quint8>(0xC0 | (longAddress >> 8)));
    d.setCv(18, static_cast<quint8>(longAddress & 0xFF));
    // 28/128 steps, analogue operation allowed, bit 5 selects the long address.
    d.setCv(29, isLong ? 0x26 : 0x06);
    return d;
}

namespace {

// The five-bit value of a 27/28-step code with bit 4 moved back to the bottom.
int fineSteps(quint8 speedByte)
{
    // Example: 0x1F gives (0x0F << 1) | 1 = 31; 0x02 gives 4, the first running step.
    return ((speedByte & 0x0F) << 1) | ((speedByte >> 4) & 1);
}

} // namespace

// 14 and 128 steps share a rule: code 0 is stop, 1 is emergency stop, and code c above that is
// step c - 1. Every other step count is read as 27/28: fine values 0 to 3 are stop or emergency
// stop, and the rest count from 1, capped at maxStep(steps); 0x1F gives 31 - 3 = 28.
int stepOf(int steps, quint8 speedByte)
{
    if (steps == 14) {
        const int c = speedByte & 0x0F;
        return c <= 1 ? 0 : c - 1;
    }
    if (steps == 128) {
        const int c = speedByte & 0x7F;
        return c <= 1 ? 0 : c - 1;
    }
    const int v = fineSteps(speedByte);
    return v < 4 ? 0 : std::min(v - 3, maxStep(steps));
}

// Emergency stop is code 1 in the 14 and 128 step modes, and fine value 2 or 3 in the 27/28 modes.
bool isEmergencyStop(int steps, quint8 speedByte)
{
    if (steps == 14)
        return (speedByte & 0x0F) == 1;
    if (steps == 128)
        return (speedByte & 0x7F) == 1;
    const int v = fineSteps(speedByte);
    return v == 2 || v == 3;
}

// Any step count other than 14, 27 and 128, including 28, maps to 2.
quint8 modeBits(int steps)
{
    switch (steps) {
    case 14:
        return 0;
    case 27:
        return 1;
    case 128:
        return 4;
    default:
        return 2;
    }
}

namespace {

// A function number that functionBit has no place for reads as off.
bool testBit(const std::array<quint8, 4> &bytes, int f)
{
    const auto b = iface::functionBit(f);
    return b && (bytes[static_cast<size_t>(b->byte)] & b->mask);
}

// Such a number is ignored on write, leaving all four bytes unchanged.
void assignBit(std::array<quint8, 4> &bytes, int f, bool on)
{
    const auto b = iface::functionBit(f);
    if (!b)
        return;
    auto &byte = bytes[static_cast<size_t>(b->byte)];
    byte = on ? (byte | b->mask) : (byte & ~b->mask);
}

// Lists every function that is on, from F0 to kMaxFunction, as "F0 F3"; an empty set gives "none".
QString functionList(const std::array<quint8, 4> &bytes)
{
    QStringList on;
    for (int f = 0; f <= kMaxFunction; ++f)
        if (testBit(bytes, f))
            on << QStringLiteral("F%1").arg(f);
    return on.isEmpty() ? QStringLiteral("none") : on.join(QLatin1Char(' '));
}

// The high and low nibble as hex digits around a point: 0x36 gives "3.6", 0x1A gives "1.A".
QString versionText(quint8 version)
{
    return QStringLiteral("%1.%2").arg(version >> 4, 0, 16).arg(version & 0x0F, 0, 16).toUpper();
}

QString speedText(int steps, quint8 speedByte)
{
    const QString direction =
        (speedByte & kForward) ? QStringLiteral("forward") : QStringLiteral("reverse");
    const QString step =
        isEmergencyStop(steps, speedByte)
            ? QStringLiteral("emergency stop")
            : QStringLiteral("step %1/%2").arg(stepOf(steps, speedByte)).arg(maxStep(steps));
    return QStringLiteral("%1 steps, %2, %3 (speed byte %4)")
        .arg(steps)
        .arg(direction, step, hexByte(speedByte));
}

} // namespace

bool Locomotive::function(int f) const
{
    return testBit(functions, f);
}
void Locomotive::setFunction(int f, bool on)
{
    assignBit(functions, f, on);
}
bool Locomotive::isMomentary(int f) const
{
    return testBit(momentary, f);
}
void Locomotive::setMomentary(int f, bool on)
{
    assignBit(momentary, f, on);
}

// The step-mode bits with 0x08 added when another device has taken the locomotive over; 128 steps
// taken over gives 0x0C.
quint8 Locomotive::identification() const
{
    return static_cast<quint8>(modeBits(speedSteps) | (inUseElsewhere ? 0x08 : 0));
}

quint8 World::status() const
{
    return static_cast<quint8>((powerOff ? iface::kStatusPowerOff : 0) |
                               (emergencyStop ? iface::kStatusEmergencyStop : 0) |
                               (programmingMode ? iface::kStatusProgrammingMode : 0));
}

// An unknown address gets a new locomotive with default fields, so this lookup changes the map.
Locomotive &World::locomotive(int address)
{
    auto it = locomotives.find(address);
    if (it == locomotives.end()) {
        Locomotive loco;
        loco.address = address;
        it = locomotives.emplace(address, std::move(loco)).first;
    }
    return it->second;
}

const Locomotive *World::findLocomotive(int address) const
{
    const auto it = locomotives.find(address);
    return it == locomotives.end() ? nullptr : &it->second;
}

// The decoder is created lazily with the factory CVs for the locomotive's own address.
Decoder &World::decoderOf(Locomotive &loco)
{
    if (!loco.decoder)
        loco.decoder = std::make_shared<Decoder>(Decoder::forAddress(loco.address));
    return *loco.decoder;
}

// Only the speed bits change: the direction bit survives and the emergency-stop code replaces the
// speed. The world's own emergencyStop flag is left as it was.
void World::stopAllLocomotives()
{
    for (auto &[address, loco] : locomotives)
        loco.speedByte = static_cast<quint8>((loco.speedByte & kForward) | kEmergencyStopCode);
    for (auto &[address, unit] : multiUnits)
        unit.speedByte = static_cast<quint8>((unit.speedByte & kForward) | kEmergencyStopCode);
}

// Returns an empty string on success, otherwise the reason. Every check runs before anything is
// changed, so a refusal leaves the world as it was. Members that are not yet known are created as
// plain locomotives.
QString World::addMultiUnit(int address, const std::vector<int> &members)
{
    if (address < 1 || address > 99)
        return QStringLiteral("multi-unit address %1 is not between 1 and 99").arg(address);
    if (multiUnits.count(address) || locomotives.count(address))
        return QStringLiteral("address %1 is already in use").arg(address);
    if (members.empty())
        return QStringLiteral("multi-unit %1 has no members").arg(address);
    for (int m : members) {
        if (multiUnits.count(m))
            return QStringLiteral("%1 is a multi-unit, not a locomotive").arg(m);
        const Locomotive *loco = findLocomotive(m);
        if (loco && (loco->multiUnit >= 0 || loco->partner >= 0))
            return QStringLiteral("locomotive %1 is already in a multi-unit or double header")
                .arg(m);
        // The duplicate check is made for every member, so a member listed twice is reported at
        // its first appearance unless an earlier member fails first.
        if (std::count(members.begin(), members.end(), m) > 1)
            return QStringLiteral("locomotive %1 is listed twice").arg(m);
    }
    MultiUnit unit;
    unit.address = address;
    unit.members = members;
    for (int m : members)
        locomotive(m).multiUnit = address;
    multiUnits.emplace(address, std::move(unit));
    return {};
}

// The same pattern as addMultiUnit: checks both addresses first, then links each locomotive to the
// other, creating either one if needed.
QString World::coupleDoubleHeader(int first, int second)
{
    if (first == second)
        return QStringLiteral("a double header needs two locomotives, not %1 twice").arg(first);
    for (int a : {first, second}) {
        if (multiUnits.count(a))
            return QStringLiteral("%1 is a multi-unit, not a locomotive").arg(a);
        const Locomotive *loco = findLocomotive(a);
        if (loco && (loco->multiUnit >= 0 || loco->partner >= 0))
            return QStringLiteral("locomotive %1 is already in a multi-unit or double header")
                .arg(a);
    }
    locomotive(first).partner = second;
    locomotive(second).partner = first;
    return {};
}

void World::putOnProgrammingTrack(int address)
{
    // A negative address puts a loose factory decoder for address 3 on the track, tied to no
    // locomotive.
    if (address < 0) {
        putOnProgrammingTrack(std::make_shared<Decoder>(Decoder::forAddress(3)));
        return;
    }
    Locomotive &loco = locomotive(address);
    // Makes sure the locomotive has a decoder before the track shares it.
    decoderOf(loco);
    programmingTrack = loco.decoder;
    programmingTrackLoco = address;
}

void World::putOnProgrammingTrack(std::shared_ptr<Decoder> decoder)
{
    programmingTrack = std::move(decoder);
    // -1 marks a decoder that belongs to no locomotive; describe() relies on it.
    programmingTrackLoco = -1;
}

void World::clearProgrammingTrack()
{
    programmingTrack.reset();
    programmingTrackLoco = -1;
}

QString World::describe() const
{
    QStringList out;
    QStringList state;
    if (powerOff)
        state << QStringLiteral("power off");
    if (emergencyStop)
        state << QStringLiteral("emergency stop");
    if (state.isEmpty())
        state << QStringLiteral("normal operation");
    // A model name is added only when stationType indexes into kStationModels.
    const QString typeName =
        stationType < iface::kStationModels.size()
            ? QStringLiteral(" (%1)").arg(QLatin1String(iface::kStationModels[stationType]))
            : QString();
    out << QStringLiteral(
               "command station: type %1%2, version %3, status %4 (%5), programming mode %6")
               .arg(hexByte(stationType), typeName, versionText(stationVersion), hexByte(status()),
                    state.join(QStringLiteral(", ")),
                    programmingMode ? QStringLiteral("on") : QStringLiteral("off"));
    out << QStringLiteral("interface: version %1, code %2, bus ID %3")
               .arg(versionText(interfaceVersion), hexByte(interfaceCode))
               .arg(busId);

    QString track;
    if (!programmingTrack)
        track = QStringLiteral("empty");
    else if (programmingTrackLoco >= 0)
        track = QStringLiteral("decoder of locomotive %1").arg(programmingTrackLoco);
    else
        track = QStringLiteral("a decoder (CV1 %1, CV29 %2)")
                    .arg(programmingTrack->cv(1))
                    .arg(programmingTrack->cv(29));
    // A last service CV of 0 or below is not shown.
    if (lastService && lastService->cv > 0)
        track += QStringLiteral(", last CV %1").arg(lastService->cv);
    if (programmingSilent)
        track += QStringLiteral(", silent");
    out << QStringLiteral("programming track: %1").arg(track);

    out << QStringLiteral("locomotives:");
    for (const auto &[address, loco] : locomotives) {
        QString line =
            QStringLiteral("  %1: %2, functions %3")
                .arg(address)
                .arg(speedText(loco.speedSteps, loco.speedByte), functionList(loco.functions));
        // Momentary functions are listed only when at least one bit is set.
        if (loco.momentary != std::array<quint8, 4>{})
            line += QStringLiteral(", momentary %1").arg(functionList(loco.momentary));
        if (loco.multiUnit >= 0)
            line += QStringLiteral(", in multi-unit %1").arg(loco.multiUnit);
        if (loco.partner >= 0)
            line += QStringLiteral(", double header with %1").arg(loco.partner);
        if (loco.inUseElsewhere)
            line += QStringLiteral(", taken over by another device");
        out << line;
    }
    if (!multiUnits.empty()) {
        out << QStringLiteral("multi-units:");
        for (const auto &[address, unit] : multiUnits) {
            QStringList members;
            for (int m : unit.members)
                members << QString::number(m);
            out << QStringLiteral("  %1: %2, members %3")
                       .arg(address)
                       .arg(speedText(unit.speedSteps, unit.speedByte),
                            members.join(QLatin1Char(' ')));
        }
    }
    // Lines are joined with newlines, and the text always ends with one.
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// A high byte of 0 means a short address in the low byte; top bits 11 mean a 14-bit long address,
// the layout of CV17/18; any other high byte is refused. Example: 0xC9, 0xC4 gives 0x9C4 = 2500.
std::optional<int> decodeAddress(quint8 high, quint8 low)
{
    if (high == 0)
        return low;
    if ((high & 0xC0) == 0xC0)
        return ((high & 0x3F) << 8) | low;
    return std::nullopt;
}

QByteArray encodeAddress(int address)
{
    // The bytes are those of the hex text that calcAdresse gives for the address.
    return QByteArray::fromHex(calcAdresse(address).toLatin1());
}

} // namespace zt::sim
