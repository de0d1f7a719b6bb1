// zt-uploader [FILE]            the window, with FILE already chosen
// zt-uploader --no-gui FILE     the same update without a window
#include "commandline.h"
#include "mainform.h"
#include "updatetexts.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <cstring>

namespace {

bool wantsNoGui(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-gui") == 0)
            return true;
    }
    return false;
}

// Parses the command line; returns the file ("" when none was given), or nullopt
// after printing the usage for a command line that makes no sense.
std::optional<QString> updateFileArgument(const QCoreApplication &app, bool noGui)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Loads new firmware into the ZT-USB interface from an update file."));
    parser.addHelpOption();
    parser.addOption(QCommandLineOption(QStringLiteral("no-gui"),
                                        QStringLiteral("Update without a window; progress and "
                                                       "messages go to standard error.")));
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The update file (*.hex)."),
                                 noGui ? QStringLiteral("FILE") : QStringLiteral("[FILE]"));
    parser.process(app);
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1 || (noGui && files.isEmpty())) {
        std::fputs(qPrintable(parser.helpText()), stderr);
        return std::nullopt;
    }
    return files.isEmpty() ? QString() : QFileInfo(files.first()).absoluteFilePath();
}

int runWithoutWindow(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("zt-uploader"));
    const auto file = updateFileArgument(app, true);
    if (!file)
        return zt::upd::kExitUsage;
    zt::upd::loadUpdaterLanguage();

    zt::SystemSecondClock clock;
    zt::upd::CommandLineUpdate update(&clock);
    // Started from the running event loop, so that an update that ends at once
    // (a bad file) still reaches exit().
    QTimer::singleShot(0, &update, [&update, &file] {
        QCoro::connect(update.run(*file), &update, [](int status) { QCoreApplication::exit(status); });
    });
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (wantsNoGui(argc, argv))
        return runWithoutWindow(argc, argv);

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("zt-uploader"));
    const auto file = updateFileArgument(app, false);
    if (!file)
        return zt::upd::kExitUsage;
    zt::upd::loadUpdaterLanguage();

    zt::upd::MainForm window;
    if (!file->isEmpty())
        window.setSelectedFile(*file);
    window.show();
    return app.exec();
}
