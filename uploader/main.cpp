// zt-uploader [FILE]            the window, with FILE already chosen
// zt-uploader --no-gui FILE     the same update without a window
#include "shared/commandoptions.h"
#include "shared/termination.h"
#include "uploader/core/commandline.h"
#include "uploader/core/updatetexts.h"
#include "uploader/gui/mainform.h"

#include <QApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

namespace {

int runWithoutWindow(int argc, char **argv, const QString &file)
{
    QCoreApplication app(argc, argv);
    zt::uploader::loadUpdaterLanguage();
    zt::SystemSecondClock clock;
    zt::uploader::CommandLineUpdate update(&clock);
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
    zt::CommandOptions options(QStringLiteral("zt-uploader"), zt::uploader::usageText());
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
    const zt::uploader::CommandLine line =
        zt::uploader::parseCommandLine(zt::CommandOptions::withoutQtOptions(arguments));
    if (!line.error.isEmpty())
        return options.fail(line.error);
    if (line.noGui)
        return runWithoutWindow(argc, argv, line.file);

    QApplication app(argc, argv);
    zt::uploader::loadUpdaterLanguage();
    zt::uploader::MainForm window;
    if (!line.file.isEmpty())
        window.setSelectedFile(line.file);
    window.show();
    return app.exec();
}
