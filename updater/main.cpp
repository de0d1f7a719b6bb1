// zt-uploader [FILE]            the window, with FILE already chosen
// zt-uploader --no-gui FILE     the same update without a window
#include "commandline.h"
#include "mainform.h"
#include "termination.h"
#include "updatetexts.h"

#include <QApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>

namespace {

QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

int runWithoutWindow(int argc, char **argv, const QString &file)
{
    QCoreApplication app(argc, argv);
    zt::upd::loadUpdaterLanguage();
    zt::SystemSecondClock clock;
    zt::upd::CommandLineUpdate update(&clock);
    // Started from the running event loop, so that an update that ends at once
    // (a bad file) still reaches exit().
    QTimer::singleShot(0, &update, [&update, &file] {
        QCoro::connect(update.run(file), &update,
                       [](int status) { QCoreApplication::exit(status); });
    });
    return app.exec();
}

int reportUsage(const zt::upd::CommandLine &line)
{
    if (!line.error.isEmpty())
        std::fprintf(stderr, "zt-uploader: %s\n", qPrintable(line.error));
    std::fputs(qPrintable(zt::upd::usageText()), line.help ? stdout : stderr);
    return line.help ? zt::upd::kExitSuccess : zt::upd::kExitUsage;
}

} // namespace

int main(int argc, char **argv)
{
    zt::ignoreBrokenPipes();
    // Read before any application object exists: neither --help nor an update
    // without a window needs a display.
    const zt::upd::CommandLine line = zt::upd::parseCommandLine(argumentsOf(argc, argv));
    if (line.help || (line.noGui && !line.error.isEmpty()))
        return reportUsage(line);
    if (line.noGui)
        return runWithoutWindow(argc, argv, line.file);

    QApplication app(argc, argv);
    // Once more without the options that Qt took for itself (-platform, -style ...).
    const zt::upd::CommandLine windowLine = zt::upd::parseCommandLine(app.arguments());
    if (!windowLine.error.isEmpty())
        return reportUsage(windowLine);
    zt::upd::loadUpdaterLanguage();
    zt::upd::MainForm window;
    if (!windowLine.file.isEmpty())
        window.setSelectedFile(windowLine.file);
    window.show();
    return app.exec();
}
