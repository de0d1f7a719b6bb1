// zt-server: shares the ZT-USB interface with every client of the suite.
//
//   zt-server              the server window
//   zt-server --minimized  the same, started minimised
//   zt-server --start      serves at once, whatever the stored "AutoStart" says;
//                          the clients start "zt-server --minimized --start"
//   zt-server --headless   no window: serves at once and logs to standard error
//                          (also what happens when there is no display at all)
//   zt-server --listen ADDRESS
//                          both ports on that address only (else the setting
//                          "Listen", else every interface)

#include "server/core/epolldispatcher.h"
#include "server/core/headless.h"
#include "server/core/servercontroller.h"
#include "server/gui/mainform.h"
#include "server/gui/smallforms.h"
#include "shared/commandoptions.h"
#include "shared/langtable.h"
#include "shared/registry.h"
#include "shared/serverendpoint.h"
#include "shared/termination.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

using namespace zt;
using namespace zt::server;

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

int runHeadless(int argc, char **argv, const QHostAddress &listenAddress)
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
    controller.setListenAddress(listenAddress);
    if (listenAddress != QHostAddress(QHostAddress::Any))
        writeLogLine(QStringLiteral("both ports on %1 only").arg(listenAddress.toString()));
    HeadlessServer server(&controller);
    quitOnTerminationSignals();
    server.start();
    const int status = app.exec();
    endCleanly(app, controller);
    return status;
}

int runWindow(int argc, char **argv, bool minimized, bool serveNow,
              const QHostAddress &listenAddress)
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
    controller.setListenAddress(listenAddress);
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
        window->startUp(serveNow);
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
    CommandOptions options(QStringLiteral("zt-server"),
                           QStringLiteral("Shares the ZT-USB interface with the programs of the "
                                          "suite over TCP (command port 5550, broadcast port "
                                          "5551)."));
    options.addOptions({
        {QStringLiteral("headless"),
         QStringLiteral("Serve without a window; log to standard error.")},
        {QStringLiteral("minimized"), QStringLiteral("Start with the window minimised.")},
        {QStringLiteral("start"),
         QStringLiteral("Serve at once, without changing the stored \"AutoStart\" (how the "
                        "other programs of the suite start the server).")},
        {QStringLiteral("listen"),
         QStringLiteral("Bind both ports to <address> only (127.0.0.1: this machine only). "
                        "Default: the setting \"Listen\", else every interface."),
         QStringLiteral("address")},
    });
    if (const auto status = options.parse(argc, argv))
        return *status;
    bool headless = options.isSet(QStringLiteral("headless"));
    const bool minimized = options.isSet(QStringLiteral("minimized"));
    const bool serveNow = options.isSet(QStringLiteral("start"));

    // Every interface lets anyone on the network drive the layout; the command
    // line or the setting can keep the server to one address.
    const bool fromCommandLine = options.isSet(QStringLiteral("listen"));
    const QString listenText = fromCommandLine ? options.value(QStringLiteral("listen"))
                                               : ReadRegValue(QLatin1String(kServerSettingsKey),
                                                              QStringLiteral("Listen"), QString());
    const std::optional<QHostAddress> listenAddress = parseListenAddress(listenText);
    if (!listenAddress && fromCommandLine)
        return options.fail(
            QStringLiteral("--listen \"%1\" is not an IP address "
                           "(for example 127.0.0.1, or 0.0.0.0 for every interface)")
                .arg(listenText));
    if (!listenAddress) {
        // Serving on every interface instead would open what the user meant to close.
        writeLogLine(QStringLiteral("the setting \"Listen\" (\"%1\") in %2 is not an IP address; "
                                    "not serving")
                         .arg(listenText, settingsFilePath()));
        return 1;
    }

    // Started on a machine without any display (say, by a client over SSH): a
    // window cannot open, so serve without one instead of failing.
    if (!headless && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        writeLogLine(QStringLiteral("no display; running headless"));
        headless = true;
    }
    return headless ? runHeadless(argc, argv, *listenAddress)
                    : runWindow(argc, argv, minimized, serveNow, *listenAddress);
}
