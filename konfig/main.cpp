#include "konfig/gui/konfigwindow.h"

#include "shared/commandoptions.h"
#include "shared/langtable.h"
#include "shared/termination.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    zt::ignoreBrokenPipes();
    // Before the application object: --help and --version need no display.
    zt::CommandOptions options(QStringLiteral("zt-konfig"),
                               QStringLiteral("Reads the type and version of the command station "
                                              "and the ZT-USB interface, and the interface's ID."));
    if (const auto status = options.parse(argc, argv))
        return *status;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zt-konfig"));
    zt::lang() = zt::LangTable::fromFile(QStringLiteral(":/lang/konfig.lang"));

    zt::konfig::KonfigWindow window;
    // The window shows once the server's language is known.
    window.start();
    return QApplication::exec();
}
