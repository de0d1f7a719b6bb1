// `dekodo --show FILE.dec` run as a program: the CSV of the listed CVs, and the
// exit statuses for a complete load, a load that ends early and a file that
// cannot be opened.
#include "testsupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// status stays -1 until a run fills in the exit code and both captured streams.
struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

class TestDekodoShow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // A short write is fatal for the whole run, since every later comparison would rest on a
    // broken file.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Runs dekodo from the test bin directory and waits up to 30 seconds for finished; a time-out
    // or a crash aborts, so callers only ever see the exit code of a normal exit.
    static Run show(const QStringList &arguments)
    {
        QProcess process;
        process.setProgram(zt::test::binDir() + QLatin1String("/dekodo"));
        process.setArguments(arguments);
        QSignalSpy finished(&process, &QProcess::finished);
        process.start();
        if (!finished.wait(30000))
            qFatal("dekodo --show did not finish");
        if (process.exitStatus() != QProcess::NormalExit)
            qFatal("dekodo --show crashed");
        return {process.exitCode(), process.readAllStandardOutput(),
                process.readAllStandardError()};
    }

private Q_SLOTS:
    void completeLoad()
    {
        // Lines end in CR LF, and the name of CV 50 holds a single non-ASCII byte that the
        // expected output shows as two UTF-8 bytes.
        const QString path = write(QStringLiteral("ok.dec"),
                                   "*****LDecoder\r\n+++++0,General\r\n+++++1,\"Light\", fx\r\n"
                                   "+++++7,Speed curve,G\r\n"
                                   "#####29,,,,,6,Configuration\r\n\r\n"
                                   "#####1,1,127,1,0,3,Address\r\nShort address\r\n"
                                   "#####50,,,,1,,Stra\xdf"
                                   "e \"A\"\r\n\r\n"
                                   "#####60,,,,5\r\n\r\n"
                                   "#####67,0,255,1,7\r\n\r\n#####68,0,255,1,7\r\n\r\n");
        const Run run = show({QStringLiteral("--show"), path});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.err, QByteArray());
        // Fields holding quotes are wrapped in quotes with each inner quote doubled, as in "A"
        // becoming ""A"".
        QCOMPARE(run.out, QByteArray("cv,name,category,min,max,default,bits,value\n"
                                     "1,Address,General,1,127,3,0,---\n"
                                     "29,Configuration,General,0,255,6,1,---\n"
                                     "50,\"Stra\xc3\x9f"
                                     "e \"\"A\"\"\",\"\"\"Light\"\"\",0,255,,1,---\n"
                                     "67,,Speed curve,0,255,,0,127\n"
                                     "68,,Speed curve,0,255,,0,255\n"));
    }

    void loadEndingEarly()
    {
        // Lines end in LF only; CV 3 loads, the fourth line's 70000 does not fit 16 bits, so
        // loading stops and CV 4 after it is never listed.
        const QString path = write(QStringLiteral("early.dec"),
                                   "+++++0,General\n#####3,,,,,,Three\nx\n#####70000\n#####4\ny\n");
        const Run run = show({QStringLiteral("--show"), path});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out, QByteArray("cv,name,category,min,max,default,bits,value\n"
                                     "3,Three,General,0,255,,1,---\n"));
        // The message names the file and the failing line, 4, and the exit status is 1.
        QCOMPARE(run.err, (path + QLatin1String(":4: a number does not fit 16 bits "
                                                "(-32768..32767)\n"))
                              .toUtf8());
    }

    void fileThatCannotBeOpened()
    {
        // The file is never created; only the start of the message is compared because the
        // system's reason after it varies.
        const QString path = m_dir.filePath(QStringLiteral("missing.dec"));
        const Run run = show({QStringLiteral("--show"), path});
        QCOMPARE(run.status, 2);
        QCOMPARE(run.out, QByteArray());
        QVERIFY2(run.err.startsWith("dekodo: cannot open " + path.toUtf8() + ": "), run.err);
    }
};

QTEST_GUILESS_MAIN(TestDekodoShow)
#include "tst_dekodo_show.moc"
