// zt-bench: measures what zt-server costs a layout, next to the same exchanges
// made straight on a pseudo-terminal and (when installed) through ser2net.
//
// The device is played by this program (bench/device.h); zt-server, ser2net,
// zt-withrottle, zt-sim, tramix and zt-konfig run as child processes in a private
// settings and port folder, and their CPU time is read from /proc/<pid>/stat.
//
// The editor's window, whose "Read all" the dekodo-window section measures, runs
// in this process on the offscreen platform.
//
// --only runs some of the sections (overhead, throughput, idle, bridge, sim,
// dekodo, dekodo-window, client-programs); the table and the JSON hold what ran.

#include "bench/barerelay.h"
#include "bench/frames.h"
#include "bench/sections.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>

using namespace zt::bench;

int main(int argc, char **argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    // The bench starts itself once more as the bare relay it measures zt-server against.
    if (argc == 4 && std::string(argv[1]) == "--bare-relay")
        runBareRelay(std::stoi(argv[2]), argv[3]);
    Options o;
    bool noClientPrograms = false;
    auto usage = [] {
        std::fprintf(
            stderr,
            "usage: zt-bench --bin DIR --json FILE [--ser2net PROGRAM] [--description FILE.dec]\n"
            "                [--rounds N]\n"
            "                [--throughput-seconds S] [--slices N] [--idle-seconds S]\n"
            "                [--bridge-idle-seconds S] [--no-client-programs]\n"
            "                [--only SECTION[,SECTION...]]\n"
            "sections: overhead, throughput, idle, bridge, sim, dekodo, dekodo-window,\n"
            "          client-programs (dekodo and dekodo-window run only with --description)\n");
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                fail("missing value for " + a);
            return argv[++i];
        };
        if (a == "--bin")
            o.bin = next();
        else if (a == "--json")
            o.json = next();
        else if (a == "--ser2net")
            o.ser2net = next();
        else if (a == "--description")
            o.description = next();
        else if (a == "--rounds")
            o.rounds = std::stoi(next());
        else if (a == "--throughput-seconds")
            o.throughputSeconds = std::stod(next());
        else if (a == "--slices")
            o.slices = std::max(1, std::stoi(next()));
        else if (a == "--idle-seconds")
            o.idleSeconds = std::stod(next());
        else if (a == "--bridge-idle-seconds")
            o.bridgeIdleSeconds = std::stod(next());
        else if (a == "--no-client-programs")
            noClientPrograms = true;
        else if (a == "--only") {
            std::stringstream list(next());
            for (std::string section; std::getline(list, section, ',');) {
                if (std::find(kSections.begin(), kSections.end(), section) == kSections.end())
                    return usage();
                o.sections.push_back(section);
            }
        } else
            return usage();
    }
    if (o.bin.empty() || o.json.empty())
        fail("--bin and --json are needed");
    // In the order they run, whatever the order given.
    std::vector<std::string> sections;
    for (const std::string &section : kSections)
        if ((o.sections.empty() || o.wants(section)) &&
            !(noClientPrograms && section == "client-programs"))
            sections.push_back(section);
    o.sections = sections;
    if (o.sections.empty())
        return usage();
    Bench(o).run();
    return 0;
}
