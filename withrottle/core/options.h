// zt-withrottle's command line and its one setting.
#pragma once

#include <QHostAddress>
#include <QStringList>

#include <functional>
#include <optional>

namespace zt::withrottle {

// The bridge's own settings key: "Port" under it is the TCP port (default 12090),
// "WebPort" the web throttle's port (default 12080), "Labels" "0" keeps function
// labels from being sent (default "1").
inline constexpr char kSettingsKey[] = "SOFTWARE\\Vemo Vavodavuvi\\ZT-WiThrottle\\Settings";
// The roster file in the settings folder.
inline constexpr char kRosterFileName[] = "withrottle-roster.txt";

struct Options
{
    quint16 port = 0;
    quint16 webPort = 0; // the web throttle's; 0 serves none (--no-web)
    QHostAddress listen = QHostAddress::Any;
    bool mdns = true;
    bool labels = true; // function labels of the roster are sent to the phones
};

struct ParsedOptions
{
    std::optional<Options> options; // nullopt: end with exitCode
    int exitCode = 0;
};

// --help and --version print and end with 0; an unknown option or a bad value gives
// one line on standard error and 2. Needs no application object.
ParsedOptions parseOptions(const QStringList &arguments);

} // namespace zt::withrottle

namespace zt::withrottle {

class Advertiser;
class Bridge;

// Puts the bridge on the network as the options say: listens, logs the addresses
// and the port a user types into an app (and the address to open in a browser), and announces it
// through `advertiser` under `machineName` unless mDNS is off. Each log line goes to `log`. False
// when the apps' port cannot be served; a web port that cannot be served is logged and the apps are
// served without it.
bool startServing(Bridge &bridge, const Options &options, Advertiser *advertiser,
                  const QString &machineName, const std::function<void(const QString &)> &log);

// The addresses a user types into an app: the one listened on, or every address
// of this machine that a phone on the network could reach (loopback when there is
// no other).
QStringList reachableAddresses(const QHostAddress &listen);

} // namespace zt::withrottle
