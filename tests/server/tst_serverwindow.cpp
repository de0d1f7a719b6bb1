// The server's main window on the offscreen platform.
#include "server/core/servercontroller.h"
#include "server/gui/mainform.h"
#include "server/gui/smallforms.h"
#include "shared/gui/aboutform.h"
#include "shared/langtable.h"
#include "shared/prompter.h"
#include "shared/registry.h"
#include "tests/support/testsupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace zt;
using namespace zt::server;

// Each test gets a new clock, controller and main window from init(). The sandbox and the scripted
// prompter last for the whole suite, so init() must reset both before each test.
class TestServerWindow : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    // The prompter is installed once in initTestCase. Its `shown` list collects every message the
    // code under test would have shown, so a test can check it is still empty when no message
    // should appear.
    ScriptedPrompter m_prompter;
    // With the manual clock, seconds pass only when a test calls advance(). Search steps and
    // time-outs that count seconds therefore happen only where a test lets them.
    std::unique_ptr<ManualSecondClock> m_clock;
    // Built over a pointer to the clock, so cleanup() destroys it while the clock still exists.
    std::unique_ptr<ServerController> m_controller;
    // Built over a pointer to the controller. cleanup() destroys it first, so the window never
    // outlives the controller it reads.
    std::unique_ptr<Mainform> m_window;

    // Looks up a widget or action under the main window by its object name, because the tests
    // drive the window through the same names its widgets carry.
    template <typename T> T *find(const char *name)
    {
        return test::child<T>(*m_window, QLatin1String(name));
    }
    // Reads the status label. The expected texts are English because init() sets language base
    // 100, the value the language rows below pair with English.
    QString status() { return find<QLabel>("Label5")->text(); }

