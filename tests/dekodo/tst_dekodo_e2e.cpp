// Dekodo end to end: the window on the offscreen platform and `dekodo --read` /
// `--write` as a program, through the real zt-server (fixed ports 5550/5551) to
// the simulator (in this process, short programming-track operations), whose
// decoders show what arrived.
#include "dekodo/core/backup.h"
#include "dekodo/gui/form1.h"
#include "shared/codec.h"
#include "shared/langtable.h"
#include "shared/prompter.h"
#include "shared/registry.h"
#include "shared/serverendpoint.h"
#include "sim/simulator.h"
#include "sim/statefile.h"
#include "tests/support/testsupport.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QLineSeries>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using namespace zt;
using namespace zt::dekodo;

namespace {

// CVs 1..4, 7, 8, 17, 18, 29 and a speed curve 67..94 (category 7).
QByteArray description()
{
    // The description is built in memory: "*****" carries the decoder name that startForm checks,
    // "+++++" lines name categories, and each "#####" line starts with a CV number. Some CV lines
    // end after the category field, with no name.
    QByteArray file = "*****XE2E decoder\r\n"
                      "+++++0,General\r\n"
                      "+++++1,Motor\r\n"
                      "+++++7,Speed curve,G\r\n"
                      "#####1,1,127,1,0,3,Address\r\n\r\n"
                      "#####2,0,255,1,1,,Start voltage\r\n\r\n"
                      "#####3,0,255,1,1,,Acceleration\r\n\r\n"
                      "#####4,0,255,1,1,,Braking\r\n\r\n"
                      "#####7,0,255,1,0,,Version\r\n\r\n"
                      "#####8,0,255,1,0,,Manufacturer\r\n\r\n"
                      "#####17,192,231,1,0\r\n\r\n"
                      "#####18,0,255,1,0\r\n\r\n"
                      "#####29,0,255,0,0,6,Configuration\r\n\r\n";
    // Adds the 28 curve CVs 67..94, all in category 7, so the read-all order and the count of 37
    // (9 single CVs plus 28) follow from this list and kDefined.
    for (int n = 67; n <= 94; ++n)
        file += "#####" + QByteArray::number(n) + ",0,255,1,7\r\n\r\n";
    return file;
}

// The single CVs declared above, in ascending order; readAllGivesTheDecodersValues and savedCVs
// build their expected lists from it.
const QList<int> kDefined = {1, 2, 3, 4, 7, 8, 17, 18, 29};

} // namespace

