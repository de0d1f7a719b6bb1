// Every program of the suite answers --help and --version and refuses a wrong
// command line the same way, without a display.
#include "tests/support/testsupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace zt;

// Every row of answers_data is one run of one program; answers checks that run's exit status and
// both of its output streams against the row.
class TestCommandLine : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;

    using Run = test::ProgramRun;

    // Runs a program as from a console without any display: a program that built
    // its window first could not answer at all.
    static Run run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without these two variables no window system can be reached, so a program passes only if
        // it answers before it needs one.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Set to empty rather than removed, so a platform named in the test's own environment is
        // not passed on to the program.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString());
        process.setProcessEnvironment(env);
        process.setProgram(test::binDir() + QLatin1Char('/') + program);
        process.setArguments(arguments);
        // Standard input comes from the null device, so a program that reads it gets end of file
        // at once instead of waiting for a console.
        process.setStandardInputFile(QProcess::nullDevice());
        return test::runProgram(process);
    }

private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        // 0 for the answers to --help, -h and --version; 2 for every refused command line.
        QTest::addColumn<int>("status");
        // Standard output must match this (empty: nothing on standard output).
        QTest::addColumn<QString>("out");
        // Standard error must be one line matching this (empty: nothing on it).
        QTest::addColumn<QString>("err");

        // The build supplies the expected version; only the --version rows use it.
        const QString version = QStringLiteral(ZT_EXPECTED_VERSION);
        // Each program's help names the options it has.
        const QList<std::pair<QString, QStringList>> programs = {
            {QStringLiteral("zt-server"),
             {"--headless", "--minimized", "--start", "--listen <address>"}},
            {QStringLiteral("dekodo"),
             {"--show <file.dec>", "--read <file.dec>", "--out <values.val>",
              "--write <values.val>", "--main <address>"}},
            {QStringLiteral("tramix"), {}},
            {QStringLiteral("zt-konfig"), {}},
            {QStringLiteral("zt-uploader"), {"--no-gui", "Arguments:", "file"}},
            {QStringLiteral("zt-sim"),
             {"--port <n>", "--port-dir <dir>", "--fast", "--service-ms <ms>", "--state <file>",
              "--loader-buffer <bytes>", "--loader-xoff-ms <ms>", "--loader-corrupt", "--verbose"}},
            {QStringLiteral("zt-withrottle"),
             {"--port <n>", "--listen <address>", "--no-mdns", "--no-labels"}},
        };
        for (const auto &[program, options] : programs) {
            // [\s\S]* also matches line ends, so the help only has to hold each piece in this
            // order; for zt-uploader the pattern becomes "^Usage: zt-uploader
            // [\s\S]*--help[\s\S]*--version[\s\S]*--no-gui[\s\S]*Arguments:[\s\S]*file".
            QString help = QStringLiteral("^Usage: %1 [\\s\\S]*--help[\\s\\S]*--version")
                               .arg(QRegularExpression::escape(program));
            // Options are appended in list order; the empty lists for tramix and zt-konfig leave
            // only --help and --version to be found.
            for (const QString &option : options)
                help += QStringLiteral("[\\s\\S]*") + QRegularExpression::escape(option);
            const QByteArray name = program.toUtf8();
            // Five rows per program; the program's name in each row name keeps the row names
            // unique, as Qt Test requires.
            QTest::newRow((name + " --help").constData())
                << program << QStringList{"--help"} << 0 << help << "";
            QTest::newRow((name + " -h").constData())
                << program << QStringList{"-h"} << 0 << help << "";
            // --version must print exactly one line: the program's name, one space and the
            // expected version, with nothing before or after.
            QTest::newRow((name + " --version").constData())
                << program << QStringList{"--version"} << 0
                << QStringLiteral("^%1 %2\\n$")
                       .arg(QRegularExpression::escape(program),
                            QRegularExpression::escape(version))
                << "";
            // The unknown option must be named in single quotes without its dashes, after the
            // program's name and a colon, on the one line of standard error.
            QTest::newRow((name + " unknown option").constData())
                << program << QStringList{"--bogus"} << 2 << ""
                << QStringLiteral("^%1: .*'bogus'").arg(QRegularExpression::escape(program));
            // Qt's window options are Qt's: they do not hide a wrong option.
            QTest::newRow((name + " unknown option behind a Qt option").constData())
                << program << QStringList{"-style", "fusion", "--bogus"} << 2 << ""
                << QStringLiteral("^%1: .*'bogus'").arg(QRegularExpression::escape(program));
        }
        // A stray argument is quoted in double quotes, whereas an unknown option is quoted in
        // single quotes.
        QTest::newRow("tramix takes no file") << "tramix" << QStringList{"file.txt"} << 2 << ""
                                              << "^tramix: .*\"file.txt\"";
        QTest::newRow("zt-uploader takes one file")
            << "zt-uploader" << QStringList{"--no-gui", "a.hex", "b.hex"} << 2 << ""
            << "^zt-uploader: .*\"b.hex\"";
        QTest::newRow("zt-uploader --no-gui needs the file")
            << "zt-uploader" << QStringList{"--no-gui"} << 2 << ""
            << "^zt-uploader: --no-gui needs the update file";
        QTest::newRow("zt-server --listen needs an address")
            << "zt-server" << QStringList{"--listen"} << 2 << ""
            << "^zt-server: .*'--listen'";
        QTest::newRow("zt-server --listen with a name")
            << "zt-server" << QStringList{"--listen", "layout.example"} << 2 << ""
            << "^zt-server: --listen \"layout.example\" is not an IP address";
        // zt-sim accepts ports 1 to 30 only, so 31 is the first refused value; zt-withrottle
        // accepts 1 to 65535.
        QTest::newRow("zt-sim --port out of range")
            << "zt-sim" << QStringList{"--port", "31"} << 2 << ""
            << "^zt-sim: --port must be a number from 1 to 30";
        QTest::newRow("zt-withrottle --port out of range")
            << "zt-withrottle" << QStringList{"--port", "70000"} << 2 << ""
            << "^zt-withrottle: --port must be a number from 1 to 65535";
        QTest::newRow("zt-withrottle --listen with a name")
            << "zt-withrottle" << QStringList{"--listen", "nowhere"} << 2 << ""
            << "^zt-withrottle: --listen needs an IP address, not \"nowhere\"";
        QTest::newRow("dekodo --show with --read")
            << "dekodo" << QStringList{"--show", "a.dec", "--read", "a.dec"} << 2 << ""
            << "^dekodo: --show takes no other option";
    }
    void answers()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // Each row starts a new process, so nothing passes from one row's run to the next.
        const Run result = run(program, arguments);
        // runProgram gives -1 when the program did not end by itself, as the message says.
        QVERIFY2(result.status != -1, "did not end by itself");
        QCOMPARE(result.status, status);
        // An empty pattern means no byte at all on standard output, not merely no match.
        if (out.isEmpty())
            QCOMPARE(result.out, QByteArray());
        else
            QVERIFY2(QRegularExpression(out).match(QString::fromLocal8Bit(result.out)).hasMatch(),
                     result.out.constData());
        if (err.isEmpty()) {
            QCOMPARE(result.err, QByteArray());
        } else {
            // Exactly one newline, and it is at the very end: the error is one complete line.
            QCOMPARE(result.err.count('\n'), 1);
            QVERIFY(result.err.endsWith('\n'));
            QVERIFY2(QRegularExpression(err).match(QString::fromLocal8Bit(result.err)).hasMatch(),
                     result.err.constData());
        }
    }
};

// The test runner itself needs no display either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
