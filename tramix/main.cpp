// Tramix: an on-screen throttle for one locomotive. Several copies may run at
// once, each a throttle of its own with its own connections to the server.
#include "tramix/gui/form1.h"

#include "shared/commandoptions.h"
#include "shared/langtable.h"
#include "shared/termination.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    zt::ignoreBrokenPipes();
    // Before the application object: --help and --version need no display.
    zt::CommandOptions options(
        QStringLiteral("tramix"),
        QStringLiteral("An on-screen throttle for one locomotive; several may run at once."));
    if (const auto status = options.parse(argc, argv))
        return *status;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tramix"));
    zt::lang() = zt::LangTable::fromFile(QStringLiteral(":/lang/tramix.lang"));

    zt::tramix::Form1 window;
    QObject::connect(&window, &zt::tramix::Form1::ended, &app, &QCoreApplication::quit);
    // The window shows once the server's language is known.
    window.start();
    return QApplication::exec();
}
