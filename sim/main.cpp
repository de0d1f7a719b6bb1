// zt-sim: the ZT-USB interface with a command station behind it, on a pseudo-terminal.
#include "shared/commandoptions.h"
#include "shared/termination.h"
#include "sim/console.h"
#include "sim/simulator.h"
#include "sim/statefile.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

using namespace zt::sim;

namespace {

// Flushes at once, so each reply shows up line by line even when the stream is a pipe.
void print(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Reads an option as an int within low to high inclusive; a non-number or out-of-range value goes
// to options.fail and yields nullopt.
std::optional<int> intOption(const zt::CommandOptions &options, const QString &name, int low,
                             int high)
{
    bool ok = false;
    const int value = options.value(name).toInt(&ok);
    if (!ok || value < low || value > high) {
        options.fail(
            QStringLiteral("--%1 must be a number from %2 to %3").arg(name).arg(low).arg(high));
        return std::nullopt;
    }
    return value;
}

} // namespace

int main(int argc, char *argv[])
{
    zt::ignoreBrokenPipes();
    zt::CommandOptions parser(
        QStringLiteral("zt-sim"),
        QStringLiteral(
            "The ZT-USB interface with a command station and its layout, on a pseudo-terminal.\n"
            "Commands on standard input: type \"help\"."));
    parser.addOptions({
        {QStringLiteral("port"), QStringLiteral("Publish as port <n> (1 to 30)."),
         QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("port-dir"), QStringLiteral("Directory of the port links."),
         QStringLiteral("dir")},
        {QStringLiteral("fast"), QStringLiteral("Send without pacing at 57600 baud.")},
        {QStringLiteral("service-ms"), QStringLiteral("Duration of a programming-track operation."),
         QStringLiteral("ms"), QStringLiteral("1000")},
        {QStringLiteral("state"),
         QStringLiteral("Layout file (JSON) instead of the built-in layout."),
         QStringLiteral("file")},
        {QStringLiteral("loader-buffer"), QStringLiteral("Receive buffer of the update loader."),
         QStringLiteral("bytes"), QStringLiteral("64")},
        {QStringLiteral("loader-xoff-ms"),
         QStringLiteral("How long the update loader holds the sender with XOFF."),
         QStringLiteral("ms"), QStringLiteral("5")},
        {QStringLiteral("loader-corrupt"),
         QStringLiteral("Corrupt one received update byte, so the CRC fails.")},
        {QStringLiteral("verbose"),
         QStringLiteral("Print every request, answer and broadcast on stderr.")},
    });
    // When parsing yields a status, main exits with it before the application object is created.
    if (const auto status = parser.parse(argc, argv))
        return *status;

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zt-sim"));

    Options options;
    // All four options are read before any is tested, so each invalid one reaches options.fail;
    // then main exits with status 2.
    const auto port = intOption(parser, QStringLiteral("port"), 1, 30);
    const auto serviceMs = intOption(parser, QStringLiteral("service-ms"), 0, 600000);
    const auto loaderBuffer = intOption(parser, QStringLiteral("loader-buffer"), 1, 1 << 20);
    const auto xoffMs = intOption(parser, QStringLiteral("loader-xoff-ms"), 0, 600000);
    if (!port || !serviceMs || !loaderBuffer || !xoffMs)
        return 2;
    options.port = *port;
    options.portDir = parser.value(QStringLiteral("port-dir"));
    options.fast = parser.isSet(QStringLiteral("fast"));
    options.serviceMs = *serviceMs;
    options.loader.bufferBytes = *loaderBuffer;
    options.loader.xoffMs = *xoffMs;
    options.loader.corrupt = parser.isSet(QStringLiteral("loader-corrupt"));
    // Turns on the traffic debug category, which carries every request, answer and broadcast.
    if (parser.isSet(QStringLiteral("verbose")))
        QLoggingCategory::setFilterRules(QStringLiteral("zt.sim.traffic.debug=true"));

    World world;
    // A layout file replaces the built-in world; if it cannot be loaded, the error is printed and
    // main exits with status 1.
    if (parser.isSet(QStringLiteral("state"))) {
        const QString path = parser.value(QStringLiteral("state"));
        auto loaded = StateFile::load(path);
        if (!loaded.world) {
            print(stderr, QStringLiteral("zt-sim: state file %1: %2\n").arg(path, loaded.error));
            return 1;
        }
        world = std::move(*loaded.world);
    } else {
        world = defaultWorld();
    }

    Simulator simulator(options, std::move(world));
    // The port is published before the console exists; if that fails, the program exits with
    // status 1.
    if (!simulator.plug()) {
        print(stderr, QStringLiteral("zt-sim: cannot publish port %1: %2\n")
                          .arg(options.port)
                          .arg(simulator.errorString()));
        return 1;
    }

    // SIGINT, SIGTERM and SIGHUP end the event loop, so that the port is unplugged.
    zt::quitOnTerminationSignals();

    Console console(simulator);
    // Queued, so quit runs from the event loop after execute has returned and its output has been
    // printed.
    QObject::connect(&console, &Console::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    // stdin, one command a line. At its end (zt-sim run in the background, stdin
    // /dev/null) the simulator simply goes on.
    QByteArray input;
    QSocketNotifier stdinNotifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinNotifier, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // A read of 0 is end of input: the notifier is switched off and the simulator keeps
        // running. EAGAIN and EINTR leave it on for the next try; any other error switches it off
        // too.
        if (n <= 0) {
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                stdinNotifier.setEnabled(false);
            return;
        }
        input.append(buffer, n);
        // Runs every complete line and keeps the rest: "status\nhel" runs status and keeps "hel"
        // until its newline arrives.
        for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
            const QString line = QString::fromLocal8Bit(input.left(end));
            input.remove(0, end + 1);
            print(stdout, console.execute(line));
        }
        // More than 4096 bytes without a newline are thrown away.
        if (input.size() > 4096) // no line is that long; do not keep it
            input.clear();
    });

    // Printed only after plug has succeeded.
    print(stdout, QStringLiteral("zt-sim ready: port %1 at %2\n")
                      .arg(options.port)
                      .arg(simulator.slavePath()));
    const int status = app.exec();
    // Runs after the event loop ends, whether by quit or by a termination signal, so the port is
    // taken away before the process exits.
    simulator.unplug();
    return status;
}
