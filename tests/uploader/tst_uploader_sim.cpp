// End to end against the update loader of zt-sim: the command-line form as a
// process of its own and the window on the offscreen platform, both on the real
// clock; and a large update against the simulator in this process, where the test
// moves the clock.
#include "shared/langtable.h"
#include "shared/prompter.h"
#include "shared/registry.h"
#include "sim/simulator.h"
#include "sim/statefile.h"
#include "tests/support/testsupport.h"
#include "uploader/core/updatetexts.h"
#include "uploader/gui/mainform.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace zt;
using namespace zt::uploader;

// A loader that holds XOFF far longer than the uploader waits, so that the hold
// crosses a change of the second however slowly either side runs (it would only be
// released after the loader's own time-out without traffic, long after the abort).
static const QStringList kEndlessXoff = {"--loader-buffer", "16", "--loader-xoff-ms", "600000"};

namespace {

// An update file of n data records of 16 bytes and the end record.
QByteArray updateFile(int records)
{
    // The fixed header line comes first. Each record then adds 45 bytes: a colon, 21 bytes written
    // as 42 hex digits, and CR LF. With the header and the end record, 3 records give 165 bytes,
    // 300 give 13530 and 1370 give 61680.
    QByteArray file = ".347A:3398:2F4D\r\n";
    for (int r = 0; r < records; ++r) {
        // Addresses go up by 16 from 0. With 1370 records the last address is 21904, which still
        // fits the two address bytes.
        const int address = r * 16;
        QByteArray record;
        // Each record holds the byte count 16, the address's high and low byte and record type 0
        // for data, the layout of an Intel HEX data record.
        record.append(char(16))
            .append(char(address >> 8))
            .append(char(address & 0xFF))
            .append('\0');
        // Each data byte follows from the address and its position. For example, in record 1
        // (address 16), byte 2 is (16 + 14) & 0xFF = 0x1E.
        for (int i = 0; i < 16; ++i)
            record.append(char((address + i * 7) & 0xFF));
        int sum = 0;
        for (char c : record)
            sum += static_cast<quint8>(c);
        // The checksum makes all bytes of the record sum to 0 modulo 256. For record 0 the bytes
        // sum to 16 + 840 = 856, and 856 mod 256 = 88, so the checksum is 256 - 88 = 0xA8.
        record.append(char(-sum & 0xFF));
        // Hex digits are written in upper case, and each line ends in CR LF like the header.
        file += ':' + record.toHex().toUpper() + "\r\n";
    }
    // The appended line is the Intel HEX end-of-file record.
    return file + ":00000001FF\r\n";
}

} // namespace

