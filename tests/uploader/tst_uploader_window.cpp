// The uploader's window on the offscreen platform: its controls and texts, the
// file choice, the start-up warning, About, End, and an update run from the
// window against a fake loader, all dialogs answered by a scripted prompter.
#include "shared/langtable.h"
#include "shared/prompter.h"
#include "shared/registry.h"
#include "tests/support/testsupport.h"
#include "tests/uploader/fakeloader.h"
#include "uploader/core/updatetexts.h"
#include "uploader/gui/mainform.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace zt;
using namespace zt::uploader;
using zt::test::FakeLoader;

namespace {

// A minimal update file for the fake loader: the fixed header line, two 16-byte data records and
// the end record.
const QByteArray kGoodFile = ".347A:3398:2F4D\r\n"
                             ":10000000214601360121470136007EFE09D2190140\r\n"
                             ":100010002146017E17C20001FF5F16002148011928\r\n"
                             ":00000001FF\r\n";

} // namespace

// Each test gets a fresh window with its own manual clock. A 100 ms timer moves that clock one
// second per tick, so waits for the next second pass on wall time unless a test stops the timer.
class TestUpdaterWindow : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    ScriptedPrompter m_prompter;
    QString m_goodFile;
    // Recreated with each window, which is built on it.
    std::unique_ptr<ManualSecondClock> m_clock;
    std::unique_ptr<MainForm> m_window;
    // endDuringTheTransfer stops it to freeze time, and cleanup restarts it.
    QTimer m_ticker;

    template <typename T> T *child(const char *name)
    {
        // Looks up the named child of the current window; m_window must be set.
        return test::child<T>(*m_window, QLatin1String(name));
    }
    QString label(const char *name) { return child<QLabel>(name)->text(); }
    QStringList shownTexts() const
    {
        QStringList texts;
        for (const auto &s : m_prompter.shown)
            texts.append(s.text);
        return texts;
    }
    // An empty lang leaves the Lang setting unset.
    void openWindow(const QString &lang)
    {
        m_sandbox.resetSettings();
        if (!lang.isEmpty())
            WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"), lang);
        loadUpdaterLanguage();
        // A new clock is made each time, so the previous window must already be gone, because it
        // was built on the previous clock.
        m_clock = std::make_unique<ManualSecondClock>();
        m_window = std::make_unique<MainForm>(m_clock.get());
        m_window->show();
        // The start-up warning comes first, once the window is up.
        QTRY_COMPARE(m_prompter.shown.size(), 1);
        m_prompter.shown.clear();
    }