// The form, the dekodo program and runBackupCommand all reach the in-process simulator through
// m_server, so every request the simulator answers ends up in m_requests whichever of them sent
// it.
class TestDekodoEndToEnd : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    // Records each message shown (shown) and supplies queued answers (answers); init empties both,
    // so messages() only sees the current test.
    ScriptedPrompter m_prompter;
    // Declared before m_server and m_form, so it is constructed before them and destroyed after
    // them.
    std::unique_ptr<sim::Simulator> m_sim;
    test::HeadlessServer m_server;
    std::unique_ptr<Form1> m_form;
    // Each request the simulator answered, as uppercase hex, in arrival order; tests clear it to
    // count only the traffic of one step.
    QStringList m_requests;
    QString m_description;
    // Kept so init can put the same decoder back after a test takes it off the track; its CV
    // values therefore carry over from test to test.
    std::shared_ptr<sim::Decoder> m_trackDecoder;

    // Goes through the world each time, so it must not be called while the programming track is
    // empty.
    sim::Decoder &track() { return *m_sim->world().programmingTrack; }

    template <typename T> T *child(const QString &name)
    {
        return test::child<T>(*m_form, name);
    }
    // The form's buttons are named Command1..Command17; run and everyButtonLeavesProgrammingMode
    // address them by number.
    QPushButton *button(int n) { return child<QPushButton>(QStringLiteral("Command%1").arg(n)); }
    QLineEdit *box(const char *name) { return child<QLineEdit>(QLatin1String(name)); }
    // Reads the displayed value text straight from the form's state table, indexed by CV number.
    QString value(int n) const { return m_form->state().table[n].CVValText; }
    QStringList messages() const
    {
        QStringList out;
        for (const auto &shown : m_prompter.shown)
            out.append(shown.text);
        return out;
    }

    // The CVs of the service-track requests ("22" reads, "23" writes) the
    // simulator answered, in order.
    QList<int> serviceCVs(const char *head) const
    {
        QList<int> out;
        for (const QString &r : m_requests)
            if (r.startsWith(QLatin1String(head)) && r.size() >= 6) {
                // Characters 2..3 of the hex string are the second byte and 4..5 the third; the CV
                // is the second byte's low two bits above the third byte, e.g. "22012C" gives
                // (1&3)<<8 | 0x2C = 300. The size check skips requests too short to hold both
                // bytes.
                const int cv =
                    (r.mid(2, 2).toInt(nullptr, 16) & 3) << 8 | r.mid(4, 2).toInt(nullptr, 16);
                // A field of 0 is reported as CV 1024; every other value is used unchanged.
                out.append(cv == 0 ? 1024 : cv);
            }
        return out;
    }
    // Prefix match on the hex text, so count("22") counts every request whose first byte is 0x22.
    int count(const QString &start) const
    {
        return int(std::count_if(m_requests.cbegin(), m_requests.cend(),
                                 [&](const QString &r) { return r.startsWith(start); }));
    }

    // Each call makes a fresh form, so no state carries over from an earlier test's form.
    void startForm()
    {
        m_form = std::make_unique<Form1>();
        m_form->session().setIntervals(200, 100, 50);
        m_form->start();
        m_form->show();
        // The description can only be loaded once start-up has finished; the name comparison after
        // it checks that the "*****" line was parsed.
        QTRY_VERIFY_WITH_TIMEOUT(m_form->startedUp(), 10000);
        m_form->LoadDescription(m_description);
        QCOMPARE(m_form->state().DecoderName, QStringLiteral("E2E decoder"));
        QTRY_VERIFY_WITH_TIMEOUT(m_form->session().client().CmdConnected(), 10000);
        // Drops the start-up traffic so the test's assertions see only the requests its own steps
        // cause.
        m_requests.clear();
    }
    // Leaving programming mode closes the connections; the watchdog redials them.
    void run(int n)
    {
        QTRY_VERIFY_WITH_TIMEOUT(m_form->session().client().CmdConnected(), 10000);
        button(n)->click();
        // The click only starts the operation; this waits, for up to a minute, until the engine
        // reports it idle, so the checks that follow see the finished result.
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->engine().busy(), 60000);
    }
    void select(int cv)
    {
        auto *tree = child<QTreeWidget>(QStringLiteral("TreeView1"));
        // Matches either the bare "CV3" or "CV3 " followed by a name, so CV3 never selects "CV30";
        // if several items match, the last one stays current.
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->text(0) == QStringLiteral("CV%1").arg(cv) ||
                (*it)->text(0).startsWith(QStringLiteral("CV%1 ").arg(cv)))
                tree->setCurrentItem(*it);
        // Confirms that changing the tree's current item has already updated the form's selected
        // CV.
        QCOMPARE(int(m_form->state().SelectedCV), cv);
    }

    // Outcome of one run of the dekodo program.
    struct Run
    {
        // Stays -1 when the program had to be killed or did not exit normally.
        int status = -1;
        QByteArray err;
    };
    // Runs the built dekodo program as its own process; a non-empty folder becomes its working
    // directory, which commandLineBareDescriptionName uses.
    Run dekodo(const QStringList &arguments, const QString &folder = QString())
    {
        QProcess process;
        process.setProgram(test::binDir() + QStringLiteral("/dekodo"));
        process.setArguments(arguments);
        if (!folder.isEmpty())
            process.setWorkingDirectory(folder);
        process.start();
        Run r;
        // Waits up to a minute without blocking the event loop, so the in-process simulator keeps
        // answering while the child talks to the server; on timeout the child is killed and status
        // stays -1.
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
            process.kill();
            process.waitForFinished(5000);
            return r;
        }
        r.err = process.readAllStandardError();
        // A crash gives -1 rather than the exit code, so tests that expect 0, 1 or 2 fail on it.
        r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return r;
    }
    // Returns an empty list when the file cannot be opened, so comparisons against a missing file
    // fail instead of crashing.
    static QStringList valueLines(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Values files use CRLF line ends; empty pieces are dropped, so a trailing CRLF adds no
        // line.
        QStringList lines =
            QString::fromLatin1(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        if (!lines.isEmpty())
            lines.removeFirst(); // the description's path
        return lines;
    }
    // Builds "CVn:value" lines from the track decoder's current values, the form a backup holds,
    // e.g. "CV3:21" when CV3 is 21.
    QStringList expectedLines(const QList<int> &cvs)
    {
        QStringList lines;
        for (int n : cvs)
            lines << QStringLiteral("CV%1:%2").arg(n).arg(track().cv(n));
        return lines;
    }
    // The CVs a backup holds, in this order: the single CVs without 7 and 8, then the curve
    // 67..94.
    static QList<int> savedCVs()
    {
        QList<int> cvs;
        for (int n : kDefined)
            if (n != 7 && n != 8)
                cvs << n;
        for (int n = 67; n <= 94; ++n)
            cvs << n;
        return cvs;
    }

private Q_SLOTS:
    // Runs once before all tests: fixes the language, routes every prompt to m_prompter, writes
    // the description file and starts simulator and server.
    void initTestCase()
    {
        lang() = LangTable::fromFile(QStringLiteral(":/lang/dekodo.lang"));
        setPrompter(&m_prompter);
        // commandLineSaysWhyItHasNoConnection shows a server without this setting waiting for its
        // language, so it is set before the server starts.
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                      QStringLiteral("100"));
        m_description = m_sandbox.writeFile(QStringLiteral("E2E.dec"), description());

        sim::Options options;
        options.port = 1;
        options.portDir = m_sandbox.portDir();
        options.fast = true;
        options.serviceMs = 20;
        m_sim = std::make_unique<sim::Simulator>(options, sim::defaultWorld());
        // Each answered request is logged as hex; serviceCVs and count read it back from there.
        connect(m_sim.get(), &sim::Simulator::requestAnswered, this,
                [this](const QByteArray &request, const QByteArray &) {
                    m_requests << QString::fromLatin1(request.toHex().toUpper());
                });
        QVERIFY(m_sim->plug());
        // The decoder initially on the programming track, kept for init to restore.
        m_trackDecoder = m_sim->world().programmingTrack;
        QVERIFY(m_trackDecoder);
        QVERIFY(m_server.start());
    }
    // The form goes first, then the server, and the simulator last.
    void cleanupTestCase()
    {
        m_form.reset();
        QVERIFY(m_server.stop());
        m_sim.reset();
        setPrompter(nullptr);
    }
    // Runs before each test: undoes what earlier tests did to the simulated world and to the
    // prompter.
    void init()
    {
        m_prompter.shown.clear();
        m_prompter.answers.clear();
        m_sim->world().programmingSilent = false;
        // Tests clear the track or silence it; restoring both here lets every test start with the
        // same decoder answering.
        m_sim->world().putOnProgrammingTrack(m_trackDecoder);
        m_requests.clear();
    }
    void cleanup()
    {
        if (m_form) {
            // Waits for any running operation before the form is destroyed, so no operation is
            // still running while the form is torn down.
            QTRY_VERIFY_WITH_TIMEOUT(!m_form->engine().busy(), 60000);
            m_form.reset();
        }
    }

    // Button 3 reads every defined CV; this checks the order of reads, the values shown and the
    // final exit from programming mode.
    void readAllGivesTheDecodersValues()
    {
        startForm();
        run(3);
        QList<int> expected = kDefined;
        for (int n = 67; n <= 94; ++n)
            expected << n;
        // kDefined and 67..94 are each ascending and do not overlap, so after sorting the list is
        // 1, 2, 3, 4, 7, 8, 17, 18, 29, 67..94, the order the reads are expected in.
        std::sort(expected.begin(), expected.end());
        QCOMPARE(serviceCVs("22"), expected);
        for (int n : expected)
            QCOMPARE(value(n), QString::number(track().cv(n)));
        // "Finish programming mode automatically" is on by default.
        QCOMPARE(m_requests.mid(m_requests.size() - 2), QStringList({"2181A0", "2181A0"}));
        // A read with a decoder present shows no message at all.
        QVERIFY(messages().isEmpty());
    }

    // With CV3 selected, button 15 writes only CVs with numeric values: the "---" given to CV4
    // keeps it out, so exactly CVs 2 and 3 are written.
    void writeGroupWritesItsNumbers()
    {
        startForm();
        select(3);
        m_form->state().table[2].CVValText = QStringLiteral("21");
        m_form->state().table[3].CVValText = QStringLiteral("22");
        m_form->state().table[4].CVValText = QStringLiteral("---");
        run(15);
        QCOMPARE(serviceCVs("23"), QList<int>({2, 3}));
        QCOMPARE(int(track().cv(2)), 21);
        QCOMPARE(int(track().cv(3)), 22);
        QVERIFY(messages().isEmpty());
    }

    void addressChain()
    {
        // CV17 196 and CV18 210 give the long address (196 - 192) * 256 + 210 = 1234; CV29 0x26
        // has bit 0x20 set, which selects the long address.
        track().setCv(17, 196);
        track().setCv(18, 210);
        track().setCv(29, 0x26);
        startForm();
        run(9);
        // Button 9 reads the address: CV1 and then, as CV29 selects a long address, CVs 17, 18 and
        // 29.
        QCOMPARE(box("Text2")->text(), QStringLiteral("1234"));
        QCOMPARE(serviceCVs("22"), QList<int>({1, 17, 18, 29}));
        m_requests.clear();
        box("Text2")->setText(QStringLiteral("1234"));
        // The track values are overwritten first, so the check after button 10 can only pass if
        // 1234 is written again.
        track().setCv(17, 192);
        track().setCv(18, 0);
        run(10);
        // Button 10 writes CV29 before CVs 17 and 18, and puts 196 and 210 back.
        QCOMPARE(serviceCVs("23"), QList<int>({29, 17, 18}));
        QCOMPARE(int(track().cv(17)), 196);
        QCOMPARE(int(track().cv(18)), 210);
        QVERIFY(messages().isEmpty());
    }

    void noDecoderAndSilentTrack_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("decoder taken off the track") << false;
        QTest::newRow("silent track: the result never comes") << true;
    }
    // Both rows must give the same outcome: a read that fails shows "Err" and no message, and a
    // write that gets no acknowledgement shows text(1) once.
    void noDecoderAndSilentTrack()
    {
        QFETCH(bool, silent);
        startForm();
        if (silent)
            m_sim->world().programmingSilent = true;
        else
            m_sim->world().clearProgrammingTrack();
        // The value 9 is set for CV3 before button 5 runs; the checks after it expect "Err" in
        // Text3 and in CV3's table value.
        m_form->state().table[3].CVValText = QStringLiteral("9");
        run(5);
        QCOMPARE(box("Text3")->text(), QStringLiteral("Err"));
        QCOMPARE(value(3), QStringLiteral("Err"));
        QVERIFY(messages().isEmpty());
        // The write through button 7 is sent once, to CV2, and then ends with message text(1).
        box("Text4")->setText(QStringLiteral("0"));
        run(7);
        QCOMPARE(messages(), QStringList({text(1)}));
        QCOMPARE(serviceCVs("23"), QList<int>({2}));
    }

    // "Finish programming mode automatically" (on by default): every programming
    // button on the service track ends with two "2181A0".
    void everyButtonLeavesProgrammingMode_data()
    {
        // One row for each of the 17 programming buttons.
        QTest::addColumn<int>("button");
        for (int n = 1; n <= 17; ++n)
            QTest::addRow("Command%d", n) << n;
    }
    void everyButtonLeavesProgrammingMode()
    {
        QFETCH(int, button);
        startForm();
        // Tab 1 is brought up and every input box filled, so each button finds a value to work
        // with.
        child<QTabWidget>(QStringLiteral("SSTab1"))->setCurrentIndex(1);
        select(3);
        box("Text2")->setText(QStringLiteral("3"));
        for (const char *field : {"Text1", "Text3", "Text4", "Text5"})
            box(field)->setText(QStringLiteral("7"));
        run(button);
        QVERIFY(m_requests.size() >= 2);
        QCOMPARE(m_requests.mid(m_requests.size() - 2), QStringList({"2181A0", "2181A0"}));
        // Exactly two "2181A0" requests, both at the end, so no button leaves programming mode
        // earlier in its run.
        QCOMPARE(m_requests.count(QStringLiteral("2181A0")), 2);
        // Only "Write all" asks first (the question answered Yes).
        QCOMPARE(messages(), button == 13 ? QStringList({text(64)}) : QStringList());
    }

    void abortStopsBeforeTheNextCV()
    {
        startForm();
        // The abort is asked for just as CV2 starts; CV2 is still read, CV3 is not.
        connect(&m_form->engine(), &Engine::cvStarted, this, [this](int n) {
            if (n == 2)
                m_form->engine().requestAbort();
        });
        run(3);
        QCOMPARE(serviceCVs("22"), QList<int>({1, 2}));
        // Even after an abort the engine still ends with the two "2181A0".
        QCOMPARE(m_requests.mid(m_requests.size() - 2), QStringList({"2181A0", "2181A0"}));
    }

    void pomWritesReachTheLocomotive()
    {
        startForm();
        // Switching to main-track mode first leaves programming mode, which sends the two "2181A0"
        // this waits for.
        child<QAction>(QStringLiteral("MMPOM"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("2181A0")), 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_form->engine().busy(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_form->session().client().CmdConnected(), 10000);
        box("Text2")->setText(QStringLiteral("3"));
        box("Text3")->setText(QStringLiteral("23"));
        // Button 4 writes 23 to CV3 of locomotive 3, taken from Text2 (address) and Text3 (value);
        // main-track writes add no further "2181A0".
        run(4);
        sim::Locomotive &three = m_sim->world().locomotive(3);
        QVERIFY(three.decoder);
        QCOMPARE(int(three.decoder->cv(3)), 23);
        QCOMPARE(count(QStringLiteral("2181A0")), 2);
        // Back to the service track for the tests that follow.
        child<QAction>(QStringLiteral("MMProg"))->trigger();
    }

    void curveRoundTrip()
    {
        for (int n = 67; n <= 94; ++n)
            track().setCv(n, static_cast<quint8>(3 * (n - 66)));
        track().setCv(29, 0x06);
        startForm();
        // Button 16 reads the 28 curve CVs into state().curve; point 0 is CV67 = 3 and point 27 is
        // CV94 = 84.
        run(16);
        QCOMPARE(serviceCVs("22").size(), 28);
        QCOMPARE(m_form->state().curve.points.size(), 28);
        QCOMPARE(m_form->state().curve.points[0], 3.0);
        QCOMPARE(m_form->state().curve.points[27], 84.0);
        for (int n = 67; n <= 94; ++n)
            track().setCv(n, 0);
        m_requests.clear();
        run(17);
        // Button 17 writes the 28 curve CVs and then CV29, which goes from 0x06 to 0x16, so 0x10
        // is added.
        QCOMPARE(serviceCVs("23").size(), 29);
        QCOMPARE(serviceCVs("23").last(), 29);
        for (int n = 67; n <= 94; ++n)
            QCOMPARE(int(track().cv(n)), 3 * (n - 66));
        QCOMPARE(int(track().cv(29)), 0x16);
        QVERIFY(messages().isEmpty());
    }

    // Runs the dekodo program three ways: a backup on the programming track, a restore, and a
    // write to a locomotive on the main.
    void commandLineBackupAndRestore()
    {
        const QString out = m_sandbox.path(QStringLiteral("backup.val"));
        const Run read =
            dekodo({QStringLiteral("--read"), m_description, QStringLiteral("--out"), out});
        QVERIFY2(read.status == 0, read.err.constData());
        // Progress lines go to stderr, and CV 29 is among the CVs read.
        QVERIFY(read.err.contains("Reading CV 29 ..."));
        // The backup holds savedCVs in that order, so CVs 7 and 8 are read but not saved.
        QCOMPARE(valueLines(out), expectedLines(savedCVs()));
        // The command-line read also leaves programming mode with two "2181A0".
        QCOMPARE(count(QStringLiteral("2181A0")), 2);

        // Restore changed values, then read them back.
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray content = file.readAll();
        file.close();
        // Only CV3's value in the backup is changed, to 77; the header naming the description is
        // kept.
        content.replace("CV3:" + QByteArray::number(track().cv(3)), "CV3:77");
        const QString changed = m_sandbox.writeFile(QStringLiteral("changed.val"), content);
        m_requests.clear();
        const Run write = dekodo({QStringLiteral("--write"), changed});
        QVERIFY2(write.status == 0, write.err.constData());
        QCOMPARE(int(track().cv(3)), 77);
        // CVs 7 and 8 are not in the file, so the restore never writes them.
        QVERIFY(!serviceCVs("23").contains(7));
        QVERIFY(!serviceCVs("23").contains(8));
        const QString again = m_sandbox.path(QStringLiteral("again.val"));
        QCOMPARE(dekodo({QStringLiteral("--read"), m_description, QStringLiteral("--out"), again})
                     .status,
                 0);
        // Reading back after the restore must give exactly the changed file's lines.
        QCOMPARE(valueLines(again), valueLines(changed));

        // On the main the same file goes to locomotive 3's decoder, without a read-back
        // and without leaving programming mode.
        m_requests.clear();
        content.replace("CV3:77", "CV3:78");
        const QString onMain = m_sandbox.writeFile(QStringLiteral("main.val"), content);
        const Run pom = dekodo(
            {QStringLiteral("--write"), onMain, QStringLiteral("--main"), QStringLiteral("3")});
        QVERIFY2(pom.status == 0, pom.err.constData());
        QCOMPARE(int(m_sim->world().locomotive(3).decoder->cv(3)), 78);
        // With --main there is no service-track read ("22") and no exit from programming mode; the
        // write to locomotive 3 goes out as "E630" requests.
        QCOMPARE(count(QStringLiteral("22")), 0);
        QCOMPARE(count(QStringLiteral("2181A0")), 0);
        QVERIFY(count(QStringLiteral("E630")) > 0);
    }

    void commandLineWithoutDecoder()
    {
        m_sim->world().clearProgrammingTrack();
        // A failed read leaves the previous backup as it was.
        const QByteArray good = "=====" + m_description.toLocal8Bit() + "\r\nCV1:3\r\n";
        const QString out = m_sandbox.writeFile(QStringLiteral("none.val"), good);
        const Run read =
            dekodo({QStringLiteral("--read"), m_description, QStringLiteral("--out"), out});
        // A failed read exits with 1, names the CVs it could not read and leaves the existing file
        // byte for byte as it was.
        QCOMPARE(read.status, 1);
        QVERIFY(read.err.contains("could not read CV 1, 2, 3"));
        QVERIFY2(read.err.contains("not written; the file there is unchanged"), read.err);
        QFile kept(out);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), good);
        kept.close();
        // With no existing file a failed read creates none.
        const QString fresh = m_sandbox.path(QStringLiteral("fresh.val"));
        QCOMPARE(dekodo({QStringLiteral("--read"), m_description, QStringLiteral("--out"), fresh})
                     .status,
                 1);
        QVERIFY(!QFile::exists(fresh));
        // Without --out, and for a values file that does not exist, the status is 2.
        QCOMPARE(dekodo({QStringLiteral("--read"), m_description}).status, 2);
        QCOMPARE(dekodo({QStringLiteral("--write"), m_sandbox.path(QStringLiteral("missing.val"))})
                     .status,
                 2);
    }

    // --write writes exactly the CVs the values file holds, not the straight
    // speed curve that loading the description presets.
    void commandLineWritesOnlyTheFilesCVs()
    {
        // The file lists only CVs 1 and 2, so the write must send exactly these two, in this
        // order.
        const QString file =
            m_sandbox.writeFile(QStringLiteral("two.val"),
                                "=====" + m_description.toLocal8Bit() + "\r\nCV1:4\r\nCV2:9\r\n");
        const Run write = dekodo({QStringLiteral("--write"), file});
        QVERIFY2(write.status == 0, write.err.constData());
        QCOMPARE(serviceCVs("23"), QList<int>({1, 2}));
        QCOMPARE(int(track().cv(2)), 9);
    }

    // A bare description name is found in the data folder from any folder.
    void commandLineBareDescriptionName()
    {
        // The working directory is set to the sandbox, not the folder that holds the descriptions.
        const QString out = m_sandbox.path(QStringLiteral("standard.val"));
        const Run read = dekodo({QStringLiteral("--read"), QStringLiteral("STANDARD_EN.DEC"),
                                 QStringLiteral("--out"), out},
                                m_sandbox.path(QString()));
        QVERIFY2(read.status == 0, read.err.constData());
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray first = file.readLine();
        // The header then holds the full path ending in "/STANDARD_EN.DEC", starting with "/".
        QVERIFY2(first.startsWith("=====/") && first.trimmed().endsWith("/STANDARD_EN.DEC"),
                 first.constData());
    }

    // A description in a folder whose name Windows-1252 cannot hold: a values file
    // beside it names it by its file name, and restores; one elsewhere could not
    // lead back to it and is refused before anything is read.
    void commandLinePathOutsideCp1252()
    {
        // A folder name with characters Windows-1252 cannot hold.
        const QString folder = m_sandbox.path(QStringLiteral("\u0141\u00f3d\u017a"));
        QVERIFY(QDir().mkpath(folder));
        const QString description = folder + QStringLiteral("/lok.dec");
        QVERIFY(QFile::copy(m_description, description));
        const QString beside = folder + QStringLiteral("/backup.val");
        const Run read =
            dekodo({QStringLiteral("--read"), description, QStringLiteral("--out"), beside});
        QVERIFY2(read.status == 0, read.err.constData());
        QFile file(beside);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Written beside the description, the header holds only the file name, "lok.dec".
        QCOMPARE(file.readLine(), QByteArray("=====lok.dec\r\n"));
        file.close();
        m_requests.clear();
        const Run write = dekodo({QStringLiteral("--write"), beside});
        QVERIFY2(write.status == 0, write.err.constData());
        // The restore from that file writes, among others, CV29.
        QVERIFY(serviceCVs("23").contains(29));

        m_requests.clear();
        // A values file in another folder would need the full path, which Windows-1252 cannot
        // hold, so the command refuses it.
        const QString elsewhere = m_sandbox.path(QStringLiteral("elsewhere.val"));
        const Run refused =
            dekodo({QStringLiteral("--read"), description, QStringLiteral("--out"), elsewhere});
        QCOMPARE(refused.status, 2);
        QVERIFY2(refused.err.contains("cannot be written into a values file"),
                 refused.err.constData());
        QVERIFY(!QFile::exists(elsewhere));
        // Refused before any service-track read, with status 2 and no file left behind.
        QCOMPARE(count(QStringLiteral("22")), 0);
    }

    // Last: without a server (and none to start) the command gives up with status 3.
    void commandLineWithoutServer()
    {
        // With the server stopped and SP pointing at a folder that does not exist, there is no
        // running server and none is started.
        QVERIFY(m_server.stop());
        WriteRegValue(QLatin1String(kSuiteKey), QStringLiteral("SP"),
                      m_sandbox.path(QStringLiteral("nowhere")));
        QString errText;
        QTextStream err(&errText);
        // Calls runBackupCommand in this process and collects its stderr text in errText.
        const int status = test::await(
            runBackupCommand({QStringLiteral("dekodo"), QStringLiteral("--read"), m_description,
                              QStringLiteral("--out"), m_sandbox.path(QStringLiteral("never.val"))},
                             err, 1));
        QCOMPARE(status, kBackupNoServer);
        QVERIFY(errText.contains(QLatin1String("no connection")));
        QVERIFY(!QFile::exists(m_sandbox.path(QStringLiteral("never.val"))));
    }

    // A server whose interface is gone answers every line with 010100 at once
    // (zt-server does so while its serial port is closed; played here on the
    // suite's ports, as the real one only closes it once it notices the loss).
    // The read ends at the first CV with the reason, writes no file, and leaves
    // programming mode without waiting a minute for each acknowledgement.
    void commandLineWithoutInterface()
    {
        // The real server is stopped so its ports are free for the two fake listeners.
        QVERIFY(m_server.stop());
        // The test holds the server endpoint, so that dekodo finds "the server"
        // running and starts no real one.
        QObject owner;
        QVERIFY(claimServerEndpoint(&owner));
        // Open with 1 is the port status set while the fake answers; it is reset at the end.
        setServerPortStatus({ServerPortStatus::Use::Open, 1});
        QTcpServer command;
        QTcpServer broadcast;
        QVERIFY(command.listen(QHostAddress::LocalHost, kCommandPort));
        QVERIFY(broadcast.listen(QHostAddress::LocalHost, kBroadcastPort));
        QStringList lines;
        // Every line that reaches the fake command port is recorded and answered with "010100", at
        // once.
        connect(&command, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *peer = command.nextPendingConnection())
                connect(peer, &QTcpSocket::readyRead, peer, [&lines, peer] {
                    while (peer->canReadLine()) {
                        const QString line = QString::fromLatin1(peer->readLine()).trimmed();
                        if (line.isEmpty())
                            continue;
                        lines << line;
                        peer->write("010100\r\n");
                    }
                });
        });
        const QString out = m_sandbox.path(QStringLiteral("unplugged.val"));
        const Run read =
            dekodo({QStringLiteral("--read"), m_description, QStringLiteral("--out"), out});
        QCOMPARE(read.status, 1);
        // The read stops at CV 1, the first of the 37 CVs (9 single plus 28 curve), with none
        // done.
        QVERIFY2(read.err.contains("the interface does not answer (CV 1); stopped after 0 of 37"),
                 read.err.constData());
        QVERIFY(!QFile::exists(out));
        // The fake receives exactly one service read for CV1 and then the two "2181A0", with
        // nothing else in between.
        QCOMPARE(lines, QStringList({serviceReadLine(1), QStringLiteral("2181A0"),
                                     QStringLiteral("2181A0")}));
        // Resets the port status so later tests start without it.
        setServerPortStatus({});
    }

    // Without a connection the command says why: the server that waits for its
    // language, a server that does not run, a server without its interface. The
    // test holds the server endpoint itself, as a server that is not serving.
    void commandLineSaysWhyItHasNoConnection_data()
    {
        QTest::addColumn<bool>("endpoint");
        QTest::addColumn<bool>("language");
        QTest::addColumn<QString>("why");
        // First row: the endpoint is held but the language setting is missing; second: no endpoint
        // and SP points nowhere; third: endpoint held while the port status is Searching on port
        // 5.
        QTest::newRow("language not chosen")
            << true << false << "waits for its language to be chosen";
        QTest::newRow("no server") << false << true << "is not running and could not be started";
        QTest::newRow("searching the interface")
            << true << true << "is looking for the interface (port 5)";
    }
    void commandLineSaysWhyItHasNoConnection()
    {
        QFETCH(bool, endpoint);
        QFETCH(bool, language);
        QFETCH(QString, why);
        QVERIFY(m_server.stop());
        // Fresh settings, so the language is only present when the row asks for it.
        m_sandbox.resetSettings();
        WriteRegValue(QLatin1String(kSuiteKey), QStringLiteral("SP"),
                      m_sandbox.path(QStringLiteral("nowhere")));
        if (language)
            WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                          QStringLiteral("100"));
        QObject owner;
        // Holding the endpoint makes it look as if a server runs; the port status then says what
        // that server is doing.
        if (endpoint) {
            QVERIFY(claimServerEndpoint(&owner));
            setServerPortStatus({ServerPortStatus::Use::Searching, 5});
        }
        QString errText;
        QTextStream err(&errText);
        const int status = test::await(
            runBackupCommand({QStringLiteral("dekodo"), QStringLiteral("--read"), m_description,
                              QStringLiteral("--out"), m_sandbox.path(QStringLiteral("never.val"))},
                             err, 1));
        // Reset before the checks, so a failing comparison does not leave the status set for later
        // tests.
        setServerPortStatus({});
        QCOMPARE(status, kBackupNoServer);
        // Each reason is given after the fixed "no connection to the ZT-USB server: " prefix.
        QVERIFY2(errText.contains(QLatin1String("no connection to the ZT-USB server: ")),
                 qPrintable(errText));
        QVERIFY2(errText.contains(why), qPrintable(errText));
    }
};

QTEST_MAIN(TestDekodoEndToEnd)
#include "tst_dekodo_e2e.moc"
