/*
 * Turns each line typed on stdin into a change on the simulator or its world and returns the text
 * to print. execute splits the line on whitespace, lowercases the first word and dispatches,
 * either inline or to burst, programmingTrackOn, programmingTrackOff or status. takeover and burst
 * check every address, including that none is a multi-unit, before the first take-over is sent.
 * The programming-track commands share m_sparedDecoder: the track's own decoder is parked there
 * while a locomotive's decoder or nothing sits on the track, and prog-on without an address puts
 * it back.
 */
#include "sim/console.h"

#include "shared/codec.h"
#include "sim/simulator.h"

#include <QStringList>

namespace zt::sim {

namespace {

// Joins hexByte of each byte with single spaces, so a two-byte encoded address prints as two hex
// groups.
QString spaced(const QByteArray &message)
{
    QStringList out;
    for (char c : message)
        out << hexByte(c);
    return out.join(QLatin1Char(' '));
}

// Accepts exactly one argument after the command word: "takeover" alone or "takeover 3 4" leave ok
// false and give nullopt, as do non-numbers and anything outside 0 to 9999, such as 10000.
std::optional<int> addressArgument(const QStringList &args)
{
    bool ok = false;
    const int a = args.size() == 2 ? args[1].toInt(&ok) : -1;
    if (!ok || a < 0 || a > 9999)
        return std::nullopt;
    return a;
}

} // namespace

Console::Console(Simulator &simulator, QObject *parent) : QObject(parent), m_sim(simulator) {}

QString Console::help()
{
    return QStringLiteral(
        "commands:\n"
        "  off            track power off (broadcast 61 00 61)\n"
        "  stop           emergency stop, all locomotives stop (broadcast 81 00 81)\n"
        "  resume         normal operation again (broadcast 61 01 60)\n"
        "  takeover N     another handheld takes locomotive N (broadcast E3 40 + address)\n"
        "  burst N [A]    another handheld takes N locomotives A, A+1, ... back to back\n"
        "                 (N broadcasts E3 40; A from 1, default 5000; N at most 1000)\n"
        "  prog-on [N]    put a decoder on the programming track: locomotive N's, or the\n"
        "                 track's own decoder\n"
        "  prog-off       take the decoder off the programming track\n"
        "  prog-silent    the programming track acknowledges but never gives a result;\n"
        "                 prog-on ends it\n"
        "  unplug         pull the USB cable: the port goes away\n"
        "  plug           plug it in again: a fresh port under the same name\n"
        "  status         show the command station, the interface and every locomotive\n"
        "  help           this list\n"
        "  quit           end zt-sim\n");
}

QString Console::execute(const QString &line)
{
    // simplified trims and collapses runs of whitespace, so "  takeover   7 " becomes "takeover"
    // and "7"; a blank line gives no words and prints nothing.
    const QStringList args = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (args.isEmpty())
        return {};
    // The command word is matched case-insensitively, while args[0] is kept as typed for the
    // unknown-command reply.
    const QString command = args[0].toLower();

    if (command == QLatin1String("help"))
        return help();
    if (command == QLatin1String("off")) {
        m_sim.powerOff();
        return QStringLiteral("track power off\n");
    }
    if (command == QLatin1String("stop")) {
        m_sim.emergencyStop();
        return QStringLiteral("emergency stop\n");
    }
    if (command == QLatin1String("resume")) {
        m_sim.resume();
        return QStringLiteral("normal operation\n");
    }
    if (command == QLatin1String("takeover")) {
        const auto a = addressArgument(args);
        if (!a)
            return QStringLiteral("takeover: give a locomotive address from 0 to 9999\n");
        // A multi-unit address is refused before anything is broadcast.
        if (m_sim.world().multiUnits.count(*a))
            return QStringLiteral(
                       "takeover: %1 is a multi-unit; take over one of its locomotives\n")
                .arg(*a);
        m_sim.takeOver(*a);
        return QStringLiteral("locomotive %1 taken over by another handheld (E3 40 %2)\n")
            .arg(*a)
            .arg(spaced(encodeAddress(*a)));
    }
    if (command == QLatin1String("burst"))
        return burst(args);
    if (command == QLatin1String("prog-on"))
        return programmingTrackOn(args);
    // Only sets the flag; prog-on clears it again, prog-off does not.
    if (command == QLatin1String("prog-silent")) {
        m_sim.world().programmingSilent = true;
        return QStringLiteral("programming track: silent\n");
    }
    if (command == QLatin1String("prog-off"))
        return programmingTrackOff();
    if (command == QLatin1String("unplug")) {
        if (!m_sim.isPlugged())
            return QStringLiteral("already unplugged\n");
        m_sim.unplug();
        return QStringLiteral("unplugged\n");
    }
    if (command == QLatin1String("plug")) {
        // When already plugged in, this only reports the current port and opens nothing new.
        if (m_sim.isPlugged())
            return QStringLiteral("already plugged in: port %1 at %2\n")
                .arg(m_sim.options().port)
                .arg(m_sim.slavePath());
        if (!m_sim.plug())
            return QStringLiteral("plug: %1\n").arg(m_sim.errorString());
        return QStringLiteral("plugged in: port %1 at %2\n")
            .arg(m_sim.options().port)
            .arg(m_sim.slavePath());
    }
    if (command == QLatin1String("status"))
        return status();
    // "exit" is accepted as well; the quit itself happens later from the event loop, and nothing
    // is printed.
    if (command == QLatin1String("quit") || command == QLatin1String("exit")) {
        Q_EMIT quitRequested();
        return {};
    }
    return QStringLiteral("unknown command \"%1\"; \"help\" lists the commands\n").arg(args[0]);
}

// Takes count and an optional first address: "burst 3" covers 5000 to 5002, while "burst 10 9995"
// is refused because its last address would be 10004. Unlike takeover, address 0 cannot start a
// burst, and a fourth word is refused.
QString Console::burst(const QStringList &args)
{
    constexpr int kMaxBurst = 1000;
    constexpr int kDefaultFirst = 5000;
    bool countOk = false;
    // value(1) gives an empty string when the count is missing, so toInt fails and a bare "burst"
    // is refused.
    const int count = args.value(1).toInt(&countOk);
    // firstOk starts true when no address was given, because toInt runs only on args[2].
    bool firstOk = args.size() < 3;
    const int first = args.size() < 3 ? kDefaultFirst : args[2].toInt(&firstOk);
    if (args.size() > 3 || !countOk || !firstOk || count < 1 || count > kMaxBurst || first < 1 ||
        first + count - 1 > 9999)
        return QStringLiteral("burst: give a count from 1 to %1 and a first locomotive address "
                              "from 1, the last at most 9999\n")
            .arg(kMaxBurst);
    // All addresses are checked first, so a range that touches a multi-unit sends no take-over at
    // all.
    for (int a = first; a < first + count; ++a) {
        if (m_sim.world().multiUnits.count(a))
            return QStringLiteral("burst: %1 is a multi-unit; choose other addresses\n").arg(a);
    }
    for (int a = first; a < first + count; ++a)
        m_sim.takeOver(a);
    return QStringLiteral("burst: %1 take-overs, locomotives %2 to %3\n")
        .arg(count)
        .arg(first)
        .arg(first + count - 1);
}

// More than one address is refused before anything on the track changes.
QString Console::programmingTrackOn(const QStringList &args)
{
    World &world = m_sim.world();
    if (args.size() > 2)
        return QStringLiteral("prog-on: give at most one locomotive address\n");
    // Any accepted prog-on ends silent mode, including one whose address is then rejected.
    world.programmingSilent = false;
    // A decoder that belongs to no locomotive (programmingTrackLoco below zero) is parked before a
    // locomotive's decoder can replace it; an already parked one is not overwritten.
    if (world.programmingTrack && world.programmingTrackLoco < 0 && !m_sparedDecoder)
        m_sparedDecoder = world.programmingTrack; // keep the track's own decoder for later
    if (args.size() == 2) {
        const auto a = addressArgument(args);
        if (!a)
            return QStringLiteral("prog-on: give a locomotive address from 0 to 9999\n");
        if (world.multiUnits.count(*a))
            return QStringLiteral("prog-on: %1 is a multi-unit, not a locomotive\n").arg(*a);
        world.putOnProgrammingTrack(*a);
        return QStringLiteral("programming track: decoder of locomotive %1\n").arg(*a);
    }
    // The first bare prog-on with nothing parked creates a decoder for address 3; later ones reuse
    // that same shared decoder, so its state carries over between prog-off and prog-on.
    if (!m_sparedDecoder)
        m_sparedDecoder = std::make_shared<Decoder>(Decoder::forAddress(3));
    world.putOnProgrammingTrack(m_sparedDecoder);
    return QStringLiteral("programming track: its own decoder (CV1 %1)\n")
        .arg(m_sparedDecoder->cv(1));
}

QString Console::programmingTrackOff()
{
    World &world = m_sim.world();
    if (!world.programmingTrack)
        return QStringLiteral("the programming track is empty already\n");
    // Only the track's own decoder is parked; a locomotive's decoder is simply taken off.
    if (world.programmingTrackLoco < 0)
        m_sparedDecoder = world.programmingTrack;
    world.clearProgrammingTrack();
    return QStringLiteral("programming track: empty\n");
}

// World description first, then the port line with the pty and link paths when plugged in, the
// traffic counters, and a loader line only while the update loader runs.
QString Console::status() const
{
    QString out = m_sim.world().describe();
    if (m_sim.isPlugged())
        out += QStringLiteral("port: %1 at %2 (%3)\n")
                   .arg(m_sim.options().port)
                   .arg(m_sim.slavePath(), m_sim.linkPath());
    else
        out += QStringLiteral("port: %1, unplugged\n").arg(m_sim.options().port);
    out += QStringLiteral("traffic: %1 bytes received, %2 requests answered\n")
               .arg(m_sim.bytesReceived())
               .arg(m_sim.requestsAnswered());
    if (m_sim.inLoaderMode())
        out += QStringLiteral("update loader: running\n");
    return out;
}

} // namespace zt::sim
