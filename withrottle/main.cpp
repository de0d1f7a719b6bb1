// zt-withrottle: lets WiThrottle phone apps drive locomotives through zt-server.
// Headless; it logs to standard error what a user needs to connect a phone.
#include "shared/clientsession.h"
#include "shared/commandoptions.h"
#include "shared/langtable.h"
#include "shared/registry.h"
#include "shared/termination.h"
#include "withrottle/core/advertiser.h"
#include "withrottle/core/bridge.h"
#include "withrottle/core/options.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cstdio>

using namespace zt;
using namespace zt::withrottle;

namespace {

void say(const QString &text)
{
    std::fprintf(stderr, "zt-withrottle: %s\n", qPrintable(text));
}

QList<RosterEntry> loadRoster()
{
    const QString path = QFileInfo(settingsFilePath()).absolutePath() + QLatin1Char('/') +
                         QLatin1String(kRosterFileName);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The roster is a short hand-written list; a huge file is not one.
    const auto roster = parseRoster(QString::fromUtf8(file.read(256 * 1024)));
    say(QStringLiteral("roster: %1 locomotives from %2").arg(roster.size()).arg(path));
    return roster;
}

} // namespace

int main(int argc, char *argv[])
{
    ignoreBrokenPipes();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const ParsedOptions parsed = parseOptions(arguments);
    if (!parsed.options)
        return parsed.exitCode;
    const Options &options = *parsed.options;

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zt-withrottle"));
    QCoreApplication::setApplicationVersion(suiteVersion());

    // Ends cleanly on SIGTERM (systemd) and Ctrl-C; needs the application object.
    quitOnTerminationSignals();
    ClientSession session(ClientSession::NoNotice);
    Bridge bridge(session);
    bridge.setRoster(loadRoster());
    std::unique_ptr<Advertiser> advertiser;
    if (options.mdns)
        advertiser = makeAvahiAdvertiser();
    if (!startServing(bridge, options, advertiser.get(), QSysInfo::machineHostName(), say))
        return 1;

    QObject::connect(&session.client(), &TCP_Client::commandStateChanged, &app, [](bool up) {
        say(up ? QStringLiteral("connected to zt-server")
               : QStringLiteral("no connection to zt-server; dialling again every second"));
    });
    QObject::connect(&bridge, &Bridge::phoneCountChanged, &app,
                     [](int n) { say(QStringLiteral("%1 phone(s) connected").arg(n)); });

    // The server is started when missing; the bridge dials once it stored a
    // language, which is also the language of the messages the phones show.
    lang() = LangTable::fromFile(QStringLiteral(":/lang/withrottle.lang"));
    session.start(lang());
    if (session.waitingForLanguage())
        say(QStringLiteral("waiting for zt-server to start"));
    const int rc = QCoreApplication::exec();
    session.client().closeConnections();
    return rc;
}
