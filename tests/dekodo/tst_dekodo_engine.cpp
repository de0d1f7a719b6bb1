// Dekodo's programming engine without a window: the request lines as a table,
// the result lines, and the operations and button scripts against a command
// station played by the test (time-outs driven by a manual clock).
#include "dekodo/core/engine.h"
#include "tests/support/fakestation.h"
#include "tests/support/testsupport.h"

#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace zt;
using namespace zt::dekodo;

// Test fixture for the engine: init builds a fresh station, clock, client, editor state and engine
// for every test function, and cleanup tears them down, so no station data, table rows or busy
// state carry over between tests.
class TestDekodoEngine : public QObject
{
    Q_OBJECT

    test::Sandbox m_sandbox;
    // The played command station: tests set its CV values and failure switches, then read back the
    // lines it received through server.lines, count() and serviceCVs().
    std::unique_ptr<test::FakeStation> m_station;
    // One clock is handed both to the station and to the client, so both see the same time and
    // nothing times out unless a test moves it.
    std::unique_ptr<ManualSecondClock> m_clock;
    std::unique_ptr<TCP_Client> m_client;
    // Held by pointer because the engine keeps references to this state and to the client; both
    // must exist before the engine is built and after it is gone.
    std::unique_ptr<EditorState> m_state;
    std::unique_ptr<Engine> m_engine;

    test::FakeStation &station() { return *m_station; }
    Engine &engine() { return *m_engine; }
    EditorState &state() { return *m_state; }

    // Adds a row to the editor table: category n decides which group, curve or address operation
    // picks the CV up, and the value text is what write operations send; "---" is the default, and
    // rows holding "---" or "Err" are expected not to be written.
    void define(int n, int category, const QString &value = QStringLiteral("---"))
    {
        state().table[n].CVText = QStringLiteral("CV %1\r").arg(n);
        state().table[n].CVCategory = static_cast<qint16>(category);
        state().table[n].CVValText = value;
    }
    // Gives the text the table shows for CV n after an operation, which is a number or "Err" in
    // these tests.
    QString value(int n) const { return m_state->table[n].CVValText; }

private Q_SLOTS:
    // The clock must be set on the station and passed to the client before reconnect(), and the
    // engine may only be created once the command connection is up.
    void init()
    {
        m_station = std::make_unique<test::FakeStation>();
        QVERIFY(m_station->server.listen());
        m_clock = std::make_unique<ManualSecondClock>();
        m_station->clock = m_clock.get();
        m_client = std::make_unique<TCP_Client>(m_clock.get());
        m_client->setPorts(m_station->server.commandPort(), m_station->server.broadcastPort());
        m_client->reconnect();
        QTRY_VERIFY_WITH_TIMEOUT(m_client->CmdConnected(), 10000);
        m_state = std::make_unique<EditorState>();
        m_engine = std::make_unique<Engine>(*m_state, *m_client);
        // Switched off by default so that no trailing "2181A0" lines appear in the line lists; the
        // tests that check those lines turn it back on.
        m_engine->setAlwaysEnd(false);
    }
    void cleanup()
    {
        // Reverse order of construction: the engine goes first because it refers to the state and
        // the client, and the station goes last.
        m_engine.reset();
        m_state.reset();
        m_client.reset();
        m_clock.reset();
        m_station.reset();
    }

