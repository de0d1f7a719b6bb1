// ZT-Konfig: its decoding and ID rules, and the window against a fake server
// that plays the interface and the command station.
#include "konfig/core/konfigcore.h"
#include "konfig/gui/konfigwindow.h"
#include "shared/codec.h"
#include "shared/gui/connectionview.h"
#include "shared/langtable.h"
#include "shared/prompter.h"
#include "shared/registry.h"
#include "tests/support/fakeserver.h"
#include "tests/support/testsupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace zt;
using namespace zt::konfig;

namespace {

// Passes a hex literal through withCheck, the same way Station builds its replies, so tests
// compare whole lines, including whatever withCheck adds.
QString checked(const char *hex)
{
    return withCheck(QLatin1String(hex));
}

// The interface and the command station behind the fake server.
struct Station
{
    // Digits the station reports after "6321". The decoder shows them with a dot between them, so
    // "36" becomes "3.6".
    QString version = QStringLiteral("36");
    // Type code that follows the version. With the default "01", readOnConnect expects the label
    // "01 -> Orbit".
    QString type = QStringLiteral("01");
    // Interface version sent after "02" in the F0F0 answer, shown with a dot as "1.3".
    QString interfaceVersion = QStringLiteral("13");
    // Code that follows the interface version. It is shown unchanged, for example "A5".
    QString code = QStringLiteral("A5");
    // Bus ID in decimal. Replies carry it as two upper-case hex digits, so 30 goes out as "1E".
    int busId = 30;
    // Requests the command station leaves without an answer; the server then
    // answers with its no-answer line, as it does for every line it takes.
    QStringList silentTo;

    // Maps one request line to one reply line ending in CR LF. The "F201FF" query must be tested
    // before the plain "F201" prefix; otherwise the query would be taken as a write of ID 255 and
    // answered with an acknowledgement.
    QList<QByteArray> answer(const QString &line)
    {
        // Stays empty for any request that matches no prefix, so the server still sends a bare CR
        // LF.
        QString reply;
        if (line.startsWith(QLatin1String("212100")))
            reply = withCheck(QStringLiteral("6321") + version + type);
        else if (line.startsWith(QLatin1String("F0F0")))
            reply = withCheck(QStringLiteral("02") + interfaceVersion + code);
        else if (line.startsWith(QLatin1String("F201FF")))
            reply =
                withCheck(QStringLiteral("F201%1").arg(busId, 2, 16, QLatin1Char('0')).toUpper());
        else if (line.startsWith(QLatin1String("F201"))) {
            // A write takes the two hex digits after "F201" as the new ID, so a later F201FF query
            // reports it. For example, "F20111" sets busId to 17; mid(4, 2) ignores whatever
            // withCheck appended.
            busId = line.mid(4, 2).toInt(nullptr, 16);
            reply = iface::kAck.text();
        } else if (line.startsWith(QLatin1String("E420")))
            reply = iface::kAck.text();
        // Silence is checked only after the reply is built, so a silenced ID write still updates
        // busId; only the answer is replaced by the no-answer line.
        for (const QString &prefix : silentTo)
            if (line.startsWith(prefix))
                return {QByteArray(iface::kNoAnswer.text().latin1()) + "\r\n"};
        return {reply.toLatin1() + "\r\n"};
    }
};

// Writes the Lang value under the server's settings key, which the window reads at start. The
// captions rows use 0 to 500 in steps of 100, plus 700.
void setLang(const QString &value)
{
    WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"), value);
}

} // namespace

