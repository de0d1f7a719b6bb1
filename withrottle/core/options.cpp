/*
 * Turns zt-withrottle's command line into Options, and puts a Bridge on the network with them.
 * parseOptions returns either the options or an exit code; port, web port and labels fall back on
 * the settings under kSettingsKey when no option names them. startServing listens on the apps'
 * port first and the web port second, then logs where users should connect and announces the
 * bridge over mDNS. reachableAddresses supplies the addresses for both the app line and the
 * browser line.
 */
#include "withrottle/core/options.h"

#include "shared/commandoptions.h"
#include "shared/registry.h"
#include "withrottle/core/protocol.h"

namespace zt::withrottle {

namespace {
// Only a whole number from 1 to 65535 passes, after surrounding whitespace is trimmed: " 12090 "
// gives 12090, while "0", "70000" or "abc" give nullopt.
std::optional<quint16> portNumber(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<quint16>(value);
}
} // namespace

ParsedOptions parseOptions(const QStringList &arguments)
{
    CommandOptions command(
        QStringLiteral("zt-withrottle"),
        QStringLiteral("Lets WiThrottle apps (Engine Driver, WiThrottle, Wi-Fi handhelds) drive "
                       "locomotives\nthrough zt-server."));
    command.addOptions({
        {QStringLiteral("port"),
         QStringLiteral(
             "Serve phones on TCP port <n> (default: the setting \"Port\", else 12090)."),
         QStringLiteral("n")},
        {QStringLiteral("listen"),
         QStringLiteral("Accept phones only on this local address (default: every address)."),
         QStringLiteral("address")},
        {QStringLiteral("web-port"),
         QStringLiteral("Serve the web throttle for browsers on TCP port <n> (default: the "
                        "setting \"WebPort\", else 12080)."),
         QStringLiteral("n")},
        {QStringLiteral("no-web"), QStringLiteral("Serve no web throttle.")},
        {QStringLiteral("no-mdns"), QStringLiteral("Do not announce the bridge over mDNS.")},
        {QStringLiteral("no-labels"),
         QStringLiteral("Send no function labels (they crash some Wi-Fi handhelds; default: "
                        "the setting \"Labels\", else on).")},
    });

    ParsedOptions result;
    // A status means parse already ended the run (help, version or an unknown option), so
    // result.options stays nullopt and exitCode carries that status.
    if (const auto status = command.parse(arguments)) {
        result.exitCode = *status;
        return result;
    }

    Options options;
    if (command.isSet(QStringLiteral("port"))) {
        const auto n = portNumber(command.value(QStringLiteral("port")));
        if (!n) {
            // The status that fail returns becomes the exit code, and options stays nullopt, so
            // the caller never sees a half-filled Options.
            result.exitCode =
                command.fail(QStringLiteral("--port must be a number from 1 to 65535"));
            return result;
        }
        options.port = *n;
    } else {
        // A bad stored value falls back to the default.
        options.port = portNumber(ReadRegValue(QLatin1String(kSettingsKey), QStringLiteral("Port"),
                                               QString::number(kDefaultPort)))
                           .value_or(kDefaultPort);
    }
    // --no-web wins over --web-port: when both are given, the port text is never checked and
    // webPort is 0.
    if (command.isSet(QStringLiteral("no-web"))) {
        options.webPort = 0;
    } else if (command.isSet(QStringLiteral("web-port"))) {
        const auto n = portNumber(command.value(QStringLiteral("web-port")));
        if (!n) {
            result.exitCode =
                command.fail(QStringLiteral("--web-port must be a number from 1 to 65535"));
            return result;
        }
        options.webPort = *n;
    } else {
        options.webPort =
            portNumber(ReadRegValue(QLatin1String(kSettingsKey), QStringLiteral("WebPort"),
                                    QString::number(kDefaultWebPort)))
                .value_or(kDefaultWebPort);
    }
    if (command.isSet(QStringLiteral("listen"))) {
        const QString text = command.value(QStringLiteral("listen"));
        const auto address = parseListenAddress(text);
        if (!address) {
            result.exitCode =
                command.fail(QStringLiteral("--listen needs an IP address, not \"%1\"").arg(text));
            return result;
        }
        options.listen = *address;
    }
    options.mdns = !command.isSet(QStringLiteral("no-mdns"));
    // Labels go out unless --no-labels is set or the stored Labels setting, trimmed, is exactly
    // "0"; any other stored text, such as "no", keeps them on.
    options.labels =
        !command.isSet(QStringLiteral("no-labels")) &&
        ReadRegValue(QLatin1String(kSettingsKey), QStringLiteral("Labels"), QStringLiteral("1"))
                .trimmed() != QLatin1String("0");
    result.options = options;
    return result;
}

} // namespace zt::withrottle

#include "withrottle/core/advertiser.h"
#include "withrottle/core/bridge.h"

#include <QNetworkInterface>

namespace zt::withrottle {

QStringList reachableAddresses(const QHostAddress &listen)
{
    // A specific listen address is the only one an app can reach, so it is returned alone; only
    // the three wildcard addresses lead to a scan of the interfaces.
    if (listen != QHostAddress::Any && listen != QHostAddress::AnyIPv4 &&
        listen != QHostAddress::AnyIPv6)
        return {listen.toString()};
    QStringList out;
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (!a.isLoopback() && !a.isLinkLocal() && a.protocol() == QAbstractSocket::IPv4Protocol)
            out << a.toString();
    if (out.isEmpty())
        out << QStringLiteral("127.0.0.1");
    return out;
}

bool startServing(Bridge &bridge, const Options &options, Advertiser *advertiser,
                  const QString &machineName, const std::function<void(const QString &)> &log)
{
    // When the apps' port cannot be served, this returns false before labels, the web port or mDNS
    // are touched.
    if (!bridge.listen(options.listen, options.port)) {
        log(QStringLiteral("cannot serve on %1 port %2: %3")
                .arg(options.listen.toString())
                .arg(options.port)
                .arg(bridge.errorString()));
        return false;
    }
    bridge.setLabels(options.labels);
    // Before the apps are told where to connect: the greeting names the web port.
    if (options.webPort && !bridge.listenWeb(options.listen, options.webPort))
        log(QStringLiteral("cannot serve the web throttle on port %1: %2; phone apps are "
                           "served without it")
                .arg(options.webPort)
                .arg(bridge.webErrorString()));
    log(QStringLiteral("serving WiThrottle on port %1; in the app, type one of these addresses: %2")
            .arg(bridge.serverPort())
            .arg(reachableAddresses(options.listen).join(QStringLiteral(", "))));
    if (bridge.webPort()) {
        QStringList pages;
        for (const QString &a : reachableAddresses(options.listen))
            pages << QStringLiteral("http://%1:%2/").arg(a).arg(bridge.webPort());
        log(QStringLiteral("serving the web throttle on port %1; in a browser, open %2")
                .arg(bridge.webPort())
                .arg(pages.join(QStringLiteral(" or "))));
    }
    // The "mDNS off" line is also logged when mDNS is on but no advertiser was passed, since both
    // cases skip publishing.
    if (options.mdns && advertiser)
        advertiser->publish(machineName, bridge.serverPort());
    else
        log(QStringLiteral("mDNS off (--no-mdns)"));
    if (!options.labels)
        log(QStringLiteral("function labels off (--no-labels or the setting \"Labels\")"));
    return true;
}

} // namespace zt::withrottle