    // Each row compares a request line built by a helper with a fixed expected string, so any
    // change to the framing or number packing of a request shows up here.
    void requestLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        // CV 1024 and CV 256 both put 00 into the CV byte but use different second bytes (2218 and
        // 2219), so the high part of a CV number travels in the command byte.
        QTest::newRow("service read CV 1024 travels as CV byte 00")
            << serviceReadLine(1024) << QStringLiteral("2218003A");
        QTest::newRow("service read CV 256 uses 2219 00")
            << serviceReadLine(256) << QStringLiteral("2219003B");
        QTest::newRow("service read CV 29") << serviceReadLine(29) << QStringLiteral("22181D27");
        QTest::newRow("service read CV 1023")
            << serviceReadLine(1023) << QStringLiteral("221BFFC6");
        QTest::newRow("service write CV 29 = 6")
            << serviceWriteLine(29, 6) << QStringLiteral("231C1D0624");
        QTest::newRow("main write CV 1 = 3 to address 3")
            << pomWriteLine(3, 1, 3) << QStringLiteral("E6300003EC00033A");
        QTest::newRow("main write CV 1 = 3 to address 100")
            << pomWriteLine(100, 1, 3) << QStringLiteral("E630C064EC00039D");
        QTest::newRow("main bit write CV 29 bit 5 set")
            << pomBitLine(3, 29, 5, 1) << QStringLiteral("E6300003E81CFDDC");
        QTest::newRow("main bit write CV 29 bit 5 cleared")
            << pomBitLine(3, 29, 5, 0) << QStringLiteral("E6300003E81CF5D4");
        QTest::newRow("curve: CV 29 bit 4 on the main")
            << pomBitLine(3, 29, 4, 1) << QStringLiteral("E6300003E81CFCDD");
        QTest::newRow("main verify CV 29")
            << pomVerifyLine(3, 29) << QStringLiteral("E5300003E41C2E");
        // As the row name says, CV 300 goes out as index 299, so the main-track lines carry the CV
        // number minus one.
        QTest::newRow("main write CV 300: index 299 in the instruction bytes")
            << pomWriteLine(3, 300, 7) << QStringLiteral("E6300003ED2B0714");
    }
    void requestLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(line, expected);
    }

    // Rows with -1 expect parseResult to return no value at all, for example an acknowledgement or
    // a result line that is cut off before its value.
    void results_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("expected"); // -1: not a result
        QTest::newRow("6314 1D 0C gives 12") << QStringLiteral("63141D0C66") << 12;
        QTest::newRow("6310 register result") << QStringLiteral("63100103") << 3;
        QTest::newRow("6317 CV 768..1023") << QStringLiteral("631701FF") << 255;
        QTest::newRow("6113 gives 1001") << QStringLiteral("611372") << 1001;
        QTest::newRow("6112 gives 1000") << QStringLiteral("611273") << 1000;
        QTest::newRow("acknowledgement is no result") << QStringLiteral("010405") << -1;
        QTest::newRow("the server's no-answer line") << QStringLiteral("010100") << -1;
        QTest::newRow("result line without its value") << QStringLiteral("63141D") << -1;
    }
    void results()
    {
        QFETCH(QString, line);
        QFETCH(int, expected);
        // value_or(-1) turns "no result" into -1, so a single int column can hold both kinds of
        // row.
        QCOMPARE(parseResult(line).value_or(-1), expected);
    }

    // A read sends exactly two lines, the request and then the result query, and shows the value
    // once; CV 3 is expected to appear in the StartingDelay field.
    void readFillsStartingDelay()
    {
        station().cvs[3] = 12;
        QSignalSpy fields(&engine(), &Engine::fieldShown);
        QCOMPARE(QCoro::waitFor(engine().ReadCV(3)), 12);
        QCOMPARE(station().server.lines, QStringList({"22180339", "211031"}));
        QCOMPARE(fields.size(), 1);
        QCOMPARE(fields[0][0].value<Field>(), Field::StartingDelay);
        QCOMPARE(fields[0][1].toString(), QStringLiteral("12"));
    }

    // When the station never answers, ReadCV returns kReadNoResult and no field is touched, so a
    // missing answer cannot become a shown value.
    void readWithoutResultFails()
    {
        station().cvs[3] = 12;
        station().silent = true;
        QSignalSpy fields(&engine(), &Engine::fieldShown);
        QCOMPARE(QCoro::waitFor(engine().ReadCV(3)), kReadNoResult);
        QCOMPARE(fields.size(), 0);
    }

    // With no decoder on the track the read returns the separate code kReadNoDecoder, not
    // kReadNoResult.
    void readOfNoDecoder()
    {
        station().onTrack = false;
        QCOMPARE(QCoro::waitFor(engine().ReadCV(1)), kReadNoDecoder);
    }

    // WriteCV returns 1 only when a read-back follows the write and matches it; every row expects
    // one write and one read of CV 2.
    void writeNeedsTheReadBack_data()
    {
        QTest::addColumn<int>("written");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("ignored");
        QTest::addColumn<int>("expected");
        QTest::newRow("read back matches") << 5 << false << false << 1;
        QTest::newRow("read back differs") << 5 << false << true << 0;
        // Writing 0 to a silent station must still fail, so a missing answer is never taken as a
        // value of 0 that matches.
        QTest::newRow("0 without a read-back fails") << 0 << true << false << 0;
        QTest::newRow("5 without a read-back fails") << 5 << true << false << 0;
    }
    void writeNeedsTheReadBack()
    {
        QFETCH(int, written);
        QFETCH(bool, silent);
        QFETCH(bool, ignored);
        QFETCH(int, expected);
        // The value starts at 9, so a write the station ignores reads back 9 instead of 5 and
        // fails.
        station().cvs[2] = 9;
        station().silent = silent;
        if (ignored)
            station().ignoreWrites.insert(2);
        QCOMPARE(QCoro::waitFor(engine().WriteCV(2, written)), expected);
        QCOMPARE(station().serviceCVs("23"), QList<int>({2}));
        QCOMPARE(station().serviceCVs("22"), QList<int>({2}));
    }

    // A bit write is a read, a write and a read-back; for CV 300 all three go to CV 255, and
    // setting bit 1 turns 0x10 into 0x12.
    void serviceBitWriteOfCV300GoesTo255()
    {
        station().cvs[255] = 0x10;
        QCoro::waitFor(engine().WriteBit(300, 1, 1));
        QCOMPARE(station().serviceCVs("22"), QList<int>({255, 255}));
        QCOMPARE(station().serviceCVs("23"), QList<int>({255}));
        QCOMPARE(station().cvs[255], 0x12);
    }

    // A bit cannot be changed in a value that could not be read.
    void serviceBitWriteAfterAFailedRead()
    {
        // The first read fails, so WriteBit returns 0 and sends no write at all.
        station().cvs[29] = 0x06;
        station().failing.insert(29);
        QCOMPARE(QCoro::waitFor(engine().WriteBit(29, 4, 1)), 0);
        QCOMPARE(station().serviceCVs("23"), QList<int>());
    }

    // On the main with an empty address field, each of the three calls returns 1 and sends
    // nothing; addressMissing is expected twice over the three calls.
    void mainWithoutAddressSendsNothing()
    {
        state().PomMode = 1;
        QSignalSpy missing(&engine(), &Engine::addressMissing);
        QCOMPARE(QCoro::waitFor(engine().WriteCV(1, 3)), 1);
        QCOMPARE(QCoro::waitFor(engine().WriteBit(29, 5, 1)), 1);
        QCOMPARE(QCoro::waitFor(engine().VerifyCV(29)), 1);
        QCOMPARE(missing.size(), 2);
        QCOMPARE(station().server.lines, QStringList());
    }

    // Writing 38 from the value field puts 26 hex at the end of the write line, before its calcXor
    // suffix, and a verify line for CV 29 follows.
    void mainWriteAndVerify()
    {
        state().PomMode = 1;
        state().SelectedCV = 29;
        define(29, 0, QStringLiteral("6"));
        engine().setAddressText(QStringLiteral("3"));
        QCoro::waitFor(engine().writeValueField(QStringLiteral("38")));
        QCOMPARE(station().server.lines,
                 QStringList({"E6300003EC1C26" + calcXor(QStringLiteral("E6300003EC1C26")),
                              "E5300003E41C2E"}));
    }

    // busy() is already true when readAll() hands back its task, so the script has started before
    // it is awaited; readField started in the meantime reads nothing.
    void secondScriptIsRefused()
    {
        define(1, 0);
        define(2, 0);
        station().cvs = {{1, 3}, {2, 4}};
        auto first = engine().readAll();
        QVERIFY(engine().busy());
        QCoro::waitFor(engine().readField(Field::BrakingDelay));
        QCoro::waitFor(first);
        QVERIFY(!engine().busy());
        QCOMPARE(station().serviceCVs("22"), QList<int>({1, 2}));
    }

    // With setAlwaysEnd on, a service-track write ends with two "2181A0" lines, while a main-track
    // write sends none.
    void alwaysEndSendsTwoResumeLines_data()
    {
        QTest::addColumn<int>("pomMode");
        QTest::addColumn<int>("resumes");
        QTest::newRow("service track") << 0 << 2;
        QTest::newRow("main") << 1 << 0;
    }
    void alwaysEndSendsTwoResumeLines()
    {
        QFETCH(int, pomMode);
        QFETCH(int, resumes);
        state().PomMode = static_cast<qint16>(pomMode);
        engine().setAlwaysEnd(true);
        engine().setAddressText(QStringLiteral("3"));
        QCoro::waitFor(engine().writeField(Field::StartVoltage, QStringLiteral("7")));
        QCOMPARE(station().count(QStringLiteral("2181A0")), resumes);
        QCOMPARE(station().server.lines.last() == QLatin1String("2181A0"), resumes > 0);
    }

    // CVs are defined out of order but read in ascending order; the failing CV 5 becomes "Err",
    // reading goes on to 29, and readAll emits no programmingError.
    void readAllReadsTheDefinedCVsInOrder()
    {
        for (int n : {29, 1, 3, 2})
            define(n, 0);
        define(5, 0);
        station().cvs = {{1, 3}, {2, 4}, {3, 5}, {29, 6}};
        station().failing.insert(5);
        QSignalSpy errors(&engine(), &Engine::programmingError);
        QCoro::waitFor(engine().readAll());
        QCOMPARE(station().serviceCVs("22"), QList<int>({1, 2, 3, 5, 29}));
        QCOMPARE(value(1), QStringLiteral("3"));
        QCOMPARE(value(29), QStringLiteral("6"));
        QCOMPARE(value(5), QStringLiteral("Err"));
        QCOMPARE(errors.size(), 0);
    }

    // A read with no answer replaces the old "9" with "Err" and never with 0.
    void silentTrackNeverStoresZero()
    {
        define(3, 0, QStringLiteral("9"));
        station().silent = true;
        QCoro::waitFor(engine().readAll());
        QCOMPARE(value(3), QStringLiteral("Err"));
    }

    // Selecting CV 2 picks category 1, so CV 6 in category 2 is left out; only CVs 2 and 5 are
    // expected to be written, and "---" and "Err" are not sent.
    void writeGroupWritesItsNumbers()
    {
        define(2, 1, QStringLiteral("4"));
        define(3, 1, QStringLiteral("---"));
        define(4, 1, QStringLiteral("Err"));
        define(5, 1, QStringLiteral("200"));
        define(7, 1, QStringLiteral("32"));
        define(8, 1, QStringLiteral("13"));
        define(6, 2, QStringLiteral("90"));
        state().SelectedCV = 2;
        QCoro::waitFor(engine().writeGroup());
        QCOMPARE(station().serviceCVs("23"), QList<int>({2, 5}));
        QCOMPARE(station().cvs[5], 200);
    }

    // The ignored write to CV 2 fails its read-back, so CV 3 is never written, and one
    // programmingError reports CV 2.
    void writeAllStopsAtTheFirstFailure()
    {
        for (int n : {1, 2, 3})
            define(n, 0, QStringLiteral("5"));
        station().ignoreWrites.insert(2);
        QSignalSpy errors(&engine(), &Engine::programmingError);
        QCoro::waitFor(engine().writeAll());
        QCOMPARE(station().serviceCVs("23"), QList<int>({1, 2}));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0][0].toInt(), 2);
    }

    // The chain reads CVs 1, 17, 18 and 29; with 0x26 in CV 29 the field shows 1234, which matches
    // (196 − 192) × 256 + 210.
    void addressChainReadsTheLongAddress()
    {
        station().cvs = {{1, 3}, {17, 196}, {18, 210}, {29, 0x26}};
        QSignalSpy fields(&engine(), &Engine::fieldShown);
        QCoro::waitFor(engine().readAddress());
        QCOMPARE(station().serviceCVs("22"), QList<int>({1, 17, 18, 29}));
        QCOMPARE(fields.last()[1].toString(), QStringLiteral("1234"));
    }

    // The failure at CV 17 ends the chain: CVs 18 and 29 are not read, and both the field and the
    // table show "Err".
    void addressChainStopsAtAFailure()
    {
        station().cvs = {{1, 3}, {17, 196}, {18, 210}, {29, 0x26}};
        station().failing.insert(17);
        QSignalSpy fields(&engine(), &Engine::fieldShown);
        QCoro::waitFor(engine().readValues());
        QCOMPARE(station().serviceCVs("22"), QList<int>({1, 17}));
        QCOMPARE(fields.last()[1].toString(), QStringLiteral("Err"));
        QCOMPARE(value(17), QStringLiteral("Err"));
    }

    void writeAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<int>("cv29");
        QTest::newRow("short address 3") << QStringLiteral("3") << QList<int>({29, 1}) << 0x06;
        QTest::newRow("long address 1234")
            << QStringLiteral("1234") << QList<int>({29, 17, 18}) << 0x26;
    }
    void writeAddress()
    {
        QFETCH(QString, address);
        QFETCH(QList<int>, order);
        QFETCH(int, cv29);
        // CV 29 starts with bit 0x20 the other way round from the expected result (0x26 becomes
        // 0x06 and the reverse), so each row has to change that bit and write CV 29 first.
        station().cvs = {{1, 5}, {17, 192}, {18, 100}, {29, 0x26 - (cv29 & 0x20)}};
        QCoro::waitFor(engine().writeAddress(address));
        QCOMPARE(station().serviceCVs("23"), order);
        QCOMPARE(station().cvs[29], cv29);
        if (order.contains(17)) {
            QCOMPARE(station().cvs[17], 196);
            QCOMPARE(station().cvs[18], 210);
        } else {
            QCOMPARE(station().cvs[1], 3);
        }
    }

    // requestAbort while CV 2 starts still lets CV 2 finish but skips CV 3, and programming mode
    // is still left with two "2181A0" lines.
    void abortStopsBeforeTheNextCV()
    {
        for (int n : {1, 2, 3})
            define(n, 0);
        engine().setAlwaysEnd(true);
        connect(&engine(), &Engine::cvStarted, this, [this](int n) {
            if (n == 2)
                engine().requestAbort();
        });
        QCoro::waitFor(engine().readAll());
        QCOMPARE(station().serviceCVs("22"), QList<int>({1, 2}));
        QCOMPARE(station().count(QStringLiteral("2181A0")), 2);
    }

    void writeCurveSkipsMarkersAndSetsBit4_data()
    {
        QTest::addColumn<int>("pomMode");
        QTest::newRow("service track") << 0;
        QTest::newRow("main") << 1;
    }
    void writeCurveSkipsMarkersAndSetsBit4()
    {
        QFETCH(int, pomMode);
        state().PomMode = static_cast<qint16>(pomMode);
        engine().setAddressText(QStringLiteral("3"));
        // All points are 0, but the expected writes carry 10 and 30, so writeCurve takes its
        // values from the table text; CV 68 holds "Err" and is skipped.
        state().curve.CurveCategory = 4;
        state().curve.CurveFirstCV = 67;
        state().curve.CurveCount = 3;
        state().curve.points = {0, 0, 0};
        define(67, 4, QStringLiteral("10"));
        define(68, 4, QStringLiteral("Err"));
        define(69, 4, QStringLiteral("30"));
        station().cvs[29] = 0x06;
        QCoro::waitFor(engine().writeCurve());
        if (pomMode == 0) {
            QCOMPARE(station().serviceCVs("23"), QList<int>({67, 69, 29}));
            // After the curve is written, bit 4 of CV 29 is set, turning 0x06 into 0x16.
            QCOMPARE(station().cvs[29], 0x16);
        } else {
            QCOMPARE(station().server.lines,
                     QStringList({pomWriteLine(3, 67, 10), pomWriteLine(3, 69, 30),
                                  QStringLiteral("E6300003E81CFCDD")}));
        }
    }

    // chartValueAt rounds and clamps the pointer position to 0..255 (99.5 gives 100, 300.4 gives
    // 255, -12 gives 0); cvValueOf then scales the chart value down to CurveMax, so 255 stores 63
    // and 128 stores 31 when the maximum is 63.
    void curveValues_data()
    {
        QTest::addColumn<int>("curveMax");
        QTest::addColumn<double>("scale"); // the pointer's place on the 0..255 scale
        QTest::addColumn<int>("chart");
        QTest::addColumn<int>("stored");
        QTest::newRow("63: top") << 63 << 255.0 << 255 << 63;
        QTest::newRow("63: 128 stores 31") << 63 << 128.0 << 128 << 31;
        QTest::newRow("255: above the top") << 255 << 300.4 << 255 << 255;
        QTest::newRow("255: below the bottom") << 255 << -12.0 << 0 << 0;
        QTest::newRow("255: rounded") << 255 << 99.5 << 100 << 100;
    }
    void curveValues()
    {
        QFETCH(int, curveMax);
        QFETCH(double, scale);
        QFETCH(int, chart);
        QFETCH(int, stored);
        CurveState curve;
        curve.CurveMax = static_cast<qint16>(curveMax);
        QCOMPARE(CurveState::chartValueAt(scale), chart);
        QCOMPARE(curve.cvValueOf(chart), stored);
    }

    // CV 67 reads back as 63, which equals CurveMax, so its point moves to the top (255); CV 68
    // fails, so its point drops to 0 and its table text becomes "Err".
    void readCurveMovesThePoints()
    {
        state().curve.CurveCategory = 4;
        state().curve.CurveFirstCV = 67;
        state().curve.CurveCount = 2;
        state().curve.CurveMax = 63;
        state().curve.points = {100, 100};
        define(67, 4);
        define(68, 4);
        station().cvs[67] = 63;
        station().failing.insert(68);
        QCoro::waitFor(engine().readCurve());
        QCOMPARE(state().curve.points, QList<double>({255, 0}));
        QCOMPARE(value(68), QStringLiteral("Err"));
    }
};

// No widgets are created, so the engine runs with a GUI-less application object.
QTEST_GUILESS_MAIN(TestDekodoEngine)
#include "tst_dekodo_engine.moc"
