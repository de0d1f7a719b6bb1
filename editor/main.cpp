// Dekodo: the editor for the configuration variables of locomotive decoders.
// `dekodo --show FILE.dec` checks a decoder description from the command line.
#include "show.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dekodo"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--show"))
        return zt::dekodo::showDescription(args[2], out, err);
    err << "usage: dekodo --show FILE.dec\n";
    return 2;
}
