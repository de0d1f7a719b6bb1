#include "sim/commandstation.h"

#include "shared/codec.h"

#include <array>

namespace zt::sim {

namespace {

quint8 at(const QByteArray &m, int i)
{
    return static_cast<quint8>(m[i]);
}

QByteArray bytes(std::initializer_list<quint8> values)
{
    QByteArray out;
    for (quint8 v : values)
        out.append(static_cast<char>(v));
    return out;
}

// 61 82 E3: the station does not know the request. The suite's probe is such a
// request on purpose, so its reply is this one too.
Outcome notUnderstood()
{
    return {iface::kProbeReply, {}, false};
}
Outcome accepted()
{
    return {iface::kAck, {}, false};
}
// Header and data bytes, completed with their check byte.
Outcome reply(const QByteArray &body)
{
    return {withCheckByte(body), {}, false};
}

// Where the bits of each function group message (in the order of
// iface::kFunctionGroups) go.
struct GroupSlot
{
    int byte;    // state byte of the locomotive
    quint8 mask; // bits of that byte the message sets
    int shift;   // from the message's bits to the state byte's
};

constexpr std::array<GroupSlot, iface::kFunctionGroups.size()> kGroupSlots = {{
    {0, 0x1F, 0}, // F0 in bit 4, F1..F4 in bits 0..3
    {1, 0x0F, 0}, // F5..F8
    {1, 0xF0, 4}, // F9..F12, sent in bits 0..3
    {2, 0xFF, 0}, // F13..F20
    {3, 0xFF, 0}, // F21..F28
}};

// The index of the first entry of `heads` that `message` matches, or -1.
template <std::size_t N>
int indexIn(const std::array<iface::Hex, N> &heads, const QByteArray &message)
{
    for (std::size_t i = 0; i < N; ++i)
        if (heads[i].matches(message))
            return static_cast<int>(i);
    return -1;
}

// CV number of a programming-track request. The direct-mode forms carry the upper two
// bits of a 10-bit number in the instruction byte (CV 1024 travels as 0); the older
// one-byte forms reach CV 256 (sent as 0). Registers 1..8 stand for CVs 1..4, 29, 6, 7, 8.
ServiceCv serviceCv(const iface::ServiceFamily &family, quint8 kind, quint8 cvByte)
{
    if (family.registerMode) {
        static const int kRegisterCv[] = {0, 1, 2, 3, 4, 29, 6, 7, 8};
        return {cvByte <= 8 ? kRegisterCv[cvByte] : 0, iface::kResultRegister[1], true};
    }
    if (family.variants == 1)
        return {cvByte == 0 ? 256 : cvByte, iface::kResultCv[1], false};
    const int high = kind - family.head[1];
    const int cv = high << 8 | cvByte;
    return {cv == 0 ? kCvCount : cv, static_cast<quint8>(iface::kResultCv[1] + high), false};
}

} // namespace

Outcome CommandStation::handle(const QByteArray &message)
{
    using namespace iface;
    if (message.size() < 2 || message.size() != messageLength(at(message, 0)))
        return notUnderstood();

    if (kStationVersionRequest.matches(message))
        return reply(kStationVersionReply + bytes({m_world.stationVersion, m_world.stationType}));
    if (kStatusRequest.matches(message))
        return reply(kStatusReply + bytes({m_world.status()}));
    if (kResultRequest.matches(message))
        return serviceResult();
    if (kResume.matches(message))
        return {kAck, {resume()}, false};
    if (kPowerOff.matches(message))
        return {kAck, {powerOff()}, false};
    if (kStopAll.matches(message))
        return {kAck, {emergencyStop()}, false};
    if (const ServiceFamily *family = serviceFamily(message)) {
        const ServiceCv target = serviceCv(*family, at(message, 1), at(message, 2));
        return family->write ? serviceWrite(target, at(message, 2), at(message, 3))
                             : serviceRead(target, at(message, 2));
    }
    if (kInterfaceVersionRequest.matches(message))
        return reply(kInterfaceVersionReply +
                     bytes({m_world.interfaceVersion, m_world.interfaceCode}));
    if (kBusId.matches(message))
        return setBusId(at(message, 2));
    if (kPomWrite.matches(message) || kPomVerify.matches(message))
        return programmingOnTheMain(message);

    // The rest carry a locomotive address in bytes 2 and 3.
    const std::array<Hex, 4> locoRequests = {kLocoInfoRequest, kTipsLowRequest, kTipsHighRequest,
                                             kFunctionStatesRequest};
    const int request = indexIn(locoRequests, message);
    const int speed = indexIn(kSpeedRequests, message);
    const int group = indexIn(kFunctionGroups, message);
    if (request < 0 && speed < 0 && group < 0)
        return notUnderstood();
    const auto address = decodeAddress(at(message, 2), at(message, 3));
    if (!address)
        return notUnderstood();
    if (speed >= 0)
        return this->speed(*address, kSpeedSteps[static_cast<size_t>(speed)], at(message, 4));
    if (group >= 0)
        return functionGroup(*address, group, at(message, 4));
    if (request == 0)
        return locomotiveInfo(*address);

    // A multi-unit address has no functions of its own: all bits read as 0.
    const Locomotive none;
    const Locomotive &loco =
        m_world.multiUnits.count(*address) ? none : m_world.locomotive(*address);
    if (request == 1)
        return reply(kTipsLowReply + bytes({loco.momentary[0], loco.momentary[1]}));
    if (request == 2) // the header says four data bytes; the last one carries nothing
        return reply(kTipsHighReply + bytes({loco.momentary[2], loco.momentary[3], 0x00}));
    return reply(kFunctionStatesReply + bytes({loco.functions[2], loco.functions[3]}));
}

Outcome CommandStation::locomotiveInfo(int address)
{
    if (const auto unit = m_world.multiUnits.find(address); unit != m_world.multiUnits.end())
        return reply(iface::kMultiUnitReply +
                     bytes({modeBits(unit->second.speedSteps), unit->second.speedByte}));

    const Locomotive &loco = m_world.locomotive(address);
    const QByteArray state =
        bytes({loco.identification(), loco.speedByte, loco.functions[0], loco.functions[1]});
    if (loco.multiUnit >= 0)
        return reply(iface::kMultiUnitMemberReply + state +
                     bytes({static_cast<quint8>(loco.multiUnit)}));
    if (loco.partner >= 0)
        return reply(iface::kDoubleHeaderReply + state + encodeAddress(loco.partner));
    return reply(iface::kLocoInfoReply + state);
}

Outcome CommandStation::speed(int address, int steps, quint8 speedByte)
{
    if (const auto unit = m_world.multiUnits.find(address); unit != m_world.multiUnits.end()) {
        unit->second.speedSteps = steps;
        unit->second.speedByte = speedByte;
        return accepted();
    }
    Locomotive &loco = m_world.locomotive(address);
    loco.speedSteps = steps;
    loco.speedByte = speedByte;
    loco.inUseElsewhere = false;
    // Both locomotives of a double header run on the commands for either.
    if (loco.partner >= 0) {
        Locomotive &partner = m_world.locomotive(loco.partner);
        partner.speedSteps = steps;
        partner.speedByte = speedByte;
    }
    return accepted();
}

Outcome CommandStation::functionGroup(int address, int group, quint8 bits)
{
    if (m_world.multiUnits.count(address))
        return accepted(); // a multi-unit address carries no functions
    const GroupSlot &slot = kGroupSlots[static_cast<size_t>(group)];
    Locomotive &loco = m_world.locomotive(address);
    auto &state = loco.functions[static_cast<size_t>(slot.byte)];
    state = static_cast<quint8>((state & ~slot.mask) | ((bits << slot.shift) & slot.mask));
    loco.inUseElsewhere = false;
    return accepted();
}

// E6 30 AH AL EC+hi lo value (write a byte), E6 30 AH AL E8+hi lo 111KDBBB (write or
// verify a bit), E5 30 AH AL E4+hi lo (verify a byte). hi lo is CV - 1. The station
// puts every such packet on the track without looking into it, so it accepts them
// all; the decoder acts on the writes it understands.
Outcome CommandStation::programmingOnTheMain(const QByteArray &message)
{
    const auto a = decodeAddress(at(message, 2), at(message, 3));
    if (!a)
        return notUnderstood();
    const quint8 instruction = at(message, 4);
    const int cv = ((instruction & 0x03) << 8 | at(message, 5)) + 1;
    const bool isWrite = iface::kPomWrite.matches(message);
    const quint8 kind = instruction & 0xFC;

    if (!isWrite || (kind != iface::kPomWriteByte && kind != iface::kPomWriteBit) ||
        m_world.multiUnits.count(*a))
        return accepted();

    Decoder &decoder = m_world.decoderOf(m_world.locomotive(*a));
    const quint8 value = at(message, 6);
    if (kind == iface::kPomWriteByte) {
        decoder.setCv(cv, value);
    } else if ((value & 0xF0) == iface::kPomBit) {
        const quint8 mask = static_cast<quint8>(1 << (value & 0x07));
        const bool set = value & 0x08;
        decoder.setCv(cv,
                      static_cast<quint8>(set ? decoder.cv(cv) | mask : decoder.cv(cv) & ~mask));
    } // 1110DBBB: a bit verify, nothing to change
    return accepted();
}

Outcome CommandStation::serviceRead(const ServiceCv &target, quint8 cvByte)
{
    m_world.programmingMode = true;
    m_world.lastService =
        World::ServiceResult{target.registerMode, target.cv, cvByte, target.resultKind};
    return {iface::kAck, {}, true};
}

Outcome CommandStation::serviceWrite(const ServiceCv &target, quint8 cvByte, quint8 value)
{
    m_world.programmingMode = true;
    m_world.lastService =
        World::ServiceResult{target.registerMode, target.cv, cvByte, target.resultKind};
    if (m_world.programmingTrack && target.cv > 0)
        m_world.programmingTrack->setCv(target.cv, value);
    return {iface::kAck, {}, true};
}

// 63 10 / 63 14..17, CV byte, value; 61 13 when no decoder answered; a bare
// acknowledgement while the track is silent.
Outcome CommandStation::serviceResult()
{
    const auto &last = m_world.lastService;
    if (m_world.programmingSilent)
        return accepted();
    if (!m_world.programmingTrack || !last || last->cv == 0)
        return reply(iface::kResultNoDecoder);
    return reply(bytes({iface::kResultCv[0], last->resultKind, last->cvByte,
                        m_world.programmingTrack->cv(last->cv)}));
}

// F2 01 FF reads the interface's bus ID, F2 01 ID sets it (1..31).
Outcome CommandStation::setBusId(quint8 id)
{
    if (id == iface::kBusIdRead[2])
        return reply(iface::kBusId + bytes({m_world.busId}));
    if (id < 1 || id > 31)
        return notUnderstood();
    m_world.busId = id;
    return accepted();
}

QByteArray CommandStation::powerOff()
{
    m_world.powerOff = true;
    return iface::kPowerOffBroadcast;
}

QByteArray CommandStation::emergencyStop()
{
    m_world.emergencyStop = true;
    m_world.stopAllLocomotives();
    return iface::kEmergencyStopBroadcast;
}

QByteArray CommandStation::resume()
{
    m_world.powerOff = false;
    m_world.emergencyStop = false;
    m_world.programmingMode = false;
    return iface::kNormalOperationBroadcast;
}

QByteArray CommandStation::takeOver(int address)
{
    m_world.locomotive(address).inUseElsewhere = true;
    return withCheckByte(iface::kTakenOverBroadcast + encodeAddress(address));
}

} // namespace zt::sim
