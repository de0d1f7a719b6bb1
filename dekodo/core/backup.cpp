/*
 * Runs the command-line read or write of a decoder. `parse` turns the arguments into `Options`,
 * and `runBackupCommand` loads a description (read) or a values file (write) into a fresh
 * `EditorState`. It then starts a client session, waits for the command connection and drives an
 * `Engine` over the CVs. Signal handlers tied to a local context object record a failed write and
 * a halt message, and those decide the exit status once `readAll` or `writeAll` returns. The files
 * load before any session exists, so a usage or file error returns 2 without touching the server.
 * Standard error is flushed before every return.
 */
#include "dekodo/core/backup.h"

#include "dekodo/core/appdir.h"
#include "dekodo/core/engine.h"
#include "dekodo/core/values.h"
#include "shared/asyncevent.h"
#include "shared/asyncwait.h"
#include "shared/clientsession.h"
#include "shared/langtable.h"
#include "shared/numbertext.h"
#include "shared/secondclock.h"
#include "shared/serverendpoint.h"

#include <QFileInfo>

#include <memory>

namespace zt::dekodo {

namespace {

// The parsed command line; a non-empty `error` means the parse failed and the other fields must
// not be used.
struct Options
{
    bool read = false;
    QString input;       // the description (read) or the values file (write)
    QString output;      // the values file a read saves
    int mainAddress = 0; // 0: service track
    QString error;
};

// Skips the program name and takes each option once. A second `--read`/`--write`, a repeated
// `--out` or `--main`, or an option given last without its value all fall to the "unexpected
// argument" branch. For example, `dekodo --read A.dec` passes the loop but then fails with "--read
// needs --out".
Options parse(const QStringList &arguments)
{
    Options o;
    const QStringList args = arguments.mid(1);
    // Returns a copy of `o` with the reason set, so every failure path leaves the loop at once.
    auto fail = [&o](const QString &why) {
        o.error = why;
        return o;
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if ((a == QLatin1String("--read") || a == QLatin1String("--write")) && hasValue &&
            o.input.isEmpty()) {
            o.read = a == QLatin1String("--read");
            o.input = args[++i];
        } else if (a == QLatin1String("--out") && hasValue && o.output.isEmpty()) {
            o.output = args[++i];
        } else if (a == QLatin1String("--main") && hasValue && o.mainAddress == 0) {
            bool ok = false;
            // A non-number sets `ok` false. "0" converts but fails the range check, so 0 stays
            // reserved for the service track.
            o.mainAddress = args[++i].toInt(&ok);
            if (!ok || o.mainAddress < 1 || o.mainAddress > 10239)
                return fail(QStringLiteral("--main needs a decoder address from 1 to 10239"));
        } else {
            return fail(QStringLiteral("unexpected argument \"%1\"").arg(a));
        }
    }
    // The cross-checks run only after every argument is taken; a missing `--read`/`--write` is
    // reported before the others.
    if (o.input.isEmpty())
        return fail(QStringLiteral("give --read or --write"));
    if (o.read && o.output.isEmpty())
        return fail(QStringLiteral("--read needs --out VALUES.val"));
    if (!o.read && !o.output.isEmpty())
        return fail(QStringLiteral("--out belongs to --read"));
    // Reading needs the service track, so a read combined with `--main` is refused here rather
    // than at the engine.
    if (o.read && o.mainAddress != 0)
        return fail(QStringLiteral("a decoder on the main cannot be read: --read takes no --main"));
    return o;
}

// Why no command connection came up, in words for standard error.
QCoro::Task<QString> whyNoConnection(const ClientSession &session)
{
    // Tries the causes in order: no server process, then the language still unchosen, then the
    // server's own port status. When none of them applies, or the query brings no status, it
    // returns the generic text.
    if (!isServerRunning())
        co_return QStringLiteral("the ZT-USB server is not running and could not be started");
    if (session.waitingForLanguage())
        co_return QStringLiteral("the ZT-USB server waits for its language to be chosen (its "
                                 "first start): choose it in the server's window");
    SystemSecondClock clock;
    const ServerQuery query = co_await queryServer(&clock, 3);
    if (query.status && query.status->use == ServerPortStatus::Use::Searching)
        co_return QStringLiteral("the ZT-USB server is looking for the interface (port %1): "
                                 "is it plugged in?")
            .arg(query.status->port);
    if (query.status && query.status->use == ServerPortStatus::Use::Closed)
        co_return QStringLiteral("the ZT-USB server runs but does not serve: the interface was "
                                 "not found, or the server was stopped (start it in its window)");
    co_return QStringLiteral("the ZT-USB server does not accept the connection");
}

// Every halt other than `NoInterface` is reported as a lost connection.
QString haltText(Halt why, int cv)
{
    return why == Halt::NoInterface
               ? QStringLiteral("the interface does not answer (CV %1)").arg(cv)
               : QStringLiteral("the connection to the ZT-USB server was lost (CV %1)").arg(cv);
}

const char kUsage[] = "usage: dekodo --read FILE.dec --out VALUES.val\n"
                      "       dekodo --write VALUES.val [--main ADDRESS]\n";

} // namespace

// Only the first argument after the program name is looked at, so `dekodo --out X --read Y` is not
// taken as a backup command.
bool isBackupCommand(const QStringList &arguments)
{
    return arguments.size() >= 2 &&
           (arguments[1] == QLatin1String("--read") || arguments[1] == QLatin1String("--write"));
}

QCoro::Task<int> runBackupCommand(QStringList arguments, QTextStream &err, int connectSeconds)
{
    const Options options = parse(arguments);
    if (!options.error.isEmpty()) {
        err << "dekodo: " << options.error << "\n" << kUsage;
        err.flush();
        co_return kBackupUsage;
    }

    auto state = std::make_unique<EditorState>();
    // Set before loading, because the path lookup and the storable-path check both use the data
    // folder.
    state->AppDir = appDir();
    if (options.read) {
        const QString description = resolveDescriptionPath(options.input, state->AppDir);
        const DescriptionLoad load = loadDescription(description, *state);
        // A description that did not load completely is a file error (status 2); its detail, when
        // there is one, follows the path.
        if (!load.complete()) {
            err << "dekodo: cannot load the description " << description
                << (load.detail.isEmpty() ? QString() : QLatin1String(": ") + load.detail) << "\n";
            err.flush();
            co_return kBackupUsage;
        }
        // A description that loads but defines nothing to read is reported as a CV failure (1),
        // not as a usage error.
        if (load.definedCVs == 0) {
            err << "dekodo: the description " << description << " defines no CV to read\n";
            err.flush();
            co_return kBackupCVFailed;
        }
        // The absolute path is the one checked below and the one the values file will name.
        state->DescFile = QFileInfo(description).absoluteFilePath();
        // Refused before anything is read: a values file that cannot name its
        // description could never be restored.
        if (!storableDescriptionPath(state->DescFile, options.output, state->AppDir)) {
            err << "dekodo: the path " << state->DescFile
                << " cannot be written into a values file (it holds characters outside "
                   "Windows-1252); copy the description under a plain name beside the values "
                   "file or into "
                << state->AppDir << "\n";
            err.flush();
            co_return kBackupUsage;
        }
    } else {
        const ValuesLoad load = loadValuesFile(options.input, *state);
        // A values file leads to its description; a missing description gets its own message, and
        // any other load failure is reported as an unreadable values file.
        if (load.outcome != ValuesLoad::Loaded) {
            err << "dekodo: "
                << (load.outcome == ValuesLoad::DescriptionMissing
                        ? QStringLiteral("cannot find the decoder description of ")
                        : QStringLiteral("cannot read the values file "))
                << options.input << "\n";
            err.flush();
            co_return kBackupUsage;
        }
    }
    // Programming on the main happens only for a write with `--main`, since `parse` refuses
    // `--main` on a read.
    state->PomMode = options.mainAddress != 0 ? 1 : 0;

    ClientSession session(ClientSession::NoNotice);
    TCP_Client &client = session.client();
    AsyncEvent changed;
    // Connected before `session.start`, so no state change made while starting is missed by the
    // wait.
    changed.notifyOn(&client, &TCP_Client::commandStateChanged);
    session.start(lang());
    // More than `connectSeconds` whole seconds: the (connectSeconds + 1)-th change.
    co_await waitUntil(
        changed, client.clock(), [&client] { return client.CmdConnected(); }, connectSeconds + 1);
    // Checked again because the wait also ends when its count of changes runs out.
    if (!client.CmdConnected()) {
        const QString why = co_await whyNoConnection(session);
        err << "dekodo: no connection to the ZT-USB server: " << why << "\n";
        err.flush();
        co_return kBackupNoServer;
    }

    // Receiver for the three connections below, which keeps their handlers bound to this run.
    QObject context;
    Engine engine(*state, client);
    engine.setAlwaysEnd(false);
    engine.setAddressText(QString::number(options.mainAddress));
    QObject::connect(&engine, &Engine::cvStarted, &context, [&err](int n, bool writing) {
        err << (writing ? "Writing CV " : "Reading CV ") << n << " ...\n";
        err.flush();
    });
    // -1 means no write failed; otherwise it holds the CV the engine reported.
    int failedWrite = -1;
    QObject::connect(&engine, &Engine::programmingError, &context,
                     [&failedWrite](int n) { failedWrite = n; });
    QString haltMessage;
    QObject::connect(
        &engine, &Engine::halted, &context, [&haltMessage](Halt why, int cv, int done, int total) {
            haltMessage = haltText(why, cv) +
                          QStringLiteral("; stopped after %1 of %2 CVs").arg(done).arg(total);
        });

    int status = kBackupOk;
    if (options.read) {
        co_await engine.readAll();
        QStringList failed;
        int read = 0;
        // Only defined CVs (non-empty text) count. An "Err" value is named as failed, and only a
        // numeric value counts as read.
        for (int n = 1; n <= CVTable::kLastListedCV; ++n) {
            if (state->table[n].CVText.isEmpty())
                continue;
            if (state->table[n].CVValText == QLatin1String(kFailed))
                failed.append(QString::number(n));
            read += numbertext::isNumber(state->table[n].CVValText);
        }
        // A halt message takes the place of the list of failed CVs; both give status 1.
        if (!haltMessage.isEmpty()) {
            err << "dekodo: " << haltMessage << "\n";
            status = kBackupCVFailed;
        } else if (!failed.isEmpty()) {
            err << "dekodo: could not read CV " << failed.join(QLatin1String(", ")) << "\n";
            status = kBackupCVFailed;
        }
        // A run that read no number at all fails even without any message, e.g. when every defined
        // CV stayed "---".
        if (read == 0)
            status = kBackupCVFailed;
        // Only a complete backup replaces the file: a failed run must not leave a
        // good backup half overwritten (the values file is itself written whole).
        if (status == kBackupOk) {
            const ValuesSave save = saveValuesFile(options.output, *state);
            if (!save.ok) {
                err << "dekodo: cannot save " << options.output << ": " << save.error << "\n";
                // A save failure is a file error (2), although every CV was read.
                status = kBackupUsage;
            }
        } else {
            // Says whether an older file exists there, because that file was left untouched.
            err << "dekodo: " << options.output << " not written"
                << (QFileInfo::exists(options.output) ? "; the file there is unchanged" : "")
                << "\n";
        }
    } else {
        // A programming error stops the writes, so only the first failing CV is named.
        co_await engine.writeAll();
        if (!haltMessage.isEmpty()) {
            err << "dekodo: " << haltMessage << "\n";
            status = kBackupCVFailed;
        } else if (failedWrite >= 0) {
            err << "dekodo: writing CV " << failedWrite
                << " failed; the CVs after it were not written\n";
            status = kBackupCVFailed;
        }
    }
    // As "Finish programming mode automatically" does on the service track.
    if (state->PomMode == 0 && client.CmdConnected())
        co_await engine.endProgrammingMode();
    err.flush();
    co_return status;
}

} // namespace zt::dekodo
