// zt-server: shares the ZT-USB interface with every client of the suite.
//
//   zt-server              the server window
//   zt-server --minimized  the same, started minimised (how the clients start it)
//   zt-server --headless   no window: serves at once and logs to standard error
//                          (also what happens when there is no display at all)

#include "epolldispatcher.h"
#include "headless.h"
#include "langtable.h"
#include "mainform.h"
#include "registry.h"
#include "servercontroller.h"
#include "serverendpoint.h"
#include "smallforms.h"
#include "termination.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

using namespace zt;

namespace {

constexpr int kStartPictureMs = 2000;

QString langSetting(const char *defaultText)
{
    return ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                        QLatin1String(defaultText));
}

// Runs the event loop once more until the server has ended: a "2181A0" that ending
// programming mode queued must reach the interface before the port closes.
void endCleanly(QCoreApplication &app, ServerController &controller)
{
    bool ended = false;
    controller.endServer().then([&](ServerController::ResumeOnEnd) {
        ended = true;
        QCoreApplication::quit();
    });
    if (!ended)
        app.exec();
}

int runHeadless(int argc, char **argv)
{
    // Without a window system the server picks its own dispatcher: a pass of the
    // event loop then costs the same with one client or two hundred.
    QCoreApplication::setEventDispatcher(new EpollEventDispatcher);
    QCoreApplication app(argc, argv);
    lang() = LangTable::fromFile(QStringLiteral(":/lang/server.lang"));
    QLocalServer *endpoint = claimServerEndpoint(&app);
    if (!endpoint) {
        writeLogLine(QStringLiteral("another server is already running"));
        return 0;
    }
    // Clients wait for a language before they connect; nobody is here to choose one.
    if (langSetting("99") == QLatin1String("99"))
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                      QStringLiteral("0"));
    lang().setLangBase(serverLangBase(langSetting("0")));
    recordServerFolder(QCoreApplication::applicationDirPath());

    ServerController controller;
    HeadlessServer server(&controller);
    quitOnTerminationSignals();
    server.start();
    const int status = app.exec();
    endCleanly(app, controller);
    return status;
}

int runWindow(int argc, char **argv, bool minimized)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    lang() = LangTable::fromFile(QStringLiteral(":/lang/server.lang"));

    QElapsedTimer sinceStart;
    sinceStart.start();
    std::unique_ptr<Startform> picture;
    if (!minimized) {
        picture = std::make_unique<Startform>();
        picture->show();
    }

    QLocalServer *endpoint = claimServerEndpoint(&app);
    if (!endpoint)
        return 0; // a server runs already; it stays the only one

    ServerController controller;
    std::unique_ptr<Mainform> window;
    auto openMainWindow = [&] {
        recordServerFolder(QCoreApplication::applicationDirPath());
        lang().setLangBase(serverLangBase(langSetting("0")));
        installQtTranslations(lang().langBase());
        window = std::make_unique<Mainform>(&controller);
        if (minimized)
            window->showMinimized();
        else
            window->show();
        const bool autoStart =
            ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("AutoStart"),
                         QStringLiteral("0")) == QLatin1String("1");
        window->setAutoStart(autoStart);
        if (autoStart)
            window->startServer();
        const qint64 left = kStartPictureMs - sinceStart.elapsed();
        QTimer::singleShot(std::max<qint64>(0, left), &app, [&picture] { picture.reset(); });
    };

    std::unique_ptr<LangSelect> langSelect;
    if (langSetting("99") == QLatin1String("99")) {
        // The very first start: the whole suite waits for this choice. The picture
        // stays on top of every window, so it goes before the question comes.
        picture.reset();
        langSelect = std::make_unique<LangSelect>();
        QObject::connect(langSelect.get(), &QDialog::finished, &app, [&] {
            langSelect.release()->deleteLater();
            openMainWindow();
        });
        langSelect->show();
        langSelect->raise();
        langSelect->activateWindow();
    } else {
        openMainWindow();
    }
    quitOnTerminationSignals();
    const int status = app.exec();
    window.reset();
    endCleanly(app, controller);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    ignoreBrokenPipes();
    bool headless = false;
    bool minimized = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--headless")
            headless = true;
        else if (arg == "--minimized")
            minimized = true;
        else if (arg == "--help" || arg == "-h") {
            fputs("usage: zt-server [--headless] [--minimized]\n"
                  "  --headless   serve without a window; log to standard error\n"
                  "  --minimized  start with the window minimised\n",
                  stdout);
            return 0;
        }
    }
    // Started on a machine without any display (say, by a client over SSH): a
    // window cannot open, so serve without one instead of failing.
    if (!headless && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        writeLogLine(QStringLiteral("no display; running headless"));
        headless = true;
    }
    return headless ? runHeadless(argc, argv) : runWindow(argc, argv, minimized);
}
