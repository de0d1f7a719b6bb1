// Dekodo: the editor for the configuration variables of locomotive decoders.
// `dekodo --show FILE.dec` checks a decoder description from the command line,
// without a window or a server; `dekodo --read` and `--write` back up and restore
// a decoder through the server, without a window.
#include "dekodo/core/backup.h"
#include "dekodo/core/show.h"
#include "dekodo/gui/form1.h"
#include "shared/commandoptions.h"
#include "shared/langtable.h"
#include "shared/serverendpoint.h"
#include "shared/termination.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>
#include <QTimer>

namespace {

int showMode(int argc, char *argv[], const QString &file)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return zt::dekodo::showDescription(file, out, err);
}

// A plain function, not a lambda: a coroutine lambda's captures die with the
// lambda object, long before the coroutine ends.
QCoro::Task<> runBackup(QTextStream *err, int *status)
{
    *status = co_await zt::dekodo::runBackupCommand(QCoreApplication::arguments(), *err);
    QCoreApplication::exit(*status);
}

int backupMode(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dekodo"));
    zt::lang() = zt::LangTable::fromFile(QStringLiteral(":/lang/dekodo.lang"));
    QTextStream err(stderr);
    int status = zt::dekodo::kBackupUsage;
    // Started from the event loop, so that its exit() has a loop to end.
    QTimer::singleShot(0, &app, [&err, &status] { runBackup(&err, &status); });
    QCoreApplication::exec();
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    // Before any application object: --help and --version need no display.
    zt::CommandOptions options(
        QStringLiteral("dekodo"),
        QStringLiteral("The editor for the configuration variables (CVs) of locomotive decoders.\n"
                       "Without options the window opens. --show, --read and --write work "
                       "without a window."));
    options.addOptions({
        {QStringLiteral("show"),
         QStringLiteral("Check a decoder description and print its CVs as CSV; no window, no "
                        "server."),
         QStringLiteral("file.dec")},
        {QStringLiteral("read"),
         QStringLiteral("Read the decoder on the programming track into a values file (with "
                        "--out)."),
         QStringLiteral("file.dec")},
        {QStringLiteral("out"), QStringLiteral("The values file that --read writes."),
         QStringLiteral("values.val")},
        {QStringLiteral("write"), QStringLiteral("Write a values file into the decoder."),
         QStringLiteral("values.val")},
        {QStringLiteral("main"),
         QStringLiteral("With --write: the decoder of the locomotive at <address> on the main "
                        "track."),
         QStringLiteral("address")},
    });
    if (const auto status = options.parse(argc, argv))
        return *status;
    const bool backup =
        options.isSet(QStringLiteral("read")) || options.isSet(QStringLiteral("write")) ||
        options.isSet(QStringLiteral("out")) || options.isSet(QStringLiteral("main"));
    if (options.isSet(QStringLiteral("show")) && backup)
        return options.fail(QStringLiteral("--show takes no other option"));
    if (options.isSet(QStringLiteral("show")))
        return showMode(argc, argv, options.value(QStringLiteral("show")));
    // The backup command checks how its options go together itself.
    if (backup)
        return backupMode(argc, argv);

    zt::ignoreBrokenPipes();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("dekodo"));
    // One editor at a time: a second copy ends at once, silently.
    const auto instance = zt::InstanceClaim::take(QStringLiteral("dekodo"));
    if (!instance)
        return 0;

    zt::lang() = zt::LangTable::fromFile(QStringLiteral(":/lang/dekodo.lang"));
    zt::dekodo::Form1 window;
    QObject::connect(&window, &zt::dekodo::Form1::ended, &app, &QCoreApplication::quit);
    // Shown first, so that a message of the start-up (text 52) sits on the window.
    window.show();
    window.start();
    return QApplication::exec();
}