// init and cleanup give each test a fresh settings sandbox, fake server, manual clock and window.
// The scripted prompter takes the place of message boxes and records every prompt.
class TestKonfig : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    // Installed once in initTestCase, so the pointer must stay valid. init therefore assigns a
    // fresh value to this object instead of replacing it.
    ScriptedPrompter m_prompter;
    // Reset in every init. The server's answer lambda captures this, so it always reads the
    // current station, including changes a test makes mid-run.
    Station m_station;
    std::unique_ptr<test::FakeServer> m_server;
    // The window counts its answer timeouts on this clock. Tests call advance so a missing answer
    // times out without waiting in real time.
    std::unique_ptr<ManualSecondClock> m_clock;
    std::unique_ptr<KonfigWindow> m_window;

    // Looks up a child of the window by object name, such as "Text1" or "Command2".
    template <typename T> T *find(const char *name) const
    {
        return test::child<T>(*m_window, QLatin1String(name));
    }
    QString label(const char *name) const { return find<QLabel>(name)->text(); }
    QString idField() const { return find<QLineEdit>("Text1")->text(); }
    // The connection indicator is the Window-role background of Label1. Tests compare it with
    // kClosedColour and kConnectedColour.
    QColor indicator() const { return find<QLabel>("Label1")->palette().color(QPalette::Window); }

    // Ports and intervals are set after construction but before start, so the first connection
    // already goes to the fake server with these intervals.
    void openWindow()
    {
        m_window = std::make_unique<KonfigWindow>(m_clock.get());
        m_window->session().client().setPorts(m_server->commandPort(), m_server->broadcastPort());
        m_window->session().setIntervals(20, 10, 20);
        m_window->start();
    }
    // Opens the window and waits until the values of the first read are shown.
    void openAndRead()
    {
        openWindow();
        // Waiting for the ID is enough, because the ID query is the last of the three reads
        // (readOnConnect shows the order 212100, F0F0, F201FF).
        QTRY_COMPARE(idField(), QString::number(m_station.busId));
        // Clearing the record lets each test compare only the lines it causes afterwards.
        m_server->lines.clear();
    }