// Each row starts with an empty settings store and the Lang value 100, whose texts the rows
// expect. Every test that starts zt-sim has it stopped in cleanup, so the next test can take a
// port.
class TestUpdaterWithSimulator : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    // Installed as the global prompter for the whole case, so the window's boxes are recorded in
    // its shown list.
    ScriptedPrompter m_prompter;
    QString m_smallFile; // sent before the loader's buffer fills
    QString m_longFile;  // paused by the loader even when it reads late
    // Null whenever no simulator runs, because stopSimulator resets it.
    std::unique_ptr<QProcess> m_sim;

    // A failed write ends the whole run, because the rows depend on these files.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = m_sandbox.path(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Starts zt-sim on port n and waits for its ready line.
    bool startSimulator(int port, const QStringList &extra = {})
    {
        // Replaces any previous process object; cleanup stops the last simulator before the next
        // test calls this.
        m_sim = std::make_unique<QProcess>();
        m_sim->setProgram(test::binDir() + QStringLiteral("/zt-sim"));
        m_sim->setArguments(
            QStringList({"--port", QString::number(port), "--port-dir", m_sandbox.portDir()}) +
            extra);
        // The simulator's standard error goes straight to the test's own, while standard output is
        // read below for the ready line.
        m_sim->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QByteArray out;
        // out lives on this stack frame, so the lambda must be disconnected before returning, or
        // later output would be written into a dead variable.
        connect(m_sim.get(), &QProcess::readyReadStandardOutput, this,
                [this, &out] { out += m_sim->readAllStandardOutput(); });
        m_sim->start();
        const QByteArray ready = "zt-sim ready: port " + QByteArray::number(port) + " at ";
        // qWaitFor keeps the event loop running so that readyReadStandardOutput can fire. It gives
        // up after 10 s, and the caller's QVERIFY then fails.
        const bool started = QTest::qWaitFor([&] { return out.contains(ready); }, 10000);
        disconnect(m_sim.get(), &QProcess::readyReadStandardOutput, this, nullptr);
        return started;
    }
    void stopSimulator()
    {
        if (!m_sim)
            return;
        // Asks the process to terminate and gives it 5 s to exit before killing it, so the port is
        // free for the next test.
        if (m_sim->state() != QProcess::NotRunning) {
            QSignalSpy finished(m_sim.get(), &QProcess::finished);
            m_sim->terminate();
            if (!finished.wait(5000))
                m_sim->kill();
        }
        // Deletes the process object and leaves m_sim null.
        m_sim.reset();
    }

    struct CliRun
    {
        // Stays -1 when the uploader does not finish within 30 s; -2 marks an exit that was not
        // normal.
        int exitCode = -1;
        // Split on line feeds, so the last entry can be empty after a final newline.
        QStringList lines; // standard error
    };
    CliRun runCommandLine(const QString &file)
    {
        QProcess uploader;
        uploader.setProgram(test::binDir() + QStringLiteral("/zt-uploader"));
        // --no-gui selects the command-line form, whose output is read from standard error below.
        uploader.setArguments({QStringLiteral("--no-gui"), file});
        QSignalSpy finished(&uploader, &QProcess::finished);
        uploader.start();
        CliRun run;
        // The spy runs the event loop for up to 30 s. On time-out the process is killed and the
        // run is reported with exit code -1 and no lines.
        if (!finished.wait(30000)) {
            uploader.kill();
            return run;
        }
        run.exitCode = uploader.exitStatus() == QProcess::NormalExit ? uploader.exitCode() : -2;
        run.lines =
            QString::fromLocal8Bit(uploader.readAllStandardError()).split(QLatin1Char('\n'));
        return run;
    }
    // Reads the port that the uploader stored under LCP, or an empty string if none is stored.
    static QString storedLcp()
    {
        return ReadRegValue(QLatin1String(kUpdaterSettingsKey), QStringLiteral("LCP"), QString());
    }
    static QStringList messages(const CliRun &run)
    {
        // Keeps only the lines carrying the uploader's prefix and cuts off the 13 characters of
        // "zt-uploader: ".
        QStringList texts;
        for (const QString &line : run.lines) {
            if (line.startsWith(QLatin1String("zt-uploader: ")))
                texts.append(line.mid(13));
        }
        return texts;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Both files are written once per case into the sandbox and reused by every row.
        m_smallFile = writeFile(QStringLiteral("small.hex"), updateFile(3));
        m_longFile = writeFile(QStringLiteral("long.hex"), updateFile(300));
        // The prompter stays installed until cleanupTestCase removes it.
        setPrompter(&m_prompter);
    }
    void init()
    {
        // Clears all settings and sets Lang to 100 before the texts are loaded. The previous row's
        // boxes are dropped from the shown list.
        m_sandbox.resetSettings();
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                      QStringLiteral("100"));
        loadUpdaterLanguage();
        m_prompter.shown.clear();
    }
    void cleanup() { stopSimulator(); }
    void cleanupTestCase() { setPrompter(nullptr); }

    void commandLine_data()
    {
        // simArguments are passed to zt-sim, and longFile picks the 300-record file. exitCode and
        // shown are the expected outcome.
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<bool>("longFile");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("good file")
            << QStringList() << false << 0 << QStringList({"Update successful !"});
        QTest::newRow("wrong CRC")
            << QStringList({"--loader-corrupt"}) << false << 1
            << QStringList({"Error while updating !", "Please try again to update the device."});
        // Here the loader withholds XON, so the uploader gives up with exit code 2 and the Timeout
        // text.
        QTest::newRow("XOFF held past a second change")
            << kEndlessXoff << true << 2 << QStringList({"Error while updating !", "Timeout"});
    }
    void commandLine()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(bool, longFile);
        QFETCH(int, exitCode);
        QFETCH(QStringList, shown);
        // The device sits on port 3 in every row.
        QVERIFY(startSimulator(3, simArguments));
        const CliRun run = runCommandLine(longFile ? m_longFile : m_smallFile);
        // On a mismatch the whole standard error is printed, to help read the failure.
        if (messages(run) != shown)
            qWarning().noquote() << run.lines.join(QLatin1Char('\n'));
        QCOMPARE(messages(run), shown);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY(run.lines.contains(QStringLiteral("Looking for update device ... 3")));
        QVERIFY(run.lines.contains(QStringLiteral("Updating ...")));
        // The found port is stored even when the update itself failed.
        QCOMPARE(storedLcp(), QStringLiteral("3"));
    }

    void search_data()
    {
        QTest::addColumn<QString>("lcp");
        QTest::addColumn<int>("simPort");
        QTest::addColumn<QStringList>("scanned");
        // With LCP already 7, the uploader goes straight to that port and prints no search line.
        // With LCP 2 and the device on port 5, it scans ports 1 to 5 and stores 5.
        QTest::newRow("on the stored port: no scan") << "7" << 7 << QStringList();
        QTest::newRow("on another port: scanned and stored")
            << "2" << 5 << QStringList({"1", "2", "3", "4", "5"});
    }
    void search()
    {
        QFETCH(QString, lcp);
        QFETCH(int, simPort);
        QFETCH(QStringList, scanned);
        WriteRegValue(QLatin1String(kUpdaterSettingsKey), QStringLiteral("LCP"), lcp);
        QVERIFY(startSimulator(simPort));
        const CliRun run = runCommandLine(m_smallFile);
        if (run.exitCode != 0)
            qWarning().noquote() << run.lines.join(QLatin1Char('\n'));
        QCOMPARE(run.exitCode, 0);
        QStringList ports;
        for (const QString &line : run.lines) {
            if (line.startsWith(QLatin1String("Looking for update device ... ")))
                ports.append(line.section(QLatin1Char(' '), -1));
        }
        QCOMPARE(ports, scanned);
        QCOMPARE(storedLcp(), QString::number(simPort));
    }

    void commandLineFailures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("firstMessage");
        // No simulator runs here, so small.hex, though valid, finds no device and exits with 3.
        // gone.hex is never written, and plain.hex holds only the end record without the header
        // line; both exit with 4.
        QTest::newRow("no device") << "small.hex" << 3 << "No updateable device found";
        QTest::newRow("file gone") << "gone.hex" << 4 << "The update file %1 cannot be read.";
        QTest::newRow("not an update file")
            << "plain.hex" << 4 << "The selected file is no valid ZT-USB update file !";
    }
    void commandLineFailures()
    {
        QFETCH(QString, file);
        QFETCH(int, exitCode);
        QFETCH(QString, firstMessage);
        // Rewritten for every row, though only one row reads it.
        writeFile(QStringLiteral("plain.hex"), ":00000001FF\r\n");
        const QString path = m_sandbox.path(file);
        const CliRun run = runCommandLine(path);
        QCOMPARE(run.exitCode, exitCode);
        // The %1 in the expected text is filled with the path, matching the message that names the
        // file.
        QCOMPARE(messages(run).value(0), firstMessage.contains(QLatin1String("%1"))
                                             ? firstMessage.arg(path)
                                             : firstMessage);
    }

    void window_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<bool>("longFile");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("icon");
        // The same three cases as the command-line rows, seen here as the engine's result and the
        // one box with its icon. Texts spanning two lines are joined by a line feed.
        QTest::newRow("good file") << QStringList() << false << int(UpdateResult::Success)
                                   << "Update successful !" << int(Prompter::Icon::Information);
        QTest::newRow("wrong CRC")
            << QStringList({"--loader-corrupt"}) << false << int(UpdateResult::Rejected)
            << "Error while updating !\nPlease try again to update the device."
            << int(Prompter::Icon::Critical);
        QTest::newRow("XOFF held past a second change")
            << kEndlessXoff << true << int(UpdateResult::Aborted)
            << "Error while updating !\nTimeout" << int(Prompter::Icon::Critical);
    }
    void window()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(bool, longFile);
        QFETCH(int, result);
        QFETCH(QString, shown);
        QFETCH(int, icon);
        // Port 2, so the check of the stored LCP tells this run apart from the others.
        QVERIFY(startSimulator(2, simArguments));
        MainForm form; // on the system clock
        form.show();
        // The window opens with a warning box first. It is cleared so that only the result box is
        // counted.
        QTRY_COMPARE(m_prompter.shown.size(), 1); // the start-up warning
        m_prompter.shown.clear();
        form.setSelectedFile(longFile ? m_longFile : m_smallFile);

        QSignalSpy finished(&form, &MainForm::updateFinished);
        // Command4 is the start button; it must be disabled while the update runs and enabled
        // again after updateFinished.
        auto *start = form.findChild<QPushButton *>(QStringLiteral("Command4"));
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(!start->isEnabled());
        QVERIFY(finished.wait(30000));
        // The signal's first argument is the UpdateResult of the run.
        QCOMPARE(int(finished[0][0].value<UpdateResult>()), result);
        QCOMPARE(m_prompter.shown.size(), 1);
        QCOMPARE(m_prompter.shown[0].text, shown);
        QCOMPARE(int(m_prompter.shown[0].icon), icon);
        QVERIFY(start->isEnabled());
        QCOMPARE(storedLcp(), QStringLiteral("2"));
    }

    // 60 KB through a loader with a small buffer, in this process on the paced line:
    // the uploader keeps to the line rate and to XOFF, so not a byte is lost. The
    // clock moves only where the transfer waits for it (the pause before the header,
    // the second after each XON), so an XOFF can never outlast a second here.
    void largeUpdateLosesNothing()
    {
        // Port 4 matches the LCP written below, so the engine opens it without scanning.
        sim::Options options;
        options.port = 4;
        options.portDir = m_sandbox.portDir();
        options.serviceMs = 5;
        options.loader = {32, 2, false};
        // The simulator runs in this process on the sandbox's port directory, which lets the test
        // move the engine's clock.
        sim::Simulator simulator(options, sim::defaultWorld());
        QVERIFY(simulator.plug());
        WriteRegValue(QLatin1String(kUpdaterSettingsKey), QStringLiteral("LCP"),
                      QStringLiteral("4"));
        const QString file = writeFile(QStringLiteral("large.hex"), updateFile(1370));
        // 1370 records give 61680 bytes, just above 60 KB.
        QVERIFY(QFileInfo(file).size() >= 60 * 1024);

        ScriptedPrompter notices;
        // The manual clock moves only through the two connections below.
        ManualSecondClock clock;
        UpdateEngine engine(&clock, &notices);
        int releases = 0;
        // Each wait for the next second is answered by advancing one second. The connection is
        // queued, so the engine is already waiting before time moves. releases counts these waits.
        connect(
            &engine, &UpdateEngine::waitingForNextSecond, &clock,
            [&] {
                ++releases;
                clock.advance();
            },
            Qt::QueuedConnection);
        connect(
            &engine, &UpdateEngine::stateChanged, &clock,
            [&](const QString &state) {
                // On the preparing state the clock jumps two seconds, which ends the pause before
                // the header.
                if (state == text(kTextPreparing) + QLatin1String(" ..."))
                    clock.advance(2);
            },
            Qt::QueuedConnection);
        QSignalSpy loaderDone(&simulator, &sim::Simulator::loaderFinished);

        // QCoro::waitFor runs the event loop until the update coroutine finishes, so the queued
        // advances and the simulator's traffic are served meanwhile.
        QCOMPARE(QCoro::waitFor(engine.StartUpdate(file)), UpdateResult::Success);
        QCOMPARE(notices.shown.size(), 1);
        QCOMPARE(notices.shown[0].text, text(kTextSuccess));
        // Zero lost bytes and the loader's report of success show that every record came through.
        QCOMPARE(simulator.loaderLost(), 0);
        QCOMPARE(loaderDone.size(), 1);
        QCOMPARE(loaderDone[0][0].toBool(), true);
        // More than 1000 flow stops show that the small loader buffer paused the transfer again
        // and again. The count is printed on failure.
        QVERIFY2(simulator.loaderFlowStops() > 1000,
                 qPrintable(QString::number(simulator.loaderFlowStops())));
        QVERIFY(releases > 0);
    }
};

QTEST_MAIN(TestUpdaterWithSimulator)
#include "tst_uploader_sim.moc"
