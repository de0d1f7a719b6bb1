// Dekodo: the editor for the configuration variables of locomotive decoders.
// `dekodo --show FILE.dec` checks a decoder description from the command line,
// without a window or a server; `dekodo --read` and `--write` back up and restore
// a decoder through the server, without a window.
#include "backup.h"
#include "form1.h"
#include "langtable.h"
#include "serverendpoint.h"
#include "show.h"
#include "termination.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>
#include <QTimer>

#include <cstring>

namespace {

int showMode(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        err << "usage: dekodo --show FILE.dec\n";
        return 2;
    }
    return zt::dekodo::showDescription(args[2], out, err);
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
    if (argc >= 2 && std::strcmp(argv[1], "--show") == 0)
        return showMode(argc, argv);
    if (argc >= 2 && (std::strcmp(argv[1], "--read") == 0 || std::strcmp(argv[1], "--write") == 0))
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
