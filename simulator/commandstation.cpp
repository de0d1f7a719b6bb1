#include "commandstation.h"

#include "codec.h"
#include "interfacetable.h"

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

// The five kinds of function group messages and where their bits go.
struct GroupSlot
{
    int byte;    // state byte of the locomotive
    quint8 mask; // bits of that byte the message sets
    int shift;   // from the message's bits to the state byte's
};

std::optional<GroupSlot> groupSlot(quint8 group)
{
    switch (group) {
    case 0x20:
        return GroupSlot{0, 0x1F, 0}; // F0 in bit 4, F1..F4 in bits 0..3
    case 0x21:
        return GroupSlot{1, 0x0F, 0}; // F5..F8
    case 0x22:
        return GroupSlot{1, 0xF0, 4}; // F9..F12, sent in bits 0..3
    case 0x23:
        return GroupSlot{2, 0xFF, 0}; // F13..F20
    case 0x28:
        return GroupSlot{3, 0xFF, 0}; // F21..F28
    default:
        return std::nullopt;
    }
}

// CV number of a programming-track request. The direct-mode forms carry the upper two
// bits of a 10-bit number in the instruction byte (CV 1024 travels as 0); the older
// one-byte forms reach CV 256 (sent as 0). Registers 1..8 stand for CVs 1..4, 29, 6, 7, 8.
struct ServiceCv
{
    int cv; // 0: a register that does not exist
    quint8 resultKind;
    bool registerMode;
};

ServiceCv serviceCv(quint8 kind, quint8 cvByte)
{
    switch (kind) {
    case 0x11:
    case 0x12: {
        static const int kRegisterCv[] = {0, 1, 2, 3, 4, 29, 6, 7, 8};
        return {cvByte <= 8 ? kRegisterCv[cvByte] : 0, 0x10, true};
    }
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x17:
        return {cvByte == 0 ? 256 : cvByte, 0x14, false};
    default: {
        const int high = kind & 0x03;
        const int cv = high << 8 | cvByte;
        return {cv == 0 ? kCvCount : cv, static_cast<quint8>(0x14 + high), false};
    }
    }
}

} // namespace

QByteArray CommandStation::withCheckByte(const QByteArray &body)
{
    return QByteArray::fromHex(withCheck(toHex(body)).toLatin1());
}

Outcome CommandStation::handle(const QByteArray &message)
{
    if (message.size() < 2 || message.size() != messageLength(at(message, 0)))
        return notUnderstood();
    const quint8 header = at(message, 0);
    const quint8 first = message.size() > 2 ? at(message, 1) : 0;

    auto address = [&]() -> std::optional<int> {
        return decodeAddress(at(message, 2), at(message, 3));
    };

    switch (header) {
    case 0x21:
        switch (first) {
        case 0x21:
            return {withCheckByte(bytes({0x63, 0x21, m_world.stationVersion, m_world.stationType})),
                    {},
                    false};
        case 0x24:
            return {withCheckByte(bytes({0x62, 0x22, m_world.status()})), {}, false};
        case 0x10:
            return serviceResult();
        case 0x81:
            return {iface::kAck, {resume()}, false};
        case 0x80:
            return {iface::kAck, {powerOff()}, false};
        }
        break;
    case 0x80:
        return {iface::kAck, {emergencyStop()}, false};
    case 0x22:
        if (first == 0x11 || first == 0x14 || first == 0x15 || (first >= 0x18 && first <= 0x1B))
            return serviceRead(first, at(message, 2));
        break;
    case 0x23:
        if (first == 0x12 || first == 0x16 || first == 0x17 || (first >= 0x1C && first <= 0x1F))
            return serviceWrite(first, at(message, 2), at(message, 3));
        break;
    case 0xF0:
        return {withCheckByte(bytes({0x02, m_world.interfaceVersion, m_world.interfaceCode})),
                {},
                false};
    case 0xF2:
        if (first == 0x01)
            return setBusId(at(message, 2));
        break;
    case 0xE3: {
        const auto a = address();
        if (!a)
            break;
        if (first == 0x00)
            return locomotiveInfo(*a);
        if (first < 0x07 || first > 0x09)
            break;
        // A multi-unit address has no functions of its own: all bits read as 0.
        const Locomotive none;
        const Locomotive &loco = m_world.multiUnits.count(*a) ? none : m_world.locomotive(*a);
        switch (first) {
        case 0x07:
            return {withCheckByte(bytes({0xE3, 0x50, loco.momentary[0], loco.momentary[1]})),
                    {},
                    false};
        case 0x08:
            // The header says four data bytes; the last one carries nothing.
            return {withCheckByte(bytes({0xE4, 0x51, loco.momentary[2], loco.momentary[3], 0x00})),
                    {},
                    false};
        case 0x09:
            return {withCheckByte(bytes({0xE3, 0x52, loco.functions[2], loco.functions[3]})),
                    {},
                    false};
        }
        break;
    }
    case 0xE4: {
        const auto a = address();
        if (!a)
            break;
        static const int kSteps[] = {14, 27, 28, 128};
        if (first >= 0x10 && first <= 0x13)
            return speed(*a, kSteps[first - 0x10], at(message, 4));
        if (groupSlot(first))
            return functionGroup(*a, first, at(message, 4));
        break;
    }
    case 0xE5:
    case 0xE6:
        if (first == 0x30)
            return programmingOnTheMain(message);
        break;
    }
    return notUnderstood();
}

