#include "konfigwindow.h"

#include "langtable.h"
#include "termination.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    zt::ignoreBrokenPipes();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zt-konfig"));
    zt::lang() = zt::LangTable::fromFile(QStringLiteral(":/lang/konfig.lang"));

    zt::KonfigWindow window;
    // The window shows once the server's language is known.
    window.start();
    return QApplication::exec();
}
