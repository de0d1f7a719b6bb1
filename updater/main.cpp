// zt-uploader [FILE]            the window, with FILE already chosen
// zt-uploader --no-gui FILE     the same update without a window
#include "commandline.h"
#include "commandoptions.h"
#include "mainform.h"
#include "termination.h"
#include "updatetexts.h"

#include <QApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

namespace {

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

} // namespace

int main(int argc, char **argv)
{
    zt::ignoreBrokenPipes();
    // Read before any application object exists: neither --help nor an update
    // without a window needs a display.
    zt::CommandOptions options(QStringLiteral("zt-uploader"), zt::upd::usageText());
    options.addOptions({{QStringLiteral("no-gui"),
                         QStringLiteral("Run the update without a window; the state, the "
                                        "progress and the messages go to standard error.")}});
    options.addPositionalArgument(QStringLiteral("file"),
                                  QStringLiteral("The update file (*.hex)."),
                                  QStringLiteral("[FILE]"));
    options.setMaxPositional(1);
    if (const auto status = options.parse(argc, argv))
        return *status;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const zt::upd::CommandLine line =
        zt::upd::parseCommandLine(zt::CommandOptions::withoutQtOptions(arguments));
    if (!line.error.isEmpty())
        return options.fail(line.error);
    if (line.noGui)
        return runWithoutWindow(argc, argv, line.file);

    QApplication app(argc, argv);
    zt::upd::loadUpdaterLanguage();
    zt::upd::MainForm window;
    if (!line.file.isEmpty())
        window.setSelectedFile(line.file);
    window.show();
    return app.exec();
}
