#include "options.h"

#include "protocol.h"
#include "registry.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace zt::withrottle {

namespace {
void print(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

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
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lets WiThrottle apps (Engine Driver, WiThrottle, Wi-Fi handhelds) drive locomotives\n"
        "through zt-server."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and end."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and end."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Serve phones on TCP port <n> (default: the "
                                                 "setting \"Port\", else 12090)."),
                                  QStringLiteral("n"));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Accept phones only on this local address "
                                                   "(default: every address)."),
                                    QStringLiteral("address"));
    const QCommandLineOption noMdns(QStringLiteral("no-mdns"),
                                    QStringLiteral("Do not announce the bridge over mDNS."));
    parser.addOptions({help, version, port, listen, noMdns});

    const QString name = QCoreApplication::applicationName();
    ParsedOptions result;
    if (!parser.parse(arguments)) {
        print(stderr, name + QStringLiteral(": ") + parser.errorText() + QLatin1Char('\n'));
        result.exitCode = 2;
        return result;
    }
    if (parser.isSet(help)) {
        print(stdout, parser.helpText());
        return result;
    }
    if (parser.isSet(version)) {
        print(stdout,
              name + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n'));
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        print(stderr, name + QStringLiteral(": unexpected argument \"%1\"\n")
                                 .arg(parser.positionalArguments().first()));
        result.exitCode = 2;
        return result;
    }

    Options options;
    if (parser.isSet(port)) {
        const auto n = portNumber(parser.value(port));
        if (!n) {
            print(stderr, name + QStringLiteral(": --port must be a number from 1 to 65535\n"));
            result.exitCode = 2;
            return result;
        }
        options.port = *n;
    } else {
        // A bad stored value falls back to the default.
        options.port = portNumber(ReadRegValue(QLatin1String(kSettingsKey), QStringLiteral("Port"),
                                               QString::number(kDefaultPort)))
                           .value_or(kDefaultPort);
    }
    if (parser.isSet(listen)) {
        const QHostAddress address(parser.value(listen));
        if (address.isNull()) {
            print(stderr, name + QStringLiteral(": --listen needs an IP address, not \"%1\"\n")
                                     .arg(parser.value(listen)));
            result.exitCode = 2;
            return result;
        }
        options.listen = address;
    }
    options.mdns = !parser.isSet(noMdns);
    result.options = options;
    return result;
}

} // namespace zt::withrottle

#include "advertiser.h"
#include "bridge.h"

#include <QNetworkInterface>

namespace zt::withrottle {

QStringList reachableAddresses(const QHostAddress &listen)
{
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
    if (!bridge.listen(options.listen, options.port)) {
        log(QStringLiteral("cannot serve on %1 port %2: %3")
                .arg(options.listen.toString())
                .arg(options.port)
                .arg(bridge.errorString()));
        return false;
    }
    log(QStringLiteral("serving WiThrottle on port %1; in the app, type one of these addresses: %2")
            .arg(bridge.serverPort())
            .arg(reachableAddresses(options.listen).join(QStringLiteral(", "))));
    if (options.mdns && advertiser)
        advertiser->publish(machineName, bridge.serverPort());
    else
        log(QStringLiteral("mDNS off (--no-mdns)"));
    return true;
}

} // namespace zt::withrottle