private Q_SLOTS:
    // good.hex is written once. The ticker runs for the whole case and skips ticks while no clock
    // exists.
    void initTestCase()
    {
        setPrompter(&m_prompter);
        m_goodFile = m_sandbox.path(QStringLiteral("good.hex"));
        QFile file(m_goodFile);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(kGoodFile) == kGoodFile.size());
        connect(&m_ticker, &QTimer::timeout, this, [this] {
            if (m_clock)
                m_clock->advance();
        });
        m_ticker.start(100);
    }
    void init() { openWindow(QStringLiteral("100")); }
    void cleanup()
    {
        // Restarts a ticker that a test may have stopped, then deletes the window before the clock
        // it was built on.
        m_ticker.start(100);
        m_window.reset();
        m_clock.reset();
        m_prompter.shown.clear();
        m_prompter.files.clear();
    }
    void cleanupTestCase() { setPrompter(nullptr); }

    void controlsInTheChosenLanguage_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("fileCaption");
        QTest::addColumn<QString>("stateCaption");
        QTest::addColumn<QString>("loadTip");
        QTest::addColumn<QString>("startTip");
        // The Lang values 0, 100 and 200 select the German, English and French rows.
        QTest::newRow("German") << "0"
                                << "Ausgewählte Update-Datei :"
                                << "Status :"
                                << "Upload-Datei laden"
                                << "Update starten";
        QTest::newRow("English") << "100"
                                 << "Selected Update file :"
                                 << "State :"
                                 << "Load Upload file"
                                 << "Start Update";
        QTest::newRow("French") << "200"
                                << "Fichier de mise à jour sélectionné :"
                                << "État :"
                                << "Charger le fichier de mise à jour"
                                << "Démarrer la mise à jour";
    }
    void controlsInTheChosenLanguage()
    {
        QFETCH(QString, lang);
        QFETCH(QString, fileCaption);
        QFETCH(QString, stateCaption);
        QFETCH(QString, loadTip);
        QFETCH(QString, startTip);
        // init already opened a window with Lang 100. That window must go before openWindow
        // replaces its clock.
        m_window.reset();
        openWindow(lang);

        QCOMPARE(label("Label2"), fileCaption);
        QCOMPARE(label("Label3"), stateCaption);
        // The file and state labels stay empty until a file is chosen and an update runs.
        QCOMPARE(label("Label1"), QString());
        QCOMPARE(label("Label4"), QString());
        QCOMPARE(child<QPushButton>("Command3")->toolTip(), loadTip);
        QCOMPARE(child<QPushButton>("Command4")->toolTip(), startTip);
        auto *bar = child<QProgressBar>("ProgressBar1");
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);
        // The menus are German in every language.
        QStringList captions;
        // Walks every menu on the bar and collects the item captions, skipping separators.
        for (QAction *menu : m_window->menuBar()->actions()) {
            for (QAction *item : menu->menu()->actions()) {
                if (!item->isSeparator())
                    captions.append(item->text());
            }
        }
        QCOMPARE(captions, QStringList({"&Upload-Datei auswählen ...", "Upload &beginnen ...",
                                        "&Ende", "Ü&ber"}));
    }

    void startupWarning()
    {
        // The window is built without show(), yet the warning still arrives once the event loop
        // runs.
        m_window.reset();
        m_prompter.shown.clear();
        // Reuses the clock from init, which outlives this window.
        m_window = std::make_unique<MainForm>(m_clock.get());
        QTRY_COMPARE(m_prompter.shown.size(), 1);
        QCOMPARE(m_prompter.shown[0].text,
                 text(kTextShutDown) + "\n" + text(kTextServerNotRunning));
        QCOMPARE(m_prompter.shown[0].icon, Prompter::Icon::Warning);
    }

    void chooseFile_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("throughMenu");
        QTest::newRow("chosen") << "/srv/fw/zt-usb.hex"
                                << "/srv/fw/zt-usb.hex" << false;
        QTest::newRow("chosen through the menu") << "/srv/fw/zt-usb.hex"
                                                 << "/srv/fw/zt-usb.hex" << true;
        // An answer ending in ".*.log" is cut back to the file name before it. An empty answer or
        // a bare pattern leaves the previous file in place.
        QTest::newRow("log pattern cut") << "/srv/fw/zt-usb.hex.*.log"
                                         << "/srv/fw/zt-usb.hex" << false;
        QTest::newRow("cancelled keeps the last choice") << ""
                                                         << "/srv/old.hex" << false;
        QTest::newRow("pattern back keeps the last choice") << "*.hex"
                                                            << "/srv/old.hex" << false;
    }
    void chooseFile()
    {
        QFETCH(QString, answer);
        QFETCH(QString, shown);
        QFETCH(bool, throughMenu);
        m_window->setSelectedFile(QStringLiteral("/srv/old.hex"));
        // The prompter hands out queued file answers; an empty queue afterwards shows the answer
        // was used.
        m_prompter.files = {answer};
        if (throughMenu)
            child<QAction>("MDSelect")->trigger();
        else
            QTest::mouseClick(child<QPushButton>("Command3"), Qt::LeftButton);
        QVERIFY(m_prompter.files.isEmpty());
        QCOMPARE(label("Label1"), shown);
        QCOMPARE(m_window->SelectedFile(), shown);
    }

    void startWithoutFile()
    {
        QSignalSpy finished(m_window.get(), &MainForm::updateFinished);
        QTest::mouseClick(child<QPushButton>("Command4"), Qt::LeftButton);
        // With no file chosen, the update ends at once with a single critical box.
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(shownTexts(), QStringList({text(kTextNoFile)}));
        QCOMPARE(m_prompter.shown[0].icon, Prompter::Icon::Critical);
    }

    void about()
    {
        child<QAction>("MHAbout")->trigger();
        QCOMPARE(shownTexts(), QStringList({"Version Date 19:56 12.11.2004"}));
    }

    void updateFromTheWindow()
    {
        FakeLoader loader(m_sandbox.portDir(), 4);
        // After 20 bytes the fake loader sends XOFF and calls onXoff. onXoff records whether the
        // start button, the load button and the start menu item are all disabled during the pause.
        loader.xoffAfter = 20;
        bool busyWhilePaused = false;
        loader.onXoff = [&] {
            busyWhilePaused = !child<QPushButton>("Command4")->isEnabled() &&
                              !child<QPushButton>("Command3")->isEnabled() &&
                              !child<QAction>("MDStart")->isEnabled();
            // Without this XON the transfer would stay paused until the engine's time-out.
            loader.pty.write(QByteArray(1, iface::kXon));
        };
        m_window->setSelectedFile(m_goodFile);
        QSignalSpy finished(m_window.get(), &MainForm::updateFinished);
        QSignalSpy progress(&m_window->engine(), &UpdateEngine::progressChanged);
        // What the state line showed, read from the label after each change.
        QStringList states;
        // The label is read inside the handler, so states holds what the state line showed at each
        // change.
        connect(&m_window->engine(), &UpdateEngine::stateChanged, this,
                [&] { states.append(label("Label4")); });
        child<QAction>("MDStart")->trigger();

        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].value<UpdateResult>(), UpdateResult::Success);
        QVERIFY(busyWhilePaused);
        QVERIFY(loader.headerFitsData());
        QCOMPARE(shownTexts(), QStringList({text(kTextSuccess)}));
        QCOMPARE(m_prompter.shown[0].icon, Prompter::Icon::Information);
        // More than ten progress steps are expected for just two records.
        QVERIFY(progress.size() > 10);
        QVERIFY(states.contains(text(kTextLooking) + " ... 4"));
        QVERIFY(states.contains(text(kTextUpdating) + " ... 50%"));
        // After success, the state line and the progress bar are reset and both buttons are
        // enabled again.
        QCOMPARE(label("Label4"), QString());
        QCOMPARE(child<QProgressBar>("ProgressBar1")->value(), 0);
        QVERIFY(child<QPushButton>("Command4")->isEnabled());
        QVERIFY(child<QPushButton>("Command3")->isEnabled());
        // The port where the loader was found, 4, is stored.
        QCOMPARE(ReadRegValue(QLatin1String(kUpdaterSettingsKey), QStringLiteral("LCP"), QString()),
                 QStringLiteral("4"));
    }

    void endClosesThePortLeftOpenByAnAbort()
    {
        FakeLoader loader(m_sandbox.portDir(), 1);
        // The ticker keeps time moving, so the held XOFF runs into the engine's time-out. The
        // update aborts with the port still open.
        loader.xoffAfter = 10; // and never XON
        m_window->setSelectedFile(m_goodFile);
        QSignalSpy finished(m_window.get(), &MainForm::updateFinished);
        QTest::mouseClick(child<QPushButton>("Command4"), Qt::LeftButton);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(shownTexts(), QStringList({text(kTextAborted) + "\n" + text(kTextTimeout)}));
        QVERIFY(m_window->engine().isPortOpen());

        // End closes both the window and the port that the abort left open.
        child<QAction>("MDEnde")->trigger();
        QVERIFY(!m_window->isVisible());
        QVERIFY(!m_window->engine().isPortOpen());
    }

    // End while the update runs: the window goes, the port is closed, and no box
    // about the broken-off update follows.
    void endDuringTheTransfer_data()
    {
        QTest::addColumn<bool>("whilePaused"); // else while searching
        QTest::newRow("during the data, held by XOFF") << true;
        QTest::newRow("while searching") << false;
    }
    void endDuringTheTransfer()
    {
        QFETCH(bool, whilePaused);
        FakeLoader loader(m_sandbox.portDir(), 3);
        loader.xoffAfter = 10;
        // When the loader does not answer the wake-up, the engine stays searching on port 3.
        loader.answersWake = whilePaused;
        // Time stands still from the XOFF on (without a loader, from the start), so
        // that nothing but End can end the update.
        loader.onXoff = [this] { m_ticker.stop(); };
        // With no loader answer the ticker stops at once, so no search time-out can end the
        // update.
        if (!whilePaused)
            m_ticker.stop();
        m_window->setSelectedFile(m_goodFile);
        QSignalSpy finished(m_window.get(), &MainForm::updateFinished);
        QTest::mouseClick(child<QPushButton>("Command4"), Qt::LeftButton);
        // Waits until the transfer is held by XOFF, or until the loader has seen one wake
        // sequence.
        if (whilePaused)
            QTRY_VERIFY(m_window->engine().XoffActive());
        else
            QTRY_COMPARE(loader.wakeSequences, 1);
        QVERIFY(m_window->engine().isPortOpen());

        child<QAction>("MDEnde")->trigger();
        QVERIFY(!m_window->isVisible());
        QVERIFY(!m_window->engine().isPortOpen());
        // updateFinished still arrives after the window has gone, with the result Ended and no box
        // shown.
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].value<UpdateResult>(), UpdateResult::Ended);
        QCOMPARE(shownTexts(), QStringList());
        // The search does not go on to the other ports either.
        QVERIFY(!m_window->engine().isPortOpen());
        // A state of looking on port 4 would mean the search had moved on after port 3.
        QVERIFY(!m_window->engine().state().startsWith(text(kTextLooking) + " ... 4"));
    }
};

QTEST_MAIN(TestUpdaterWindow)
#include "tst_uploader_window.moc"