Outcome CommandStation::locomotiveInfo(int address)
{
    if (const auto unit = m_world.multiUnits.find(address); unit != m_world.multiUnits.end())
        return {
            withCheckByte(bytes({0xE2, modeBits(unit->second.speedSteps), unit->second.speedByte})),
            {},
            false};

    const Locomotive &loco = m_world.locomotive(address);
    QByteArray reply =
        bytes({0xE4, loco.identification(), loco.speedByte, loco.functions[0], loco.functions[1]});
    if (loco.multiUnit >= 0) {
        reply[0] = static_cast<char>(0xE5);
        reply.append(static_cast<char>(loco.multiUnit));
    } else if (loco.partner >= 0) {
        reply[0] = static_cast<char>(0xE6);
        reply.append(encodeAddress(loco.partner));
    }
    return {withCheckByte(reply), {}, false};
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

Outcome CommandStation::functionGroup(int address, quint8 group, quint8 bits)
{
    if (m_world.multiUnits.count(address))
        return accepted(); // a multi-unit address carries no functions
    const GroupSlot slot = *groupSlot(group);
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
    const bool isWrite = at(message, 0) == 0xE6;
    const quint8 kind = instruction & 0xFC;

    if (!isWrite || (kind != 0xEC && kind != 0xE8) || m_world.multiUnits.count(*a))
        return accepted();

    Decoder &decoder = m_world.decoderOf(m_world.locomotive(*a));
    const quint8 value = at(message, 6);
    if (kind == 0xEC) {
        decoder.setCv(cv, value);
    } else if ((value & 0xF0) == 0xF0) {
        const quint8 mask = static_cast<quint8>(1 << (value & 0x07));
        const bool set = value & 0x08;
        decoder.setCv(cv,
                      static_cast<quint8>(set ? decoder.cv(cv) | mask : decoder.cv(cv) & ~mask));
    } // 1110DBBB: a bit verify, nothing to change
    return accepted();
}

Outcome CommandStation::serviceRead(quint8 kind, quint8 cvByte)
{
    const ServiceCv target = serviceCv(kind, cvByte);
    m_world.programmingMode = true;
    m_world.lastService =
        World::ServiceResult{target.registerMode, target.cv, cvByte, target.resultKind};
    return {iface::kAck, {}, true};
}

Outcome CommandStation::serviceWrite(quint8 kind, quint8 cvByte, quint8 value)
{
    const ServiceCv target = serviceCv(kind, cvByte);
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
        return {withCheckByte(bytes({0x61, 0x13})), {}, false};
    return {withCheckByte(bytes(
                {0x63, last->resultKind, last->cvByte, m_world.programmingTrack->cv(last->cv)})),
            {},
            false};
}

// F2 01 FF reads the interface's bus ID, F2 01 ID sets it (1..31).
Outcome CommandStation::setBusId(quint8 id)
{
    if (id == 0xFF)
        return {withCheckByte(bytes({0xF2, 0x01, m_world.busId})), {}, false};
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
    return withCheckByte(iface::kTakenOverPrefix + encodeAddress(address));
}

} // namespace zt::sim
