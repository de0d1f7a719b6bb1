// `dekodo` run as a program: `--show FILE.dec` with the CSV of the listed CVs and
// the exit statuses for a complete load, a load that ends early and a file that
// cannot be opened; and a second copy of the editor ending at once.
#include "shared/registry.h"
#include "shared/serverendpoint.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Run = zt::test::ProgramRun;

class TestDekodoProgram : public QObject
{
    Q_OBJECT

    zt::test::Sandbox m_sandbox;
    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    static void prepare(QProcess &process)
    {
        process.setProgram(zt::test::binDir() + QLatin1String("/dekodo"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
    }

    // Runs dekodo to its end; status -1 when it crashed or did not end within 30 s
    // (it is then killed).
    static Run run(const QStringList &arguments)
    {
        QProcess process;
        prepare(process);
        process.setArguments(arguments);
        return zt::test::runProgram(process);
    }

private Q_SLOTS:
    void completeLoad()
    {
        const QString path = write(QStringLiteral("ok.dec"),
                                   "*****LDecoder\r\n+++++0,General\r\n+++++1,\"Light\", fx\r\n"
                                   "+++++7,Speed curve,G\r\n"
                                   "#####29,,,,,6,Configuration\r\n\r\n"
                                   "#####1,1,127,1,0,3,Address\r\nShort address\r\n"
                                   "#####50,,,,1,,Stra\xdf"
                                   "e \"A\"\r\n\r\n"
                                   "#####60,,,,5\r\n\r\n"
                                   "#####67,0,255,1,7\r\n\r\n#####68,0,255,1,7\r\n\r\n");
        const Run result = run({QStringLiteral("--show"), path});
        QCOMPARE(result.status, 0);
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(result.out, QByteArray("cv,name,category,min,max,default,bits,value\n"
                                        "1,Address,General,1,127,3,0,---\n"
                                        "29,Configuration,General,0,255,6,1,---\n"
                                        "50,\"Stra\xc3\x9f"
                                        "e \"\"A\"\"\",\"\"\"Light\"\"\",0,255,,1,---\n"
                                        "67,,Speed curve,0,255,,0,127\n"
                                        "68,,Speed curve,0,255,,0,255\n"));
    }

    void loadEndingEarly()
    {
        const QString path = write(QStringLiteral("early.dec"),
                                   "+++++0,General\n#####3,,,,,,Three\nx\n#####70000\n#####4\ny\n");
        const Run result = run({QStringLiteral("--show"), path});
        QCOMPARE(result.status, 1);
        QCOMPARE(result.out, QByteArray("cv,name,category,min,max,default,bits,value\n"
                                        "3,Three,General,0,255,,1,---\n"));
        QCOMPARE(result.err, (path + QLatin1String(":4: a number does not fit 16 bits "
                                                   "(-32768..32767)\n"))
                                 .toUtf8());
    }

    void fileThatCannotBeOpened()
    {
        const QString path = m_dir.filePath(QStringLiteral("missing.dec"));
        const Run result = run({QStringLiteral("--show"), path});
        QCOMPARE(result.status, 2);
        QCOMPARE(result.out, QByteArray());
        QVERIFY2(result.err.startsWith("dekodo: cannot open " + path.toUtf8() + ": "), result.err);
    }

    // Files that load but describe no decoder, or look wrong: --show warns on
    // standard error (FILE:LINE: warning: ...) and fails when there is no CV.
    void showWarns_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("warnings");
        const QByteArray header = "*****XDecoder\r\n+++++0,General\r\n";
        QTest::newRow("empty file")
            << QByteArray() << 1 << QStringList({"no header line", "defines no CV"});
        QTest::newRow("no CV") << header << 1 << QStringList({"defines no CV"});
        QTest::newRow("random bytes") << QByteArray("\x8f\x12\xfe\xa0zq\x03\x99\r\n\x7f\x01", 12)
                                      << 1 << QStringList({"no header line", "defines no CV"});
        QTest::newRow("UTF-16") << QByteArray("\xff\xfe*\0*\0*\0*\0*\0X\0D\0\r\0\n\0", 20) << 1
                                << QStringList({":1: warning: NUL bytes", "no header line",
                                                "defines no CV"});
        QTest::newRow("letters in a number field")
            << header + "#####3,0,abc,1,0\r\n\r\n"
            << 0 << QStringList({":3: warning: \"abc\" is not a number; read as 0"});
        QTest::newRow("minimum above maximum")
            << header + "#####3,9,5,1,0\r\n\r\n"
            << 0 << QStringList({":3: warning: CV 3: minimum 9 is above maximum 5"});
        QTest::newRow("UTF-8 byte-order mark")
            << "\xef\xbb\xbf" + header + "#####3\r\n\r\n"
            << 0 << QStringList({":1: warning: UTF-8 byte-order mark"});
    }
    void showWarns()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, status);
        QFETCH(QStringList, warnings);
        const QString path = write(QStringLiteral("warn.dec"), content);
        const Run result = run({QStringLiteral("--show"), path});
        QCOMPARE(result.status, status);
        const QString err = QString::fromUtf8(result.err);
        for (const QString &warning : warnings)
            QVERIFY2(err.contains(warning), qPrintable(err));
        QCOMPARE(int(err.count(QLatin1String("warning:"))), int(warnings.size()));
        // The byte-order mark no longer hides the header line.
        if (content.startsWith("\xef\xbb\xbf"))
            QVERIFY(!err.contains(QLatin1String("no header line")));
    }

    // A bare description name not in the current folder is the data folder's.
    void showFindsTheDataFolder()
    {
        QProcess process;
        prepare(process);
        process.setWorkingDirectory(m_dir.path());
        process.setArguments({QStringLiteral("--show"), QStringLiteral("STANDARD_EN.DEC")});
        const Run result = zt::test::runProgram(process);
        QCOMPARE(result.status, 0);
        QVERIFY(result.out.count('\n') > 10);
    }

    // --read of a description without a CV fails at once: no server is asked and
    // no values file written.
    void readOfNoCV()
    {
        const QString path = write(QStringLiteral("none.dec"), "*****XNothing\r\n");
        const QString out = m_dir.filePath(QStringLiteral("none.val"));
        const Run result = run({QStringLiteral("--read"), path, QStringLiteral("--out"), out});
        QCOMPARE(result.status, 1);
        QVERIFY2(result.err.contains("defines no CV to read"), result.err.constData());
        QVERIFY(!QFile::exists(out));
    }

    void secondCopyEndsSilently()
    {
        // The first copy starts the server, as none runs, and waits for the suite's
        // language, which nobody sets here. The server it finds is a stand-in that
        // ends at once, so that no real one stays behind after the test.
        const QString standIn = m_dir.filePath(QStringLiteral("server"));
        QVERIFY(QDir().mkpath(standIn));
        QFile program(standIn + QLatin1String("/zt-server"));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\nexit 0\n");
        program.close();
        QVERIFY(program.setPermissions(program.permissions() | QFile::ExeOwner));
        zt::WriteRegValue(QLatin1String(zt::kSuiteKey), QStringLiteral("SP"),
                          standIn + QLatin1Char('/'));
        QProcess first;
        prepare(first);
        first.start();
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(zt::runtimeDirectory() + QLatin1String("/dekodo.lock")), 30000);
        const Run second = run({});
        QCOMPARE(second.status, 0);
        QCOMPARE(second.out, QByteArray());
        QCOMPARE(first.state(), QProcess::Running);
        QSignalSpy ended(&first, &QProcess::finished);
        first.terminate();
        QVERIFY(ended.wait(30000));
    }
};

QTEST_GUILESS_MAIN(TestDekodoProgram)
#include "tst_dekodo_program.moc"
