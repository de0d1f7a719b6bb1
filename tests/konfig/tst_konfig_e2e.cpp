// ZT-Konfig against the real zt-server and the simulated interface and command
// station: what it shows, what its write and its reset do to the station.
#include "konfig/gui/konfigwindow.h"
#include "shared/langtable.h"
#include "shared/prompter.h"
#include "shared/registry.h"
#include "tests/support/suiteprocesses.h"
#include "tests/support/testsupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace zt;
using namespace zt::konfig;

// Each test opens its own KonfigWindow against one simulator and one zt-server started for the
// whole class, so only what the simulator holds carries over from test to test; the last write row
// stores 12 again, the bus ID the layout starts with.
class TestKonfigE2E : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    // Registered once in initTestCase and replaced by a fresh one before every test, so answers
    // queued or prompts recorded by one test never reach the next.
    ScriptedPrompter m_prompter;
    std::unique_ptr<test::SuiteProcesses> m_suite;
    std::unique_ptr<KonfigWindow> m_window;

    template <typename T> T *find(const char *name) const
    {
        // m_window is dereferenced without a check, so find, label and idField work only after
        // openWindow has built the window.
        return test::child<T>(*m_window, QLatin1String(name));
    }
    QString label(const char *name) const { return find<QLabel>(name)->text(); }
    QString idField() const { return find<QLineEdit>("Text1")->text(); }

    // A window that has shown its first read.
    void openWindow()
    {
        m_window = std::make_unique<KonfigWindow>();
        m_window->session().setIntervals(100, 100, 50);
        m_window->start();
        m_window->show();
        // The ID field shows "----" until a read has arrived, so any other text means the first
        // read is on screen; the wait gives up after five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(idField() != QLatin1String("----"), 5000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        lang() = LangTable::fromFile(QStringLiteral(":/lang/konfig.lang"));
        setPrompter(&m_prompter);
        m_sandbox.resetSettings();
        // Written before the server process is started below, so the value is already in place
        // when that process starts.
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                      QStringLiteral("100"));

        const QString layout = m_sandbox.path(QStringLiteral("layout.json"));
        // The simulator's contents: the tests expect type 2 to be shown as "02 -> Pilot" and
        // interface code 92 to be shown in hexadecimal as 5C.
        QVERIFY(test::SuiteProcesses::writeFile(layout, R"({
            "commandStation": { "type": 2, "version": "2.4" },
            "interface": { "version": "1.7", "code": 92, "busId": 12 }
        })"));
        m_suite = std::make_unique<test::SuiteProcesses>();
        // A failed QVERIFY here ends initTestCase, and Qt Test then runs none of the class's test
        // functions.
        QVERIFY(m_suite->startSimulator(layout));
        QVERIFY(m_suite->startServer());
    }
    void cleanupTestCase() { m_suite.reset(); }
    void init() { m_prompter = ScriptedPrompter(); }
    void cleanup() { m_window.reset(); }

    void showsWhatTheSimulatorHolds()
    {
        openWindow();
        QCOMPARE(idField(), QStringLiteral("12"));
        QCOMPARE(label("Label4"), QStringLiteral("02 -> Pilot"));
        QCOMPARE(label("Label6"), QStringLiteral("2.4"));
        QCOMPARE(label("Label8"), QStringLiteral("1.7"));
        QCOMPARE(label("Label10"), QStringLiteral("5C"));

        const QString status = m_suite->simStatus();
        QVERIFY2(status.contains(QLatin1String("command station: type 02 (Pilot), version 2.4")),
                 qPrintable(status));
        QVERIFY2(status.contains(QLatin1String("interface: version 1.7, code 5C, bus ID 12")),
                 qPrintable(status));
    }

    void writeChangesTheBusId_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("stored");
        QTest::newRow("23") << "23" << 23;
        // The stored column is what the simulator holds after the write: a typed 45 ends as 31 and
        // a typed 0 as 1, so the rows expect the ID to be kept within 1 to 31.
        QTest::newRow("45 is held at 31") << "45" << 31;
        QTest::newRow("0 is raised to 1") << "0" << 1;
        QTest::newRow("12 again") << "12" << 12;
    }
    void writeChangesTheBusId()
    {
        QFETCH(QString, typed);
        QFETCH(int, stored);
        openWindow();
        auto *field = find<QLineEdit>("Text1");
        field->clear();
        QTest::keyClicks(field, typed);
        QTest::mouseClick(find<QPushButton>("Command2"), Qt::LeftButton);
        // The field falls back to "----" at once, so the value awaited next comes from a new read
        // of the station, not from the typed text.
        QCOMPARE(idField(), QStringLiteral("----"));

        QTRY_COMPARE_WITH_TIMEOUT(idField(), QString::number(stored), 5000);
        QCOMPARE(label("Label4"), QStringLiteral("02 -> Pilot"));
        const QString status = m_suite->simStatus();
        // The newline ends the number, so a check for "bus ID 1" cannot match a status that says
        // "bus ID 12".
        QVERIFY2(status.contains(QStringLiteral("bus ID %1\n").arg(stored)), qPrintable(status));
    }

    void resetOnlyWhenConfirmed_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void resetOnlyWhenConfirmed()
    {
        QFETCH(bool, confirmed);
        openWindow();
        // The simulator counts requests over its whole run, so only the growth after these two
        // counts belongs to this test.
        const int onBefore = m_suite->simRequests("E420000008");
        const int offBefore = m_suite->simRequests("E420000000");
        // The single answer goes to the confirmation prompt; after a yes the window shows a second
        // prompt, "Reset finished", which is why two prompts are expected against one.
        m_prompter.answers = {confirmed};

        auto reset = m_window->Command4_Click();
        // The click returns a handle that becomes ready once the reset, prompts included, has
        // finished; the request counts are read only after that.
        QTRY_VERIFY_WITH_TIMEOUT(reset.isReady(), 10000);
        QTRY_COMPARE(m_suite->simRequests("E420000008") - onBefore, confirmed ? 11 : 0);
        // Both requests must grow by the same amount: 11 each after a yes, none after a no.
        QCOMPARE(m_suite->simRequests("E420000000") - offBefore, confirmed ? 11 : 0);
        QCOMPARE(m_prompter.shown.size(), confirmed ? 2 : 1);
        if (confirmed)
            QCOMPARE(m_prompter.shown.last().text, QStringLiteral("Reset finished"));
    }
};

QTEST_MAIN(TestKonfigE2E)
#include "tst_konfig_e2e.moc"
