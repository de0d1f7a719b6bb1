// Tramix: an on-screen throttle for one locomotive. Several copies may run at
// once, each a throttle of its own with its own connections to the server.
#include "form1.h"

#include "langtable.h"
#include "termination.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    zt::ignoreBrokenPipes();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tramix"));
    zt::lang() = zt::LangTable::fromFile(QStringLiteral(":/lang/tramix.lang"));

    zt::Form1 window;
    QObject::connect(&window, &zt::Form1::ended, &app, &QCoreApplication::quit);
    // The window shows once the server's language is known.
    window.start();
    return QApplication::exec();
}
