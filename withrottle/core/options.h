// zt-withrottle's command line and its one setting.
#pragma once

#include <QHostAddress>
#include <QStringList>

#include <optional>

namespace zt::withrottle {

// The bridge's own settings key; "Port" under it is the TCP port (default 12090).
inline constexpr char kSettingsKey[] = "SOFTWARE\\Vemo Vavodavuvi\\ZT-WiThrottle\\Settings";
// The roster file in the settings folder.
inline constexpr char kRosterFileName[] = "withrottle-roster.txt";

struct Options
{
    quint16 port = 0;
    QHostAddress listen = QHostAddress::Any;
    bool mdns = true;
};

struct ParsedOptions
{
    std::optional<Options> options; // nullopt: end with exitCode
    int exitCode = 0;
};

// --help and --version print and end with 0; an unknown option or a bad value gives
// one line on standard error and 2. Needs the application object (name, version).
ParsedOptions parseOptions(const QStringList &arguments);

} // namespace zt::withrottle
