// Dekodo's programming buttons, Wait window, mode menu and exit on the offscreen
// platform, against a command station played by the test: what each click sends,
// what the window shows, the messages, and that nothing interleaves.
#include "dekodo/gui/form1.h"
#include "shared/langtable.h"
#include "shared/prompter.h"
#include "shared/registry.h"
#include "tests/support/fakestation.h"
#include "tests/support/testsupport.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using namespace zt;
using namespace zt::dekodo;

namespace {

const char kTexts[] = "201=Error while programming\n"
                      "202=Reading CV\n203=Writing CV\n"
                      "231=All CV's\n250=(Service track)\n251=(Programming on the Main, PoM)\n"
                      "259=Writing\n260=Enter the decoder address in the 'address' field\n"
                      "261=Reading\n264=This action is going to overwrite all CV's\n"
                      "269=Abort\n270=The interface does not answer (CV %1).\n"
                      "271=The connection to the ZT-USB Server was lost (CV %1).\n"
                      "272=(%1 of %2)\n273=Finished: %1 of %2 CVs\n"
                      "274=Stopped after %1 of %2 CVs\n"
                      "275=The values read from the decoder have not been saved. Discard them?\n";

const QByteArray kDescription = "*****XTest decoder\r\n"
                                "+++++0,General\r\n"
                                "+++++1,Motor\r\n"
                                "#####1,1,127,1,0,3,Address\r\nShort address.\r\n"
                                "#####2,0,255,1,1,,Start\r\n\r\n"
                                "#####3,0,31,0,1,2,Acceleration\r\nRate.\r\n"
                                "#####4,1,255,0,1,,Braking\r\n\r\n"
                                "#####7,0,255,1,0,,Version\r\n\r\n"
                                "#####8,0,255,1,0,,Manufacturer\r\n\r\n"
                                "#####17,192,231,1,0\r\n\r\n"
                                "#####18,0,255,1,0\r\n\r\n"
                                "#####29,0,255,0,0,6,Configuration\r\n\r\n";

} // namespace

