// The command station behind the simulated interface: one answer for every request
// message, and the broadcasts that some requests cause.
#pragma once

#include "sim/world.h"

#include <QByteArray>

#include <vector>

namespace zt::sim {

struct Outcome
{
    QByteArray answer;                  // sent as FF FE + answer
    std::vector<QByteArray> broadcasts; // each sent as FF FD + message, after the answer
    // A programming-track operation: the answer only comes once it is done.
    bool serviceTrack = false;
};

// What a programming-track request addresses.
struct ServiceCv
{
    int cv; // 0: a register that does not exist
    quint8 resultKind;
    bool registerMode;
};

class CommandStation
{
public:
    explicit CommandStation(World &world) : m_world(world) {}

    // `message` is header, data bytes and check byte, as cut from a request frame.
    // Check bytes are not verified (nobody in the suite relies on that), but the length
    // must agree with the header.
    Outcome handle(const QByteArray &message);

    // What the station does when the layout changes under it (the console's commands);
    // each returns the broadcast that announces it.
    QByteArray powerOff();
    QByteArray emergencyStop();
    QByteArray resume();
    QByteArray takeOver(int address);

private:
    Outcome locomotiveInfo(int address);
    Outcome speed(int address, int steps, quint8 speedByte);
    // `group`: the index of the message in iface::kFunctionGroups.
    Outcome functionGroup(int address, int group, quint8 bits);
    Outcome programmingOnTheMain(const QByteArray &message);
    Outcome serviceRead(const ServiceCv &target, quint8 cvByte);
    Outcome serviceWrite(const ServiceCv &target, quint8 cvByte, quint8 value);
    Outcome serviceResult();
    Outcome setBusId(quint8 id);

    World &m_world;
};

} // namespace zt::sim
