// The editor's bulk read of a whole decoder description, through zt-server on
// zt-sim: by the command line (`dekodo --read`) and by the window's "Read all".
#include "bench/sections.h"

#include "dekodo/core/cvtable.h"
#include "dekodo/gui/form1.h"
#include "shared/langtable.h"
#include "shared/numbertext.h"
#include "shared/prompter.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTimer>

#include <sstream>

namespace zt::bench {

namespace {

constexpr size_t kFailureChars = 160;

// The exchanges zt-sim --verbose logged, one traffic line "request <hex> answer
// <hex>" each, summed over the reads.
struct SimTraffic
{
    double exchanges = 0;
    double intervals = 0;
    double spanUs = 0; // from each read's first request to its last, summed
    double bytes = 0;  // what the line carried, both frames with their FF FE

    // Adds the exchanges logged from `from` on as one read.
    void add(Child &sim, size_t from)
    {
        const std::vector<double> times = sim.arrivalsOf("request ", from);
        if (times.size() >= 2) {
            exchanges += static_cast<double>(times.size());
            intervals += static_cast<double>(times.size() - 1);
            spanUs += times.back() - times.front();
        }
        std::istringstream lines(sim.outputFrom(from));
        for (std::string text; std::getline(lines, text);) {
            const auto request = text.find("request ");
            const auto answer = text.find(" answer ");
            if (request == std::string::npos || answer == std::string::npos)
                continue;
            const size_t requestDigits = answer - request - 8;
            const size_t answerDigits = text.size() - answer - 8;
            bytes += static_cast<double>(requestDigits + answerDigits) / 2 + 4;
        }
    }
};

// Lets the event loop run until `done` holds, checked again each time `sender`
// emits `signal`, or until `seconds` have passed; whether it holds.
template <typename Sender, typename Signal>
bool runUntil(Sender *sender, Signal signal, const std::function<bool()> &done, int seconds)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    QObject::connect(sender, signal, &loop, [&] {
        if (done())
            loop.quit();
    });
    loop.exec();
    return done();
}

// What the editor told its user in message boxes, on one line each.
std::string shownText(const ScriptedPrompter &prompter)
{
    QStringList texts;
    for (const ScriptedPrompter::Shown &shown : prompter.shown)
        texts.append(QString(shown.text).replace(QLatin1Char('\n'), QLatin1String("; ")));
    return texts.join(QLatin1String(" / ")).toStdString();
}

} // namespace

void Bench::startEditorLine(Child &sim, Child &server)
{
    startOnSim(sim, server, {"--verbose", "--service-ms", "0"});
}

QJsonObject Bench::editorReads(Child &sim, const EditorRead &read)
{
    // Each read is timed from its first exchange to its last, so that the
    // program's start and its connecting are not counted.
    SimTraffic traffic;
    std::string failure;
    int reads = 0;
    while (reads < kDekodoReads && failure.empty()) {
        const size_t from = sim.outputSize();
        failure = read();
        traffic.add(sim, from);
        ++reads;
    }
    QJsonObject r{{QStringLiteral("reads"), reads},
                  {QStringLiteral("exchanges"), traffic.exchanges}};
    if (failure.empty() && (traffic.spanUs <= 0 || traffic.bytes <= 0))
        failure = "no exchange reached the simulator";
    if (!failure.empty()) {
        // A list of every CV that failed says no more than its start does.
        if (failure.size() > kFailureChars)
            failure = failure.substr(0, kFailureChars - 3) + "...";
        r[QStringLiteral("failure")] = QString::fromStdString(failure);
        return r;
    }
    const double rate = traffic.intervals * 1e6 / traffic.spanUs;
    const double limit = traffic.exchanges / (traffic.bytes * kByteSeconds);
    r[QStringLiteral("exchanges_per_s")] = rate;
    r[QStringLiteral("line_limit_per_s")] = limit;
    r[QStringLiteral("of_line_limit")] = rate / limit;
    return r;
}

void Bench::dekodoRead()
{
    Child sim, server;
    startEditorLine(sim, server);
    const std::string values = (m_dir.path() + QStringLiteral("/read.val")).toStdString();
    int status = 0;
    QJsonObject r = editorReads(sim, [&]() -> std::string {
        Child dekodo;
        dekodo.start(o.bin + "/dekodo", {"--read", o.description, "--out", values});
        status = dekodo.finish(600);
        if (status == 0)
            return {};
        dekodo.drain.join(); // the rest of its output, up to its end
        // Its own words say what failed ("dekodo: could not read CV ..."); the
        // progress lines between them say nothing.
        std::string said;
        std::istringstream lines(dekodo.outputFrom(0));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("dekodo: ", 0) == 0)
                said += (said.empty() ? "" : "; ") + line.substr(8);
        return "exit status " + std::to_string(status) + (said.empty() ? "" : ": " + said);
    });
    r[QStringLiteral("exit_status")] = status;
    r[QStringLiteral("description")] = QString::fromStdString(o.description);
    m_out[QStringLiteral("dekodo_read")] = r;
    server.stop();
    sim.stop();
}