class TestDekodoProgWindow : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    QTemporaryDir m_data;
    ScriptedPrompter m_prompter;
    std::unique_ptr<test::FakeStation> m_station;
    std::unique_ptr<ManualSecondClock> m_clock;
    std::unique_ptr<Form1> m_form;

    template <typename T> T *child(const QString &name)
    {
        return test::child<T>(*m_form, name);
    }
    QPushButton *button(int n) { return child<QPushButton>(QStringLiteral("Command%1").arg(n)); }
    QAction *item(const char *name) { return child<QAction>(QLatin1String(name)); }
    QLineEdit *box(const char *name) { return child<QLineEdit>(QLatin1String(name)); }
    test::FakeStation &station() { return *m_station; }

    void startForm(const QString &fmode = QStringLiteral("0"))
    {
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                      QStringLiteral("100"));
        WriteRegValue(QLatin1String(kEditorSettingsKey), QStringLiteral("FMode"), fmode);
        m_form = std::make_unique<Form1>(m_clock.get());
        m_form->session().client().setPorts(m_station->server.commandPort(),
                                            m_station->server.broadcastPort());
        m_form->session().setIntervals(50, 20, 20);
        m_form->start();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        QTRY_VERIFY_WITH_TIMEOUT(m_form->session().client().CmdConnected(), 10000);
    }
    void select(int cv)
    {
        auto *tree = child<QTreeWidget>(QStringLiteral("TreeView1"));
        for (QTreeWidgetItem *node : tree->findItems(QStringLiteral("CV%1").arg(cv),
                                                     Qt::MatchStartsWith | Qt::MatchRecursive))
            if (node->text(0) == QStringLiteral("CV%1").arg(cv) ||
                node->text(0).startsWith(QStringLiteral("CV%1 ").arg(cv)))
                tree->setCurrentItem(node);
        QCOMPARE(int(m_form->state().SelectedCV), cv);
    }
    QStringList messages() const
    {
        QStringList out;
        for (const auto &shown : m_prompter.shown)
            out.append(shown.text);
        return out;
    }
    // Clicks a programming button and waits until its script has ended. Leaving
    // programming mode closes the connections; the watchdog redials them first.
    void run(int n)
    {
        QTRY_VERIFY_WITH_TIMEOUT(m_form->session().client().CmdConnected(), 10000);
        button(n)->click();
        if (m_form->engine().busy())
            QTRY_VERIFY_WITH_TIMEOUT(!m_form->engine().busy(), 20000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        lang() = LangTable::fromText(QLatin1String(kTexts));
        qputenv("ZT_DATA_DIR", m_data.path().toLocal8Bit());
        setPrompter(&m_prompter);
        for (const char *l : {"DE", "EN"}) {
            QFile file(m_data.filePath(QStringLiteral("STANDARD_%1.DEC").arg(QLatin1String(l))));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kDescription);
        }
    }
    void init()
    {
        m_sandbox.resetSettings();
        m_prompter.shown.clear();
        m_prompter.answers.clear();
        m_prompter.fileDialogs.clear();
        m_station = std::make_unique<test::FakeStation>();
        QVERIFY(m_station->server.listen());
        m_clock = std::make_unique<ManualSecondClock>();
        m_station->clock = m_clock.get();
        m_station->cvs = {{1, 3},   {2, 5},    {3, 12},   {4, 8},    {7, 37},
                          {8, 151}, {17, 196}, {18, 210}, {29, 0x26}};
    }
    void cleanup()
    {
        m_form.reset();
        m_clock.reset();
        m_station.reset();
    }
    void cleanupTestCase() { setPrompter(nullptr); }

    // Read all fills the table in ascending order and ends with two "2181A0";
    // meanwhile the programming buttons and the mode menu are disabled.
    void readAllDisablesTheButtons()
    {
        startForm();
        QList<bool> enabledDuring;
        QStringList progress;
        connect(&m_form->engine(), &Engine::cvStarted, this, [&] {
            enabledDuring << button(3)->isEnabled() << button(1)->isEnabled()
                          << item("MMPOM")->isEnabled();
            progress << child<QLabel>(QStringLiteral("Label4"))->text();
        });
        run(3);
        QCOMPARE(station().serviceCVs("22"), QList<int>({1, 2, 3, 4, 7, 8, 17, 18, 29}));
        QCOMPARE(enabledDuring.count(true), 0);
        QVERIFY(button(3)->isEnabled());
        QVERIFY(item("MMPOM")->isEnabled());
        QCOMPARE(m_form->state().table[8].CVValText, QStringLiteral("151"));
        QCOMPARE(station().server.lines.mid(station().server.lines.size() - 2),
                 QStringList({"2181A0", "2181A0"}));
        // The progress line counts the CVs and says when all are done.
        QCOMPARE(progress.size(), 9);
        QCOMPARE(progress[0], QStringLiteral("Reading CV 1 ... (1 of 9)"));
        QCOMPARE(progress[8], QStringLiteral("Reading CV 29 ... (9 of 9)"));
        QCOMPARE(child<QLabel>(QStringLiteral("Label4"))->text(),
                 QStringLiteral("Finished: 9 of 9 CVs"));
        QVERIFY(messages().isEmpty());
    }

    // The Wait window stays up from one CV to the next of a script (hiding and
    // showing it per CV held the next request back and took Abort out of reach)
    // and goes once the script has ended.
    void waitWindowStaysUpFromOneCVToTheNext()
    {
        startForm();
        auto *wait = m_form->findChild<QWidget *>(QStringLiteral("WaitForm"));
        QVERIFY(wait);
        QList<int> started;
        QList<int> hiddenAt;
        QObject context;
        connect(&m_form->engine(), &Engine::cvStarted, &context, [&](int n) {
            if (!started.isEmpty() && !wait->isVisible())
                hiddenAt << n;
            started << n;
        });
        run(3);
        QCOMPARE(started.size(), 9);
        QCOMPARE(hiddenAt, QList<int>());
        QTRY_VERIFY(!wait->isVisible());
        QCOMPARE(child<QLabel>(QStringLiteral("Label4"))->text(),
                 QStringLiteral("Finished: 9 of 9 CVs"));
    }

    // With "Finish programming mode automatically" every programming button on
    // the service track ends with two "2181A0"; with the option off none does.
    void everyButtonLeavesProgrammingMode_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("alwaysEnd");
        for (int n = 1; n <= 17; ++n) {
            QTest::addRow("Command%d", n) << n << true;
            QTest::addRow("Command%d, option off", n) << n << false;
        }
    }
    void everyButtonLeavesProgrammingMode()
    {
        QFETCH(int, button);
        QFETCH(bool, alwaysEnd);
        startForm();
        if (!alwaysEnd)
            item("MPAlwaysEnd")->trigger();
        child<QTabWidget>(QStringLiteral("SSTab1"))->setCurrentIndex(1);
        select(3);
        // Every "W" needs a number in its box.
        for (const char *field : {"Text1", "Text2", "Text3", "Text4", "Text5"})
            box(field)->setText(QStringLiteral("3"));
        run(button);
        const QStringList &lines = station().server.lines;
        QCOMPARE(lines.count(QStringLiteral("2181A0")), alwaysEnd ? 2 : 0);
        if (alwaysEnd)
            QCOMPARE(lines.mid(lines.size() - 2), QStringList({"2181A0", "2181A0"}));
    }

    void abortStopsBeforeTheNextCV()
    {
        startForm();
        connect(&m_form->engine(), &Engine::cvStarted, this, [this](int n) {
            if (n != 2)
                return;
            auto *abort = m_form->findChild<QWidget *>(QStringLiteral("WaitForm"))
                              ->findChild<QPushButton *>(QStringLiteral("Command1"));
            QVERIFY(abort);
            QCOMPARE(abort->text(), QStringLiteral("Abort"));
            // Clicked while the read of CV 2 is on its way.
            QTimer::singleShot(0, abort, &QPushButton::click);
        });
        run(3);
        QCOMPARE(station().serviceCVs("22"), QList<int>({1, 2}));
        QCOMPARE(station().count(QStringLiteral("2181A0")), 2);
    }

    void silentTrackGivesErrAndError()
    {
        startForm();
        station().silent = true;
        run(5); // read CV 3
        QCOMPARE(box("Text3")->text(), QStringLiteral("Err"));
        QCOMPARE(m_form->state().table[3].CVValText, QStringLiteral("Err"));
        QVERIFY(messages().isEmpty());
        box("Text4")->setText(QStringLiteral("0"));
        run(7); // write CV 2 = 0
        QCOMPARE(messages(), QStringList({"Error while programming"}));
        QCOMPARE(m_prompter.shown[0].icon, Prompter::Icon::Critical);
    }

    void writeAllCancelledSendsNothing()
    {
        startForm();
        m_prompter.answers = {false};
        button(13)->click();
        QVERIFY(!m_form->engine().busy());
        QCOMPARE(messages().size(), 1);
        QCOMPARE(station().server.lines, QStringList());
    }

    void switchingModes()
    {
        startForm();
        item("MMPOM")->trigger();
        QTRY_COMPARE(station().count(QStringLiteral("2181A0")), 2);
        QTRY_VERIFY(!m_form->engine().busy());
        QCOMPARE(m_form->windowTitle(),
                 QStringLiteral("Dekodo (Programming on the Main, PoM) - Test decoder"));
        QCOMPARE(ReadRegValue(QLatin1String(kEditorSettingsKey), QStringLiteral("FMode"), {}),
                 QStringLiteral("1"));
        for (int n : {3, 5, 6, 8, 9, 10, 12, 13, 14})
            QVERIFY2(button(n)->isHidden(), qPrintable(QString::number(n)));
        for (int n : {4, 7, 11, 15})
            QVERIFY2(!button(n)->isHidden(), qPrintable(QString::number(n)));
        QVERIFY(!item("MMEndProg")->isEnabled());
        QVERIFY(!item("MPAlwaysEnd")->isEnabled());
        QVERIFY(item("MMPOM")->isChecked());
        QCOMPARE(m_form->state().PomMode, qint16(1));

        // Without an address nothing is sent and the address field is asked for.
        const int sent = int(station().server.lines.size());
        QTRY_VERIFY_WITH_TIMEOUT(m_form->session().client().CmdConnected(), 10000);
        box("Text5")->setText(QStringLiteral("9"));
        run(11);
        QCOMPARE(messages(), QStringList({"Enter the decoder address in the 'address' field"}));
        QCOMPARE(child<QTabWidget>(QStringLiteral("SSTab1"))->currentIndex(), 0);
        QCOMPARE(int(station().server.lines.size()), sent);

        // With one, the write goes out on the main; no "2181A0" follows.
        box("Text2")->setText(QStringLiteral("3"));
        run(11);
        QCOMPARE(station().server.lines.mid(sent),
                 QStringList({QStringLiteral("E6300003EC0309") +
                              calcXor(QStringLiteral("E6300003EC0309"))}));

        // Back to the service track sends nothing.
        item("MMProg")->trigger();
        QCOMPARE(m_form->state().PomMode, qint16(0));
        QVERIFY(!button(3)->isHidden());
        QVERIFY(item("MMEndProg")->isEnabled());
        QCOMPARE(station().count(QStringLiteral("2181A0")), 2);
    }

    void pomValueFieldWritesAndVerifies()
    {
        startForm(QStringLiteral("1"));
        box("Text2")->setText(QStringLiteral("3"));
        child<QTabWidget>(QStringLiteral("SSTab1"))->setCurrentIndex(1);
        // Selecting a CV on the main asks the locomotive for it.
        select(29);
        QTRY_COMPARE(station().server.lines, QStringList({QStringLiteral("E5300003E41C2E")}));
        QTRY_VERIFY(!m_form->session().client().requestRunning());
        box("Text1")->setText(QStringLiteral("38"));
        run(1);
        QCOMPARE(station().server.lines, QStringList({QStringLiteral("E5300003E41C2E"),
                                                      QStringLiteral("E6300003EC1C26") +
                                                          calcXor(QStringLiteral("E6300003EC1C26")),
                                                      QStringLiteral("E5300003E41C2E")}));
    }

    // On the main the address field is the user's: values read on the service
    // track (here the long address 2001) never fill it, and a write goes to the
    // locomotive the field names.
    void pomAddressStaysTheUsers()
    {
        startForm(QStringLiteral("1"));
        CVTable &table = m_form->state().table;
        table[1].CVValText = QStringLiteral("3");
        table[17].CVValText = QStringLiteral("199");
        table[18].CVValText = QStringLiteral("209");
        table[29].CVValText = QStringLiteral("38");
        auto *tabs = child<QTabWidget>(QStringLiteral("SSTab1"));
        tabs->setCurrentIndex(1);
        tabs->setCurrentIndex(0);
        QCOMPARE(box("Text2")->text(), QString());
        box("Text2")->setText(QStringLiteral("3"));
        tabs->setCurrentIndex(1);
        tabs->setCurrentIndex(0);
        QCOMPARE(box("Text2")->text(), QStringLiteral("3"));
        box("Text5")->setText(QStringLiteral("9"));
        run(11);
        QCOMPARE(station().server.lines.last(),
                 QStringLiteral("E6300003EC0309") + calcXor(QStringLiteral("E6300003EC0309")));
    }

    // The server answers 010100 when the interface is gone: the operation ends at
    // once (the test's clock never moves, so no time-out could end a wait) with a
    // message naming the CV, and the values shown stay.
    void silentInterfaceEndsTheOperation_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("message");
        QTest::newRow("Read all") << 3
                                  << "The interface does not answer (CV 1).\n"
                                     "Stopped after 0 of 9 CVs";
        QTest::newRow("R of CV 3") << 5 << "The interface does not answer (CV 3).";
        QTest::newRow("Write group")
            << 15 << "The interface does not answer (CV 2).\nStopped after 0 of 3 CVs";
    }
    void silentInterfaceEndsTheOperation()
    {
        QFETCH(int, button);
        QFETCH(QString, message);
        startForm();
        select(3);
        for (int n : {2, 3, 4})
            m_form->state().table[n].CVValText = QStringLiteral("7");
        box("Text3")->setText(QStringLiteral("7"));
        station().noInterface = true;
        run(button);
        QCOMPARE(messages(), QStringList({message}));
        QCOMPARE(m_prompter.shown.front().icon, Prompter::Icon::Critical);
        QCOMPARE(m_form->state().table[3].CVValText, QStringLiteral("7"));
        QCOMPARE(box("Text3")->text(), QStringLiteral("7"));
        // Leaving programming mode takes 010100 as its answer too.
        QCOMPARE(station().count(QStringLiteral("2181A0")), 2);
        QCOMPARE(station().count(QStringLiteral("211031")), 0);
    }

    // Closing the window while the interface is gone ends the program at once.
    void closingWithoutInterface()
    {
        startForm();
        station().noInterface = true;
        QSignalSpy ended(m_form.get(), &Form1::ended);
        connect(&m_form->engine(), &Engine::cvStarted, m_form.get(),
                [this] { QTimer::singleShot(0, m_form.get(), &QWidget::close); });
        button(3)->click();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
        QVERIFY(!m_form->engine().busy());
    }

    // The server stops during "Read all": the values read so far stay, nothing
    // after them becomes "Err", and the message says how far it came.
    void lostConnectionStopsReadAll()
    {
        startForm();
        m_form->state().table[29].CVValText = QStringLiteral("6");
        station().stopAtRead = 4;
        run(3);
        QCOMPARE(messages(), QStringList({"The connection to the ZT-USB Server was lost (CV 4).\n"
                                          "Stopped after 3 of 9 CVs"}));
        const CVTable &table = m_form->state().table;
        QCOMPARE(table[1].CVValText, QStringLiteral("3"));
        QCOMPARE(table[3].CVValText, QStringLiteral("12"));
        QCOMPARE(table[4].CVValText, QStringLiteral("---"));
        QCOMPARE(table[29].CVValText, QStringLiteral("6"));
        QCOMPARE(station().serviceCVs("22"), QList<int>({1, 2, 3, 4}));
        QCOMPARE(child<QLabel>(QStringLiteral("Label4"))->text(),
                 QStringLiteral("Stopped after 3 of 9 CVs"));
    }

    // Ending the program during "Read all" waits for the exchange in progress:
    // "2181A0" never comes between a read request and its result request.
    void closingDuringReadAll()
    {
        startForm();
        QSignalSpy ended(m_form.get(), &Form1::ended);
        connect(&m_form->engine(), &Engine::cvStarted, m_form.get(), [this](int n) {
            if (n == 2)
                QTimer::singleShot(0, m_form.get(), &QWidget::close);
        });
        button(3)->click();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
        const QStringList &lines = station().server.lines;
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].startsWith(QLatin1String("22")))
                QCOMPARE(lines.value(i + 1), QStringLiteral("211031"));
        QCOMPARE(station().serviceCVs("22"), QList<int>({1, 2}));
        QCOMPARE(lines.mid(lines.size() - 2), QStringList({"2181A0", "2181A0"}));
    }

    // Loading values after a read that was not saved asks first; No keeps them.
    void loadAsksBeforeDiscardingReads()
    {
        startForm();
        item("MPAlwaysEnd")->trigger(); // off
        run(3);
        QCOMPARE(m_form->state().table[3].CVValText, QStringLiteral("12"));
        m_prompter.answers = {false, false};
        item("MDOpenValues")->trigger();
        item("mDLoadFiles")->trigger();
        QCOMPARE(messages(), QStringList(2, "The values read from the decoder have not been saved. "
                                            "Discard them?"));
        QCOMPARE(m_prompter.fileDialogs.size(), 0);
        QCOMPARE(m_form->state().table[3].CVValText, QStringLiteral("12"));
        // Yes goes on to the file dialog.
        m_prompter.answers = {true};
        item("MDOpenValues")->trigger();
        QCOMPARE(m_prompter.fileDialogs.size(), 1);
    }

    void readValuesShowsTheLongAddress()
    {
        startForm();
        item("MPAlwaysEnd")->trigger(); // off
        QCOMPARE(ReadRegValue(QLatin1String(kEditorSettingsKey), QStringLiteral("PEAUT"), {}),
                 QStringLiteral("0"));
        run(12);
        QCOMPARE(box("Text2")->text(), QStringLiteral("1234"));
        QCOMPARE(box("Text4")->text(), QStringLiteral("5"));
        QCOMPARE(box("Text3")->text(), QStringLiteral("12"));
        QCOMPARE(box("Text5")->text(), QStringLiteral("8"));
        QCOMPARE(station().count(QStringLiteral("2181A0")), 0);
    }

    // Timer2 takes the broadcasts out of the buffer, one line per tick.
    void broadcastsAreEvaluated()
    {
        startForm();
        QTRY_VERIFY_WITH_TIMEOUT(m_form->session().client().BcConnected(), 10000);
        // The test runs the ticks itself (a running timer restarts with the new interval).
        m_form->session().setIntervals(50, 3600000, 20);
        station().server.sendBroadcast("610263\r\n610061\r\n");
        const QString &buffer = m_form->session().client().BroadcastBuffer();
        QTRY_COMPARE(buffer, QStringLiteral("610263\r\n610061\r\n"));
        m_form->session().Timer2_Timer();
        QCOMPARE(buffer, QStringLiteral("610061\r\n"));
        m_form->session().Timer2_Timer();
        QCOMPARE(buffer, QString());
        QCOMPARE(m_form->session().TrackStatus(), int(TrackPowerOff));
    }

    void exitWhileConnectedLeavesProgrammingMode()
    {
        startForm();
        QSignalSpy ended(m_form.get(), &Form1::ended);
        m_form->close();
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(station().server.lines, QStringList({"2181A0", "2181A0"}));
    }
};

QTEST_MAIN(TestDekodoProgWindow)
#include "tst_dekodo_progwindow.moc"