private Q_SLOTS:
    // Runs once, before any test, so the prompter and the language table are shared by every test
    // row.
    void initTestCase()
    {
        setPrompter(&m_prompter);
        // The language table comes from a Qt resource; every caption and status text compared
        // below is taken from it.
        lang() = LangTable::fromFile(QStringLiteral(":/lang/server.lang"));
    }
    void init()
    {
        // Clears stored settings such as "Lang", "AutoStart" and "LCP", so one test's choices
        // cannot change the next test's start.
        m_sandbox.resetSettings();
        m_prompter.shown.clear();
        m_clock = std::make_unique<ManualSecondClock>();
        m_controller = std::make_unique<ServerController>(m_clock.get());
        // Port 0 lets the system pick free ports; tests that connect read the ports actually used
        // back through ports().
        m_controller->setListenPorts(0, 0);
        // Set before the window is built, so its first captions are already English.
        lang().setLangBase(100);
        m_window = std::make_unique<Mainform>(m_controller.get());
        // The window must be visible for the visibility checks on the About form and for widget
        // clicks to act.
        m_window->show();
    }
    void cleanup()
    {
        // Destroyed before the controller, because the window holds a pointer to it.
        m_window.reset();
        m_controller.reset();
    }

    // One device at port index 2 answers as the interface. Start (Command1) and Stop (Command2)
    // must enable and disable each other, and the client counters must follow real connections.
    void startAndStop()
    {
        test::FakeDevice device(m_sandbox.portDir(), 2);
        device.answer = test::FakeDevice::interface;
        QCOMPARE(status(), QStringLiteral("Server is not running"));
        find<QPushButton>("Command1")->click();
        QTRY_COMPARE(status(), QStringLiteral("Server is running ...."));
        QVERIFY(!find<QPushButton>("Command1")->isEnabled());
        QVERIFY(find<QPushButton>("Command2")->isEnabled());

        QTcpSocket client;
        // Connecting is asynchronous, so the counters are polled with QTRY_COMPARE until both
        // labels read 1.
        client.connectToHost(QHostAddress::LocalHost, m_controller->ports().commandPort());
        QTcpSocket listener;
        listener.connectToHost(QHostAddress::LocalHost, m_controller->ports().broadcastPort());
        QTRY_COMPARE(find<QLabel>("Label3")->text(), QStringLiteral("1"));
        QTRY_COMPARE(find<QLabel>("Label4")->text(), QStringLiteral("1"));

        find<QPushButton>("Command2")->click();
        // The status changes as soon as Stop is clicked. The client count only drops once the
        // sockets are closed, hence QTRY for Label3.
        QCOMPARE(status(), QStringLiteral("Server is not running"));
        QTRY_COMPARE(find<QLabel>("Label3")->text(), QStringLiteral("0"));
        QVERIFY(find<QPushButton>("Command1")->isEnabled());
        // A normal start and stop must not raise any message.
        QVERIFY(m_prompter.shown.isEmpty());
    }

    // The interface is lost and the re-search waits on a port that opens but never
    // answers: Stop ends the search at once, and Start afterwards searches again.
    void stopDuringTheReSearch()
    {
        // Stored before the start, so the controller finds it already set when Start is clicked.
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("LCP"),
                      QStringLiteral("2"));
        // The silent device opens at index 1 but never answers. The interface at index 2 can be
        // destroyed later to lose it.
        test::FakeDevice silent(m_sandbox.portDir(), 1);
        auto interface = std::make_unique<test::FakeDevice>(m_sandbox.portDir(), 2);
        interface->answer = test::FakeDevice::interface;
        find<QPushButton>("Command1")->click();
        QTRY_COMPARE(status(), QStringLiteral("Server is running ...."));

        // Destroying the interface device loses the interface, and the controller moves into its
        // search, counted from 1.
        interface.reset();
        QTRY_COMPARE(status(), QStringLiteral("Searching interface ... 1"));
        // The test waits until the silent port has its request, so Stop lands while the search is
        // blocked on that port.
        QTRY_COMPARE(silent.requests.size(), 1);
        find<QPushButton>("Command2")->click();
        QCOMPARE(status(), QStringLiteral("Server is not running"));
        QVERIFY(find<QPushButton>("Command1")->isEnabled());
        QVERIFY(!find<QPushButton>("Command2")->isEnabled());

        // Time that would have carried the old search on to the next ports.
        QSignalSpy stateChanges(m_controller.get(), &ServerController::stateChanged);
        // Three seconds are enough for the old search to move on. A state change within 300 ms
        // after this would show the search had not really ended.
        m_clock->advance(3);
        QVERIFY(!stateChanges.wait(300));
        QCOMPARE(status(), QStringLiteral("Server is not running"));
        QVERIFY(find<QPushButton>("Command1")->isEnabled());
        QCOMPARE(m_controller->state(), ServerController::State::Stopped);

        // A new interface at the same index lets the restart find it; the start goes through the
        // menu action this time.
        interface = std::make_unique<test::FakeDevice>(m_sandbox.portDir(), 2);
        interface->answer = test::FakeDevice::interface;
        find<QAction>("MSStartServer")->trigger();
        QTRY_COMPARE(status(), QStringLiteral("Server is running ...."));
        QVERIFY(m_prompter.shown.isEmpty());
    }

    // No device exists in the sandbox, so the start finds none. Exactly one message is shown and
    // the server is stopped again.
    void noInterfaceIsReported()
    {
        find<QAction>("MSStartServer")->trigger();
        QTRY_COMPARE(m_prompter.shown.size(), 1);
        QCOMPARE(m_prompter.shown[0].text, QStringLiteral("No interface ZT-USB found !"));
        QCOMPARE(status(), QStringLiteral("Server is not running"));
    }

    // Each row gives the menu action, the value it must store under "Lang", and the start caption
    // and running status expected in that language.
    void languageSwitchChangesCaptionsAtOnce_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("startCaption");
        QTest::addColumn<QString>("runningStatus");
        QTest::newRow("German") << "MLGerman"
                                << "0"
                                << "Server starten"
                                << "Server läuft ....";
        QTest::newRow("French") << "MLFrench"
                                << "200"
                                << "Démarrer le serveur"
                                << "Le serveur fonctionne ....";
        QTest::newRow("Spanish") << "MLSpanish"
                                 << "500"
                                 << "Iniciar servidor"
                                 << "El servidor está en marcha ....";
    }
    void languageSwitchChangesCaptionsAtOnce()
    {
        QFETCH(QString, item);
        QFETCH(QString, stored);
        QFETCH(QString, startCaption);
        QFETCH(QString, runningStatus);
        test::FakeDevice device(m_sandbox.portDir(), 1);
        device.answer = test::FakeDevice::interface;
        find<QPushButton>("Command1")->click();
        QTRY_COMPARE(status(), QStringLiteral("Server is running ...."));

        // The name is converted to Latin-1 because find() takes a C string.
        find<QAction>(item.toLatin1().constData())->trigger();
        // The choice is written to the settings at once, without a restart.
        QCOMPARE(ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"), QString()),
                 stored);
        QCOMPARE(find<QPushButton>("Command1")->text(), startCaption);
        // The status is retranslated while the server keeps running.
        QCOMPARE(status(), runningStatus);
        QVERIFY(find<QAction>(item.toLatin1().constData())->isChecked());
        // The language actions check exclusively: choosing one unchecks English.
        QVERIFY(!find<QAction>("MLEnglish")->isChecked());
    }

    // The About window shows the server's name, the version and a close label in
    // the current language; opening it again brings the same window back.
    void aboutWindow()
    {
        // Opens the About form, which is a child of the main window, so findChild on the window
        // reaches it.
        find<QAction>("MHAbout")->trigger();
        auto *about = m_window->findChild<AboutForm *>();
        QVERIFY(about && about->isVisible());
        QCOMPARE(about->findChild<QLabel *>(QStringLiteral("Label2"))->text(),
                 QStringLiteral("ZT-USB Server"));
        QCOMPARE(about->findChild<QLabel *>(QStringLiteral("Label3"))->text(),
                 QStringLiteral("080604"));
        auto *close = about->findChild<QLabel *>(QStringLiteral("Label1"));
        QCOMPARE(close->text(), QStringLiteral("Close"));
        // The close label acts as a button: a click hides the form.
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!about->isVisible());

        // The language is switched while the form is hidden. Reopening must reuse the same form
        // (one child only), and the `about` and `close` pointers taken earlier stay valid and show
        // the new text.
        find<QAction>("MLGerman")->trigger();
        find<QAction>("MHAbout")->trigger();
        QCOMPARE(m_window->findChildren<AboutForm *>().size(), 1);
        QVERIFY(about->isVisible());
        QCOMPARE(close->text(), QStringLiteral("Schließen"));
    }

    // Each trigger toggles the action and stores the new state: the first stores "1", the second
    // "0".
    void autostartIsStored()
    {
        find<QAction>("MSAutoStart")->trigger();
        QCOMPARE(
            ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("AutoStart"), QString()),
            QStringLiteral("1"));
        find<QAction>("MSAutoStart")->trigger();
        QCOMPARE(
            ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("AutoStart"), QString()),
            QStringLiteral("0"));
    }

    // A client that starts the server asks it to serve at once; the stored
    // "AutoStart" is only read, never changed by that.
    void startUp_data()
    {
        // An empty value means the key is not written at all.
        QTest::addColumn<QString>("autoStart"); // "" missing
        QTest::addColumn<bool>("serveNow");
        QTest::addColumn<bool>("serves");
        // The server serves exactly when the client asked to serve now, or when "AutoStart" reads
        // "1". A missing key counts like "0".
        QTest::newRow("AutoStart missing") << "" << false << false;
        QTest::newRow("AutoStart 0") << "0" << false << false;
        QTest::newRow("AutoStart 1") << "1" << false << true;
        QTest::newRow("AutoStart 0, started by a client") << "0" << true << true;
        QTest::newRow("AutoStart missing, started by a client") << "" << true << true;
        QTest::newRow("AutoStart 1, started by a client") << "1" << true << true;
    }
    void startUp()
    {
        QFETCH(QString, autoStart);
        QFETCH(bool, serveNow);
        QFETCH(bool, serves);
        test::FakeDevice device(m_sandbox.portDir(), 1);
        device.answer = test::FakeDevice::interface;
        if (!autoStart.isEmpty())
            WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("AutoStart"),
                          autoStart);
        // startUp() receives the client's wish to serve at once.
        m_window->startUp(serveNow);
        if (serves) {
            QTRY_COMPARE(status(), QStringLiteral("Server is running ...."));
        } else {
            QCOMPARE(status(), QStringLiteral("Server is not running"));
            QCOMPARE(m_controller->state(), ServerController::State::Stopped);
            // No request at the device proves that no interface search ran.
            QVERIFY(device.requests.isEmpty());
        }
        // The menu tick follows the stored value: it is checked only for "1".
        QCOMPARE(find<QAction>("MSAutoStart")->isChecked(), autoStart == QLatin1String("1"));
        // The "<missing>" default tells an absent key apart from a stored value, so the test
        // catches a key that startUp() writes.
        QCOMPARE(ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("AutoStart"),
                              QStringLiteral("<missing>")),
                 autoStart.isEmpty() ? QStringLiteral("<missing>") : autoStart);
        QVERIFY(m_prompter.shown.isEmpty());
    }

    // The whole suite waits for the language question: it opens at the centre of
    // the screen (a client's waiting note goes below it) and stays on top.
    void languageQuestionStaysOnTop()
    {
        // The language question is shown on its own here, outside the main window.
        LangSelect select;
        select.show();
        QVERIFY(QTest::qWaitForWindowExposed(&select));
        QVERIFY(select.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        const QPoint centre = select.screen()->availableGeometry().center();
        // A tolerance of 4 pixels in Manhattan distance. On failure the message prints the centre
        // actually reached.
        QVERIFY2((select.geometry().center() - centre).manhattanLength() <= 4,
                 qPrintable(QStringLiteral("%1,%2")
                                .arg(select.geometry().center().x())
                                .arg(select.geometry().center().y())));
        // The note goes 130 pixels below the centre; the question ends above it.
        QVERIFY(select.frameGeometry().bottom() < centre.y() + 130);
    }

    // Each row gives the text chosen in the combo ("" keeps the default), how the window is
    // closed, and the value stored under "Lang".
    void languageSelection_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("closedBy");
        QTest::addColumn<QString>("stored");
        QTest::newRow("unchanged") << ""
                                   << "OK"
                                   << "0";
        QTest::newRow("English") << "English"
                                 << "OK"
                                 << "100";
        QTest::newRow("Español") << "Español"
                                 << "OK"
                                 << "500";
        // A user who closes the window instead of pressing OK still chooses a language.
        QTest::newRow("window closed, unchanged") << ""
                                                  << "close"
                                                  << "0";
        QTest::newRow("window closed, English") << "English"
                                                << "close"
                                                << "100";
        QTest::newRow("Esc, Italiano") << "Italiano"
                                       << "Esc"
                                       << "400";
    }
    void languageSelection()
    {
        QFETCH(QString, shown);
        QFETCH(QString, closedBy);
        QFETCH(QString, stored);
        LangSelect select;
        select.show();
        auto *combo = select.findChild<QComboBox *>(QStringLiteral("Combo1"));
        // The combo starts on Deutsch, which is why the unchanged rows store the same "0" as the
        // German menu entry.
        QCOMPARE(combo->currentText(), QStringLiteral("Deutsch"));
        if (!shown.isEmpty())
            combo->setCurrentText(shown);
        // The three ways of closing the window — the OK button, close() and Escape — must all
        // store the current choice.
        if (closedBy == QLatin1String("OK"))
            select.findChild<QPushButton *>(QStringLiteral("Command1"))->click();
        else if (closedBy == QLatin1String("close"))
            select.close();
        else
            QTest::keyClick(&select, Qt::Key_Escape);
        QVERIFY(!select.isVisible());
        // The default "99" appears in no row, so a missing key fails the comparison.
        QCOMPARE(ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                              QStringLiteral("99")),
                 stored);
    }
};

// QTEST_MAIN builds a QApplication, which the widgets in these tests need.
QTEST_MAIN(TestServerWindow)
#include "tst_serverwindow.moc"
