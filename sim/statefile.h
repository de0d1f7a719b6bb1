// The layout file of zt-sim (JSON). The built-in layout, default-layout.json next to
// this file, is an example of every field:
//
// {
//   "commandStation": { "type": 0..255, "version": "3.6", "powerOff": bool, "emergencyStop": bool
//   }, "interface": { "version": "1.0", "code": 0..255, "busId": 1..31 }, "locomotives": [ {
//   "address": 0..9999, "steps": 14|27|28|128, "speed": step (0 = stop),
//                      "forward": bool, "functions": [F numbers on], "momentary": [F numbers],
//                      "takenOver": bool, "decoder": { "CV": value, ... } } ],
//   "multiUnits": [ { "address": 1..99, "steps": .., "speed": .., "forward": .., "members":
//   [addresses] } ], "doubleHeaders": [ [address, address] ], "programmingTrack": { "decoder": {
//   "CV": value, ... } } or { "locomotive": address } or null
// }
//
// Every key is optional; what is left out keeps the value of an empty layout. A
// decoder starts with the factory values for its locomotive's address (address 3 on
// the programming track) and takes the CVs listed. Versions are two hexadecimal
// digits with a point, as the configuration tool shows them.
#pragma once

#include "sim/world.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace zt::sim {

namespace StateFile {

struct Result
{
    std::optional<World> world;
    QString error; // what is wrong and where, when world is empty
};

// Larger files are refused before they are read.
inline constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;

Result parse(const QByteArray &json);
Result load(const QString &path);

// The text of the built-in layout.
QByteArray defaultLayout();

} // namespace StateFile

// The layout zt-sim starts with when no state file is given: the built-in one.
World defaultWorld();

} // namespace zt::sim