void Bench::dekodoWindowRead()
{
    Child sim, server;
    startEditorLine(sim, server);
    {
        // The window as the program makes it (QT_QPA_PLATFORM=offscreen is set
        // since the benchmark began), in this process, so that the bench can
        // click its button and see its state.
        int argc = 1;
        char name[] = "dekodo";
        char *argv[] = {name, nullptr};
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("dekodo"));
        zt::lang() = zt::LangTable::fromFile(QStringLiteral(":/lang/dekodo.lang"));
        // Nobody is there to close a message box: each is recorded, and any one
        // shown is the failure the row reports.
        ScriptedPrompter prompter;
        setPrompter(&prompter);
        QJsonObject r;
        {
            dekodo::Form1 window;
            window.show();
            window.start();
            TCP_Client &client = window.session().client();
            dekodo::Engine &engine = window.engine();
            auto connected = [&] { return client.CmdConnected(); };
            // Leaving programming mode after each read closes the connections;
            // the window's watchdog dials them again within a few seconds.
            auto waitConnected = [&]() -> std::string {
                if (runUntil(&client, &TCP_Client::commandStateChanged, connected, 60))
                    return {};
                return "the window found no command connection" +
                       (prompter.shown.isEmpty() ? "" : ": " + shownText(prompter));
            };
            auto *loadFiles = window.findChild<QAction *>(QStringLiteral("mDLoadFiles"));
            auto *readAll = window.findChild<QPushButton *>(QStringLiteral("Command3"));
            auto *progress = window.findChild<QLabel *>(QStringLiteral("Label4"));
            std::string failure;
            if (!window.startedUp() || !loadFiles || !readAll || !progress)
                failure = "the window did not start: " + shownText(prompter);
            if (failure.empty()) {
                // The description chosen in the file dialog of "Load decoder
                // description", as the user does.
                prompter.files = {QString::fromStdString(o.description)};
                loadFiles->trigger();
                if (!prompter.shown.isEmpty() || prompter.fileDialogs.isEmpty())
                    failure = "the description did not load: " + shownText(prompter);
            }
            if (failure.empty())
                failure = waitConnected();
            if (failure.empty()) {
                r = editorReads(sim, [&]() -> std::string {
                    if (const std::string lost = waitConnected(); !lost.empty())
                        return lost;
                    if (!readAll->isVisible() || !readAll->isEnabled())
                        return "\"Read all\" cannot be clicked";
                    QObject watch;
                    QSet<int> changed;
                    bool finished = false, complete = false;
                    QObject::connect(&engine, &dekodo::Engine::cvChanged, &watch,
                                     [&](int n) { changed.insert(n); });
                    QObject::connect(&engine, &dekodo::Engine::multiFinished, &watch,
                                     [&](bool all, int, int) {
                                         finished = true;
                                         complete = all;
                                     });
                    readAll->click();
                    if (!runUntil(
                            &engine, &dekodo::Engine::busyChanged, [&] { return !engine.busy(); },
                            600))
                        return "the read did not end within 600 s";
                    if (!prompter.shown.isEmpty())
                        return shownText(prompter);
                    if (!finished || !complete)
                        return "the read stopped early: " + progress->text().toStdString();
                    // Every CV of the description read just now, each to a value.
                    QStringList unread;
                    const dekodo::CVTable &table = window.state().table;
                    for (int n = 1; n <= dekodo::CVTable::kLastListedCV; ++n)
                        if (!table[n].CVText.isEmpty() &&
                            (!changed.contains(n) || !numbertext::isNumber(table[n].CVValText)))
                            unread.append(QString::number(n));
                    if (!unread.isEmpty())
                        return "not read: CV " + unread.join(QLatin1String(", ")).toStdString();
                    // The window is ready again (the line logged its last exchange
                    // meanwhile) before the next read or the count of this one.
                    return waitConnected();
                });
            } else {
                r[QStringLiteral("failure")] = QString::fromStdString(failure);
            }
            // Closed as the user closes it, leaving programming mode first.
            bool ended = false;
            QObject::connect(&window, &dekodo::Form1::ended, &window, [&] { ended = true; });
            window.close();
            runUntil(
                &window, &dekodo::Form1::ended, [&] { return ended; }, 60);
        }
        setPrompter(nullptr);
        r[QStringLiteral("description")] = QString::fromStdString(o.description);
        m_out[QStringLiteral("dekodo_window_read")] = r;
    }
    server.stop();
    sim.stop();
}

} // namespace zt::bench
