// What zt-sim pretends to be connected to: a command station with its locomotives,
// multi-units, double headers and decoders, the interface's identity, and the
// programming track. The request handling, the console and the tests all read and
// change this one structure.
#pragma once

#include "shared/interfacetable.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zt::sim {

inline constexpr int kCvCount = 1024;
// Addresses as the bus carries them: short up to 99 (0..255 can be sent), long up to
// 0x3FFF, the most that 0xC000 + address leaves room for.
inline constexpr int kMaxAddress = 0x3FFF;
inline constexpr int kMaxFunction = 28;

// The configuration variables of one decoder, CV 1 to 1024. A fixed array keeps the
// memory of a decoder bounded whatever is written to it.
struct Decoder
{
    std::array<quint8, kCvCount> cvs{};

    quint8 cv(int number) const { return cvs[static_cast<size_t>(index(number))]; }
    void setCv(int number, quint8 value) { cvs[static_cast<size_t>(index(number))] = value; }

    // Factory values of a decoder that has been given this address.
    static Decoder forAddress(int address);

private:
    static int index(int number) { return (number < 1 || number > kCvCount) ? 0 : number - 1; }
};

// Speed-step modes and the speed byte: bit 7 the direction (1 forward), bits 0..6
// the speed code of the mode.
inline constexpr quint8 kForward = 0x80;
inline constexpr quint8 kEmergencyStopCode = 0x01; // the same code in every mode

using iface::isSpeedStepMode;
using iface::maxStep;
using iface::speedCode;
int stepOf(int steps, quint8 speedByte); // stop and emergency stop give 0
bool isEmergencyStop(int steps, quint8 speedByte);
// Bits 0..2 of the identification byte in the locomotive replies.
quint8 modeBits(int steps);

struct Locomotive
{
    int address = 0;
    int speedSteps = 28;
    quint8 speedByte = kForward;
    std::array<quint8, 4> functions{};
    std::array<quint8, 4> momentary{};
    // Another handheld has taken it over; bit 3 of the identification byte.
    bool inUseElsewhere = false;
    int multiUnit = -1; // address of the multi-unit it runs in
    int partner = -1;   // the other locomotive of its double header
    // Created on first use (programming on the main, or the programming track).
    std::shared_ptr<Decoder> decoder;

    bool forward() const { return speedByte & kForward; }
    int step() const { return stepOf(speedSteps, speedByte); }
    bool function(int f) const;
    void setFunction(int f, bool on);
    bool isMomentary(int f) const;
    void setMomentary(int f, bool on);
    quint8 identification() const;
};

struct MultiUnit
{
    int address = 0;
    int speedSteps = 28;
    quint8 speedByte = kForward;
    std::vector<int> members;
};

struct World
{
    quint8 stationType = 0x00;
    quint8 stationVersion = 0x36;
    bool powerOff = false;
    bool emergencyStop = false;
    bool programmingMode = false;
    // The programming track acknowledges every operation but never gives a
    // result (the console's prog-silent), as a decoder that does not answer.
    bool programmingSilent = false;

    quint8 interfaceVersion = 0x10;
    quint8 interfaceCode = 0x01;
    quint8 busId = 30;

    std::map<int, Locomotive> locomotives;
    std::map<int, MultiUnit> multiUnits;

    // The decoder on the programming track (none: nullptr). When it is a layout
    // locomotive's decoder, programmingTrackLoco names the locomotive; writes on the
    // programming track then show up on the main as well.
    std::shared_ptr<Decoder> programmingTrack;
    int programmingTrackLoco = -1;

    // CV addressed by the last service-track read or write, for the result request.
    struct ServiceResult
    {
        bool registerMode = false;
        int cv = 0;        // 1..1024; 0 = no operation yet or a register out of range
        quint8 cvByte = 0; // the CV or register byte as the request carried it
        quint8 resultKind = iface::kResultCv[1];
    };
    std::optional<ServiceResult> lastService;

    // The status byte of the 62 22 reply: bit 0 power off, bit 1 emergency stop,
    // bit 3 programming mode.
    quint8 status() const;

    // The locomotive at this address; a command station learns a locomotive the first
    // time it is addressed, so an unknown one is created with default state.
    Locomotive &locomotive(int address);
    const Locomotive *findLocomotive(int address) const;
    Decoder &decoderOf(Locomotive &loco);

    // Sets the speed of every locomotive and multi-unit to the emergency-stop code,
    // keeping each direction, as the station's stop does.
    void stopAllLocomotives();

    // Membership of multi-units and double headers. Each returns an error text, empty
    // when the change was made.
    QString addMultiUnit(int address, const std::vector<int> &members);
    QString coupleDoubleHeader(int first, int second);

    // Puts the decoder of locomotive `address` (-1: a fresh factory decoder with
    // address 3) on the programming track, or takes whatever is there off (clear).
    void putOnProgrammingTrack(int address);
    void putOnProgrammingTrack(std::shared_ptr<Decoder> decoder);
    void clearProgrammingTrack();

    // A readable dump of everything above, for the console's "status".
    QString describe() const;
};

// Locomotive address from the two address bytes of a bus message: 00 + short
// address, or C0 OR high byte + low byte. nullopt for any other high byte.
std::optional<int> decodeAddress(quint8 high, quint8 low);
// The two address bytes, as the suite's codec forms them.
QByteArray encodeAddress(int address);

} // namespace zt::sim