private Q_SLOTS:
    // Loads the table once for all tests. A missing entry 101 means the resource did not load.
    void initTestCase()
    {
        lang() = LangTable::fromFile(QStringLiteral(":/lang/konfig.lang"));
        QVERIFY(!lang().entry(101).isEmpty());
        setPrompter(&m_prompter);
    }
    void init()
    {
        // Settings are wiped and Lang is set to "100" before each test, so windows open in English
        // unless a test changes it. languageArrivesLater wipes the settings again to remove Lang.
        m_sandbox.resetSettings();
        setLang(QStringLiteral("100"));
        m_prompter = ScriptedPrompter();
        m_station = Station();
        // A new server per test starts with fresh ports, no connections and an empty record of
        // lines.
        m_server = std::make_unique<test::FakeServer>();
        m_server->answer = [this](const QString &line) { return m_station.answer(line); };
        // If listening fails, the test ends here, before any window exists.
        QVERIFY(m_server->listen());
        m_clock = std::make_unique<ManualSecondClock>();
    }
    // The window is destroyed before the clock it was given, so it never outlives that pointer.
    void cleanup()
    {
        m_window.reset();
        m_server.reset();
        m_clock.reset();
    }

    // Each row gives a raw line and what the first decoder to accept it yields. A line that no
    // decoder accepts expects two empty strings.
    void decoding_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("first");  // version, or the ID
        QTest::addColumn<QString>("second"); // type or code number
        QTest::newRow("Orbit 3.6") << checked("6321"
                                              "36"
                                              "01")
                                   << "3.6"
                                   << "01 -> Orbit";
        QTest::newRow("Stellar") << checked("6321"
                                            "10"
                                            "00")
                                 << "1.0"
                                 << "00 -> Stellar";
        QTest::newRow("Pilot") << checked("6321"
                                          "21"
                                          "02")
                               << "2.1"
                               << "02 -> Pilot";
        QTest::newRow("Nimbus") << checked("6321"
                                           "40"
                                           "03")
                                << "4.0"
                                << "03 -> Nimbus";
        QTest::newRow("Quill") << checked("6321"
                                          "12"
                                          "04")
                               << "1.2"
                               << "04 -> Quill";
        // A type code without a name shows only the code, whether it is unknown like "07" or "05".
        QTest::newRow("unknown type alone") << checked("6321"
                                                       "36"
                                                       "07")
                                            << "3.6"
                                            << "07";
        QTest::newRow("type 05 has no name") << checked("6321"
                                                        "36"
                                                        "05")
                                             << "3.6"
                                             << "05";
        // The version digits are not checked as decimal: "3A" is shown as "3.A".
        QTest::newRow("hex digits as they come") << checked("6321"
                                                            "3A"
                                                            "FF")
                                                 << "3.A"
                                                 << "FF";
        QTest::newRow("interface 1.3 A5") << checked("02"
                                                     "13"
                                                     "A5")
                                          << "1.3"
                                          << "A5";
        QTest::newRow("interface 2.0 07") << checked("02"
                                                     "20"
                                                     "07")
                                          << "2.0"
                                          << "07";
        // The ID is the hex byte after "F201", so 0x1E gives 30.
        QTest::newRow("ID 30") << checked("F201"
                                          "1E")
                               << "30"
                               << "";
        QTest::newRow("ID 1") << checked("F201"
                                         "01")
                              << "1"
                              << "";
        QTest::newRow("ID 31") << checked("F201"
                                          "1F")
                               << "31"
                               << "";
        // This line has no type digits and no withCheck, so no decoder accepts it.
        QTest::newRow("station line cut short") << "632136"
                                                << ""
                                                << "";
        QTest::newRow("interface line cut short") << "0213"
                                                  << ""
                                                  << "";
        // "ZZ" is not hex, so decodeBusId returns nothing and both results stay empty.
        QTest::newRow("ID not hex") << "F201ZZ"
                                    << ""
                                    << "";
    }
    void decoding()
    {
        QFETCH(QString, line);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QString gotFirst, gotSecond;
        // The decoders are tried in this order and the first match wins. For an ID only the first
        // value is set, so second stays empty.
        if (auto s = konfig::decodeStationVersion(line)) {
            gotFirst = s->version;
            gotSecond = s->type;
        } else if (auto i = konfig::decodeInterfaceVersion(line)) {
            gotFirst = i->version;
            gotSecond = i->code;
        } else if (auto id = konfig::decodeBusId(line)) {
            gotFirst = QString::number(*id);
        }
        QCOMPARE(gotFirst, first);
        QCOMPARE(gotSecond, second);
    }

    // Expected results of correctedBusIdText. The placeholder, empty text and values from 1 to 31
    // stay as typed, even as fractions or exponents. Numbers out of range clamp to 1 or 31, "x"
    // becomes 1 and "5a" becomes 31.
    void idFieldRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("corrected");
        QTest::newRow("placeholder stays") << "----"
                                           << "----";
        QTest::newRow("empty stays") << ""
                                     << "";
        QTest::newRow("1") << "1"
                           << "1";
        QTest::newRow("31") << "31"
                            << "31";
        QTest::newRow("17") << "17"
                            << "17";
        QTest::newRow("0 becomes 1") << "0"
                                     << "1";
        QTest::newRow("negative becomes 1") << "-4"
                                            << "1";
        QTest::newRow("32 becomes 31") << "32"
                                       << "31";
        QTest::newRow("huge becomes 31") << "123456789012345"
                                         << "31";
        QTest::newRow("letters: 1") << "x"
                                    << "1";
        QTest::newRow("digit and letter: 31") << "5a"
                                              << "31";
        QTest::newRow("fraction stays") << "3.5"
                                        << "3.5";
        QTest::newRow("exponent stays") << "1e1"
                                        << "1e1";
        QTest::newRow("fraction above 31") << "31.5"
                                           << "31";
        QTest::newRow("fraction below 1") << "0.5"
                                          << "1";
    }
    void idFieldRules()
    {
        QFETCH(QString, text);
        QFETCH(QString, corrected);
        QCOMPARE(konfig::correctedBusIdText(text), corrected);
    }

    // Before the first read the labels show "----", the indicator shows closed and Command2 (the
    // write button) is hidden. After the read, exactly the three requests have gone out in order,
    // Command2 appears and Command4 stays hidden.
    void readOnConnect()
    {
        openWindow();
        QCOMPARE(label("Label4"), QStringLiteral("----"));
        QCOMPARE(indicator(), kClosedColour);
        QVERIFY(find<QPushButton>("Command2")->isHidden());

        QTRY_COMPARE(idField(), QStringLiteral("30"));
        QCOMPARE(label("Label4"), QStringLiteral("01 -> Orbit"));
        QCOMPARE(label("Label6"), QStringLiteral("3.6"));
        QCOMPARE(label("Label8"), QStringLiteral("1.3"));
        QCOMPARE(label("Label10"), QStringLiteral("A5"));
        QCOMPARE(m_server->lines, (QStringList{QStringLiteral("212100"), QStringLiteral("F0F0"),
                                               checked("F201FF")}));
        QCOMPARE(indicator(), kConnectedColour);
        QVERIFY(!find<QPushButton>("Command2")->isHidden());
        QVERIFY(find<QPushButton>("Command4")->isHidden());
    }

    // staysTrueFor confirms that nothing is re-read on its own. Only the Command3 click sends the
    // three requests again, and the labels then take the changed type and code.
    void readButtonReadsAgain()
    {
        openAndRead();
        m_station.type = QStringLiteral("07");
        m_station.code = QStringLiteral("B2");
        QVERIFY(test::staysTrueFor(50, [&] { return m_server->lines.isEmpty(); }));
        QTest::mouseClick(find<QPushButton>("Command3"), Qt::LeftButton);
        QTRY_COMPARE(label("Label10"), QStringLiteral("B2"));
        QCOMPARE(label("Label4"), QStringLiteral("07"));
        // Three lines, because openAndRead cleared the record before the click.
        QTRY_COMPARE(m_server->lines.size(), 3);
    }

    // F0F0 gets only the no-answer line. The test expects the read to wait there with the ID still
    // "----" until the manual clock passes two seconds. The ID is then read, while both interface
    // labels keep the placeholder.
    void missingAnswerKeepsTheField()
    {
        m_station.silentTo = {QStringLiteral("F0F0")};
        openWindow();
        QTRY_COMPARE(label("Label6"), QStringLiteral("3.6"));
        QTRY_COMPARE(m_server->lines.size(), 2);
        QVERIFY(test::staysTrueFor(50, [&] { return idField() == QLatin1String("----"); }));
        // More than one whole second without an answer: the read goes on.
        m_clock->advance(2);
        QTRY_COMPARE(idField(), QStringLiteral("30"));
        QCOMPARE(label("Label8"), QStringLiteral("----"));
        QCOMPARE(label("Label10"), QStringLiteral("----"));
    }

    // Stopping the listener and dropping clients cuts the connection. The indicator turns to
    // closed, Command2 hides, the values already read stay shown and no read request is pending.
    // After listening again, the session is expected to reconnect and read everything on its own.
    void connectionLossHidesWrite()
    {
        openAndRead();
        m_server->stopListening();
        m_server->dropClients();
        QTRY_COMPARE(indicator(), kClosedColour);
        QVERIFY(find<QPushButton>("Command2")->isHidden());
        QCOMPARE(label("Label4"), QStringLiteral("01 -> Orbit"));
        QVERIFY(!m_window->core().readRequest());

        QVERIFY(m_server->listen());
        QTRY_COMPARE(indicator(), kConnectedColour);
        QVERIFY(!find<QPushButton>("Command2")->isHidden());
        // A new connection reads everything again.
        QTRY_COMPARE(m_server->lines.size(), 3);
    }

    // Columns are the typed text, what the field shows after its own rules, and the line sent. The
    // placeholder and empty text send 31 (0x1F); fractions round half to even, so 3.5 gives 4 and
    // 2.5 gives 2; "2e1" is 20, which is 0x14.
    void writeBusId_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown"); // after the field's own rules
        QTest::addColumn<QString>("sent");
        QTest::newRow("17") << "17"
                            << "17" << checked("F20111");
        QTest::newRow("1") << "1"
                           << "1" << checked("F20101");
        QTest::newRow("placeholder sends 31") << "----"
                                              << "----" << checked("F2011F");
        QTest::newRow("0 is corrected to 1") << "0"
                                             << "1" << checked("F20101");
        QTest::newRow("32 is corrected to 31") << "32"
                                               << "31" << checked("F2011F");
        QTest::newRow("empty sends 31") << ""
                                        << "" << checked("F2011F");
        QTest::newRow("3.5 rounds to the even 4") << "3.5"
                                                  << "3.5" << checked("F20104");
        QTest::newRow("2.5 rounds to the even 2") << "2.5"
                                                  << "2.5" << checked("F20102");
        QTest::newRow("exponent") << "2e1"
                                  << "2e1" << checked("F20114");
    }
    // With "F2" silenced, the write's answer is the no-answer line, so the placeholders stay
    // visible while the write is pending. The test then lifts the silence and pushes "010405" from
    // the server, after which the write task is expected to finish.
    void writeBusId()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, sent);
        openAndRead();
        auto *field = find<QLineEdit>("Text1");
        field->setText(typed);
        QCOMPARE(field->text(), shown);

        // Hold the re-read back, to see the fields while the write runs.
        m_station.silentTo = {QStringLiteral("F2")};
        auto write = m_window->Command2_Click();
        // Starting the write blanks the ID field and all four value labels at once, before any
        // answer arrives.
        QCOMPARE(idField(), QStringLiteral("----"));
        for (const char *name : {"Label4", "Label6", "Label8", "Label10"})
            QCOMPARE(label(name), QStringLiteral("----"));
        QTRY_COMPARE(m_server->lines, QStringList{sent});
        m_station.silentTo.clear();
        m_server->sendCommand("010405\r\n");
        QTRY_VERIFY(write.isReady());

        // The values are read again, with the new ID.
        const int id = sent.mid(4, 2).toInt(nullptr, 16);
        m_station.busId = id;
        QTRY_COMPARE(idField(), QString::number(id));
        QCOMPARE(label("Label4"), QStringLiteral("01 -> Orbit"));
        // The first recorded line is the write itself. mid(1) skips it and checks the full re-read
        // in its usual order.
        QCOMPARE(m_server->lines.mid(1), (QStringList{QStringLiteral("212100"),
                                                      QStringLiteral("F0F0"), checked("F201FF")}));
    }

    // The rules apply while typing, not just on write: "0" turns into "1" at once, and typing "4"
    // then "5" ends as "31".
    void typingFollowsTheRules()
    {
        openAndRead();
        auto *field = find<QLineEdit>("Text1");
        field->clear();
        QTest::keyClicks(field, QStringLiteral("0"));
        QCOMPARE(field->text(), QStringLiteral("1"));
        field->clear();
        QTest::keyClicks(field, QStringLiteral("45"));
        QCOMPARE(field->text(), QStringLiteral("31"));
        field->clear();
        QTest::keyClicks(field, QStringLiteral("12"));
        QCOMPARE(field->text(), QStringLiteral("12"));
    }

    void reset_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    // One warning prompt is always shown. On yes, eleven pairs of lines go out and a second prompt
    // reports the end; either way, focus returns to Command3.
    void reset()
    {
        QFETCH(bool, confirmed);
        openAndRead();
        m_prompter.answers = {confirmed};
        auto task = m_window->Command4_Click();
        QTRY_VERIFY(task.isReady());

        QStringList expected;
        // When the prompt is declined, the loop never runs, so nothing may be sent.
        for (int i = 0; confirmed && i < 11; ++i)
            expected << checked("E420000008") << checked("E420000000");
        QCOMPARE(m_server->lines, expected);

        const QString title = QStringLiteral("Vemo ZT-USB Configuration");
        QCOMPARE(m_prompter.shown.size(), confirmed ? 2 : 1);
        QCOMPARE(m_prompter.shown[0].title, title);
        QCOMPARE(m_prompter.shown[0].icon, Prompter::Icon::Warning);
        QCOMPARE(m_prompter.shown[0].text,
                 QStringLiteral("PAY ATTENTION\r\rThis action will delete all programmed locos and "
                                "settings included the multitractions.\rThe multitractions in the "
                                "locos will not be deleted, so you should delete all installed "
                                "multitractions manually\r\rDo you want to continue ?"));
        if (confirmed) {
            QCOMPARE(m_prompter.shown[1].text, QStringLiteral("Reset finished"));
            QCOMPARE(m_prompter.shown[1].title, title);
            QCOMPARE(m_prompter.shown[1].icon, Prompter::Icon::Warning);
        }
        QCOMPARE(m_window->focusWidget(), find<QPushButton>("Command3"));
    }

    // Each line waits for its acknowledgement. With the off line silenced, nothing more goes out
    // until the clock passes two seconds; after that the next pair follows. 22 lines are all
    // eleven pairs.
    void resetWaitsForEachAcknowledgement()
    {
        openAndRead();
        m_station.silentTo = {QStringLiteral("E420000000")};
        m_prompter.answers = {true};
        auto task = m_window->Command4_Click();
        QTRY_COMPARE(m_server->lines.size(), 2);
        // F4 off is not acknowledged: nothing more goes out until its second passed.
        QVERIFY(test::staysTrueFor(50, [&] { return m_server->lines.size() == 2; }));
        m_clock->advance(2);
        QTRY_COMPARE(m_server->lines.size(), 4);
        m_station.silentTo.clear();
        m_server->sendCommand("010405\r\n");
        QTRY_VERIFY(task.isReady());
        QCOMPARE(m_server->lines.size(), 22);
    }

    // With nothing listening, the notice asking to start the server must appear exactly once, and
    // still only once after 400 ms.
    void serverMissingNotice()
    {
        m_server->stopListening();
        openWindow();
        QTRY_COMPARE(m_prompter.shown.size(), 1);
        QCOMPARE(m_prompter.shown[0].text,
                 QStringLiteral("Please check that ZT-USB Server is running"));
        QCOMPARE(m_prompter.shown[0].title, QStringLiteral("Vemo ZT-USB Configuration"));
        QCOMPARE(m_prompter.shown[0].icon, Prompter::Icon::Information);
        // Once only.
        QVERIFY(test::staysTrueFor(400, [&] { return m_prompter.shown.size() == 1; }));
    }

    // Captions for each stored Lang value. A value outside the six, such as 700, leaves German.
    // The reset caption is German only for German and English for every other language.
    void captions_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("station");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("reset");
        QTest::newRow("German") << "0"
                                << "Vemo ZT-USB Konfiguration"
                                << "Zentrale"
                                << "Lesen"
                                << "Reset Zentrale";
        QTest::newRow("English") << "100"
                                 << "Vemo ZT-USB Configuration"
                                 << "Command Station"
                                 << "Read"
                                 << "Reset Cmd Station";
        QTest::newRow("French, reset in English") << "200"
                                                  << "Vemo ZT-USB Configuration"
                                                  << "Centrale"
                                                  << "Lire"
                                                  << "Reset Cmd Station";
        QTest::newRow("Dutch") << "300"
                               << "Vemo ZT-USB Configuratie"
                               << "Centrale"
                               << "Lezen"
                               << "Reset Cmd Station";
        QTest::newRow("Italian") << "400"
                                 << "Vemo ZT-USB Configurazione"
                                 << "Centrale"
                                 << "Leggi"
                                 << "Reset Cmd Station";
        QTest::newRow("Spanish") << "500"
                                 << "Vemo ZT-USB Configuración"
                                 << "Central"
                                 << "Leer"
                                 << "Reset Cmd Station";
        QTest::newRow("700 leaves German") << "700"
                                           << "Vemo ZT-USB Konfiguration"
                                           << "Zentrale"
                                           << "Lesen"
                                           << "Reset Zentrale";
    }
    void captions()
    {
        QFETCH(QString, stored);
        QFETCH(QString, title);
        QFETCH(QString, station);
        QFETCH(QString, read);
        QFETCH(QString, reset);
        setLang(stored);
        openWindow();
        QCOMPARE(m_window->windowTitle(), title);
        QCOMPARE(label("Label3"), station);
        QCOMPARE(find<QPushButton>("Command3")->text(), read);
        QCOMPARE(find<QPushButton>("Command4")->text(), reset);
    }

    // Each language's entries sit at 100 + base + k. For example, Spanish (base 500) needs entries
    // 601 to 625 for the listed k.
    void everyLanguageHasEveryText()
    {
        for (int base = 0; base <= 500; base += 100)
            for (int k : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 21, 22, 23, 24, 25})
                QVERIFY2(!lang().entry(100 + base + k).isEmpty(),
                         qPrintable(QString::number(100 + base + k)));
    }

    // Without Lang the session waits: the window stays hidden behind the top-level
    // LanguageWaitNote, captions use the German base and no command connection opens. Writing Lang
    // later shows the window in English and runs the first read.
    void languageArrivesLater()
    {
        m_sandbox.resetSettings();
        openWindow();
        QVERIFY(m_window->session().waitingForLanguage());
        QCOMPARE(find<QPushButton>("Command3")->text(), QStringLiteral("Lesen"));
        // No window in a language nobody chose: a note says what the tool waits for.
        QVERIFY(!m_window->isVisible());
        QWidget *note = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("LanguageWaitNote"))
                note = w;
        QVERIFY(note && note->isVisible());
        QVERIFY(test::staysTrueFor(100, [&] { return m_server->commandConnections == 0; }));
        setLang(QStringLiteral("100"));
        QTRY_VERIFY(m_window->isVisible());
        QTRY_COMPARE(find<QPushButton>("Command3")->text(), QStringLiteral("Read"));
        QTRY_COMPARE(idField(), QStringLiteral("30"));
    }

    // Command1 hides the window at once, so the check needs no waiting.
    void quitClosesTheWindow()
    {
        openWindow();
        QVERIFY(m_window->isVisible());
        QTest::mouseClick(find<QPushButton>("Command1"), Qt::LeftButton);
        QVERIFY(!m_window->isVisible());
    }
};

// QTEST_MAIN creates a QApplication, which the widget tests need.
QTEST_MAIN(TestKonfig)
#include "tst_konfig.moc"
