// Tramix's window on the offscreen platform, against a server played by the
// test: layout, captions in the server's language, indicators, the address box,
// mouse and keys on the controls, the connection settings and the About window.
#include "shared/codec.h"
#include "shared/gui/aboutform.h"
#include "shared/langtable.h"
#include "shared/prompter.h"
#include "shared/registry.h"
#include "shared/serverendpoint.h"
#include "tests/support/clientform.h"
#include "tests/support/fakeserver.h"
#include "tests/support/testsupport.h"
#include "tramix/gui/configform.h"
#include "tramix/gui/form1.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace zt;
using namespace zt::tramix;

// Test fixture: init builds a fresh played server for each test, each test builds the form, and
// cleanup tears both down, so no socket, setting or window carries over from one test to the next.
class TestTramixWindow : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    // Recreated in init for every test; its `lines` list records what the client sent, and its
    // `answer` callback decides what comes back.
    std::unique_ptr<test::FakeServer> m_server;
    // Reset before the server in cleanup, so the client's sockets close while the server still
    // exists.
    std::unique_ptr<Form1> m_form;
    // Installed once as the global prompter, so notices are recorded here instead of being shown;
    // init clears `shown` so each test counts only its own notices.
    ScriptedPrompter m_prompter;

    // Finds a widget of type T by object name among the form's children, through the shared test
    // helper.
    template <typename T> T *child(const char *name)
    {
        return test::child<T>(*m_form, QLatin1String(name));
    }
    // The client's sockets, by their names.
    QTcpSocket &winsock(const char *name)
    {
        // Searches the session's client object, not the form, because that is where the sockets
        // live.
        return *test::child<QTcpSocket>(m_form->session().client(), QLatin1String(name));
    }
    QLineEdit *address() { return child<QLineEdit>("Text1"); }
    QScrollBar *slider() { return child<QScrollBar>("FlatScrollBar1"); }
    QPushButton *function(int k)
    {
        // Function key k is the button named "Command1_k", so function(28) looks up "Command1_28"
        // and function(0) looks up "Command1_0".
        return child<QPushButton>(qPrintable(QStringLiteral("Command1_%1").arg(k)));
    }
    // Function keys show on and off through the Button role of their palette, so tests compare
    // this colour with functionOnColour() and functionOffColour().
    QColor background(QWidget *w) { return w->palette().color(QPalette::Button); }
    static QWidget *waitNote()
    {
        // Scans the top-level windows because the language note is a window of its own, not a
        // child of the form; returns null when no note is open.
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->objectName() == QLatin1String("LanguageWaitNote"))
                return window;
        return nullptr;
    }
    QColor indicator(const char *name)
    {
        // The indicators are labels coloured through the Window role: red means no connection and
        // green means connected, as indicatorsAndTheAddressBox checks.
        return child<QLabel>(name)->palette().color(QPalette::Window);
    }

    // The form, started with "Lang" set, on the played server's ports and with
    // fast timers.
    void startForm(const QString &language = QStringLiteral("100"))
    {
        // A failing QVERIFY returns only from this helper, not from the calling test, so a failed
        // start still lets the caller run on and fail at its next check.
        QVERIFY(test::startClientForm(m_form, *m_server, language));
    }
    void startConnected()
    {
        startForm();
        // The address box reading "0003" shows that the first answers from the played server have
        // arrived.
        QTRY_COMPARE(address()->text(), QStringLiteral("0003"));
        // The first reads are done when the last of them went out.
        QTRY_VERIFY(m_server->lines.contains(withCheck(QStringLiteral("E3080003"))));
        // Waits for the last pending request to finish; clearing the lines afterwards then leaves
        // only the traffic caused by the test itself.
        QTRY_VERIFY(!m_form->session().client().requestRunning());
        m_server->lines.clear();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Loaded once for all tests; the language rows later pick their captions from this table.
        lang() = LangTable::fromFile(QStringLiteral(":/lang/tramix.lang"));
        // Without this, a notice would open a real message box and block the offscreen run.
        setPrompter(&m_prompter);
    }
    void init()
    {
        // Clears "Lang" and the server host left by an earlier test, so each test begins with no
        // language chosen.
        m_sandbox.resetSettings();
        m_prompter.shown.clear();
        m_server = std::make_unique<test::FakeServer>();
        // The server must listen before any form dials its command and broadcast ports.
        QVERIFY(m_server->listen());
        // Each received line gets the reply of the first entry in table order whose request is a
        // prefix of it; a line that matches no entry gets no reply.
        m_server->answer = [](const QString &line) -> QList<QByteArray> {
            // Built once on first call. Each reply has its blanks removed, then withCheck appends
            // the check and kLineEnd ends the line, and the result is sent as Latin-1 bytes.
            static const QList<std::pair<QString, QString>> replies = {
                {"212405", "622200"}, {"E3000003", "E4020010 00"}, {"E300000C", "E400000300"},
                {"E309", "E3520000"}, {"E307", "E3500010"},        {"E308", "E451000000"},
                {"E4", "010405"},     {"8080", "010405"},          {"2181A0", "010405"},
            };
            for (const auto &[request, reply] : replies)
                if (line.startsWith(request))
                    return {(withCheck(QString(reply).remove(QLatin1Char(' '))) +
                             QLatin1String(kLineEnd))
                                .toLatin1()};
            return {};
        };
    }
    void cleanup()
    {
        // The form goes first so its client closes its connections before the server it talks to
        // disappears.
        m_form.reset();
        m_server.reset();
    }

    void fixedLayout_data()
    {
        QTest::addColumn<QString>("name");
        // Positions in twips as the form lays them out; fixedLayout turns them into pixels before
        // comparing.
        QTest::addColumn<QRect>("twips");
        QTest::newRow("address box") << "Text1" << QRect(120, 120, 2775, 615);
        QTest::newRow("unit label") << "Label1" << QRect(120, 780, 2775, 255);
        QTest::newRow("speed display") << "Label2" << QRect(3120, 720, 735, 255);
        QTest::newRow("F1") << "Command1_1" << QRect(120, 1200, 615, 615);
        QTest::newRow("F4") << "Command1_4" << QRect(2280, 1200, 615, 615);
        QTest::newRow("F5") << "Command1_5" << QRect(120, 1920, 615, 615);
        QTest::newRow("F28") << "Command1_28" << QRect(2280, 5520, 615, 615);
        // The slider is a vertical bar beside the grid of function keys, as high as that grid.
        QTest::newRow("slider") << "FlatScrollBar1" << QRect(3360, 1200, 255, 5895);
        QTest::newRow("command indicator") << "CmdLED" << QRect(2640, 6240, 195, 195);
        QTest::newRow("broadcast indicator") << "BCLED" << QRect(2640, 6480, 195, 195);
        QTest::newRow("stop button") << "Command15" << QRect(120, 7080, 2775, 1095);
        QTest::newRow("forward") << "Command16" << QRect(3120, 7200, 735, 375);
        QTest::newRow("reverse") << "Command17" << QRect(3120, 7680, 735, 375);
    }
    void fixedLayout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, twips);
        startForm();
        const QWidget *w = m_form->findChild<QWidget *>(name);
        QVERIFY(w);
        // Converts at 15 twips per pixel, rounded to the nearest pixel: 2775 twips gives (2775 +
        // 7) / 15 = 185 pixels, and 8 twips gives 1 pixel while 7 twips gives 0.
        auto px = [](int t) { return (t + 7) / 15; };
        QCOMPARE(w->geometry(),
                 QRect(px(twips.x()), px(twips.y()), px(twips.width()), px(twips.height())));
        QVERIFY(w->isVisible());
        // Function button 0 lies below the grid in the first column.
        const QRect f0 = function(0)->geometry();
        // These checks do not depend on the row, so every row repeats them.
        QCOMPARE(f0.topLeft(), QPoint(px(120), px(6240)));
        QVERIFY(!f0.intersects(child<QLabel>("CmdLED")->geometry()));
        // Command14 is expected to exist but to stay hidden.
        QVERIFY(!child<QPushButton>("Command14")->isVisible());
        // Equal minimum and maximum sizes mean the window cannot be resized.
        QCOMPARE(m_form->minimumSize(), m_form->maximumSize());
    }

    void captionsInTheServersLanguage_data()
    {
        // Each row gives the "Lang" value, then the window title, the F0 caption and the captions
        // of the File menu and the About entry expected in that language.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("light");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("about");
        QTest::newRow("English") << "100"
                                 << "ZT-USB Throttle"
                                 << "F0 Light"
                                 << "&File"
                                 << "&About";
        QTest::newRow("German") << "0"
                                << "ZT-USB Fahrregler"
                                << "F0 Licht"
                                << "&Datei"
                                << "Ü&ber";
        QTest::newRow("Italian") << "400"
                                 << "Comando manuale ZT-USB"
                                 << "F0 Luce"
                                 << "&File"
                                 << "&Info";
        QTest::newRow("Spanish") << "500"
                                 << "ZT-USB Ahogado"
                                 << "FO luz"
                                 << "&Archivo"
                                 << "&Sobre";
        // A language code without its own texts falls back to the German captions.
        QTest::newRow("600 has no texts: German") << "600"
                                                  << "ZT-USB Fahrregler"
                                                  << "F0 Licht"
                                                  << "&Datei"
                                                  << "Ü&ber";
    }
    void captionsInTheServersLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, light);
        QFETCH(QString, file);
        QFETCH(QString, about);
        startForm(language);
        QCOMPARE(m_form->windowTitle(), title);
        QCOMPARE(function(0)->text(), light);
        // In every language, keys above F0, the STOP button and the Konfiguration menu keep the
        // same caption.
        QCOMPARE(function(28)->text(), QStringLiteral("F28"));
        QCOMPARE(child<QPushButton>("Command15")->text(), QStringLiteral("STOP"));
        QCOMPARE(child<QMenu>("MDatei")->title(), file);
        QCOMPARE(child<QAction>("MHAbout")->text(), about);
        QCOMPARE(child<QMenu>("MKonfig")->title(), QStringLiteral("&Konfiguration"));
        // Every language row expects the same four speed-step modes.
        QCOMPARE(child<QComboBox>("Combo1")->count(), 4);
    }

    void waitsForTheLanguage()
    {
        // Built by hand instead of through startClientForm, so "Lang" stays unset after the
        // settings reset in init.
        m_form = std::make_unique<Form1>();
        m_form->session().client().setPorts(m_server->commandPort(), m_server->broadcastPort());
        // Sets the timer intervals by hand, since startClientForm is not used here.
        m_form->session().setIntervals(50, 20, 20);
        m_form->start();
        // No timer, so no dial, before the server has chosen a language.
        QVERIFY(m_form->session().waitingForLanguage());
        // Without a language the session starts none of its timers, so it never dials the server.
        QVERIFY(!m_form->session().timersRunning());
        // Until a language is known, the title is the German one.
        QCOMPARE(m_form->windowTitle(), QStringLiteral("ZT-USB Fahrregler"));
        // No window in a language nobody chose; a note in German and English
        // says what the throttle waits for.
        QVERIFY(!m_form->isVisible());
        QPointer<QWidget> note = waitNote();
        QVERIFY(note);
        QVERIFY(note->isVisible());
        QVERIFY(note->isWindow());
        const QString said = note->findChild<QLabel *>(QStringLiteral("LanguageWaitText"))->text();
        QVERIFY2(said.contains(QLatin1String("Sprache")) &&
                     said.contains(QLatin1String("language")),
                 qPrintable(said));
        // Writing "Lang" under the server settings key plays the server choosing English; the form
        // picks the change up by itself, which is why the next checks wait with QTRY.
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                      QStringLiteral("100"));
        QTRY_VERIFY(m_form->isVisible());
        // QPointer turns null if the note was deleted, so both a deleted note and a hidden note
        // pass.
        QTRY_VERIFY(!note || !note->isVisible());
        QCOMPARE(m_form->windowTitle(), QStringLiteral("ZT-USB Throttle"));
        QTRY_COMPARE(address()->text(), QStringLiteral("0003"));
    }

    // The server's language question sits at the centre of the screen: the note
    // leaves it free, and neither showing it nor clicking it takes the focus.
    void theNoteLeavesTheQuestionFree()
    {
        // Started without "Lang", so the language note appears.
        m_form = std::make_unique<Form1>();
        m_form->session().client().setPorts(m_server->commandPort(), m_server->broadcastPort());
        m_form->start();
        QWidget *note = waitNote();
        QVERIFY(note);
        QVERIFY(QTest::qWaitForWindowExposed(note));
        const QRect area = note->screen()->availableGeometry();
        // The question is about 150 pixels high, centred.
        const QRect question(area.center() - QPoint(130, 80), QSize(260, 160));
        QVERIFY2(!note->frameGeometry().intersects(question),
                 qPrintable(QStringLiteral("note at %1,%2")
                                .arg(note->frameGeometry().x())
                                .arg(note->frameGeometry().y())));
        // The note must also lie wholly inside the available area of its screen.
        QVERIFY(area.contains(note->frameGeometry()));
        QVERIFY(note->testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(note->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    }

    // No command connection about 11 ticks after the timers started: once, the
    // throttle says what is missing, as far as this machine can tell.
    void noticeSaysWhatIsMissing_data()
    {
        // -1 means no server endpoint is claimed; any other value is a ServerPortStatus::Use value
        // that the played server reports.
        QTest::addColumn<int>("server"); // -1: none runs; else what it reports
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("notice");
        QTest::newRow("no server") << -1 << "127.0.0.1"
                                   << "No ZT-USB Server is running, and it could not be started.\n"
                                      "Please start the ZT-USB Server.";
        QTest::newRow("server not started")
            << int(ServerPortStatus::Use::Closed) << "127.0.0.1"
            << "The ZT-USB Server is running but has not been started.\n"
               "Please click \"Start server\" in its window.";
        QTest::newRow("no interface") << int(ServerPortStatus::Use::Searching) << "localhost"
                                      << "The ZT-USB Server finds no ZT-USB interface.\n"
                                         "Please check the USB cable and the command station.";
        QTest::newRow("serving, no answer")
            << int(ServerPortStatus::Use::Open) << "127.0.0.1"
            << "The ZT-USB Server does not answer.\n"
               "Please check the connection settings and that the server is running.";
        // A server on another host cannot be asked what it lacks.
        QTest::newRow("other host") << int(ServerPortStatus::Use::Closed) << "192.0.2.1"
                                    << "The ZT-USB Server does not answer.\n"
                                       "Please check the connection settings and that the "
                                       "server is running.";
    }
    void noticeSaysWhatIsMissing()
    {
        QFETCH(int, server);
        QFETCH(QString, host);
        QFETCH(QString, notice);
        // With no listener, the command connection can never form, so the notice must come.
        m_server->stopListening();
        std::unique_ptr<QLocalServer> endpoint;
        if (server >= 0) {
            // Claiming the endpoint makes this process look like a running server to the client.
            endpoint.reset(claimServerEndpoint(nullptr));
            QVERIFY(endpoint);
            setServerPortStatus({static_cast<ServerPortStatus::Use>(server), 0});
        }
        // The status is cleared even when a check returns early, so later tests see no reported
        // status.
        const auto reset = qScopeGuard([] { setServerPortStatus({}); });
        startForm();
        // For a host that is not this machine, the client cannot ask the local server what it
        // lacks; the "other host" row expects the generic notice.
        m_form->session().client().setServerHost(host);
        // The notice can take several timer ticks, hence the 10 second limit; the count must be
        // exactly 1.
        QTRY_COMPARE_WITH_TIMEOUT(m_prompter.shown.size(), 1, 10000);
        QCOMPARE(m_prompter.shown[0].title, QStringLiteral("ZT-USB Throttle"));
        QCOMPARE(m_prompter.shown[0].text, notice);
        QCOMPARE(m_prompter.shown[0].icon, Prompter::Icon::Information);
        // No connection means the address box shows the dashes in place of an address.
        QCOMPARE(address()->text(), QStringLiteral("- - - -"));
    }

    // German, the language the notice is shown in when the server chose it.
    void noticeInGerman()
    {
        m_server->stopListening();
        // "0" is the German language code, as in the captions table.
        startForm(QStringLiteral("0"));
        QTRY_COMPARE_WITH_TIMEOUT(m_prompter.shown.size(), 1, 10000);
        QCOMPARE(m_prompter.shown[0].title, QStringLiteral("ZT-USB Fahrregler"));
        // The German notice also carries the German title.
        QVERIFY2(m_prompter.shown[0].text.startsWith(QStringLiteral("Es läuft kein ZT-USB Server")),
                 qPrintable(m_prompter.shown[0].text));
    }

    void noNoteWhenTheLanguageIsKnown()
    {
        // Written before the form exists, so it starts with the language already known.
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                      QStringLiteral("0"));
        m_form = std::make_unique<Form1>();
        m_form->session().client().setPorts(m_server->commandPort(), m_server->broadcastPort());
        m_form->start();
        // Visible right after start(), with no wait for a language.
        QVERIFY(m_form->isVisible());
        QVERIFY(!waitNote());
    }

    void theNoteGoesWithTheWindow()
    {
        m_form = std::make_unique<Form1>();
        m_form->session().client().setPorts(m_server->commandPort(), m_server->broadcastPort());
        m_form->start();
        QPointer<QWidget> note = waitNote();
        QVERIFY(note);
        // Destroying the form must also destroy the note; the QPointer turning null proves it.
        m_form.reset();
        QVERIFY(!note);
    }

    void indicatorsAndTheAddressBox()
    {
        startForm();
        // Both indicators start red, and the address box starts disabled with dashes, before any
        // answer arrives.
        QCOMPARE(indicator("CmdLED"), QColor(255, 0, 0));
        QCOMPARE(indicator("BCLED"), QColor(255, 0, 0));
        QCOMPARE(address()->text(), QStringLiteral("- - - -"));
        QVERIFY(!address()->isEnabled());
        QTRY_COMPARE(indicator("CmdLED"), QColor(0, 192, 0));
        QTRY_COMPARE(indicator("BCLED"), QColor(0, 192, 0));
        QTRY_COMPARE(address()->text(), QStringLiteral("0003"));
        QVERIFY(address()->isEnabled());
        // The mode combo takes the played server's answer for address 3.
        QTRY_COMPARE(child<QComboBox>("Combo1")->currentText(), QStringLiteral("28 FS"));
        QCOMPARE(child<QPushButton>("Command16")->isEnabled(),
                 true); // reverse: forward can be chosen
        QCOMPARE(child<QPushButton>("Command17")->isEnabled(), false);

        // The server goes away and stays away for a while.
        m_server->stopListening();
        m_server->dropClients();
        QTRY_COMPARE(address()->text(), QStringLiteral("- - - -"));
        QVERIFY(!address()->isEnabled());
        QCOMPARE(indicator("CmdLED"), QColor(255, 0, 0));
        QTRY_COMPARE(indicator("BCLED"), QColor(255, 0, 0));
        // With no connection, no speed-step mode is selected.
        QCOMPARE(child<QComboBox>("Combo1")->currentIndex(), -1);
        // Each refused dial of the command socket emits errorOccurred, so three or more errors
        // show that the client keeps trying while the server is away.
        QSignalSpy refused(&winsock("Winsock1"), &QAbstractSocket::errorOccurred);
        QTRY_VERIFY(refused.count() >= 3); // re-dialled, refused
        QCOMPARE(address()->text(), QStringLiteral("- - - -"));
        // And back, by itself.
        QVERIFY(m_server->listen());
        QTRY_COMPARE(address()->text(), QStringLiteral("0003"));
        QTRY_COMPARE(indicator("CmdLED"), QColor(0, 192, 0));
    }

    void mouseOnTheButtons()
    {
        startConnected();
        // The locomotive's light is on.
        QPushButton *light = function(0);
        // F0 begins on because of the played server's answer to the first reads.
        QCOMPARE(background(light), functionOnColour());
        QTest::mousePress(light, Qt::LeftButton);
        // The key toggles on the press itself; the release leaves the colour as it is.
        QCOMPARE(background(light), functionOffColour());
        QTest::mouseRelease(light, Qt::LeftButton);
        QCOMPARE(background(light), functionOffColour());
        // Any mouse button works a function key; F9 is momentary (E3 50 .. 02).
        QTest::mousePress(function(9), Qt::RightButton);
        QCOMPARE(background(function(9)), functionOnColour());
        QTest::mouseRelease(function(9), Qt::RightButton);
        QCOMPARE(background(function(9)), functionOffColour());

        // STOP, then Command16; once used, Command16 is disabled.
        QTest::mousePress(child<QPushButton>("Command15"), Qt::LeftButton);
        QTest::mousePress(child<QPushButton>("Command16"), Qt::LeftButton);
        QVERIFY(!child<QPushButton>("Command16")->isEnabled());
        QTRY_COMPARE(m_server->lines.size(), 5);
        // Exactly these five lines, in this order, for the key presses above.
        QCOMPARE(m_server->lines,
                 QStringList({withCheck("E420000300"), withCheck("E422000301"),
                              withCheck("E422000300"), "8080", withCheck("E412000380")}));
    }

    // On and off must be told apart at a glance whatever the style: the pixels
    // of the face are the tooltip yellow and the button colour, and these differ.
    void functionKeysOnAndOffLookDifferent_data()
    {
        QTest::addColumn<QString>("styleName");
        QTest::newRow("Fusion") << "Fusion";
        QTest::newRow("Windows") << "Windows";
    }
    void functionKeysOnAndOffLookDifferent()
    {
        QFETCH(QString, styleName);
        const QString before = QApplication::style()->name();
        // Restores the style the run began with, even when the test skips or fails.
        auto restore = qScopeGuard([&] { QApplication::setStyle(before); });
        // Some styles may not be built into this Qt, so the row is skipped and not failed.
        if (!QApplication::setStyle(styleName))
            QSKIP("style not available");
        startConnected();
        // Sum of the absolute differences over the red, green and blue channels.
        const auto distance = [](const QColor &a, const QColor &b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue());
        };
        // The tooltip yellow against the button grey: at least 40 apart over the
        // three channels (255,255,220 against 240,240,240 is 50).
        QVERIFY2(
            distance(functionOnColour(), functionOffColour()) >= 40,
            qPrintable(functionOnColour().name() + QLatin1Char(' ') + functionOffColour().name()));
        // "On" must be the palette's tooltip base colour, whatever the style.
        QCOMPARE(functionOnColour(), QApplication::palette().color(QPalette::ToolTipBase));
        // F0 is on (the first read said so), F1 off; then F1 pressed on.
        QTest::mousePress(function(1), Qt::LeftButton);
        QTest::mouseRelease(function(1), Qt::LeftButton);
        QTest::mousePress(function(2), Qt::LeftButton);
        // Expected face colour per key: pressed or latched keys show the "on" colour, keys neither
        // pressed nor latched show "off".
        const struct
        {
            int key;
            QColor colour;
        } faces[] = {{0, functionOnColour()},
                     {1, functionOnColour()},
                     {3, functionOffColour()},
                     {2, functionOnColour()}}; // 2 is held down
        for (const auto &face : faces) {
            // On is also drawn as a latched key.
            QCOMPARE(function(face.key)->isChecked(), face.colour == functionOnColour());
            const QImage image = function(face.key)->grab().toImage();
            // Samples two pixels 6 pixels in from the top-left and bottom-right corners, away from
            // the frame, and allows a difference of up to 3.
            for (const QPoint &at : {QPoint(6, 6), QPoint(image.width() - 7, image.height() - 7)}) {
                const QColor seen = image.pixelColor(at);
                QVERIFY2(distance(seen, face.colour) <= 3,
                         qPrintable(QStringLiteral("F%1 at %2,%3: %4, not %5")
                                        .arg(face.key)
                                        .arg(at.x())
                                        .arg(at.y())
                                        .arg(seen.name(), face.colour.name())));
            }
        }
        // Releases F2 so the test does not end with a key held down.
        QTest::mouseRelease(function(2), Qt::LeftButton);
    }

    void keysOnTheSlider()
    {
        startConnected();
        QScrollBar *s = slider();
        // After connecting, the form gives the keyboard focus to the slider.
        QTRY_VERIFY(s->hasFocus());
        QTest::keyClick(s, Qt::Key_Up);
        QCOMPARE(s->value(), 125);
        QTest::keyClick(s, Qt::Key_PageUp);
        // PageUp lowers the value by 10, from 125 to 115.
        QCOMPARE(s->value(), 115);
        QTest::keyClick(s, Qt::Key_Home); // not a jump to full speed
        QCOMPARE(s->value(), 115);
        // At 115 in 28-step mode the display reads 2/28.
        QTRY_COMPARE(child<QLabel>("Label2")->text(), QStringLiteral("2/28"));
        QTRY_COMPARE(m_server->lines.size(), 2);
        // While the locomotive moves, the mode combo is disabled.
        QVERIFY(!child<QComboBox>("Combo1")->isEnabled()); // the mode waits for a stop

        QTest::keyPress(s, Qt::Key_F1);
        QTest::keyRelease(s, Qt::Key_F1);
        QTest::keyPress(s, Qt::Key_Escape);
        // Held: the repeats are no presses.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(s, &repeat);
        QTest::keyRelease(s, Qt::Key_Escape);
        QTest::keyClick(s, Qt::Key_Insert);
        // F1 press and release, Escape and Insert together add exactly three lines to the two
        // speed lines.
        QTRY_COMPARE(m_server->lines.size(), 5);
        QTest::keyClick(s, Qt::Key_Space);
        QTRY_COMPARE(m_server->lines.size(), 6);
        // mid(2) skips the two lines that the speed keys sent.
        QCOMPARE(m_server->lines.mid(2),
                 QStringList({withCheck("E420000311"), withCheck("E420000301"),
                              withCheck("E412000392"), "8080"}));
        QVERIFY(s->hasFocus());
    }

    void takingAnAddressWithEnter()
    {
        startConnected();
        QLineEdit *box = address();
        box->setFocus();
        box->selectAll();
        // The test expects "12345" to show as "9999" in the box; the mode list then has two
        // entries.
        QTest::keyClicks(box, QStringLiteral("12345"));
        QCOMPARE(box->text(), QStringLiteral("9999"));
        QCOMPARE(child<QComboBox>("Combo1")->count(), 2);
        box->selectAll();
        QTest::keyClicks(box, QStringLiteral("12"));
        QCOMPARE(child<QComboBox>("Combo1")->count(), 4);
        // Typing alone sends nothing; only Enter takes the address.
        QVERIFY(m_server->lines.isEmpty());
        QTest::keyClick(box, Qt::Key_Return);
        // The taken address is shown with leading zeros to four digits.
        QCOMPARE(box->text(), QStringLiteral("0012"));
        QVERIFY(slider()->hasFocus());
        QTRY_COMPARE(child<QComboBox>("Combo1")->currentText(), QStringLiteral("14 FS"));
        QCOMPARE(m_form->throttle().LocoAddress(), 12);
        // Enter sends these two lines first, in this order.
        QCOMPARE(m_server->lines.mid(0, 2), QStringList({"212405", withCheck("E300000C")}));
        QCOMPARE(child<QLabel>("Label2")->text(), QStringLiteral("0/14"));
        // The function states follow the played server's answer to the read for address 12.
        QCOMPARE(background(function(1)), functionOnColour());
        QCOMPARE(background(function(0)), functionOffColour());
    }

    void choosingTheModeWithTheKeyboard()
    {
        startConnected();
        auto *combo = child<QComboBox>("Combo1");
        QCOMPARE(combo->currentText(), QStringLiteral("28 FS"));
        combo->setFocus();
        // Down from "28 FS" selects "128 FS".
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentText(), QStringLiteral("128 FS"));
        QTRY_COMPARE(m_form->throttle().SpeedSteps(), 128);
        QCOMPARE(child<QLabel>("Label2")->text(), QStringLiteral("0/128"));
        // Exactly one line is sent to set the new mode.
        QTRY_COMPARE(m_server->lines, QStringList({withCheck("E413000300")}));
        QVERIFY(slider()->hasFocus());
    }

    void connectionSettings()
    {
        startConnected();
        // The menu action opens the settings as a non-modal child window of the form.
        m_form->findChild<QAction *>(QStringLiteral("MKConfigConnection"))->trigger();
        auto *form = m_form->findChild<ConfigForm *>();
        QVERIFY(form && form->isVisible());
        QVERIFY(!form->isModal());
        auto *local = form->findChild<QRadioButton *>(QStringLiteral("Option1"));
        auto *remote = form->findChild<QRadioButton *>(QStringLiteral("Option2"));
        auto *host = form->findChild<QLineEdit *>(QStringLiteral("Text1"));
        QVERIFY(local->isChecked());
        QCOMPARE(host->text(), QStringLiteral("127.0.0.1"));

        // Cancel changes nothing.
        remote->setChecked(true);
        host->setText(QStringLiteral("10.9.9.9"));
        // Command2 is Cancel: the radio and host edits made above must be dropped.
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("Command2")),
                          Qt::LeftButton);
        QVERIFY(!form->isVisible());
        QCOMPARE(m_form->session().client().ServerHost(), QStringLiteral("127.0.0.1"));
        QCOMPARE(address()->text(), QStringLiteral("0003"));

        // Another host, typed with blanks around it: both connections red at once.
        m_form->findChild<QAction *>(QStringLiteral("MKConfigConnection"))->trigger();
        QVERIFY(local->isChecked());
        remote->setChecked(true);
        // The blanks around the host must be trimmed before it is used.
        host->setText(QStringLiteral("  127.0.0.2  "));
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("Command1")),
                          Qt::LeftButton);
        QCOMPARE(m_form->session().client().ServerHost(), QStringLiteral("127.0.0.2"));
        // QCOMPARE, not QTRY: both indicators turn red at once when OK is clicked.
        QCOMPARE(indicator("CmdLED"), QColor(255, 0, 0));
        QCOMPARE(indicator("BCLED"), QColor(255, 0, 0));
        QCOMPARE(address()->text(), QStringLiteral("- - - -"));

        // Opened again: the local option, the address in use in the box.
        m_form->findChild<QAction *>(QStringLiteral("MKConfigConnection"))->trigger();
        QVERIFY(local->isChecked());
        // The box shows the host now in use, while the local option is chosen again; OK with local
        // then goes back to 127.0.0.1.
        QCOMPARE(host->text(), QStringLiteral("127.0.0.2"));
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("Command1")),
                          Qt::LeftButton);
        QCOMPARE(m_form->session().client().ServerHost(), QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(address()->text(), QStringLiteral("0003"));
    }

    void aboutWindow()
    {
        startForm();
        m_form->findChild<QAction *>(QStringLiteral("MHAbout"))->trigger();
        auto *about = m_form->findChild<AboutForm *>();
        QVERIFY(about && about->isVisible());
        // The About window has no title bar, so it closes through its Close label.
        QVERIFY(about->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(about->findChild<QLabel *>(QStringLiteral("Label3"))->text(),
                 QStringLiteral("080604"));
        QCOMPARE(about->findChild<QLabel *>(QStringLiteral("Label2"))->text(),
                 QStringLiteral("ZT-USB Throttle"));
        // The close control is a label that reacts to a mouse click.
        auto *close = about->findChild<QLabel *>(QStringLiteral("Label1"));
        QCOMPARE(close->text(), QStringLiteral("Close"));
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!about->isVisible());
    }

    void endClosesTheConnections()
    {
        startConnected();
        // Counts the ended signal; the Ende menu action must emit it exactly once.
        QSignalSpy ended(m_form.get(), &Form1::ended);
        m_form->findChild<QAction *>(QStringLiteral("MDEnde"))->trigger();
        QCOMPARE(ended.count(), 1);
        QVERIFY(!m_form->isVisible());
        // After Ende, neither the command socket nor the broadcast socket is still connected.
        QVERIFY(winsock("Winsock1").state() != QAbstractSocket::ConnectedState);
        QVERIFY(winsock("Winsock2").state() != QAbstractSocket::ConnectedState);
        m_form.reset();
        // Once the form is gone, the server must see no open peers on either port.
        QTRY_COMPARE(m_server->openCommandPeers(), 0);
        QTRY_COMPARE(m_server->openBroadcastPeers(), 0);
    }
};

// QTEST_MAIN creates the QApplication that widgets need; the moc include follows because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestTramixWindow)
#include "tst_tramix_window.moc"
